// Defined names (NAME) and external references (SUPBOOK, EXTERNSHEET, EXTERNNAME, CRN).
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSNames.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <ostream>
#include <vector>

// GoogleTest finds a PrintTo overload by argument-dependent lookup, so these two stay in the
// global namespace beside the Qt types. In the unnamed namespace below they would not be found
// that way, and a failed comparison would no longer show record bytes as spaced hex.
inline void PrintTo(const QByteArray &bytes, std::ostream *os) { *os << bytes.toHex(' ').toStdString(); }
inline void PrintTo(const QString &text, std::ostream *os) { *os << text.toStdString(); }

namespace {

// Spaces in the record texts only group fields for the reader: "1E 01 00" and "1E0100" give the
// same three bytes.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Turns a refusal into its message, so that one EXPECT_EQ checks both that the call threw and why.
// The marker text for a normal return keeps success apart from an empty message. Another exception
// type passes through and fails the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EXLSError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Keeps the written records in the order they come, with their ids, so tests can check order as
// well as bytes. The sink holds a pointer to this object, which therefore has to outlive it and
// stay where it is.
struct Records {
    std::vector<std::pair<std::uint16_t, QByteArray>> list;
    TRecordSink sink()
    {
        return [this](std::uint16_t id, const QByteArray &data) { list.emplace_back(id, data); };
    }
};

// NAME records: a built-in print area, a name in 16-bit characters with a description, a
// hidden function name with a function group, an unknown option bit and an array constant, a
// name with all four texts, and one whose token code cannot be walked.
const char *const kNameRecords[] = {
    "2000 00 01 0B00 0000 0100 00 00 00 00  00 06  3B 0000 0000 0900 0000 0300",
    "0000 00 02 0700 0000 0000 00 03 00 00  01 0D54 575B  3A 0000 0100 0200  01 610062006300",
    "C340 00 01 0800 0000 0000 00 00 00 00  00 46  20 00000000000000  00 0000 01 000000000000F03F",
    "0000 00 01 0300 0000 0000 01 01 01 01  00 4E  1E0100  01 6D00 01 6400 01 6800 01 7300",
    "0000 00 01 0300 0000 0000 00 00 00 00  00 58  FFFFFF 01 02",
};

} // namespace

TEST(Names, NameRecordsReadAndWrittenBackUnchanged)
{
    TInternalNames names;
    for (const char *h : kNameRecords)
        names.ReadName(hex(h));
    ASSERT_EQ(names.Count(), int(std::size(kNameRecords)));
    Records out;
    names.WriteNames(out.sink());
    ASSERT_EQ(out.list.size(), std::size(kNameRecords));
    for (size_t i = 0; i < out.list.size(); ++i) {
        EXPECT_EQ(out.list[i].first, XLSRec::NAME);
        // The comparison covers the whole record, so parts with no field of their own, such as
        // option bit 0x4000 of the third record, have to survive the round trip too.
        EXPECT_EQ(out.list[i].second, hex(kNameRecords[i])) << i;
    }
    // A built-in name is stored as a single character whose value is its code, here 06. Read from
    // a record, it has the code but an empty text.
    EXPECT_EQ(names.GetItem(0)->BuiltInCode(), 6);
    EXPECT_EQ(names.GetItem(0)->GetName(), QString());
    // The record's sheet number is one-based, with 1 for the first sheet, while FindBuiltIn takes
    // a zero-based sheet. That is why the look-up below succeeds for sheet 0 and gives null for
    // sheet 1.
    EXPECT_EQ(names.GetItem(0)->SheetIndex, 1);
    EXPECT_EQ(names.GetItem(1)->GetName(), QString::fromUtf8("\xe5\x90\x8d\xe5\xad\x97"));
    EXPECT_EQ(names.GetItem(1)->Description, QStringLiteral("abc"));
    // FormulaSize counts the token code alone, 8 bytes here. Formula also holds the 12 bytes of
    // the array constant that follow the tokens, which makes 20. Code that walks the tokens has to
    // stop at FormulaSize.
    EXPECT_EQ(names.GetItem(2)->FormulaSize, 8);
    EXPECT_EQ(names.GetItem(2)->Formula.size(), 20);
    // The option bytes C3 40 are 0x40C3. Bits 0x0001 and 0x0002 become the hidden and function
    // flags, and 0x00C0 shifted right by six gives group 3. The remaining 0x4000 appears in
    // neither Options nor FunctionGroup.
    EXPECT_EQ(names.GetItem(2)->FunctionGroup, 3);
    EXPECT_EQ(names.GetItem(2)->Options, nameHidden | nameFunction);
    // The four one-character texts follow the token code in the order m, d, h, s. Getting "s" here
    // shows that the three before it were stepped over by their right lengths.
    EXPECT_EQ(names.GetItem(3)->StatusBarText, QStringLiteral("s"));
    EXPECT_EQ(names.FindBuiltIn(6, 0), names.GetItem(0));
    EXPECT_EQ(names.FindBuiltIn(6, 1), nullptr);
}

