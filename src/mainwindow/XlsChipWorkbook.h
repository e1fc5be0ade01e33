#pragma once
// The chip databases read with the program's workbook component: the window's IChipWorkbook in
// the program. Workbook errors keep their texts ("Cell is missing/is of wrong type"...).
#include "ChipWorkbook.h"

#include <memory>

class TSheet;
class TXLSWorkbook;

class TXlsChipWorkbook : public IChipWorkbook {
public:
    TXlsChipWorkbook();
    ~TXlsChipWorkbook() override;

    void Clear() override;
    void Read(const QString &fileName) override;
    int SheetCount() const override;
    QString SheetName(int sheet) const override;
    QString GetAsString(int sheet, int col, int row) const override;
    std::int32_t GetAsInteger(int sheet, int col, int row) const override;
    TChipCellKind CellKind(int sheet, int col, int row) const override;
    std::optional<QAnyStringView> TextView(int sheet, int col, int row) const override;
    void SetAsString(int sheet, int col, int row, const QString &text) override;
    void SetAsInteger(int sheet, int col, int row, std::int32_t value) override;
    void Write(const QString &fileName) override;

    TXLSWorkbook &workbook() { return *m_book; }

private:
    const TSheet &sheetAt(int sheet) const;
    TSheet &sheetAt(int sheet);
    std::unique_ptr<TXLSWorkbook> m_book;
};

// The factory the program installs (setChipWorkbookFactory).
std::unique_ptr<IChipWorkbook> makeXlsChipWorkbook();

// Inside a catch block: raises the exception being handled again, a workbook (or any other
// standard) error as EChipDatabase with the same text.
[[noreturn]] void RethrowAsChipDatabase();
