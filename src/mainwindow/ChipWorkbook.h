#pragma once
// The part of a workbook that the chip configuration reads: sheets by index with their names,
// and the text and integer of a cell at (column, row), both counted from 0. The window holds one
// such workbook and reuses it for every chip database; tests use TMemoryChipWorkbook.
#include <QAnyStringView>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

// Failures of the chip databases: the workbook's own read and cell errors (with their texts,
// for example "Cell is missing/is of wrong type") and sheets outside the database format.
class EChipDatabase : public std::runtime_error {
public:
    explicit EChipDatabase(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// What a cell holds, for the database check (the loaders read cells only through the getters).
enum class TChipCellKind { None, Text, Number, Other };

class IChipWorkbook {
public:
    virtual ~IChipWorkbook() = default;
    // Empties the workbook (one empty sheet remains, as a cleared workbook has).
    virtual void Clear() = 0;
    // Reads the workbook file; raises EChipDatabase when it cannot be read.
    virtual void Read(const QString &fileName) = 0;
    virtual int SheetCount() const = 0;
    virtual QString SheetName(int sheet) const = 0;
    // The text of a cell: empty for no cell; a number in its shortest decimal form.
    virtual QString GetAsString(int sheet, int col, int row) const = 0;
    // The number of a number cell, rounded to the nearest integer (halves to even), low 32 bits;
    // raises EChipDatabase("Cell is missing/is of wrong type") for text, blank or no cell.
    virtual std::int32_t GetAsInteger(int sheet, int col, int row) const = 0;
    // The kind of a cell; Number also for an integral or fractional number formula result.
    virtual TChipCellKind CellKind(int sheet, int col, int row) const = 0;
    // The characters of a text cell as the workbook holds them (8-bit or 16-bit), without a
    // copy, for long texts read in bulk; valid until the workbook changes. nullopt where the
    // workbook has no such view: then GetAsString gives the cell's text.
    virtual std::optional<QAnyStringView> TextView(int sheet, int col, int row) const
    {
        (void)sheet, (void)col, (void)row;
        return std::nullopt;
    }

    // Writing (projects and settings): a text or integer cell of a sheet, and the whole workbook
    // saved as an Excel 97 file (atomically: a failed write leaves the old file).
    virtual void SetAsString(int sheet, int col, int row, const QString &text) = 0;
    virtual void SetAsInteger(int sheet, int col, int row, std::int32_t value) = 0;
    virtual void Write(const QString &fileName) = 0;
};

// Builds the workbook the window uses for chip databases; the program installs the factory of
// the workbook library, tests install one that returns a TMemoryChipWorkbook.
using ChipWorkbookFactory = std::unique_ptr<IChipWorkbook> (*)();
void setChipWorkbookFactory(ChipWorkbookFactory factory);
std::unique_ptr<IChipWorkbook> makeChipWorkbook();

// An in-memory workbook. Files are "read" from a registry of named workbooks (by path), so the
// code that reads chip databases can be tested without files of the workbook format.
class TMemoryChipWorkbook : public IChipWorkbook {
public:
    struct Sheet {
        QString name;
        // key: (col << 32) | row; a QString is a text cell, a double a number cell.
        QHash<quint64, QVariant> cells;
        void setText(int col, int row, const QString &text);
        void setNumber(int col, int row, double value);
    };
    struct Book {
        QVector<Sheet> sheets;
        Sheet &add(const QString &name)
        {
            sheets.push_back(Sheet{name, {}});
            return sheets.back();
        }
    };

    // The registry of files that Read finds; a path that is registered reads as this book.
    static void registerFile(const QString &path, const Book &book);
    static void unregisterAll();

    void Clear() override;
    void Read(const QString &fileName) override;
    int SheetCount() const override { return int(m_book.sheets.size()); }
    QString SheetName(int sheet) const override;
    QString GetAsString(int sheet, int col, int row) const override;
    std::int32_t GetAsInteger(int sheet, int col, int row) const override;
    TChipCellKind CellKind(int sheet, int col, int row) const override;
    void SetAsString(int sheet, int col, int row, const QString &text) override;
    void SetAsInteger(int sheet, int col, int row, std::int32_t value) override;
    // Registers the book under the file's path and creates the file (empty) when missing.
    void Write(const QString &fileName) override;
    const Book &book() const { return m_book; }

    int readCount() const { return m_reads; }

private:
    const Sheet &sheetAt(int sheet) const;
    Book m_book;
    int m_reads = 0;
};
