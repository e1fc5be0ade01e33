// Token code to text, the round trip through the encoder, reference adjustment and shared
// formulas.
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaEncoder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <ostream>
#include <vector>

// Drives the formula codec in both directions and checks the functions that rewrite references
// inside finished token code. Text goes through Codec into bytes and comes back through the
// decoder, while other tests start from hex written by hand and compare the decoded text, the
// error message or the rewritten bytes. Codec's lookup callbacks and resolveName describe the same
// fake workbook from opposite sides, so an index changed in one must change in the other. The
// encoder reports the length of the token part separately from the whole output, and that length
// has to be read after each encode and handed to whatever walks the tokens.
inline void PrintTo(const QString &text, std::ostream *os) { *os << text.toStdString(); }

namespace {

// Spaces are stripped first, so the grouping in the hex strings only marks token fields for the
// reader. An empty string gives an empty vector and therefore a zero length, which the "[ERROR]"
// case relies on.
std::vector<std::uint8_t> bytes(const char *hexText)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(hexText).replace(' ', ""));
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Sheets, names and external references of a small fake workbook, both ways.
QString resolveName(int kind, int index, int nameIndex)
{
    // Kind 2 asks for the prefix of a 3-D or external reference. The text carries its own "!"
    // because the decoder puts the cell straight after it: index 3 and cell A1 give "Sheet2!A1".
    if (kind == 2) {
        switch (index) {
        case 3: return QStringLiteral("Sheet2!");
        case 4: return QStringLiteral("'My Sheet'!");
        case 7: return QStringLiteral("'C:\\dir\\[Book.xls]Sheet1'!");
        // An external name needs both indexes. The name index arrives one-based: the encoder
        // callback answers 2, the token holds 3, and 3 is what is tested here.
        case 8: return nameIndex == 3 ? QStringLiteral("'C:\\dir\\Book.xls'!EXTNAME") : QString();
        default: return QStringLiteral("#REF!!");
        }
    }
    // Kind 4 asks for a bare sheet name by zero-based number, so 1 gives "Sheet2". No "!" is added
    // here because the decoder may first join two names into a range such as "Sheet2:Sheet3".
    if (kind == 4)
        return index == 0 ? QStringLiteral("Sheet1") : QStringLiteral("Sheet%1").arg(index + 1);
    // Defined names are one-based here and zero-based in OnLookupName: MYNAME is 0 there and 1
    // here, OTHER.NAME is 4 there and 5 here.
    if (index == 1)
        return QStringLiteral("MYNAME");
    if (index == 5)
        return QStringLiteral("OTHER.NAME");
    return QStringLiteral("NAME%1").arg(index);
}

struct Codec {
    TEncodeFormula enc;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(2048);
    // Length of the token code from the latest encode. Values of array constants come after it in
    // the returned bytes and are not counted, so a walk over the tokens must stop here.
    int tokenSize = 0;
    Codec()
    {
        enc.OnLookupName = [](const QString &name) {
            if (name == u"MYNAME")
                return 0;
            if (name == u"OTHER.NAME")
                return 4;
            // A negative result means the name does not exist, and zero is a valid answer.
            return -1;
        };
        // The answer goes into sheet and ref. When no branch matches, both stay as the encoder set
        // them, which is how an unknown sheet is reported.
        enc.OnLookupReference = [](const QString &path, const QString &file, int &sheet, int &ref,
                                   bool isSheet, const QString &, const QString &sheetName) {
            if (path.isEmpty() && file.isEmpty()) {
                // Matched without regard to case, since the encoder may hand over an unquoted
                // sheet name in upper case. The quoted 'My Sheet' has to match exactly.
                if (sheetName.compare(u"Sheet2", Qt::CaseInsensitive) == 0) {
                    sheet = 1;
                    ref = 3;
                } else if (sheetName == u"My Sheet") {
                    sheet = 2;
                    ref = 4;
                }
            } else if (isSheet && path == u"C:\\dir\\" && file == u"Book.xls" &&
                       sheetName == u"Sheet1") {
                sheet = 0;
                ref = 7;
            } else if (!isSheet && path == u"C:\\dir\\Book.xls") {
                // For an external name the whole quoted part arrives as the path, file name
                // included, and isSheet is false. The sheet output then carries the zero-based
                // name index instead of a sheet.
                sheet = 2;
                ref = 8;
            }
        };
    }
    // Returns tokens and array data together as a copy, so a later encode can reuse buf without
    // disturbing it. tokenSize is overwritten by each call, so use it before encoding the next
    // formula.
    std::vector<std::uint8_t> encode(const QString &text, int mode = 1)
    {
        const int n = enc.Encode(text, 0, mode, int(buf.size()), buf.data());
        tokenSize = enc.TokenSize();
        return std::vector<std::uint8_t>(buf.begin(), buf.begin() + n);
    }
    // A negative length means that the whole vector is token code. For a formula with an array
    // constant pass tokenSize instead, or the array's values would be read as tokens. The cell in
    // col and row is the base for relative tokens, and -1 stands for no cell.
    static QString decode(const std::vector<std::uint8_t> &code, int length = -1,
                          std::uint8_t version = 6, int col = -1, int row = -1)
    {
        if (length < 0)
            length = int(code.size());
        // The last argument is the number of readable bytes, not the token length. It lets the
        // decoder reach array values lying behind the tokens without running past the vector.
        return DecodeFormulaToText(version, code.data(), length, u',', resolveName, 0, col, row,
                                   int(code.size()));
    }
};

