// Formula text to token code: byte fixtures, the three modes, errors.
#include "XLSError.h"
#include "XLSFormulaEncoder.h"
#include "XLSFormulaFunctions.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <ostream>
#include <vector>

// Byte strings print as text in failure messages.
inline void PrintTo(const QByteArray &bytes, std::ostream *os) { *os << bytes.toStdString(); }

namespace {

// Spaces in the fixtures only separate the fields and are removed before conversion.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Encoder with fixed answers for names and sheets, so that the expected bytes can be written down.
// The buffer is reused by each call, and encode() returns a copy of the bytes that were written.
struct Encoder {
    TEncodeFormula enc;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(1024);
    Encoder()
    {
        // Zero-based index, or -1 for an unknown name. The token stores one more: MYNAME answers 0
        // and is encoded as 43 0100 0000.
        enc.OnLookupName = [](const QString &name) {
            if (name == u"MYNAME")
                return 0;
            if (name == u"OTHER.NAME")
                return 4;
            return -1;
        };
        // Results go into sheet and ref. For a sheet not listed here neither is set, and the
        // encoder then raises "Invalid 3D name", as with Sheet9!A1.
        enc.OnLookupReference = [](const QString &path, const QString &file, int &sheet, int &ref,
                                   bool isSheet, const QString &name, const QString &sheetName) {
            if (path.isEmpty() && file.isEmpty() && isSheet) {
                if (sheetName.compare(u"Sheet2", Qt::CaseInsensitive) == 0) {
                    sheet = 1;
                    ref = 3;
                } else if (sheetName == u"My Sheet") {
                    sheet = 2;
                    ref = 4;
                }
                return;
            }
            if (!path.isEmpty() && isSheet) {
                sheet = 0;
                ref = 7;
            } else if (!path.isEmpty()) {
                sheet = 2;   // external name index
                ref = 8;
            }
        };
    }
    QByteArray encode(const QString &text, int mode = 1, std::uint8_t cls = 0)
    {
        const int n = enc.Encode(text, cls, mode, int(buf.size()), buf.data());
        return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
    }
    // Depends on OnError being unset. With a callback installed Encode reports through it and
    // returns 0, and this would answer "<no error>".
    QString error(const QString &text, int mode = 1)
    {
        try {
            encode(text, mode);
        } catch (const EXLSError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};

} // namespace

TEST(FormulaEncoder, ByteFixtures)
{
    struct Case {
        const char *text;
        const char *code;
    };
    // Whole numbers up to 65535 fit the two-byte token 1E, while 70000 and 1.5 need the eight-byte
    // 1F. Functions with a fixed number of arguments use 41 and the function number; others use 42
    // with a count first, and an empty argument counts, so IF(A1,,2) stores 16 for the gap and a
    // count of 3. Spaces are kept as 19 40 tokens, with 04 in the third byte before a closing
    // parenthesis.
    const Case cases[] = {
        {"SUM(A1:B2)", "25 0000 0100 00C0 01C0 42 01 0400"},
        {"1+2", "1E0100 1E0200 03"},
        {"1 + 2", "1E0100 19400001 1E0200 19400001 03"},
        {"70000", "1F 000000000017F140"},
        {"65535", "1E FFFF"},
        {"1.5", "1F 000000000000F83F"},
        {"\"abc\"", "17 03 01 610062006300"},
        {"\"\"", "17 00 00"},
        {"IF(A1,,2)", "44 0000 00C0 16 1E0200 42 03 0100"},
        {"sum(a1)", "24 0000 00C0 42 01 0400"},
        {"\"aBc\"", "17 03 01 610042006300"},
        {"Sheet2!A1:B2", "3B 0300 0000 0100 00C0 01C0"},
        {"Sheet2!$A$1", "5A 0300 0000 0000"},
        {"'My Sheet'!B3", "5A 0400 0200 01C0"},
        {"TRUE", "1D 01"},
        {"FALSE", "1D 00"},
        {"#N/A", "1C 2A"},
        {"#DIV/0!+1", "1C 07 1E0100 03"},
        {"PI()", "41 1300"},
        {"-2^2", "1E0200 13 1E0200 07"},
        {"50%", "1E3200 14"},
        {"(1+2)*3", "1E0100 1E0200 03 15 1E0300 05"},
        {"\"a\"&\"b\"", "17 01 01 6100 17 01 01 6200 08"},
        {"A1<>B1", "44 0000 00C0 44 0000 01C0 0E"},
        {"MYNAME", "43 0100 0000"},
        {"$A1+A$1", "44 0000 0080 44 0000 0040 03"},
        {"IV65536", "44 FFFF FFC0"},
        {"ROUND(1.5,0)", "1F 000000000000F83F 1E0000 41 1B00"},
        {"{1,2;3,4}", "40 00000000000000 01 0100 01000000000000F03F 010000000000000040"
                      "010000000000000840 010000000000001040"},
        {"( 1 )", "19400001 1E0100 19400401 15"},
        {"Sheet2!#REF!", "5C 0300 0000 0000"},
    };
    Encoder e;
    for (const Case &c : cases) {
        const QByteArray code = e.encode(QString::fromUtf8(c.text));
        // Compared as spaced hex so that a failure shows which byte differs.
        EXPECT_EQ(code.toHex(' '), hex(c.code).toHex(' ')) << c.text;
    }
}

TEST(FormulaEncoder, ArrayConstantDataFollowsTheTokens)
{
    Encoder e;
    const QByteArray code = e.encode(QStringLiteral("SUM({1,\"x\";TRUE,#N/A})"));
    // 8 bytes for the array token with its filler and 4 for the call to SUM. The values behind
    // them are part of the output but not of this size.
    EXPECT_EQ(e.enc.TokenSize(), 8 + 4);
    // The array token takes the class of SUM's argument; its values follow the token code.
    EXPECT_EQ(code.toHex(' '),
              hex("20 00000000000000 42 01 0400"
                  "01 0100 01000000000000F03F 02 0100 00 78 04 0100000000000000 10 2A00000000000000")
                  .toHex(' '));
}

TEST(FormulaEncoder, ExtendedModeLayout)
{
    Encoder e;
    // The row takes four bytes and the column two, both zero-based: 1048575 is FFFF0F00 and 16383
    // is FF3F.
    EXPECT_EQ(e.encode(QStringLiteral("XFD1048576"), 2).toHex(' '),
              hex("FE 44 FFFF0F00 FF3F").toHex(' '));
    // An area stores both rows before both columns. A $ sets the top bit of its own field, so row
    // 2 with $ is 01000080, while column B without one is plain 0100.
    EXPECT_EQ(e.encode(QStringLiteral("$A$1:B$2"), 2).toHex(' '),
              hex("FE 45 00000080 01000080 0080 0100").toHex(' '));
    EXPECT_EQ(e.encode(QStringLiteral("Sheet2!C3"), 2).toHex(' '),
              hex("FE 5A 0300 02000000 0200").toHex(' '));
    // LOG10 looks like a reference in the 2007 grid but is a function call.
    EXPECT_EQ(e.encode(QStringLiteral("LOG10(100)"), 2).toHex(' '),
              hex("FE 1E6400 41 1700").toHex(' '));
}

TEST(FormulaEncoder, OocMode)
{
    Encoder e;
    // Only the spelling of references differs in mode 3. The bytes are the same as for SUM(A1:B2)
    // in mode 1.
    EXPECT_EQ(e.encode(QStringLiteral("SUM([.A1:.B2])"), 3).toHex(' '),
              hex("25 0000 0100 00C0 01C0 42 01 0400").toHex(' '));
    EXPECT_EQ(e.encode(QStringLiteral("[$Sheet2.$A$1]+1"), 3).toHex(' '),
              hex("5A 0300 0000 0000 1E0100 03").toHex(' '));
    EXPECT_EQ(e.encode(QStringLiteral("['My Sheet'.B3:.C4]"), 3).toHex(' '),
              hex("3B 0400 0200 0300 01C0 02C0").toHex(' '));
    // This message comes without the "Error in formula" prefix that most other errors carry.
    EXPECT_EQ(e.error(QStringLiteral("A1]"), 3), QStringLiteral("Unexpected character \"]\" in OOC formula"));
}

TEST(FormulaEncoder, Errors)
{
    struct Case {
        const char *text;
        const char *message;   // after "Error in formula <text>\r"
        int mode;
    };
    // References outside the grid are not reported as such. A65537 and IW1 are just past row 65536
    // and column IV, so they are looked up as names and fail there.
    const Case cases[] = {
        {"1+2)3", "Missmatching parantheses", 1},
        {"\"A\" \"B\"", "Invalid symbol B", 1},
        {"(1+2", "Missmatching parantheses", 1},
        {"FOO(1)", "Invalid function name FOO", 1},
        {"GOTO(A1)", "Invalid function name GOTO", 1},
        {"ROUND(1)", "Wrong number of arguments for function ROUND", 1},
        {"SUM(1", "Closing paranthese missing in function", 1},
        {"SUM(", "Closing paranthese missing in function", 1},
        {"SUM(1 2)", "Invalid symbol 2", 1},
        {"\"abc", "Missing quote characther in string \"abc", 1},
        {"1.2.3", "Illegal number", 1},
        {"1E5", "Illegal number", 1},
        {"UNKNOWN", "Unknown name UNKNOWN", 1},
        {"A65537", "Unknown name A65537", 1},
        {"IW1", "Unknown name IW1", 1},
        {"Sheet9!A1", "Invalid 3D name SHEET9", 1},
        {"1+", "Invalid constant ", 1},
        {"#FOO", "Invalid symbol #FOO", 1},
        {"{1,2;3}", "Invalid constant {", 1},
        {"'a/b'!A1", "Illegal character in string 'a/", 1},
        {"[]A1", "Bad filename []A1", 1},
        {"!A1", "Invalid 3D name ", 1},
        {"$", "Invalid name ", 1},
        {"1,2", "Invalid symbol ,", 1},
    };
    Encoder e;
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Messages are compared letter by letter, so a change of wording in the encoder has to be
        // repeated in this table. Both placeholders are filled by one arg() call, which keeps a
        // percent sign in the formula from being taken for a placeholder.
        EXPECT_EQ(e.error(text, c.mode),
                  QStringLiteral("Error in formula %1\r%2").arg(text, QString::fromUtf8(c.message)))
            << c.text;
    }
    EXPECT_EQ(e.error(QString()), QStringLiteral("Error in formula \rEmpty formula"));
    EXPECT_EQ(e.error(QStringLiteral("\"%1\"").arg(QString(300, u'x'))),
              QStringLiteral("Error in formula \"%1\"\rStrings can have max 255 characthers")
                  .arg(QString(300, u'x')));
    EXPECT_EQ(e.error(QStringLiteral(".5")), QStringLiteral("Illegal use of decimal separator"));
    EXPECT_EQ(e.error(QStringLiteral("1+{")), QStringLiteral("Error in formula 1+{\rInvalid constant "));
}

TEST(FormulaEncoder, RowLimitsPerMode)
{
    Encoder e;
    EXPECT_EQ(e.encode(QStringLiteral("A65536")).toHex(' '), hex("44 FFFF 00C0").toHex(' '));
    EXPECT_NE(e.error(QStringLiteral("A65537")), QStringLiteral("<no error>"));
    // The same text that mode 1 refuses is valid here. Row 65536, counted from zero, no longer
    // fits two bytes and is stored as 00000100.
    EXPECT_EQ(e.encode(QStringLiteral("A65537"), 2).toHex(' '), hex("FE 44 00000100 0000").toHex(' '));
    // Mode 3 keeps the 65536 rows of mode 1, and the next line goes one row past the 1048576 of
    // mode 2.
    EXPECT_NE(e.error(QStringLiteral("[.A65537]"), 3), QStringLiteral("<no error>"));
    EXPECT_NE(e.error(QStringLiteral("A1048577"), 2), QStringLiteral("<no error>"));
}

TEST(FormulaEncoder, BufferOverflowAtTheExactSize)
{
    TEncodeFormula enc;
    std::uint8_t buf[16];
    // "1+2" needs 7 bytes.
    EXPECT_EQ(enc.Encode(QStringLiteral("1+2"), 0, 1, 7, buf), 7);
    try {
        // With 6 bytes both numbers fit and only the operator does not. The array really has 16
        // bytes, so the limit must come from the size passed in.
        enc.Encode(QStringLiteral("1+2"), 0, 1, 6, buf);
        FAIL();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Formula buffer overflow."));
    }
    // A string of 255 characters fits a 512-byte buffer, 256 characters are refused.
    std::vector<std::uint8_t> big(600);
    // The token, the length and the flag byte make 3, and 255 characters of two bytes each make
    // 510.
    EXPECT_EQ(enc.Encode(QStringLiteral("\"%1\"").arg(QString(255, u'a')), 0, 1, 600, big.data()),
              3 + 510);
}

TEST(FormulaEncoder, NumbersIgnoreTheLocale)
{
    // Taken before the default changes so that it can be restored below. In German the dot is not
    // the decimal sign, so reading 1.5 through the default locale would go wrong.
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Encoder e;
    EXPECT_EQ(e.encode(QStringLiteral("ROUND(1.5,0)")).toHex(' '),
              hex("1F 000000000000F83F 1E0000 41 1B00").toHex(' '));
    QLocale::setDefault(old);
}

TEST(FormulaEncoder, ErrorCallbackStopsTheEncoding)
{
    Encoder e;
    int code = 0;
    QString message;
    e.enc.OnError = [&](int c, const QString &m) {
        code = c;
        message = m;
    };
    // Once OnError is set the error arrives there as a number and a message, nothing is thrown,
    // and a length of 0 tells the caller that there is no code.
    EXPECT_EQ(e.enc.Encode(QStringLiteral("ROUND(1)"), 0, 1, 1024, e.buf.data()), 0);
    EXPECT_EQ(code, 17);
    EXPECT_TRUE(message.endsWith(u"Wrong number of arguments for function ROUND"));
}

TEST(FormulaEncoder, ClassesFollowTheFunctionTable)
{
    Encoder e;
    // Data validation formulas use the reference class at the top level.
    EXPECT_EQ(e.encode(QStringLiteral("A1"), 1, 0x20).toHex(' '), hex("24 0000 00C0").toHex(' '));
    // VLOOKUP: V R R V; the class of arguments after a nested call is the function's own.
    EXPECT_EQ(e.encode(QStringLiteral("VLOOKUP(A1,B1:C2,2,FALSE)")).toHex(' '),
              hex("44 0000 00C0 25 0000 0100 01C0 02C0 1E0200 1D00 42 04 6600").toHex(' '));
    // MMULT takes arrays.
    EXPECT_EQ(e.encode(QStringLiteral("MMULT(A1:A2,B1:B2)")).toHex(' '),
              hex("65 0000 0100 00C0 00C0 65 0000 0100 01C0 01C0 41 A500").toHex(' '));
}
