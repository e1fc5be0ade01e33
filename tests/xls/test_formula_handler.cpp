// The formula handler: sheet and name look-ups, formula texts of cells, Excel 2007 formulas.
#include "XLSError.h"
#include "XLSFormulaHandler.h"
#include "XLSUtils.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <map>
#include <ostream>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in QString's own global
// namespace, outside the anonymous one below. Failed comparisons then print readable text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << text.toStdString(); }

namespace {

// A sheet's formula cells in a map.
class FakeStore : public IFormulaCellStore {
public:
    // The key puts the row first while the interface methods take the column first, so every
    // access swaps the two. Iteration runs row by row, left to right.
    std::map<std::pair<int, int>, TFormulaCellData> cells;   // (row, col)
    std::map<int, QString> shared;

    bool GetFormulaCell(int col, int row, TFormulaCellData &cell) const override
    {
        const auto it = cells.find({row, col});
        if (it == cells.end())
            return false;
        cell = it->second;
        return true;
    }
    void SetFormulaCode(int col, int row, const QByteArray &code, int tokenSize) override
    {
        // at() throws when no cell is there, so storing code for a missing cell fails the test
        // instead of creating one. The array fields stay as they were.
        TFormulaCellData &c = cells.at({row, col});
        c.Has2007Text = false;
        c.Text2007.clear();
        c.SharedIndex = NoSharedFormula;
        c.Code = code;
        c.TokenSize = tokenSize;
    }
    void FormulaCellsInArea(int col1, int row1, int col2, int row2,
                            const std::function<void(int, int)> &visit) const override
    {
        // The visitor may call SetFormulaCode during this loop: it changes a mapped value in place
        // and never inserts, so the iterator stays valid.
        for (const auto &[pos, cell] : cells)
            if (pos.first >= row1 && pos.first <= row2 && pos.second >= col1 && pos.second <= col2)
                visit(pos.second, pos.first);
    }
    QString SharedFormulaArea(int index) const override
    {
        const auto it = shared.find(index);
        return it == shared.end() ? QString() : it->second;
    }
    void RemoveSharedFormula(int index) override { shared.erase(index); }

    // An empty text with a shared index makes a group member that depends on the text held by the
    // group's first cell. An existing cell at the position is replaced.
    void add2007(int col, int row, const QString &text, std::uint16_t sharedIndex = NoSharedFormula)
    {
        TFormulaCellData c;
        c.Has2007Text = true;
        c.Text2007 = text;
        c.SharedIndex = sharedIndex;
        cells[{row, col}] = c;
    }
};

class FakeStores : public IFormulaCellStores {
public:
    std::vector<FakeStore> sheets = std::vector<FakeStore>(3);
    IFormulaCellStore *CellStore(int i) override
    {
        // An index outside the three stores gives null, which the look-up of sheet 7 in
        // GetFormulaText relies on.
        return i >= 0 && i < int(sheets.size()) ? &sheets[size_t(i)] : nullptr;
    }
};

// Joins a handler to the fake stores and a sheet list matched to them by position. The callbacks
// capture this, so a copied Workbook would still answer from the original's list.
struct Workbook {
    TFormulaHandler handler;
    FakeStores stores;
    QStringList sheetNames = {QStringLiteral("Sheet1"), QStringLiteral("Sheet2"),
                              QStringLiteral("My Sheet")};
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(1024);
    Workbook()
    {
        handler.SetCellStores(&stores);
        handler.OnSheetIndex = [this](const QString &name) {
            for (int i = 0; i < sheetNames.size(); ++i)
                if (sheetNames[i].compare(name, Qt::CaseInsensitive) == 0)
                    return i;
            return -1;
        };
        // value() returns an empty string for an index outside the list, where operator[] would
        // assert.
        handler.OnSheetName = [this](int i) { return sheetNames.value(i); };
        handler.OnSheetCount = [this] { return int(sheetNames.size()); };
    }
    QByteArray encode(const QString &text)
    {
        const int n = handler.EncodeFormula(text, 0, false, int(buf.size()), buf.data());
        return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
    }
    QString roundTrip(const QString &text)
    {
        const QByteArray code = encode(text);
        // TokenSize() belongs to the latest encoding, so no other formula may be encoded between
        // the two calls. The whole code length is passed separately because array values can
        // follow the tokens.
        return handler.DecodeFormula(reinterpret_cast<const std::uint8_t *>(code.constData()),
                                     handler.TokenSize(), 0, 0, 0, int(code.size()));
    }
    QString errorOf(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const EXLSError &e) {
            return e.message();
        }
        // A marker text makes a missing exception fail the comparison. Exceptions of other types
        // pass through to GoogleTest.
        return QStringLiteral("<no error>");
    }
};

} // namespace

