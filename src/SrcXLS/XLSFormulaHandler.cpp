// The formula handler: names, sheets and Excel 2007 formula text.
#include "XLSFormulaHandler.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaFunctions.h"
#include "XLSPtg.h"
#include "XLSUtils.h"

#include <utility>
#include <vector>

// Joins the formula encoder and decoder to the workbook's names and sheets, and rewrites formula
// cells from text or extended code into token code. The constructor hooks the encoder to the
// defined names, to the add-in names and to LookupReference; decoding takes its texts from
// NameText. Encoding is not a pure reading step: these look-ups may add names and sheet entries to
// the tables the handler owns. NameSheet and AddInCalls steer the look-ups, so the conversion
// methods set them through scope objects around the encoder call. Cells are read from and written
// back to the store of their sheet, which must be set first.
TFormulaHandler::TFormulaHandler()
{
    FEncoder.OnLookupName = [this](const QString &name) { return FInternalNames.FindName(name, NameSheet); };
    FEncoder.OnAddInFunction = [this](const QString &name, int &refIndex, int &nameIndex) {
        if (!AddInCalls)
            return false;
        // A function Excel added later is called as Excel calls it in these files: through a
        // hidden defined name "_xlfn." + its name, a function whose formula is #NAME?.
        const QLatin1StringView prefix(XLSFutureFunctionPrefix);
        // Upper case and without the prefix, so "_xlfn.iferror" and "IFERROR" are both looked up
        // as IFERROR and end up sharing the one name "_xlfn.IFERROR".
        QString upper = name.toUpper();
        if (upper.startsWith(prefix, Qt::CaseInsensitive))
            upper.remove(0, prefix.size());
        if (NewerExcelFunction(upper) != TNewerFunction::None) {
            // The function is called through the workbook's own names here, so there is no
            // external entry to give. A full name list leaves nameIndex at -1 and the hook reports
            // failure.
            refIndex = -1;
            nameIndex = FutureFunctionName(prefix + upper);
            return nameIndex >= 0;
        }
        // The add-in gets the name as it was written, with its case and any prefix, not the
        // upper-case copy.
        FExternalNames.FindOrAddAddIn(name, refIndex, nameIndex);
        return true;
    };
    FEncoder.OnLookupReference = [this](const QString &path, const QString &file, int &sheetIndex,
                                        int &refIndex, bool isSheet, const QString &name,
                                        const QString &sheet) {
        LookupReference(path, file, sheetIndex, refIndex, isSheet, name, sheet);
    };
}

TFormulaHandler::~TFormulaHandler() = default;

int TFormulaHandler::FutureFunctionName(const QString &name)
{
    // The workbook's name of that text (no sheet holds the sheet number 0xFFFF).
    const int found = FInternalNames.FindName(name, 0xFFFF);
    // A name that belongs to a sheet has another SheetIndex and does not count as a hit; a
    // workbook name is added beside it.
    if (found >= 0 && FInternalNames.GetItem(found)->SheetIndex == 0)
        return found;
    // Token code numbers names from 1 (see definedName in NameText), so with at most 0xFFFF names
    // the highest number still fits 16 bits.
    if (FInternalNames.Count() >= 0xFFFF)
        return -1;
    TInternalName *n = FInternalNames.Add();
    // BulkLoad gets its earlier value back after SetName, so a bulk load already under way is not
    // ended here.
    const bool bulk = std::exchange(FInternalNames.BulkLoad, true);
    n->SetName(name);
    FInternalNames.BulkLoad = bulk;
    n->Options = nameHidden | nameFunction | nameMacro;
    n->Formula = QByteArray::fromHex("1C1D");   // #NAME?
    n->FormulaSize = 2;
    return FInternalNames.Count() - 1;
}

void TFormulaHandler::SetVersion(TExcelVersion version) { FVersion = version; }

int TFormulaHandler::EncodeFormula(const QString &text, std::uint8_t cls, bool use2007Text,
                                   int bufSize, std::uint8_t *buf)
{
    const int mode = use2007Text ? 3 : FVersion == xvExcel2007 ? 2 : 1;
    return FEncoder.Encode(text, cls, mode, bufSize, buf);
}