// Formulas that encode and decode back to the same text (mode 1, BIFF8 code).
const char *const kRoundTrip[] = {
    // operators and precedence
    "1+2", "1-2", "2*3", "6/3", "2^3", "\"a\"&\"b\"", "1<2", "1<=2", "1=2", "1>=2", "1>2",
    "1<>2", "-1", "+1", "--1", "50%", "-A1%", "1+2*3", "(1+2)*3", "2^3^2", "-2^2", "1+2-3",
    "1*2/3", "1&2=\"12\"", "A1+B2*C3-D4/E5", "(A1+B1)/(C1-D1)", "((1))", "-(A1+1)", "1+2%",
    "A1>=B1&\"x\"", "2*-3", "(1)%",
    // numbers
    "0", "1.5", "0.001", "123456789", "65536", "1234567.891", "3.14159265358979", "0.5*2",
    "100000000000000000000", "0.0000001",
    // functions of every argument class
    "SUM(A1:B2)", "SUM(A1,B1,C1)", "AVERAGE(A1:A10)", "IF(A1>0,\"yes\",\"no\")", "IF(A1,,2)",
    "ROUND(A1,2)", "NOW()", "PI()", "TRANSPOSE(A1:B2)", "MMULT(A1:B2,C1:D2)",
    "SUMPRODUCT(A1:A3,B1:B3)", "VLOOKUP(A1,B1:C10,2,FALSE)", "INDEX(A1:C3,2,2)",
    "MATCH(A1,B1:B5,0)", "CHOOSE(2,A1,B1,C1)", "COUNTIF(A1:A5,\">0\")",
    "SUMIF(A1:A5,\">0\",B1:B5)", "ISERROR(1/0)", "ISNA(#N/A)", "ERROR.TYPE(#REF!)",
    "CONCATENATE(\"a\",\"b\",\"c\")", "TEXT(A1,\"0.00\")", "LEFT(\"abc\",2)",
    "MID(\"abcdef\",2,3)", "OFFSET(A1,1,1)", "ROW()", "COLUMN(A1)", "NA()", "TRUE()",
    "AND(TRUE,FALSE)", "OR(A1,B1)", "NOT(A1)", "DATE(2024,1,31)", "LOG10(100)", "MOD(10,3)",
    "ABS(-5)", "MAX(A1:A3,5)", "MIN(1,2)", "STDEV(1,2,3)", "SUBTOTAL(9,A1:A10)",
    "SUM(SUM(A1),1)", "IF(AND(A1>0,B1>0),SUM(A1:B1),0)", "HYPERLINK(\"http://x\",\"y\")",
    "RTD(\"a\",\"b\",\"c\")", "SUM(A1,)", "SUM(,)", "MDETERM({1,2;3,4})", "FORECAST(1,A1:A3,B1:B3)",
    // references and areas
    "A1", "$A$1", "A$1", "$A1", "IV65536", "A1:B2", "$A$1:$B$2", "A$1:$B2", "IV1:IV65536",
    // 3-D and external references
    "Sheet2!A1", "Sheet2!A1:B2", "Sheet2!$A$1", "'My Sheet'!B3", "'My Sheet'!B3:C4",
    "SUM(Sheet2!A1:B2)", "Sheet2!A1+'My Sheet'!A1", "'C:\\dir\\[Book.xls]Sheet1'!A1",
    "'C:\\dir\\[Book.xls]Sheet1'!A1:B2", "'C:\\dir\\Book.xls'!EXTNAME", "Sheet2!#REF!",
    // names
    "MYNAME", "MYNAME*2", "SUM(MYNAME)", "OTHER.NAME",
    // arrays
    "{1,2,3}", "{1;2;3}", "{1,2;3,4}", "{\"a\",\"b\"}", "{TRUE,FALSE}", "{#N/A,1}",
    "SUM({1,2,3})", "{-1,2.5}", "{\"q\"\"\"}", "{1,2}+{3,4}",
    // errors
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "IF(A1,#N/A,1)",
    // strings with quotes
    "\"say \"\"hi\"\"\"", "\"it's\"", "\"\"", "\"a\"\"\"", "\"\"\"\"", "\"\xe4\xb8\xad\xe6\x96\x87\"",
    // whitespace
    "1 + 2", "SUM( A1 )", "( 1 + 2 )", "- 1", "50 %", "IF(A1, B1, C1)", "A1 & B1", " 1+2",
    "SUM(A1:B2 )", "1  *  2",
};

} // namespace

