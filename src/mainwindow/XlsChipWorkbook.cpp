/*
 * Adapts a TXLSWorkbook to the IChipWorkbook interface, so that callers see chip data by sheet,
 * column and row and get failures as EChipDatabase. The single workbook in m_book is shared by the
 * calls: Read fills it, the getters and setters work on it in memory, and Write puts it out to a
 * file. Cell access goes through sheetAt, which checks the sheet index, and mostly through
 * rethrown, which converts the errors of the workbook. Columns and rows are passed on unchecked
 * here.
 */
#include "XlsChipWorkbook.h"

#include "PlatformError.h"
#include "XLSCell.h"
#include "XLSSST.h"
#include "XLSWorkbook.h"

#include <exception>

namespace {

// Runs fn; a workbook (or any other) error becomes EChipDatabase with the same text.
template <class F>
auto rethrown(F &&fn) -> decltype(fn())
{
    // The return also compiles when fn gives void, so the setters use the same wrapper as the
    // getters. The handler needs no return value because RethrowAsChipDatabase does not come back.
    try {
        return fn();
    } catch (...) {
        RethrowAsChipDatabase();
    }
}

} // namespace

void RethrowAsChipDatabase()
{
    // Throws the current exception again just to sort it by type, so this must run while one is
    // being handled; with none active, the bare throw ends the program through std::terminate. An
    // exception not derived from the types below passes through unchanged.
    try {
        throw;
    } catch (const EChipDatabase &) {
        // Handled first, so an error that already has the right type goes on as the same object
        // instead of being wrapped again.
        throw;
    } catch (const EPqrswError &e) {
        throw EChipDatabase(e.message());
    } catch (const std::exception &e) {
        throw EChipDatabase(QString::fromUtf8(e.what()));
    }
}

TXlsChipWorkbook::TXlsChipWorkbook() : m_book(std::make_unique<TXLSWorkbook>()) {}

// Defined here, where TXLSWorkbook is a complete type; the header has just a forward declaration,
// with which unique_ptr could not delete it.
TXlsChipWorkbook::~TXlsChipWorkbook() = default;

void TXlsChipWorkbook::Clear()
{
    m_book->Clear();
}

void TXlsChipWorkbook::Read(const QString &fileName)
{
    rethrown([&] {
        // The old contents go before the new file is tried, so a failed Read leaves an empty
        // workbook and not the previous one.
        m_book->Clear();
        m_book->SetFilename(fileName);
        try {
            m_book->Read();
        } catch (...) {
            // Nothing half read stays behind.
            m_book->Clear();
            throw;
        }
    });
}

int TXlsChipWorkbook::SheetCount() const
{
    return m_book->Sheets().Count();
}

const TSheet &TXlsChipWorkbook::sheetAt(int sheet) const
{
    // Valid indexes run from 0 to Count() - 1: with three sheets, 2 is accepted while 3 and -1
    // raise.
    if (sheet < 0 || sheet >= m_book->Sheets().Count())
        throw EChipDatabase(QStringLiteral("Sheet index out of range"));
    return *m_book->Sheets().Items(sheet);
}

QString TXlsChipWorkbook::SheetName(int sheet) const
{
    return sheetAt(sheet).Name();
}

QString TXlsChipWorkbook::GetAsString(int sheet, int col, int row) const
{
    return rethrown([&] { return sheetAt(sheet).GetAsString(col, row); });
}

std::int32_t TXlsChipWorkbook::GetAsInteger(int sheet, int col, int row) const
{
    return rethrown([&] { return sheetAt(sheet).GetAsInteger(col, row); });
}

TChipCellKind TXlsChipWorkbook::CellKind(int sheet, int col, int row) const
{
    // Formula cells are sorted by the type of their result, so a text formula is Text and a number
    // formula is Number.
    switch (sheetAt(sheet).GetCellType(col, row)) {
    case ctNone:
    case ctBlank:
        return TChipCellKind::None;
    case ctString:
    case ctStringFormula:
    case ctStringArrayFormula:
        return TChipCellKind::Text;
    case ctInteger:
    case ctFloat:
    case ctNumberFormula:
    case ctNumberArrayFormula:
        return TChipCellKind::Number;
    default:
        return TChipCellKind::Other;
    }
}

// Gives a plain text cell without building a QString. The view owns nothing: it points into the
// string entry and must not be used once that entry is changed or freed.
std::optional<QAnyStringView> TXlsChipWorkbook::TextView(int sheet, int col, int row) const
{
    const TCell *cell = sheetAt(sheet).FindCell(col, row);
    // A text formula ends here too, although CellKind calls it Text; its value has to be asked for
    // with GetAsString.
    if (!cell || cell->CellType() != ctString)
        return std::nullopt;
    const TSSTEntry *e = static_cast<const TStringCell *>(cell)->Entry;
    if (!e)
        return std::nullopt;
    // The flag tells how the characters are stored: two bytes each as UTF-16, or one byte each as
    // Latin-1. charCount is the length in characters in both cases, so it is not halved or
    // doubled.
    if (e->type & SST_WIDE)
        return QAnyStringView(QStringView(reinterpret_cast<const char16_t *>(e->Data()), qsizetype(e->charCount)));
    return QAnyStringView(QLatin1String(reinterpret_cast<const char *>(e->Data()), qsizetype(e->charCount)));
}

std::unique_ptr<IChipWorkbook> makeXlsChipWorkbook()
{
    return std::make_unique<TXlsChipWorkbook>();
}

TSheet &TXlsChipWorkbook::sheetAt(int sheet)
{
    if (sheet < 0 || sheet >= m_book->Sheets().Count())
        throw EChipDatabase(QStringLiteral("Sheet index out of range"));
    return *m_book->Sheets().Items(sheet);
}

void TXlsChipWorkbook::SetAsString(int sheet, int col, int row, const QString &text)
{
    rethrown([&] { sheetAt(sheet).SetAsString(col, row, text); });
}

void TXlsChipWorkbook::SetAsInteger(int sheet, int col, int row, std::int32_t value)
{
    rethrown([&] { sheetAt(sheet).SetAsInteger(col, row, value); });
}

void TXlsChipWorkbook::Write(const QString &fileName)
{
    rethrown([&] {
        // The name stays set in the workbook after saving.
        m_book->SetFilename(fileName);
        // Projects and settings are always Excel 97 files, whatever was read before.
        m_book->SetVersion(xvExcel97);
        m_book->Write();
    });
}