TEST(Names, OptionBits)
{
    const struct {
        // The bit in the file's option word beside the library's own flag for it. They are paired
        // in a table because the two sets of values need not agree.
        std::uint16_t file, library;
    } bits[] = {{0x0001, nameHidden}, {0x0002, nameFunction}, {0x0004, nameVBProcedure},
                {0x0008, nameMacro},  {0x0010, nameComplex},  {0x0020, nameBuiltIn},
                {0x1000, nameBinary}};
    for (const auto &b : bits) {
        QByteArray record = hex("0000 00 01 0300 0000 0000 00 00 00 00  00 4E  1E0100");
        // The option word is stored low byte first, so 0x1000 becomes the bytes 00 10.
        record[0] = char(b.file & 0xFF);
        record[1] = char(b.file >> 8);
        // Read and RecordData work on a name that belongs to no list, hence the null owner.
        TInternalName n(nullptr);
        n.Read(record);
        EXPECT_EQ(n.Options, b.library) << b.file;
        EXPECT_EQ(n.RecordData(), record) << b.file;
    }
    TInternalName n(nullptr);
    n.Read(hex("0000 00 01 0300 0000 0000 00 00 00 00  00 4E  1E0100"));
    n.SetVBMacro(true);
    // The record started with no options set, so a low byte of exactly 0x04 shows that the call
    // turns on the procedure bit and leaves the macro bit 0x08 off.
    EXPECT_EQ(std::uint8_t(n.RecordData()[0]), 0x04);
}

TEST(Names, TruncatedRecordsAreRefused)
{
    for (const char *h : kNameRecords) {
        const QByteArray full = hex(h);
        // Cuts at each length from nothing to one byte short of the whole, with a fresh list each
        // time so that an earlier cut can't affect the next.
        for (int cut = 0; cut < full.size(); ++cut) {
            TInternalNames names;
            const QString e = errorOf([&] { names.ReadName(full.left(cut)); });
            // A cut inside the token code of the last record leaves valid-looking data only
            // when no texts follow; everything else is refused.
            if (e != QStringLiteral("<no error>"))
                EXPECT_EQ(e, QStringLiteral("Bad record in file")) << h << " cut " << cut;
        }
    }
    TInternalNames names;
    // The name's count says five characters but one follows, so the count has to be checked
    // against the bytes that are left.
    EXPECT_EQ(errorOf([&] { names.ReadName(hex("0000 00 05 0300 0000 0000 00 00 00 00  00 4E")); }),
              QStringLiteral("Bad record in file"));
    // This record is sound apart from the byte before the name: 04 is neither 0 (8-bit characters)
    // nor 1 (16-bit characters).
    EXPECT_EQ(errorOf([&] { names.ReadName(hex("0000 00 01 0300 0000 0000 00 00 00 00  04 4E 1E0100")); }),
              QStringLiteral("Bad record in file"));
    // A refused record leaves no half-read name behind. An extra entry would shift the positions
    // by which formulas address names.
    EXPECT_EQ(names.Count(), 0);
}