TEST(FormulaHandler, SheetReferencesReuseTheirEntry)
{
    Workbook wb;
    // 5a is the 3-D reference token, followed by sheet entry 0, row 0, and column 0 with both
    // relative bits set (0xC000).
    EXPECT_EQ(wb.encode(QStringLiteral("Sheet2!A1")).toHex(' '), QByteArray("5a 00 00 00 00 00 c0"));
    EXPECT_EQ(wb.handler.ExternalNames().SupBookCount(), 1);
    EXPECT_EQ(wb.handler.ExternalNames().ExtSheetCount(), 1);
    // Bytes 1 and 2 hold the sheet entry of the first reference. The unchanged count below covers
    // the second one, and the mixed case shows that look-up ignores case.
    EXPECT_EQ(wb.encode(QStringLiteral("SHEET2!B2+sheet2!C3")).mid(1, 2).toHex(), QByteArray("0000"));
    EXPECT_EQ(wb.handler.ExternalNames().ExtSheetCount(), 1);
    EXPECT_EQ(wb.handler.ExternalNames().SupBook(0).SheetCount, 3u);
    // A sheet that does not exist is an error, not a reference to another workbook.
    EXPECT_TRUE(wb.errorOf([&] { wb.encode(QStringLiteral("Sheet9!A1")); }).endsWith(u"Invalid 3D name SHEET9"));
    EXPECT_EQ(wb.handler.ExternalNames().SupBookCount(), 1);
}

TEST(FormulaHandler, TextsEncodeAgain)
{
    Workbook wb;
    // The third formula uses Rate, so the name has to exist before the loop encodes it.
    TInternalName *n = wb.handler.InternalNames().Add();
    n->SetName(QStringLiteral("Rate"));
    const char *const formulas[] = {
        "Sheet2!A1*2",
        "'My Sheet'!B3:C4",
        "SUM(Sheet1!A1:A3)+Rate",
        "'C:\\dir\\[Book.xls]Prices'!A1",
        "'C:\\dir\\Book.xls'!TAX",
        "Sheet2!#REF!",
    };
    for (const char *f : formulas) {
        const QString text = QString::fromLatin1(f);
        const QString decoded = wb.roundTrip(text);
        EXPECT_EQ(decoded, text);
        // The second pass encodes against the entries the first pass left in the handler, so
        // reusing them must give the same text.
        EXPECT_EQ(wb.roundTrip(decoded), text);
    }
    // Sheet names are quoted where needed when they are written as formula text.
    wb.sheetNames[1] = QStringLiteral("It's 2");
    // The callbacks read the list on every call, so the new name applies to encoding and decoding
    // at once. Its apostrophe is doubled inside the quotes.
    EXPECT_EQ(wb.roundTrip(QStringLiteral("'It''s 2'!A1")), QStringLiteral("'It''s 2'!A1"));
}