QString TFormulaHandler::DecodeFormula(const std::uint8_t *code, int length, int sheetIndex,
                                       int col, int row, int available) const
{
    return DecodeFormulaToText(
        std::uint8_t(FVersion), code, length, u',',
        [this](int kind, int index, int nameIndex) { return NameText(kind, index, nameIndex); },
        sheetIndex, col, row, available, FCodePage);
}

QString TFormulaHandler::SheetNameText(const QString &name)
{
    // A first digit or dot forces quotes, so the name 2024 becomes '2024'. The loop below does the
    // same for a space, a colon or any other character outside letters, digits, "_" and ".".
    bool plain = !name.isEmpty() && !name.at(0).isDigit() && name.at(0) != u'.';
    for (QChar c : name)
        plain = plain && (c.isLetterOrNumber() || c == u'_' || c == u'.');
    // A name that reads as a cell reference or a Boolean needs the quotes too.
    const QString upper = name.toUpper();
    // The reference must cover the whole name: AB12 is quoted, while a name that merely begins
    // like a reference is not.
    if (plain && (TXLSTokenizer::ReferenceLength(upper, 0, 2) == upper.size() ||
                  upper == StrTRUE || upper == StrFALSE))
        plain = false;
    if (plain)
        return name;
    QString t = name;
    // Apostrophes inside the quotes are doubled: Bob's becomes 'Bob''s'.
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

QString TFormulaHandler::SheetData(int kind, int index, int col, int row) const
{
    if (kind == 0)
        return OnSheetName ? OnSheetName(index) : QString();
    if (kind == 1)
        return OnSheetCellText ? OnSheetCellText(index, col, row) : QString();
    return QString();
}

QString TFormulaHandler::NameText(int kind, int index, int nameIndex) const
{
    // Names are numbered from 1 in token code and from 0 in the list. A number without a name
    // gives "#NAME?" as text instead of raising.
    auto definedName = [this](int oneBased) {
        const TInternalName *n = FInternalNames.GetItem(oneBased - 1);
        return n ? n->GetName() : QStringLiteral("#NAME?");
    };
    if (kind == 2) {
        const int sheet = FExternalNames.ExtSheetToSheetIndex(index);
        // 0xFFFF and 0xFFFE are marks, not sheet indexes, and must be tested before the "sheet >=
        // 0" branch, which would otherwise take them for sheets. The second "!" of "#REF!!" is the
        // one that follows a sheet name.
        if (sheet == 0xFFFF)
            return QStringLiteral("#REF!!");
        // This mark stands for no sheet at all, so the defined name is given without a prefix.
        if (sheet == 0xFFFE)
            return definedName(nameIndex);
        if (sheet >= 0) {
            const int last = FExternalNames.ExtSheetLastIndex(index);
            QString names = OnSheetName ? OnSheetName(sheet) : QString();
            if (last != sheet && last >= 0 && last < 0xFFFF) {
                // A 3-D reference over several sheets: one quoted pair when either needs it.
                const QString lastName = OnSheetName ? OnSheetName(last) : QString();
                const QString a = SheetNameText(names), b = SheetNameText(lastName);
                // Jan and Mar give Jan:Mar, but Jan and My Mar give 'Jan:My Mar'. The joined text
                // holds a colon, so SheetNameText is sure to quote it, and it doubles apostrophes
                // in both names at once.
                names = a == names && b == lastName ? a + u':' + b : SheetNameText(names + u':' + lastName);
            } else {
                names = SheetNameText(names);
            }
            const QString prefix = names + u'!';
            // Without a name number the result is the bare prefix, such as Jan!.
            return nameIndex > 0 ? prefix + definedName(nameIndex) : prefix;
        }
        // A negative sheet means the entry is not one of this workbook's sheets, so the external
        // names supply the text.
        return FExternalNames.GetExtRefFormulaText(index, nameIndex);
    }
    if (kind == 4)
        return OnSheetName ? OnSheetName(index) : QString();
    return definedName(index);
}

// The two results depend on isSheet: for a sheet, refIndex is the sheet entry and sheetIndex the
// first sheet; for an external name, sheetIndex carries the name's index instead. A missing sheet
// of this workbook leaves both at -1 without raising, while a bad [n] link raises.
void TFormulaHandler::LookupReference(const QString &path, const QString &file, int &sheetIndex,
                                      int &refIndex, bool isSheet, const QString &name,
                                      const QString &sheet)
{
    sheetIndex = -1;
    refIndex = -1;
    if (path.isEmpty() && file.isEmpty()) {
        // A sheet of this workbook; a sheet that does not exist is not taken for another
        // workbook.
        const qsizetype colon = isSheet ? sheet.indexOf(u':') : -1;
        if (colon > 0) {
            // Sheets first to last (a sheet name holds no colon).
            int first = OnSheetIndex ? OnSheetIndex(sheet.left(colon)) : -1;
            int last = OnSheetIndex ? OnSheetIndex(sheet.mid(colon + 1)) : -1;
            if (first < 0 || last < 0)
                return;
            // Sheets written backwards are put in order: Mar:Jan with the indexes 2 and 0 becomes
            // the range 0 to 2.
            if (first > last)
                std::swap(first, last);
            refIndex = FExternalNames.GetSelfExtSheetRange(first, last, OnSheetCount ? OnSheetCount() : 0);
            sheetIndex = first;
            return;
        }
        const int index = OnSheetIndex ? OnSheetIndex(sheet) : -1;
        if (index >= 0 && isSheet) {
            refIndex = FExternalNames.GetSelfExtSheet(index, OnSheetCount ? OnSheetCount() : 0);
            sheetIndex = index;
        }
        return;
    }
    // [n] of a package's formula text: its n-th link to another workbook. [Book.xls]!Name
    // comes as the path "[Book.xls]".
    QString bookPath = path, bookFile = file;
    // "[1]" becomes "1" here. That bookPath then differs from path is also the sign, tested below,
    // that brackets were there.
    if (!isSheet && file.isEmpty() && path.size() > 2 && path.startsWith(u'[') && path.endsWith(u']'))
        bookPath = path.mid(1, path.size() - 2);
    if (bookPath.isEmpty() || !isSheet) {
        const QString &link = isSheet ? bookFile : bookPath;
        // Nine digits at most keep toInt within range; the test below also refuses digits of other
        // scripts, which isDigit accepts.
        bool number = !link.isEmpty() && link.size() <= 9;
        for (QChar c : link)
            number = number && c.isDigit() && c.unicode() < 128;
        // For a name, a number counts as a link only when it stood in brackets: [1]!Rate uses link
        // 1, but 1!Rate means a workbook called 1.
        if (number && (isSheet || bookPath != path)) {
            const int n = link.toInt();
            // Links count from 1, so [1] reads PackageLinks[0]. Zero, a number past the end and a
            // link whose stored book index is negative or too high all raise below.
            const int b = n >= 1 && n <= int(FExternalNames.PackageLinks.size()) ? FExternalNames.PackageLinks[size_t(n - 1)] : -1;
            if (b < 0 || b >= FExternalNames.SupBookCount())
                throw EXLSError(QStringLiteral("The workbook has no link [%1] to the cells of another workbook").arg(link));
            const TSupBook &book = FExternalNames.SupBook(b);
            if (isSheet) {
                // "Data:Other" names the sheets Data to Other of the book (no sheet's name
                // holds a colon).
                const qsizetype colon = sheet.indexOf(u':');
                const QString firstName = colon >= 0 ? sheet.left(colon) : sheet;
                const QString lastName = colon >= 0 ? sheet.mid(colon + 1) : sheet;
                int first = firstName.isEmpty() ? -1 : book.FindSheet(firstName);
                // A second colon, as in A:B:C, leaves "B:C" as the last name and is refused. With
                // no colon both names are the same, giving a range of one sheet.
                int last = lastName.isEmpty() || lastName.contains(u':') ? -1 : book.FindSheet(lastName);
                if (first < 0 || last < 0)
                    throw EXLSError(QStringLiteral("The link [%1] to another workbook names no sheet \"%2\"").arg(link, sheet));
                if (first > last)
                    std::swap(first, last);
                refIndex = FExternalNames.FindOrAddBookSheets(b, first, last);
                sheetIndex = first;
                return;
            }
            int entry = -1, nameIndex = -1;
            FExternalNames.FindOrAddBookName(b, name, entry, nameIndex);
            refIndex = entry;
            sheetIndex = nameIndex;
            return;
        }
    }
    // Any other book is found by path and file, or added; the sheet index is then read back from
    // the entry.
    if (isSheet) {
        int supBook = -1, entry = -1;
        FExternalNames.FindOrAddExtSheet(bookPath, bookFile, sheet, supBook, entry);
        refIndex = entry;
        sheetIndex = FExternalNames.ExtSheet(entry).FirstSheet;
    } else {
        int entry = -1, nameIndex = -1;
        FExternalNames.FindOrAddExtName(bookPath, bookFile, name, entry, nameIndex);
        refIndex = entry;
        sheetIndex = nameIndex;
    }
}

QString TFormulaHandler::GetFormulaText(int sheetIndex, int col, int row) const
{
    IFormulaCellStore *store = FCellStores ? FCellStores->CellStore(sheetIndex) : nullptr;
    TFormulaCellData cell;
    if (!store || !store->GetFormulaCell(col, row, cell))
        throw EXLSError("Cell is missing/is of wrong type");
    if (cell.Has2007Text)
        return cell.Text2007;
    // Another cell of an array formula names the array's first cell, whose formula it shows.
    if (!cell.IsArray && cell.Code.size() >= 5 && std::uint8_t(cell.Code[0]) == ptgExp) {
        // The token is followed by the row and then the column, two bytes each, which is why five
        // bytes are required above.
        const int firstRow = Load16(cell.Code.constData() + 1), firstCol = Load16(cell.Code.constData() + 3);
        TFormulaCellData first;
        // The text is decoded at the first cell's position, since relative references in the array
        // code count from there. If that cell holds no array formula, the cell's own code is
        // decoded below.
        if ((firstCol != col || firstRow != row) && store->GetFormulaCell(firstCol, firstRow, first) && first.IsArray)
            return DecodeFormula(reinterpret_cast<const std::uint8_t *>(first.ArrayCode.constData()),
                                 qMin<int>(first.ArrayTokenSize, int(first.ArrayCode.size())), sheetIndex, firstCol,
                                 firstRow, int(first.ArrayCode.size()));
    }
    const QByteArray &code = cell.IsArray ? cell.ArrayCode : cell.Code;
    const int tokens = cell.IsArray ? cell.ArrayTokenSize : cell.TokenSize;
    // The token length is held to the bytes present, while the full size goes along so that
    // constant data behind the tokens can be read.
    return DecodeFormula(reinterpret_cast<const std::uint8_t *>(code.constData()),
                         qMin<int>(tokens, int(code.size())), sheetIndex, col, row,
                         int(code.size()));
}

void TFormulaHandler::ConvertFormula2007(int sheetIndex, int col, int row, bool excel97)
{
    IFormulaCellStore *store = FCellStores ? FCellStores->CellStore(sheetIndex) : nullptr;
    TFormulaCellData cell;
    if (!store || !store->GetFormulaCell(col, row, cell))
        throw EXLSError("Cell is missing/is of wrong type");
    if (!cell.Has2007Text)
        return;
    // Set before the branch because ExpandShared2007 sets AddInCalls but not NameSheet.
    const TNameSheetScope names(*this, sheetIndex);
    if (cell.SharedIndex != NoSharedFormula) {
        ExpandShared2007(*store, col, row, false, excel97);
        return;
    }
    std::vector<std::uint8_t> buf(FormulaBufferSize);
    const TAddInScope addIns(*this, excel97);
    // The mode follows excel97 and not the workbook's version, unlike EncodeFormula. The returned
    // n counts tokens and constant data together; TokenSize gives the tokens of this latest
    // encoding, so it must be read before another one.
    const int n = FEncoder.Encode(cell.Text2007, 0, excel97 ? 1 : 2, int(buf.size()), buf.data());
    store->SetFormulaCode(col, row, QByteArray(reinterpret_cast<const char *>(buf.data()), n),
                          FEncoder.TokenSize());
}

void TFormulaHandler::ConvertExtendedCode(int sheetIndex, int col, int row)
{
    IFormulaCellStore *store = FCellStores ? FCellStores->CellStore(sheetIndex) : nullptr;
    TFormulaCellData cell;
    if (!store || !store->GetFormulaCell(col, row, cell))
        throw EXLSError("Cell is missing/is of wrong type");
    if (cell.Has2007Text || cell.IsArray || cell.Code.isEmpty() || std::uint8_t(cell.Code[0]) != ptgExtendedMark)
        return;
    // The conversion goes by way of text: the extended code is decoded and encoded again in mode
    // 1. The cell is written last, so it keeps its old code if encoding raises.
    QString text = GetFormulaText(sheetIndex, col, row);
    if (text.startsWith(u'='))
        text.remove(0, 1);
    const TNameSheetScope names(*this, sheetIndex);
    const TAddInScope addIns(*this, true);
    std::vector<std::uint8_t> buf(FormulaBufferSize);
    const int n = FEncoder.Encode(text, 0, 1, int(buf.size()), buf.data());
    store->SetFormulaCode(col, row, QByteArray(reinterpret_cast<const char *>(buf.data()), n), FEncoder.TokenSize());
}

void TFormulaHandler::ExpandShared2007(IFormulaCellStore &store, int col, int row, bool deleting, bool excel97)
{
    TFormulaCellData asking;
    if (!store.GetFormulaCell(col, row, asking) || asking.SharedIndex == NoSharedFormula)
        throw EXLSError("Excpected shared formula not found");
    const int shared = asking.SharedIndex;
    int c1, r1, c2, r2;
    const QString area = store.SharedFormulaArea(shared);
    // A shared formula over a single cell has an area text such as B2 instead of B2:B4; it is then
    // read as one cell that is both start and end.
    if (!RefStrToArea2007NoAbs(area, c1, r1, c2, r2)) {
        if (!RefStrToColRow2007NoAbs(area, c1, r1))
            throw EXLSError("Excpected shared formula not found");
        c2 = c1;
        r2 = r1;
    }
    TFormulaCellData first;
    if (!store.GetFormulaCell(c1, r1, first) || !first.Has2007Text)
        throw EXLSError("Excpected shared formula not found");
    std::vector<std::uint8_t> buf(FormulaBufferSize);
    const TAddInScope addIns(*this, excel97);
    // The text is held by the top left cell and encoded once, before the loop, because storing
    // code in that cell drops its text.
    const int n = FEncoder.Encode(first.Text2007, 0, excel97 ? 1 : 2, int(buf.size()), buf.data());
    const int tokens = FEncoder.TokenSize();
    const QByteArray base(reinterpret_cast<const char *>(buf.data()), n);
    std::vector<std::pair<int, int>> members;
    // The members are listed first, so no cell is changed while the store is still walking its
    // cells.
    store.FormulaCellsInArea(c1, r1, c2, r2, [&](int c, int r) { members.emplace_back(c, r); });
    for (const auto &[c, r] : members) {
        if (deleting && c == col && r == row)
            continue;
        TFormulaCellData member;
        // The area may also hold formula cells outside this shared formula; they are left alone.
        if (!store.GetFormulaCell(c, r, member) || member.SharedIndex != shared)
            continue;
        QByteArray code = base;
        // References move by the distance from the first cell: for B2:B4 with =A2, cell B4 is 0
        // columns and 2 rows away and gets =A4. Each member works on its own copy, so base stays
        // unshifted.
        if (c != c1 || r != r1)
            ExpandSharedFormula2007(reinterpret_cast<std::uint8_t *>(code.data()), tokens, c - c1,
                                    r - r1);
        store.SetFormulaCode(c, r, code, tokens);
    }
    // Removed last, once the members have their own code. A cell passed over with deleting still
    // carries the shared index, so the caller must really drop it.
    store.RemoveSharedFormula(shared);
}