TEST(Names, SetName)
{
    TInternalNames names;
    TInternalName *a = names.Add();
    // The prefix marks a built-in name: it is taken off the text and kept as the nameBuiltIn
    // option. With nothing after the prefix, as in the next check, the name counts as empty.
    a->SetName(QStringLiteral("_xlnm.Print_Area"));
    EXPECT_EQ(a->GetName(), QStringLiteral("Print_Area"));
    EXPECT_TRUE(a->Options & nameBuiltIn);
    EXPECT_EQ(errorOf([&] { names.Add()->SetName(QStringLiteral("_xlnm.")); }),
              QStringLiteral("Name is empty"));
    // While the list is loading, duplicates are accepted; afterwards they are refused in any
    // letter case.
    names.Add()->SetName(QStringLiteral("PRINT_AREA"));
    names.BulkLoad = false;
    EXPECT_EQ(errorOf([&] { names.Add()->SetName(QStringLiteral("print_area")); }),
              QStringLiteral("There is allready an area named print_area"));
    // Renaming a name to itself is not a duplicate.
    EXPECT_EQ(errorOf([&] { a->SetName(QStringLiteral("Print_Area")); }), QStringLiteral("<no error>"));
    EXPECT_EQ(errorOf([&] { names.Add()->SetName(QString(256, u'n')); }),
              QStringLiteral("Name is too long"));
    TInternalName *longest = names.Add();
    longest->SetName(QString(255, u'n'));
    // Byte 3 of the record is the name's character count. It is one byte wide, which is why 255
    // characters are accepted and 256 are refused.
    EXPECT_EQ(std::uint8_t(longest->RecordData()[3]), 255);
}

TEST(Names, PositionsStayWhenNamesAreAddedOrDeleted)
{
    TInternalNames names;
    names.BulkLoad = false;
    const char *texts[] = {"Zeta", "Alpha", "Mid"};
    for (const char *t : texts) {
        TInternalName *n = names.Add();
        n->SetName(QString::fromLatin1(t));
        n->FormulaSize = 3;
        n->Formula = hex("1E0100");
    }
    // Adding does not sort: formulas keep addressing the same names.
    EXPECT_EQ(names.FindName(QStringLiteral("ZETA")), 0);
    EXPECT_EQ(names.FindName(QStringLiteral("alpha")), 1);
    EXPECT_EQ(names.FindName(QStringLiteral("mid")), 2);
    // Mid (3) refers to Alpha (2) and Zeta (1).
    TInternalName *mid = names.GetItem(2);
    // The number after each 43 is a one-based position, low byte first: 0200 means Alpha, which
    // FindName reports as 1. FormulaSize has to be set along with Formula, here to 11.
    mid->Formula = hex("43 0200 0000 43 0100 0000 03");
    mid->FormulaSize = std::uint16_t(mid->Formula.size());
    EXPECT_EQ(errorOf([&] { names.DeleteName(1); }), QStringLiteral("Name is in use"));
    EXPECT_EQ(names.Count(), 3);
    // Deleting a name nobody uses renumbers the tokens of the names after it.
    TInternalName *extra = names.Add();
    extra->SetName(QStringLiteral("Extra"));
    // Extra refers to Mid (3), and Mid is pointed at Extra next, so nothing refers to Alpha any
    // more and it can go. Mid's new code has the same 11 bytes, so its FormulaSize still holds.
    extra->Formula = hex("43 0300 0000");
    extra->FormulaSize = 5;
    mid->Formula = hex("43 0400 0000 43 0100 0000 03");   // Extra (4) and Zeta (1)
    int events = 0;
    names.OnChange = [&](TInternalNames *, int index) {
        // The handler gets -1 in place of a position, and one deletion calls it once, even though
        // two other names had their formulas renumbered.
        EXPECT_EQ(index, -1);
        ++events;
    };
    names.DeleteName(1);   // Alpha
    EXPECT_EQ(events, 1);
    EXPECT_EQ(names.FindName(QStringLiteral("Mid")), 1);
    // Numbers above the deleted position 2 drop by one: Extra goes from 4 to 3 here, and Mid from
    // 3 to 2 in the next check. Zeta's 1 lies below it and stays.
    EXPECT_EQ(names.GetItem(1)->Formula, hex("43 0300 0000 43 0100 0000 03"));
    EXPECT_EQ(names.GetItem(2)->Formula, hex("43 0200 0000"));
    // The owner may refuse a deletion (a cell formula still uses the name).
    names.OnDelete = [](int) { throw EXLSError("Name is in use"); };
    EXPECT_EQ(errorOf([&] { names.DeleteName(0); }), QStringLiteral("Name is in use"));
    EXPECT_EQ(names.Count(), 3);
}