TEST(FormulaDecoder, RoundTripCorpus)
{
    // Guards against the table being cut down unnoticed, as the loop would pass on a short list
    // too.
    ASSERT_GE(std::size(kRoundTrip), size_t(100));
    Codec c;
    for (const char *f : kRoundTrip) {
        const QString text = QString::fromUtf8(f);
        std::vector<std::uint8_t> code;
        // An encoder error is recorded and the loop goes on, so one bad formula does not hide the
        // results of the others.
        try {
            code = c.encode(text);
        } catch (const EXLSError &e) {
            ADD_FAILURE() << f << ": " << e.message().toStdString();
            continue;
        }
        EXPECT_EQ(Codec::decode(code, c.tokenSize), text) << f;
    }
}

TEST(FormulaDecoder, RoundTripExtendedCode)
{
    // Several of these lie outside the IV65536 grid, such as XFD1048576 and AB70000, so they need
    // the wider row and column fields of mode 2.
    const char *const formulas[] = {
        "XFD1048576", "SUM(A1:AB100)", "$AAA$1:XFD$2", "Sheet2!AB70000", "'My Sheet'!$B$3:C4",
        "LOG10(100)", "A1048576+1", "{1,2;3,4}", "IF(ZZ1>0,\"x\",#N/A)", "Sheet2!#REF!",
    };
    Codec c;
    for (const char *f : formulas) {
        const QString text = QString::fromUtf8(f);
        const auto code = c.encode(text, 2);
        // Has to stop the test, because the next check reads the first byte.
        ASSERT_FALSE(code.empty());
        // Mode 2 code opens with the marker byte FE, and the decoder is given version 7 to match.
        EXPECT_EQ(code[0], 0xFE);
        EXPECT_EQ(Codec::decode(code, c.tokenSize, 7), text) << f;
    }
}