TEST(FormulaHandler, SheetNameTexts)
{
    // Quotes are expected where a bare name would read as something else: a cell (A1, XFD99), a
    // constant (TRUE), a number's start (1abc) or an operator (a-b). Underscores, dots and
    // non-ASCII letters need none.
    const struct {
        const char *name, *text;
    } cases[] = {
        {"Sheet1", "Sheet1"},      {"My Sheet", "'My Sheet'"}, {"A1", "'A1'"},
        {"XFD99", "'XFD99'"},      {"1abc", "'1abc'"},          {"It's", "'It''s'"},
        {"Data_2024.v1", "Data_2024.v1"}, {"TRUE", "'TRUE'"},   {"a-b", "'a-b'"},
        {"\xe5\xb7\xa5\xe4\xbd\x9c\xe8\xa1\xa8", "\xe5\xb7\xa5\xe4\xbd\x9c\xe8\xa1\xa8"},
        {"", "''"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFormulaHandler::SheetNameText(QString::fromUtf8(c.name)), QString::fromUtf8(c.text))
            << c.name;
}

TEST(FormulaHandler, NameTextsOfBadIndexes)
{
    Workbook wb;
    // This handler has no names or sheet entries, so the index cannot be resolved. The second
    // exclamation mark is the separator that follows a sheet name.
    EXPECT_EQ(wb.handler.NameText(2, 5, -1), QStringLiteral("#REF!!"));
    EXPECT_EQ(wb.handler.NameText(1, 3, 0), QStringLiteral("#NAME?"));
    EXPECT_EQ(wb.handler.NameText(4, 2, 0), QStringLiteral("My Sheet"));
    // Name 9, then a 3-D reference through sheet entry 7 to A1, then the plus operator. Neither
    // index exists, yet decoding must go on and give a text for both operands.
    const auto code = QByteArray::fromHex("43 0900 0000 5A 0700 0000 00C0 03");
    EXPECT_EQ(wb.handler.DecodeFormula(reinterpret_cast<const std::uint8_t *>(code.constData()),
                                       int(code.size())),
              QStringLiteral("#NAME?+#REF!!A1"));
}

TEST(FormulaHandler, GetFormulaText)
{
    Workbook wb;
    FakeStore &s = wb.stores.sheets[0];
    TFormulaCellData biff;
    // 1F carries the double 1.5, 44 points to row 1 and column 1 (B2), and 42 calls function 4
    // with 2 arguments: 9 + 5 + 4 = 18 bytes.
    biff.Code = QByteArray::fromHex("1F 000000000000F83F 44 0100 01C0 42 02 0400");   // SUM(1.5,B2)
    biff.TokenSize = int(biff.Code.size());
    s.cells[{0, 0}] = biff;
    TFormulaCellData shared;   // a ptgRefN relative to its own cell (C3): one row down -> C4
    shared.Code = QByteArray::fromHex("4C 0100 00C0");
    shared.TokenSize = 5;
    s.cells[{2, 2}] = shared;
    s.add2007(1, 0, QStringLiteral("SUM(A1:A3)"));
    TFormulaCellData array;
    array.IsArray = true;
    // The token takes 8 bytes, hence ArrayTokenSize; the values follow it. 01 and 0000 are the
    // column and row counts less one, so 2 by 1, then two numbers, 1 and 1.5, each after a type
    // byte 01.
    array.ArrayCode = QByteArray::fromHex("40 00000000000000 01 0000 01 000000000000F03F 01 000000000000F83F");
    array.ArrayTokenSize = 8;
    s.cells[{3, 0}] = array;

    const QLocale old;
    // German writes a decimal comma, so 1.5 in the expected texts shows that formula text does not
    // follow the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(wb.handler.GetFormulaText(0, 0, 0), QStringLiteral("SUM(1.5,B2)"));
    EXPECT_EQ(wb.handler.GetFormulaText(0, 1, 0), QStringLiteral("SUM(A1:A3)"));
    EXPECT_EQ(wb.handler.GetFormulaText(0, 2, 2), QStringLiteral("C4"));
    EXPECT_EQ(wb.handler.GetFormulaText(0, 0, 3), QStringLiteral("{1,1.5}"));
    // The default locale is shared by the whole process, so it is restored for later tests.
    // EXPECT_EQ does not leave the test, so a mismatch above still reaches this line.
    QLocale::setDefault(old);
    EXPECT_EQ(wb.errorOf([&] { wb.handler.GetFormulaText(0, 5, 5); }),
              QStringLiteral("Cell is missing/is of wrong type"));
    // Here the sheet has no store at all, while above only the cell was absent; both must give the
    // same message.
    EXPECT_EQ(wb.errorOf([&] { wb.handler.GetFormulaText(7, 0, 0); }),
              QStringLiteral("Cell is missing/is of wrong type"));
}

TEST(FormulaHandler, EncodingModes)
{
    Workbook wb;
    EXPECT_EQ(wb.encode(QStringLiteral("A1")).toHex(' '), QByteArray("44 00 00 00 c0"));
    std::uint8_t buf[64];
    // The flag selects the bracketed reference style, and [.A1] must give the same bytes as plain
    // A1.
    const int n = wb.handler.EncodeFormula(QStringLiteral("[.A1]"), 0, true, 64, buf);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buf), n).toHex(' '), QByteArray("44 00 00 00 c0"));
    wb.handler.SetVersion(xvExcel2007);
    // The extended layout starts with fe and widens the row to four bytes. A relative reference
    // has no bits set here, unlike the c0 above.
    EXPECT_EQ(wb.encode(QStringLiteral("A1")).toHex(' '), QByteArray("fe 44 00 00 00 00 00 00"));
}