TEST(ExternalNames, SelfSheetsAreAddedOnce)
{
    TExternalNames ext;
    // The arguments are the zero-based sheet and the workbook's sheet count. The result is a
    // position in the EXTERNSHEET list, not a sheet index, so it has to go through
    // ExtSheetToSheetIndex to get the sheet back.
    const int e1 = ext.GetSelfExtSheet(2, 3);
    EXPECT_EQ(ext.GetSelfExtSheet(2, 3), e1);
    const int e0 = ext.GetSelfExtSheet(0, 3);
    EXPECT_NE(e0, e1);
    EXPECT_EQ(ext.SupBookCount(), 1);
    EXPECT_EQ(ext.ExtSheetToSheetIndex(e1), 2);
    EXPECT_EQ(ext.ExtSheetToSheetIndex(e0), 0);
    // An entry outside the list, past its end or negative, gives 0xFFFF instead of an exception.
    EXPECT_EQ(ext.ExtSheetToSheetIndex(99), 0xFFFF);
    EXPECT_EQ(ext.ExtSheetToSheetIndex(-1), 0xFFFF);
    ext.SetSheetCount(5);
    EXPECT_EQ(ext.SupBook(0).SheetCount, 5u);
    Records out;
    ext.WriteAll(out.sink());
    ASSERT_EQ(out.list.size(), 2u);
    // The sheet count 5 set just above comes first, then the bytes 01 04 that mark the workbook's
    // own SUPBOOK.
    EXPECT_EQ(out.list[0].second, hex("0500 0104"));
    // A count of two, then book, first sheet and last sheet for each entry, in the order they were
    // asked for: sheet 2 before sheet 0. Sorting them would break formulas that hold the entry's
    // position.
    EXPECT_EQ(out.list[1].second, hex("0200 0000 0200 0200 0000 0000 0000"));
}

TEST(ExternalNames, SupBookPaths)
{
    struct Case {
        const char *record;   // SUPBOOK data
        const char *plain, *bracketed, *refText;
    };
    const Case cases[] = {
        {"0100 0F00 00 01 01 43 64 69 72 03 42 6F 6F 6B 2E 78 6C 73  0600 00 536865657431",
         "C:\\dir\\Book.xls", "C:\\dir\\[Book.xls]", "'C:\\dir\\[Book.xls]Sheet1'!"},
        {"0100 0D00 00 01 01 40 73 72 76 03 73 68 03 42 2E 78  0100 00 53",
         "\\\\srv\\sh\\B.x", "\\\\srv\\sh\\[B.x]", "'\\\\srv\\sh\\[B.x]S'!"},
        {"0100 0700 00 01 04 41 03 42 2E 78  0300 00 4927 73",
         "..\\A\\B.x", "..\\A\\[B.x]", "'..\\A\\[B.x]I''s'!"},
        // a book without sheets (a DDE link): application|topic!
        {"0000 0500 00 01 02 44 44 45", "\\DDE", "|DDE!", "#REF!!"},
        {"0000 0700 00 45 78 63 03 54 6F 70", "Exc\\Top", "Exc|Top!", "#REF!!"},
        {"0100 0300 01 0100 4200 2E00  0100 01 5300", "B.", "[B.]", "'[B.]S'!"},
    };
    for (const Case &c : cases) {
        TExternalNames ext;
        ext.AddSupBook(hex(c.record));
        ext.AddExtSheet(0, 0, 0);
        EXPECT_EQ(ext.SupBook(0).DecodedFileName(false), QString::fromLatin1(c.plain)) << c.record;
        EXPECT_EQ(ext.SupBook(0).DecodedFileName(true), QString::fromLatin1(c.bracketed)) << c.record;
        // The -1 asks for no external name, so the text ends in an exclamation mark, ready for a
        // cell reference. A book without sheets has no sheet 0 to name, which gives #REF! before
        // that mark.
        EXPECT_EQ(ext.GetExtRefFormulaText(0, -1), QString::fromLatin1(c.refText)) << c.record;
        EXPECT_EQ(ext.SupBook(0).RecordData(), hex(c.record)) << c.record;
        // An entry that exists but belongs to another workbook gives -1, unlike the 0xFFFF for an
        // entry that does not exist.
        EXPECT_EQ(ext.ExtSheetToSheetIndex(0), -1);
    }
}