TEST(FormulaDecoder, TextsFromCode)
{
    // The expected text may also be an error message, since the loop below puts both into the same
    // string.
    struct Case {
        const char *code;
        const char *text;
        // Selects the byte layout: 5 for BIFF5, 6 for BIFF8 and 7 for the extended code that
        // starts with FE.
        std::uint8_t version;
        // Zero-based cell from which relative tokens are measured. With 5 and 1, the area 4D 0000
        // 0100 0080 0180 adds 1 to rows 0 and 1, but leaves columns 0 and 1 alone because their
        // relative bit 40 is clear, giving $A2:$B3.
        int col, row;
    };
    const Case cases[] = {
        {"1E0100 1E0200 03", "1+2", 6, -1, -1},
        {"1E0100 1E0200 03 15", "(1+2)", 6, -1, -1},
        {"25 0000 0100 00C0 01C0 42 01 0400", "SUM(A1:B2)", 6, -1, -1},
        {"25 0000 0100 0000 0100 42 01 0400", "SUM($A$1:$B$2)", 6, -1, -1},
        {"03", "<Val missing>", 6, -1, -1},
        {"1E0100 13 13 14", "--1%", 6, -1, -1},
        {"2A 0000 0000", "#REF!", 6, -1, -1},
        {"2B 0000 0000 0000 0000", "#REF!", 6, -1, -1},
        {"4C 0100 FFC0", "A3", 6, 1, 1},               // RefN: row +1, column -1 from B2
        {"4C FFFF 01C0", "C1", 6, 1, 1},               // row offset -1 (modulo 65536)
        {"4D 0000 0100 0080 0180", "$A2:$B3", 6, 5, 1},  // AreaN with absolute columns
        {"01 0500 0300", "[Row=5 Col=3]", 6, -1, -1},
        {"FF", "Unknown ptg[FF]", 6, -1, -1},
        {"1E01", "Unknown ptg[1E]", 6, -1, -1},
        {"17 05 01 6100", "Unknown ptg[17]", 6, -1, -1},
        {"1E0100 00 1E0200", "1", 6, -1, -1},           // a zero byte ends the code
        {"", "[ERROR]", 6, -1, -1},
        {"18 63", "Unknown eptg[63]", 6, -1, -1},
        {"19 10 0000 44 0000 00C0", "A1", 6, -1, -1},
        {"44 0000 00C0 19 10 0000", "SUM(A1)", 6, -1, -1},
        {"1E0100 19 04 0100 0400 0800 1E0200", "2", 6, -1, -1},   // choose table skipped
        {"1E0100 19 04 FF00 0400", "Unknown ptg[19]", 6, -1, -1},   // table past the end
        {"42 02 FF00", "Function arguments missing", 6, -1, -1},
        {"43 0100 0000", "MYNAME", 6, -1, -1},
        {"5A 0300 0000 00C0", "Sheet2!A1", 6, -1, -1},
        {"5C 0300 0000 00C0", "Sheet2!#REF!", 6, -1, -1},
        {"59 0800 0300 0000", "'C:\\dir\\Book.xls'!EXTNAME", 6, -1, -1},
        {"1C 2A", "#N/A", 6, -1, -1},
        {"1C 63", "#???", 6, -1, -1},
        {"1F 000000000000F0BF", "-1", 6, -1, -1},
        {"41 FF7F", "Function arguments missing", 6, -1, -1},
        {"1E0100 41 9001", "?<400>?(1)", 6, -1, -1},
        {"17 02 00 4142", "\"AB\"", 6, -1, -1},
        {"17 01 01 2d4e", "\"\xe4\xb8\xad\"", 6, -1, -1},
        // BIFF5 layouts
        {"44 00C0 00", "A1", 5, -1, -1},
        {"45 0000 0100 00 01", "$A$1:$B$2", 5, -1, -1},
        {"17 02 4142", "\"AB\"", 5, -1, -1},
        {"4C 01C0 FF", "A3", 5, 1, 1},
        {"5A FFFF 0000000000000000 0100 0100 00C0 00", "Sheet2!A1", 5, -1, -1},
        {"5A 0000 0000000000000000 0100 0200 00C0 00", "[EXTERN ???]:Sheet2:Sheet3!A1", 5, -1, -1},
        // extended code
        {"FE 44 00000000 0000", "A1", 7, -1, -1},
        {"FE 44 FFFF0F80 FFBF", "$XFD$1048576", 7, -1, -1},
        {"FE 45 00000000 09000080 0000 0100", "A1:B$10", 7, -1, -1},
        {"FE 44 0000", "Unknown ptg[44]", 7, -1, -1},
    };
    for (const Case &c : cases) {
        const auto code = bytes(c.code);
        QString text;
        // A message that is thrown and a text that is returned are compared alike, so a case does
        // not say which way the decoder reported the problem.
        try {
            text = DecodeFormulaToText(c.version, code.data(), int(code.size()), u',', resolveName,
                                       0, c.col, c.row);
        } catch (const EXLSError &e) {
            text = e.message();
        }
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.code;
    }
    // Without a resolver.
    const auto name = bytes("43 0100 0000 5A 0300 0000 00C0 03");
    // With an empty resolver, fixed placeholders stand in for the name and the sheet, and the
    // operator and the cell are still decoded.
    EXPECT_EQ(DecodeFormulaToText(6, name.data(), int(name.size()), u',', {}),
              QStringLiteral("[EXTERNNAME]+[ExternSheet]A1"));
}