TEST(FormulaHandler, Convert2007Formula)
{
    Workbook wb;
    FakeStore &s = wb.stores.sheets[1];
    s.add2007(0, 0, QStringLiteral("B1+1"));
    wb.handler.ConvertFormula2007(1, 0, 0);
    // The reference stays valid because conversion rewrites the map's entry in place.
    const TFormulaCellData &c = s.cells.at({0, 0});
    EXPECT_FALSE(c.Has2007Text);
    EXPECT_EQ(c.SharedIndex, NoSharedFormula);
    // The version was not switched before converting, yet the code is in the extended layout: fe,
    // B1 (7 bytes), the integer 1 (3 bytes) and plus, 12 bytes in all.
    EXPECT_EQ(c.Code.toHex(' '), QByteArray("fe 44 00 00 00 00 01 00 1e 01 00 03"));
    EXPECT_EQ(c.TokenSize, 12);
    wb.handler.SetVersion(xvExcel2007);
    EXPECT_EQ(wb.handler.GetFormulaText(1, 0, 0), QStringLiteral("B1+1"));
}

TEST(FormulaHandler, SharedGroupEveryMemberGetsItsOwnCode)
{
    // A1:A3 share "B1*$C$1"; asked from the middle cell, then from the first cell.
    for (int askRow : {1, 0}) {
        // Conversion uses up the group, so each starting cell needs a fresh workbook.
        Workbook wb;
        wb.handler.SetVersion(xvExcel2007);
        FakeStore &s = wb.stores.sheets[0];
        s.add2007(0, 0, QStringLiteral("B1*$C$1"), 4);
        s.add2007(0, 1, QString(), 4);
        s.add2007(0, 2, QString(), 4);
        s.add2007(0, 3, QStringLiteral("7"));   // not a member
        s.shared[4] = QStringLiteral("A1:A3");
        // Asking for one cell converts the whole group and removes its shared entry, whichever
        // member was asked.
        wb.handler.ConvertFormula2007(0, 0, askRow);
        EXPECT_TRUE(s.shared.empty());
        // B1 moves down with the member's row while $C$1 stays: row index 2 gives B3*$C$1.
        const char *texts[] = {"B1*$C$1", "B2*$C$1", "B3*$C$1"};
        for (int r = 0; r < 3; ++r) {
            const TFormulaCellData &c = s.cells.at({r, 0});
            EXPECT_FALSE(c.Has2007Text) << askRow << " " << r;
            EXPECT_EQ(c.SharedIndex, NoSharedFormula);
            ASSERT_FALSE(c.Code.isEmpty());
            // The cast matters where char is signed, since 0xFE would then compare as -2.
            EXPECT_EQ(std::uint8_t(c.Code[0]), 0xFE);
            EXPECT_EQ(wb.handler.GetFormulaText(0, 0, r), QString::fromLatin1(texts[r]));
        }
        EXPECT_TRUE(s.cells.at({3, 0}).Has2007Text);
    }
}

TEST(FormulaHandler, SharedGroupWhenAMemberIsDeleted)
{
    Workbook wb;
    wb.handler.SetVersion(xvExcel2007);
    FakeStore &s = wb.stores.sheets[0];
    // Index 0 is an ordinary group, so a cell without a group has to carry NoSharedFormula rather
    // than zero.
    s.add2007(0, 0, QStringLiteral("B1"), 0);
    s.add2007(1, 0, QString(), 0);
    s.add2007(2, 0, QString(), 0);
    s.shared[0] = QStringLiteral("A1:C1");
    // B1 is the cell being deleted. The others must get their own code now, because the group
    // cannot be expanded for them later.
    wb.handler.ExpandShared2007(s, 1, 0, true);
    EXPECT_EQ(wb.handler.GetFormulaText(0, 0, 0), QStringLiteral("B1"));
    EXPECT_TRUE(s.cells.at({0, 1}).Has2007Text);   // the deleted cell is passed over
    // C1 lies two columns right of the group's first cell, so its B1 becomes D1.
    EXPECT_EQ(wb.handler.GetFormulaText(0, 2, 0), QStringLiteral("D1"));
    // A group whose first cell is missing.
    s.add2007(5, 5, QString(), 9);
    // The area starts at E5, but the store holds only F6, so there is no text to derive the
    // member's formula from.
    s.shared[9] = QStringLiteral("E5:F6");
    EXPECT_EQ(wb.errorOf([&] { wb.handler.ConvertFormula2007(0, 5, 5); }),
              QStringLiteral("Excpected shared formula not found"));
}
