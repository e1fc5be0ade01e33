// Fuzz target: the formula evaluator over arbitrary token code in a small workbook.
// Input: byte 0 selects where the code goes (bit 0: also into formula cells of both sheets,
// so that cells refer to each other; bit 1: also into a defined name), byte 1 the length of
// the token code (the rest is the constant data after it), then the code.
#include "XLSError.h"
#include "XLSFormulaEvaluator.h"
#include "XLSNames.h"
#include "XLSWorkbook.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t options = data[0];
    const QByteArray code(reinterpret_cast<const char *>(data + 2), int(size - 2));
    const int length = data[1] == 0xFF || data[1] > code.size() ? int(code.size()) : data[1];

    TXLSWorkbook wb;
    TSheet *s = wb.GetSheet(0);
    s->AddFloatCell(0, 0, 15, 1.5);
    s->SetAsString(1, 0, QStringLiteral("7"));
    s->AddBooleanCell(2, 0, 15, true);
    s->AddErrorCell(3, 0, 15, 2);
    s->AddBlankCell(0, 1, 15);
    TSheet *t = wb.Sheets().Add();
    t->AddFloatCell(0, 0, 15, 3);
    // REF index 0 names sheet 0, 1 sheet 1.
    wb.FormulaHandler().ExternalNames().GetSelfExtSheet(0, 2);
    wb.FormulaHandler().ExternalNames().GetSelfExtSheet(1, 2);
    TInternalName *n = wb.GetInternalNames().Add();
    n->SetName(QStringLiteral("One"));
    n->Formula = QByteArray("\x1E\x01\x00", 3);
    n->FormulaSize = 3;
    if (options & 2) {
        TInternalName *m = wb.GetInternalNames().Add();
        m->SetName(QStringLiteral("Fuzz"));
        m->Formula = code;
        m->FormulaSize = std::uint16_t(length);
    }
    if (options & 1) {
        s->AddFormulaCell(1, 1, 15, ctNumberFormula, code, std::uint32_t(length), {});
        s->AddFormulaCell(0, 2, 15, ctNumberFormula, code, std::uint32_t(length), {});
        t->AddFormulaCell(1, 1, 15, ctNumberFormula, code, std::uint32_t(length), {});
    }
    TFormulaCalcState state;
    state.MaxAreaCells = 4096;   // keeps each run short
    try {
        TFormulaValue v;
        CalculateFormula(wb, reinterpret_cast<const std::uint8_t *>(code.constData()), length, v,
                         0, 0, 1, 1, state, int(code.size()));
    } catch (const EXLSError &) {
    }
    if (options & 1) {
        try {
            CalculateSheet(wb, 0);
        } catch (const EXLSError &) {
        }
    }
    return 0;
}