TEST(FormulaDecoder, ArrayConstants)
{
    // The values follow the token code; available bounds what may be read.
    const auto code = bytes("40 00000000000000 "
                            "02 0000 02 0200 00 6869 04 0100000000000000 10 0700000000000000");
    // The token part is 8 bytes: 40 and seven bytes of filler. The data opens with the column and
    // row counts less one, so 02 0000 means three columns and one row. Each element then starts
    // with a type byte: 02 string, 04 boolean, 10 error.
    EXPECT_EQ(DecodeFormulaToText(6, code.data(), 8, u',', {}, -1, -1, -1, int(code.size())),
              QStringLiteral("{\"hi\",TRUE,#DIV/0!}"));
    // Without the data, or with data that is cut short.
    EXPECT_EQ(DecodeFormulaToText(6, code.data(), 8, u',', {}), QStringLiteral("Unknown ptg[40]"));
    // One byte short cuts the last error value. The whole token is then rejected, and no partial
    // array such as {"hi",TRUE} is returned.
    EXPECT_EQ(DecodeFormulaToText(6, code.data(), 8, u',', {}, -1, -1, -1, int(code.size()) - 1),
              QStringLiteral("Unknown ptg[40]"));
    // A one by one array whose single element has type 03. The data is long enough, so the message
    // names the element type and not the token.
    const auto bad = bytes("40 00000000000000 00 0000 03 0000000000000000");
    EXPECT_EQ(DecodeFormulaToText(6, bad.data(), 8, u',', {}, -1, -1, -1, int(bad.size())),
              QStringLiteral("Bad element ID#3 in array"));
    // A huge declared array with little data stops at the end of the buffer.
    const auto huge = bytes("40 00000000000000 FF FFFF 01 0000000000000000");
    // FF FFFF declares 256 columns by 65536 rows, 16777216 elements, while only one number of nine
    // bytes follows. Reading has to be limited by the buffer and not by the declared counts.
    EXPECT_EQ(DecodeFormulaToText(6, huge.data(), 8, u',', {}, -1, -1, -1, int(huge.size())),
              QStringLiteral("Unknown ptg[40]"));
    // The data is 27 bytes: 3 for the counts, 6 for the string and 9 each for the boolean and the
    // error value.
    EXPECT_EQ(FormulaExtraDataSize(code.data(), 8, int(code.size())), int(code.size()) - 8);
    // Truncated data raises an error, so a caller does not receive a size that reaches past the
    // buffer.
    EXPECT_THROW(FormulaExtraDataSize(huge.data(), 8, int(huge.size())), EXLSError);
    const auto none = bytes("1E0100 1E0200 03");
    EXPECT_EQ(FormulaExtraDataSize(none.data(), int(none.size()), int(none.size())), 0);
}

TEST(FormulaDecoder, NumbersIgnoreTheLocale)
{
    // A default constructed QLocale copies the current default, so this must come before
    // setDefault. It is put back below so that later tests in the process do not run with German
    // settings.
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto code = bytes("1F 000000000000F83F");
    // German writes a decimal comma, which would also clash with the comma used here between
    // arguments.
    EXPECT_EQ(DecodeFormulaToText(6, code.data(), int(code.size()), u',', {}), QStringLiteral("1.5"));
    QLocale::setDefault(old);
    // Large and small numbers are written out in full without an exponent. The encoder refuses
    // text like 1E5, so an exponent could not be encoded again.
    EXPECT_EQ(FormulaNumberText(1e20), QStringLiteral("100000000000000000000"));
    EXPECT_EQ(FormulaNumberText(-1.25e-7), QStringLiteral("-0.000000125"));
    // The sum is really 0.30000000000000004, and rounding to 15 significant digits gives 0.3. By
    // the same rule the next value keeps 123456789012346 and is filled up with zeros.
    EXPECT_EQ(FormulaNumberText(0.1 + 0.2), QStringLiteral("0.3"));
    EXPECT_EQ(FormulaNumberText(123456789012345678.0), QStringLiteral("123456789012346000"));
}

namespace {

struct Move {
    const char *before;
    // moveAll shifts the parts marked with $ as well but keeps the marks, so $A$1 becomes $B$2.
    // keepRows drops the row shift: A1 with 5 rows and 1 column ends as B1.
    bool moveAll, keepRows;
    int rowDelta, colDelta;
    const char *after;
};

// Encodes each text, shifts the references inside the bytes and decodes the result. Mode 1 is
// BIFF8 code and mode 2 is extended code, which also decides the version given to the decoder.
void checkMoves(const Move *moves, size_t count, int mode)
{
    Codec c;
    for (size_t i = 0; i < count; ++i) {
        const Move &m = moves[i];
        auto code = c.encode(QString::fromUtf8(m.before), mode);
        // Works in place and keeps the length, which is why the same tokenSize still serves for
        // decoding. Passing tokenSize and not the vector's size keeps the array values, as in
        // SUM(A1:A3,{1,2}), from being scanned as tokens.
        AdjustFormulaRefs(mode != 5, code.data(), c.tokenSize, m.moveAll, m.keepRows, m.rowDelta,
                          m.colDelta);
        EXPECT_EQ(Codec::decode(code, c.tokenSize, mode == 2 ? 7 : 6), QString::fromUtf8(m.after))
            << m.before << " mode " << mode;
    }
}

} // namespace

