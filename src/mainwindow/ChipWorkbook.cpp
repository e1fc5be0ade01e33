/*
 * Keeps the installed workbook factory and implements an in-memory workbook whose files are
 * entries of one registry shared by all instances. Read copies a registered book into the
 * instance, the getters and setters work on that copy, and Write puts it back under the file's
 * path. Edits therefore reach other instances only through Write followed by their Read.
 */
#include "ChipWorkbook.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cmath>

namespace {

ChipWorkbookFactory g_factory = nullptr;

// Built on the first call, so it does not depend on the initialization order of globals in other
// units.
QMap<QString, TMemoryChipWorkbook::Book> &registry()
{
    static QMap<QString, TMemoryChipWorkbook::Book> r;
    return r;
}

quint64 key(int col, int row)
{
    // Both halves go through quint32 first: a negative row would otherwise sign-extend over the
    // column bits. Column 3, row 1 gives 0x300000001.
    return (quint64(quint32(col)) << 32) | quint32(row);
}

const QString kWrongType = QStringLiteral("Cell is missing/is of wrong type");

} // namespace

void setChipWorkbookFactory(ChipWorkbookFactory factory)
{
    g_factory = factory;
}

std::unique_ptr<IChipWorkbook> makeChipWorkbook()
{
    if (g_factory != nullptr)
        return g_factory();
    return std::make_unique<TMemoryChipWorkbook>();
}

void TMemoryChipWorkbook::Sheet::setText(int col, int row, const QString &text)
{
    cells.insert(key(col, row), QVariant(text));
}

void TMemoryChipWorkbook::Sheet::setNumber(int col, int row, double value)
{
    cells.insert(key(col, row), QVariant(value));
}

void TMemoryChipWorkbook::registerFile(const QString &path, const Book &book)
{
    // Read resolves its name the same way, so relative and absolute spellings of one path meet in
    // one entry.
    registry().insert(QFileInfo(path).absoluteFilePath(), book);
}

void TMemoryChipWorkbook::unregisterAll()
{
    registry().clear();
}

void TMemoryChipWorkbook::Clear()
{
    m_book = Book{};
    m_book.add(QStringLiteral("Sheet1"));
}

void TMemoryChipWorkbook::Read(const QString &fileName)
{
    ++m_reads;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    auto it = registry().constFind(path);
    // Thrown before the assignment, so a failed read keeps the previous book, though it has
    // already been counted.
    if (it == registry().constEnd())
        throw EChipDatabase(QStringLiteral("Can not open file %1").arg(fileName));
    m_book = it.value();
}

const TMemoryChipWorkbook::Sheet &TMemoryChipWorkbook::sheetAt(int sheet) const
{
    if (sheet < 0 || sheet >= m_book.sheets.size())
        throw EChipDatabase(QStringLiteral("Sheet index out of range"));
    return m_book.sheets[sheet];
}

QString TMemoryChipWorkbook::SheetName(int sheet) const
{
    return sheetAt(sheet).name;
}

QString TMemoryChipWorkbook::GetAsString(int sheet, int col, int row) const
{
    const QVariant v = sheetAt(sheet).cells.value(key(col, row));
    if (!v.isValid())
        return {};
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as "0.3", and 5.0 as
    // "5".
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

std::int32_t TMemoryChipWorkbook::GetAsInteger(int sheet, int col, int row) const
{
    const QVariant v = sheetAt(sheet).cells.value(key(col, row));
    if (!v.isValid() || v.typeId() != QMetaType::Double)
        throw EChipDatabase(kWrongType);
    const double d = v.toDouble();
    // The bound lies just below 2^63, because converting a larger double to int64 is undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        throw EChipDatabase(kWrongType);
    const double r = std::nearbyint(d);  // round half to even (default rounding mode)
    // Going through int64 keeps the low 32 bits: 4294967295 becomes -1.
    return std::int32_t(std::uint32_t(std::int64_t(r)));
}

TChipCellKind TMemoryChipWorkbook::CellKind(int sheet, int col, int row) const
{
    const QVariant v = sheetAt(sheet).cells.value(key(col, row));
    if (!v.isValid())
        return TChipCellKind::None;
    return v.typeId() == QMetaType::Double ? TChipCellKind::Number : TChipCellKind::Text;
}

void TMemoryChipWorkbook::SetAsString(int sheet, int col, int row, const QString &text)
{
    // Called only for its range check, which throws before the unchecked write access below.
    sheetAt(sheet);
    m_book.sheets[sheet].setText(col, row, text);
}

void TMemoryChipWorkbook::SetAsInteger(int sheet, int col, int row, std::int32_t value)
{
    sheetAt(sheet);
    m_book.sheets[sheet].setNumber(col, row, value);
}

void TMemoryChipWorkbook::Write(const QString &fileName)
{
    QFile f(fileName);
    // An existing file is not opened and keeps its contents; the book itself goes only into the
    // registry.
    if (!f.exists() && !f.open(QIODevice::WriteOnly))
        throw EChipDatabase(QStringLiteral("Can not create file %1").arg(fileName));
    registerFile(fileName, m_book);
}