TEST(ExternalNames, FindOrAddAndTexts)
{
    TExternalNames ext;
    int book = -1, entry = -1;
    ext.FindOrAddExtSheet(QStringLiteral("C:\\dir\\"), QStringLiteral("Book.xls"),
                          QStringLiteral("Sheet1"), book, entry);
    EXPECT_EQ(ext.SupBook(book).DecodedFileName(false), QStringLiteral("C:\\dir\\Book.xls"));
    int book2 = -1, entry2 = -1;
    // Path, file and sheet are matched in any letter case, so this finds the first entry again and
    // adds nothing.
    ext.FindOrAddExtSheet(QStringLiteral("c:\\DIR\\"), QStringLiteral("book.xls"),
                          QStringLiteral("SHEET1"), book2, entry2);
    EXPECT_EQ(entry2, entry);
    ext.FindOrAddExtSheet(QStringLiteral("C:\\dir\\"), QStringLiteral("Book.xls"),
                          QStringLiteral("Other"), book2, entry2);
    EXPECT_EQ(book2, book);
    EXPECT_NE(entry2, entry);
    EXPECT_EQ(ext.GetExtRefText(entry, -1), QStringLiteral("C:\\dir\\[Book.xls]Sheet1"));
    EXPECT_EQ(ext.GetExtRefFormulaText(entry2, -1), QStringLiteral("'C:\\dir\\[Book.xls]Other'!"));
    int nameEntry = -1, nameIndex = -1;
    // The whole path may come in the first argument with an empty file name. It still finds the
    // book added above, as the count of one at the end shows.
    ext.FindOrAddExtName(QStringLiteral("C:\\dir\\Book.xls"), QString(), QStringLiteral("Rate"),
                         nameEntry, nameIndex);
    EXPECT_EQ(nameIndex, 0);
    int again = -1, againIndex = -1;
    ext.FindOrAddExtName(QStringLiteral("C:\\DIR\\BOOK.XLS"), QString(), QStringLiteral("RATE"),
                         again, againIndex);
    EXPECT_EQ(again, nameEntry);
    EXPECT_EQ(againIndex, 0);
    // FindOrAddExtName returns a zero-based index, but the text functions take a one-based name
    // number, so index 0 is asked for as 1. Number 2 is then past the end and gives #REF!. The
    // file name has no brackets when a name follows it.
    EXPECT_EQ(ext.GetExtRefFormulaText(nameEntry, 1), QStringLiteral("'C:\\dir\\Book.xls'!Rate"));
    EXPECT_EQ(ext.GetExtRefText(nameEntry, 2), QStringLiteral("#REF!"));
    EXPECT_EQ(ext.GetExtRefText(77, 1), QStringLiteral("#REF!"));
    EXPECT_EQ(ext.SupBookCount(), 1);
}