TEST(FormulaAdjust, Biff8)
{
    // An area is lost as soon as one corner leaves the grid. Moving A1:B2 by 253 columns gives
    // columns 253 and 254, IT and IU. Moving it by 255 puts A on IV but B on 256, so the whole
    // area becomes #REF!.
    const Move moves[] = {
        {"A1", false, false, 1, 1, "B2"},
        {"$A$1", false, false, 1, 1, "$A$1"},
        {"$A1+A$1", false, false, 1, 1, "$A2+B$1"},
        {"$A$1", true, false, 1, 1, "$B$2"},
        {"A1", false, true, 5, 1, "B1"},
        {"A1", false, false, -1, 0, "#REF!"},
        {"A1:B2", false, false, 0, 255, "#REF!"},
        {"A1:B2", false, false, 0, 253, "IT1:IU2"},
        {"A65535", false, false, 1, 0, "A65536"},
        {"A65536", false, false, 1, 0, "#REF!"},
        {"Sheet2!A1:B2+Sheet2!C3", false, false, 2, 0, "Sheet2!A3:B4+Sheet2!C5"},
        {"Sheet2!A1", false, false, -1, 0, "Sheet2!#REF!"},
        {"SUM(A1:A3,{1,2})*\"x\"", false, false, 1, 0, "SUM(A2:A4,{1,2})*\"x\""},
        {"IF(A1,B1,C1)", false, false, 0, 1, "IF(B1,C1,D1)"},
    };
    checkMoves(moves, std::size(moves), 1);
    // The error form keeps the token's class.
    Codec c;
    // As an argument of SUM, A1 is encoded with the reference class, 24. Row 0 less 1 is off the
    // grid, and the token has to become 2A, the error token of that same class.
    auto code = c.encode(QStringLiteral("SUM(A1)"));
    ASSERT_EQ(code[0], 0x24);
    AdjustFormulaRefs(true, code.data(), c.tokenSize, false, false, -1, 0);
    EXPECT_EQ(code[0], 0x2A);
}

TEST(FormulaAdjust, ExtendedCodeHonoursTheAbsoluteRowBit)
{
    // Extended code marks an absolute row or column by setting the top bit of its field, while
    // BIFF8 sets bits for the relative parts. Each corner has its own marks: XFC1:XFD$2 moved by 5
    // rows and -1 column gives XFB6:XFC$2, with the second row unchanged.
    const Move moves[] = {
        {"A1", false, false, 1, 1, "B2"},
        {"$A$1", false, false, 1, 1, "$A$1"},
        {"A$1", false, false, 100, 0, "A$1"},
        {"$A1", false, false, 0, 100, "$A1"},
        {"$A$1", true, false, 1, 1, "$B$2"},
        {"A1048575", false, false, 1, 0, "A1048576"},
        {"A1048576", false, false, 1, 0, "#REF!"},
        {"XFD1", false, false, 0, 1, "#REF!"},
        {"XFC1:XFD$2", false, false, 5, -1, "XFB6:XFC$2"},
        {"Sheet2!A$1", false, false, 3, 3, "Sheet2!D$1"},
    };
    checkMoves(moves, std::size(moves), 2);
}

TEST(FormulaAdjust, Biff5)
{
    struct Case {
        const char *code;
        int rowDelta, colDelta;
        const char *after;
    };
    // BIFF5 keeps the two relative bits at the top of the row word, which leaves 14 bits for the
    // row. FE FF is row 16382, and one more gives 16383, shown as A16384. FF FF is already the
    // last row, so one more gives #REF!. The column is a single byte.
    const Case cases[] = {
        {"44 00C0 00", 1, 1, "B2"},
        {"44 0000 00", 1, 1, "$A$1"},
        {"44 FE FF 00", 1, 0, "A16384"},   // row 16382, relative
        {"44 FFFF 00", 1, 0, "#REF!"},
        {"45 00C0 01C0 00 01", 0, 255, "#REF!"},
        {"5A FFFF 0000000000000000 0100 0100 00C0 00", 2, 0, "Sheet2!A3"},
    };
    for (const Case &c : cases) {
        auto code = bytes(c.code);
        AdjustFormulaRefs(false, code.data(), int(code.size()), false, false, c.rowDelta,
                          c.colDelta);
        EXPECT_EQ(Codec::decode(code, -1, 5), QString::fromUtf8(c.after)) << c.code;
    }
}

TEST(FormulaAdjust, UnknownOrCutCodeRaises)
{
    // In order: an unknown token, a reference cut after its row, a token 02 that the adjustment
    // does not accept, and a string that declares 9 characters but carries one byte.
    const char *const bad[] = {"FF", "44 0000", "1E0100 02 0000 0000", "17 09 01 41"};
    for (const char *h : bad) {
        auto code = bytes(h);
        try {
            AdjustFormulaRefs(true, code.data(), int(code.size()), false, false, 1, 1);
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // codes run.
            ADD_FAILURE() << h;
        } catch (const EXLSError &e) {
            // Only the two ends of the message are compared, because the token number between them
            // differs from case to case.
            EXPECT_TRUE(e.message().startsWith(u"Unknown ptg[")) << h;
            EXPECT_TRUE(e.message().endsWith(u"] in AdjustCell")) << h;
        }
    }
}

TEST(SharedFormula, Biff8AndBiff5)
{
    struct Case {
        bool biff8;
        const char *code;
        int col, row;
        const char *code2;   // after expansion
        const char *text;
    };
    // Relative tokens turn into ordinary ones of the same class: 2C becomes 24, 4C becomes 44 and
    // 6C becomes 64. Only fields marked relative get the cell added, and rows wrap, so FFFF from
    // row 5 is 65540 modulo 65536, row 4, which is A5.
    const Case cases[] = {
        // B2 + 1 row, -1 column from cell (3, 10) -> C12
        {true, "4C 0100 FFC0", 3, 10, "44 0B00 02C0", "C12"},
        {true, "2C 0000 00C0 6C 0000 0000", 1, 1, "24 0100 01C0 64 0000 0000", "B2"},
        {true, "4D 0000 0200 00C0 0080", 2, 3, "45 0300 0500 02C0 0080", "C4:$A6"},
        {true, "4C FFFF 00C0", 0, 5, "44 0400 00C0", "A5"},
        {false, "4C 01C0 FF", 3, 10, "44 0BC0 02", "C12"},
    };
    for (const Case &c : cases) {
        auto code = bytes(c.code);
        // The expanded token is as long as the relative one, so the code is rewritten in place and
        // the vector keeps its size.
        ExpandSharedFormula(c.biff8, code.data(), int(code.size()), c.col, c.row);
        const auto expected = bytes(c.code2);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(code.data()), int(code.size())).toHex(' '),
                  QByteArray(reinterpret_cast<const char *>(expected.data()), int(expected.size())).toHex(' '))
            << c.code;
    }
    // The token needs four bytes after 4C and has two, so the expansion must raise instead of
    // reading on.
    auto bad = bytes("4C 0100");
    EXPECT_THROW(ExpandSharedFormula(true, bad.data(), int(bad.size()), 0, 0), EXLSError);
}

TEST(SharedFormula, Extended)
{
    struct Case {
        const char *text;
        // Column first, then row, the reverse of the order AdjustFormulaRefs takes. These are
        // distances from the formula's base cell and not a cell position: A1 with 1 and 2 becomes
        // B3.
        int colDelta, rowDelta;
        const char *after;
    };
    // Parts marked with $ stay put, as in $C1, where only the row moves. Leaving the grid does not
    // wrap: XFD1 moved one column gives #REF!.
    const Case cases[] = {
        {"A1+$B$2", 1, 2, "B3+$B$2"},
        {"SUM(A1:A10)*$C1", 0, 5, "SUM(A6:A15)*$C6"},
        {"Sheet2!B$1&\"x\"", 2, 9, "Sheet2!D$1&\"x\""},
        {"XFD1", 1, 0, "#REF!"},
    };
    Codec c;
    for (const Case &k : cases) {
        auto code = c.encode(QString::fromUtf8(k.text), 2);
        ExpandSharedFormula2007(code.data(), c.tokenSize, k.colDelta, k.rowDelta);
        EXPECT_EQ(Codec::decode(code, c.tokenSize, 7), QString::fromUtf8(k.after)) << k.text;
    }
    // Extended shared formulas hold ordinary references that are shifted, so a relative token such
    // as 4C is refused. Its message differs from the one for a token that is not known at all.
    auto relative = bytes("FE 4C 00000000 0000");
    try {
        ExpandSharedFormula2007(relative.data(), int(relative.size()), 1, 1);
        FAIL();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Illegal ptg[4C] in Shared 2007 Formula"));
    }
    auto unknown = bytes("FE FF");
    try {
        ExpandSharedFormula2007(unknown.data(), int(unknown.size()), 1, 1);
        FAIL();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown ptg[FF] in Shared 2007 Formula"));
    }
}