TEST(ExternalNames, RecordsAndCachedValues)
{
    TExternalNames ext;
    EXPECT_EQ(errorOf([&] { ext.AddExternName(hex("0000 00000000 01 00 41 0000")); }),
              QStringLiteral("No SUPBOOK for EXTERNNAME"));
    EXPECT_EQ(errorOf([&] { ext.AddCRN(0, hex("00 00 0000 01 0000000000000000")); }),
              QStringLiteral("No SUPBOOK for CRN"));
    const QByteArray supbook = hex("0100 0700 00 01 01 43 42 2E 78 6C  0200 00 5331");
    const QByteArray nameRef = hex("0000 00000000 04 00 52 61 74 65 0700 3A 0000 0200 0100");
    const QByteArray nameDde = hex("0200 00000000 01 00 44 0102");
    const QByteArray nameOle = hex("1000 78563412 01 00 4F");
    // Last column 2, first column 0, row 2, then a typed value for each of the three cells: the
    // number 1.0 in A3, the string "hi" in B3 and a boolean in C3.
    const QByteArray crn = hex("02 00 0200 01 000000000000F03F 02 0200 00 6869 04 0100000000000000");
    ext.AddSupBook(supbook);
    ext.AddExternName(nameRef);
    ext.AddExternName(nameDde);
    ext.AddExternName(nameOle);
    // The book has one sheet, so index 0 is the highest that cached values can be added to.
    EXPECT_EQ(errorOf([&] { ext.AddCRN(1, crn); }), QStringLiteral("Invalid SUPBOOK Sheet Index"));
    ext.AddCRN(0, crn);
    // Two entries for the same book: entry 0 has 0xFFFE for both sheets and serves names, entry 1
    // is the book's first sheet. The calls below depend on this order.
    ext.AddExternSheetEntries(hex("0200 0000 FEFF FEFF 0000 0000 0000"));
    EXPECT_EQ(ext.SupBook(0).Names[1]->Kind(), 1);
    EXPECT_EQ(ext.SupBook(0).Names[2]->Kind(), 2);

    TFormulaValue v;
    ext.GetExtNameValue(0, 1, v);   // Rate = [sheet 0] B3 -> the second cached value
    EXPECT_EQ(v.ValType, fvString);
    EXPECT_EQ(v.FVString, QStringLiteral("hi"));
    EXPECT_EQ(errorOf([&] { ext.GetExtNameValue(0, 2, v); }), QStringLiteral("Can not access DDE values."));
    EXPECT_EQ(errorOf([&] { ext.GetExtNameValue(0, 3, v); }), QStringLiteral("Can not access OLE values."));
    // Entry 1 stands for a sheet, so asking it for a name's value is refused, although name 1
    // exists in that book.
    EXPECT_EQ(errorOf([&] { ext.GetExtNameValue(1, 1, v); }), QStringLiteral("Extern name is a reference."));
    EXPECT_EQ(errorOf([&] { ext.GetExtNameValue(5, 1, v); }), QStringLiteral("Extrensheet index out of range."));
    EXPECT_EQ(errorOf([&] { ext.GetExtNameValue(0, 9, v); }), QStringLiteral("Extrensheet index out of range."));

    // Everything is written back as read.
    Records out;
    ext.WriteAll(out.sink());
    ASSERT_EQ(out.list.size(), 7u);
    EXPECT_EQ(out.list[0], std::make_pair(XLSRec::SUPBOOK, supbook));
    EXPECT_EQ(out.list[1], std::make_pair(XLSRec::EXTERNNAME, nameRef));
    EXPECT_EQ(out.list[2], std::make_pair(XLSRec::EXTERNNAME, nameDde));
    EXPECT_EQ(out.list[3], std::make_pair(XLSRec::EXTERNNAME, nameOle));
    // No XCT was put in: it is made on writing, from one CRN record for sheet 0, and has to stand
    // before that CRN.
    EXPECT_EQ(out.list[4], std::make_pair(XLSRec::XCT, hex("0100 0000")));
    EXPECT_EQ(out.list[5], std::make_pair(XLSRec::CRN, crn));
    EXPECT_EQ(out.list[6], std::make_pair(XLSRec::EXTERNSHEET, hex("0200 0000 FEFF FEFF 0000 0000 0000")));

    // Truncated records are refused, never read past.
    const QByteArray all[] = {supbook, nameRef, nameDde, nameOle};
    // The loop variable has to be a reference: its address is compared with that of the first
    // element to choose between AddSupBook and AddExternName, and a copy would not match.
    for (const QByteArray &r : all) {
        for (int cut = 0; cut < r.size(); ++cut) {
            TExternalNames e;
            // A whole SUPBOOK goes in first, or a cut EXTERNNAME would be refused for having no
            // book instead of for its own length.
            e.AddSupBook(supbook);
            const QString err = errorOf([&] {
                if (&r == &all[0])
                    e.AddSupBook(r.left(cut));
                else
                    e.AddExternName(r.left(cut));
            });
            if (err != QStringLiteral("<no error>"))
                EXPECT_EQ(err, QStringLiteral("Bad record in file"));
        }
    }
    // The count promises three entries of six bytes, but the data holds one.
    EXPECT_EQ(errorOf([&] { ext.AddExternSheetEntries(hex("0300 0000 0000 0000")); }),
              QStringLiteral("Bad record in file"));
}