TEST(FormulaDecoder, DecodesTheCodeXlwtWrites)
{
    // xlwt compiles formulas on its own (with ptgAttr sum and if/skip tokens, 8-bit strings);
    // the decoder gives the text back.
    const testsupport::ProcessResult r = testsupport::runPython(QStringLiteral(
        "import xlwt, olefile, struct, io, json\n"
        "fs = ['Sheet1!A1+1', \"'My Sheet'!B2:C3\", 'SUM(A1:B2)', 'IF(A1>0,\"x\",\"y\")',\n"
        "      '1+2*3', '\"say \"\"hi\"\"\"', 'ROUND(PI()*-2.5,3)', 'AVERAGE(A1:A5)&\"%\"',\n"
        "      'VLOOKUP(C1,Sheet1!$A$1:$B$9,2,FALSE)', 'COUNTIF(A1:A9,\">=3\")', '(1+2)/3^2',\n"
        "      'TRUE', '12.75%']\n"
        "wb = xlwt.Workbook()\n"
        "s1 = wb.add_sheet('Sheet1'); wb.add_sheet('My Sheet')\n"
        "for i, f in enumerate(fs): s1.write(i, 5, xlwt.Formula(f))\n"
        "bio = io.BytesIO(); wb.save(bio)\n"
        "d = olefile.OleFileIO(bio.getvalue()).openstream('Workbook').read()\n"
        "out = []; pos = 0\n"
        "while pos + 4 <= len(d):\n"
        "    rid, ln = struct.unpack_from('<HH', d, pos)\n"
        "    if rid == 0x06:\n"
        "        rec = d[pos+4:pos+4+ln]\n"
        "        row = struct.unpack_from('<H', rec, 0)[0]\n"
        "        cce = struct.unpack_from('<H', rec, 20)[0]\n"
        "        out.append([fs[row], rec[22:22+cce].hex()])\n"
        "    if rid == 0x17: ext = rec = d[pos+4:pos+4+ln].hex()\n"
        "    pos += 4 + ln\n"
        "print(json.dumps({'formulas': out, 'externsheet': ext}))\n"));
    // Stops here with Python's error output, since nothing below makes sense without the script's
    // result.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // xlwt's EXTERNSHEET: 0 names, then the sheets in the order the formulas met them.
    ASSERT_EQ(o.value(u"externsheet").toString(),
              QStringLiteral("03000000fefffeff000000000000000001000100"));
    // Follows the order in which the formulas mention the sheets, Sheet1 and then 'My Sheet'. The
    // check above pins that order. Other requests give "?", which shows up as a mismatch in the
    // text.
    const TFormulaNameResolver resolver = [](int kind, int index, int) {
        if (kind == 2 && index == 1)
            return QStringLiteral("Sheet1!");
        if (kind == 2 && index == 2)
            return QStringLiteral("'My Sheet'!");
        return QStringLiteral("?");
    };
    // Each entry pairs a source text with the hex of its token code. The script wrote formula i to
    // row i and uses the row number in each record to find the text again.
    const QJsonArray formulas = o.value(u"formulas").toArray();
    // One entry for each formula in the script. Without this check an empty result would skip the
    // loop and pass.
    ASSERT_EQ(formulas.size(), 13);
    for (const auto &f : formulas) {
        const QString text = f.toArray().at(0).toString();
        const QByteArray code = QByteArray::fromHex(f.toArray().at(1).toString().toLatin1());
        EXPECT_EQ(DecodeFormulaToText(6, reinterpret_cast<const std::uint8_t *>(code.constData()),
                                      int(code.size()), u',', resolver),
                  text)
            << code.toHex(' ').toStdString();
    }
}