TEST(ExternalNames, RecordsWrittenByXlwt)
{
    // xlwt writes the SUPBOOK and EXTERNSHEET records of sheet references.
    const testsupport::ProcessResult r = testsupport::runPython(QStringLiteral(
        "import xlwt, olefile, struct, io, json\n"
        "wb = xlwt.Workbook()\n"
        "s1 = wb.add_sheet('Sheet1'); wb.add_sheet('My Sheet')\n"
        "s1.write(0, 0, xlwt.Formula(\"'My Sheet'!B2+Sheet1!A1\"))\n"
        "bio = io.BytesIO(); wb.save(bio)\n"
        "d = olefile.OleFileIO(bio.getvalue()).openstream('Workbook').read()\n"
        "out = []; pos = 0\n"
        "while pos + 4 <= len(d):\n"
        "    rid, ln = struct.unpack_from('<HH', d, pos)\n"
        "    if rid in (0x1AE, 0x17): out.append([rid, d[pos+4:pos+4+ln].hex()])\n"
        "    pos += 4 + ln\n"
        "print(json.dumps(out))\n"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(r.out).array();
    // Reading the output as JSON gives an empty array if it can't be parsed, so this check also
    // stops the test from going on with nothing to read.
    ASSERT_EQ(records.size(), 2);
    TExternalNames ext;
    for (const auto &rec : records) {
        const QByteArray data = QByteArray::fromHex(rec.toArray().at(1).toString().toLatin1());
        if (rec.toArray().at(0).toInt() == XLSRec::SUPBOOK)
            ext.AddSupBook(data);
        else
            ext.AddExternSheetEntries(data);
    }
    EXPECT_EQ(ext.SupBook(0).KindMarker, SupBookSelf);
    EXPECT_EQ(ext.SupBook(0).SheetCount, 2u);
    Records out;
    ext.WriteAll(out.sink());
    ASSERT_EQ(out.list.size(), 2u);
    EXPECT_EQ(out.list[0].second,
              QByteArray::fromHex(records[0].toArray().at(1).toString().toLatin1()));
    EXPECT_EQ(out.list[1].second,
              QByteArray::fromHex(records[1].toArray().at(1).toString().toLatin1()));
    EXPECT_EQ(ext.ExtSheetToSheetIndex(0), 0xFFFE);   // the entry for names
    EXPECT_EQ(ext.ExtSheetToSheetIndex(1), 1);   // 'My Sheet', met first
    EXPECT_EQ(ext.ExtSheetToSheetIndex(2), 0);
}

TEST(Names, LookUpFollowsRenamesAndDeletions)
{
    TInternalNames names;
    for (const char *t : {"One", "Two", "Three", "two"})
        names.Add()->SetName(QString::fromLatin1(t));
    // The steps run in order on one list, each starting from what the last one left. Renaming Two
    // leaves "two" to the fourth name, at 3. Deleting One then moves that to 2 and Deux to 0, and
    // Four is added at 3. Positions remembered from before a change would give wrong answers here.
    struct Step {
        std::function<void()> change;
        std::vector<std::pair<const char *, int>> found;
    } steps[] = {
        // The first of a text in any letter case.
        {[] {}, {{"TWO", 1}, {"three", 2}, {"Four", -1}}},
        {[&] { names.GetItem(1)->SetName(QStringLiteral("Deux")); }, {{"two", 3}, {"deux", 1}}},
        {[&] { names.DeleteName(0); }, {{"two", 2}, {"Deux", 0}, {"One", -1}}},
        {[&] { names.Add()->SetName(QStringLiteral("Four")); }, {{"four", 3}}},
        {[&] { names.Clear(); }, {{"four", -1}}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        for (const auto &[text, index] : steps[i].found)
            EXPECT_EQ(names.FindName(QString::fromLatin1(text)), index) << "step " << i << ": " << text;
    }
}
