// A workbook read from an Excel 5.0 file and written as Excel 97: its defined names and the
// token code of its formulas are made into the Excel 97 forms (3-D references through the
// workbook's EXTERNSHEET, names as Excel 97 NAME records) before the first such write.
#include "XLSWriteBIFF.h"

#include "XLSByteReader.h"
#include "XLSCell.h"
#include "XLSCellStorage.h"
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaHandler.h"
#include "XLSNames.h"
#include "XLSPtg.h"
#include "XLSSheetValidations.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace {

// The add-in functions an Excel 5.0 formula calls through external names: by the 1-based
// number of the EXTERNSHEET record of the add-ins (a sheet's own list, else the workbook's),
// the names of its EXTERNNAME records in their order.
using TOlderAddIns = std::map<int, QStringList>;

TOlderAddIns olderAddIns(const TRecordStorageDefault &records, const QByteArray &codePage)
{
    TOlderAddIns out;
    int entry = 0;
    bool addIns = false;
    for (int i = 0; i < records.Count(); ++i) {
        const TXLSRawRecord *r = records.GetItem(i);
        if (!r)
            continue;
        if (r->Id == XLSRec::EXTERNSHEET) {
            ++entry;
            // The add-ins' entry: a one-character name, the marker 0x3A.
            addIns = r->Data.size() == 2 && std::uint8_t(r->Data[0]) == 1 && r->Data[1] == 0x3A;
        } else if (r->Id == XLSRec::EXTERNNAME && addIns && r->Data.size() >= 7) {
            // Options, four unused bytes, the 8-bit name.
            const int n = std::uint8_t(r->Data[6]);
            out[entry] << FormulaText8(reinterpret_cast<const std::uint8_t *>(r->Data.constData()) + 7,
                                       std::min<int>(n, int(r->Data.size()) - 7), codePage);
        }
    }
    return out;
}

// Excel 5.0 token code as formula text (relative tokens count from col, row).
QString decodeOld(const TFormulaHandler &h, const QByteArray &code, int tokens, int sheetIndex,
                  int col = -1, int row = -1, const TOlderAddIns *addIns = nullptr)
{
    return DecodeFormulaToText(
        5, reinterpret_cast<const std::uint8_t *>(code.constData()), tokens, u',',
        [&h, addIns](int kind, int index, int nameIndex) {
            if (kind == 2 && addIns && nameIndex > 0) {
                const auto it = addIns->find(index);
                if (it != addIns->end() && nameIndex <= it->second.size())
                    return it->second.at(nameIndex - 1);
            }
            return h.NameText(kind, index, nameIndex);
        },
        sheetIndex, col, row, int(code.size()), h.CodePage());
}

// Excel 97 token code of formula text (for an Excel 97 file and a package alike: the package
// writer reads it); the #REF! error where the text does not encode (a reference to another
// workbook, say): never code of the wrong version. Functions Excel 5.0 calls through names
// (an add-in's, "_xlfn." ones Excel added later) are called as Excel 97 calls them. Why a
// text did not encode goes to failure.
QByteArray encodeNew(TFormulaHandler &h, const QString &text, std::uint8_t cls, int &tokens,
                     QString *failure = nullptr)
{
    std::vector<std::uint8_t> buf(TFormulaHandler::FormulaBufferSize);
    if (!text.isEmpty() && !text.contains(QStringLiteral("Unknown ptg"))) {
        try {
            const TFormulaHandler::TAddInScope addIns(h);
            const int n = h.Encoder().Encode(text, cls, 1, int(buf.size()), buf.data());
            tokens = h.TokenSize();
            return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
        } catch (const EXLSError &e) {
            if (failure)
                *failure = QString(e.message()).replace(QStringLiteral("\r\n"), QStringLiteral(": "));
        } catch (const std::exception &e) {
            if (failure)
                *failure = QString::fromLocal8Bit(e.what());
        }
    } else if (failure && !text.isEmpty()) {
        *failure = QStringLiteral("token code that does not read");
    }
    tokens = 2;
    const char refError[2] = {char(ptgErr), 0x17};   // #REF!
    return QByteArray(refError, 2);
}

// A formula cell made the cell of its value (a blank cell when it has none), of its format.
void keepValueOnly(TSheet &sheet, TCell *cell)
{
    const int col = cell->Col(), row = cell->Row(), format = cell->FormatIndex();
    const auto *f = static_cast<const TFormulaCell *>(cell);
    if (!f->HasValue()) {
        sheet.AddBlankCell(col, row, format);
        return;
    }
    switch (cell->CellType()) {
    case ctNumberFormula:
        sheet.AddFloatCell(col, row, format, static_cast<const TNumberFormulaCell *>(f)->Value);
        break;
    case ctNumberArrayFormula:
        sheet.AddFloatCell(col, row, format, static_cast<const TNumberArrayFormulaCell *>(f)->Value);
        break;
    case ctBooleanFormula:
        sheet.AddBooleanCell(col, row, format, static_cast<const TBooleanFormulaCell *>(f)->ValueByte != 0);
        break;
    case ctErrorFormula:
        sheet.AddErrorCell(col, row, format, static_cast<const TErrorFormulaCell *>(f)->ErrorIndex);
        break;
    case ctStringFormula:
        sheet.AddStringCell(col, row, format, static_cast<const TStringFormulaCell *>(f)->Value);
        break;
    case ctStringArrayFormula:
        sheet.AddStringCell(col, row, format, static_cast<const TStringArrayFormulaCell *>(f)->Value);
        break;
    default:
        sheet.AddBlankCell(col, row, format);
        break;
    }
}

} // namespace

bool TXLSWriteII::olderSheetRecord(std::uint16_t id)
{
    switch (id) {
    case XLSRec::EXTERNCOUNT:
    case XLSRec::EXTERNSHEET: // of the sheet
    case XLSRec::NAME:
    case XLSRec::NAME_BIFF34:
    case XLSRec::EXTERNNAME:
    case XLSRec::EXTERNNAME_BIFF34:
    case XLSRec::COUNTRY: // a record of the globals only
    case XLSRec::NOTE:
    case XLSRec::OBJ:
    case XLSRec::IMDATA:
        return true;
    default:
        return false;
    }
}

void TXLSWriteII::convertOlderFormulas()
{
    XLSConvertOlderFormulas(FWorkbook);
}

static void convertOlderValidations(TXLSWorkbook &workbook, TFormulaHandler &h);

void XLSConvertOlderFormulas(TXLSWorkbook &workbook)
{
    if (workbook.OlderFormulasConverted)
        return;
    workbook.OlderFormulasConverted = true;
    TFormulaHandler &h = workbook.FormulaHandler();

    // Names first, so that the formulas that name them find them. The Excel 5.0 NAME: options,
    // key, name length, code size, EXTERNSHEET index, sheet, four text lengths, the 8-bit name,
    // the code.
    std::vector<std::pair<TInternalName *, QByteArray>> names;
    TRecordStorageGlobals &g = workbook.GlobalRecords();
    for (int i = 0; i < g.Count(); ++i) {
        const TXLSRawRecord *r = g.GetItem(i);
        if (!r || (r->Id != XLSRec::NAME && r->Id != XLSRec::NAME_BIFF34) || r->Data.size() < 14)
            continue;
        const QByteArray &d = r->Data;
        const int cch = std::uint8_t(d[3]);
        const int cce = Load16(d, 4);
        if (14 + cch + cce > d.size())
            continue;
        const QByteArray raw = d.mid(14, cch);
        const bool builtIn = Load16(d, 0) & 0x0020;
        const QString text = builtIn ? QString::fromLatin1(raw)
                                     : FormulaText8(reinterpret_cast<const std::uint8_t *>(raw.constData()), int(raw.size()), h.CodePage());
        QByteArray d8 = d.left(14);
        d8[3] = char(text.size());
        Store16(d8, 4, 0);
        Store16(d8, 6, 0);
        for (int k = 10; k < 14; ++k)
            d8[k] = 0;
        d8.append(char(1));
        for (QChar c : text) {
            d8.append(char(c.unicode() & 0xFF));
            d8.append(char(c.unicode() >> 8));
        }
        TInternalNames &list = h.InternalNames();
        list.ReadName(d8);
        names.emplace_back(list.GetItem(list.Count() - 1), d.mid(14 + cch, cce));
    }
    for (auto &[name, code] : names) {
        int tokens = 0;
        QString text;
        if (code.isEmpty()) {
            // A name with no formula (a function or macro name) has none in Excel 97 either.
            name->Formula.clear();
            name->FormulaSize = 0;
            continue;
        }
        try {
            text = decodeOld(h, code, int(code.size()), -1);
        } catch (const EXLSError &e) {
            // Code that does not read refers to nothing (#REF!), and every save names it.
            QString reason = e.message();
            reason.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
            workbook.ReadLeftOut << QStringLiteral("the defined name %1 (%2), written as #REF!").arg(name->GetName(), reason);
        }
        {
            const TEncodeFormula::TNameTextScope nameText(h.Encoder());  // a name may be a union of references
            QString failure;
            name->Formula = encodeNew(h, text, ptgClassRef, tokens, &failure);
            if (!failure.isEmpty())
                workbook.ReadLeftOut << QStringLiteral("the defined name %1 (%2: %3), written as #REF!").arg(name->GetName(), text, failure);
        }
        name->FormulaSize = std::uint16_t(tokens);
    }

    // The formula cells of every sheet.
    const TOlderAddIns bookAddIns = olderAddIns(g, h.CodePage());
    for (int s = 0; s < workbook.Sheets().Count(); ++s) {
        TOlderAddIns sheetAddIns = olderAddIns(workbook.Sheets().Items(s)->Records(), h.CodePage());
        const TOlderAddIns *addIns = sheetAddIns.empty() ? &bookAddIns : &sheetAddIns;
        TCellValues &cells = workbook.Sheets().Items(s)->Cells();
        std::vector<std::pair<int, int>> formulas;
        cells.ForEachCell([&](TCell *c) {
            if (c->IsFormula())
                formulas.emplace_back(c->Col(), c->Row());
        });
        for (const auto &[fcol, frow] : formulas) {
            const int col = fcol, row = frow;
            TFormulaCellData d;
            if (!cells.GetFormulaCell(col, row, d) || d.Has2007Text)
                continue;
            TCell *cell = cells.FindCell(col, row);
            // Text that makes no Excel 97 code (a reference to another workbook, say): the cell
            // keeps its value, its formula is #REF! as the peers read it, and every save names it.
            const auto encodeCell = [&](const QString &text, int &tokens) {
                QString failure;
                QByteArray code = encodeNew(h, text, 0, tokens, &failure);
                if (!failure.isEmpty())
                    workbook.ReadLeftOut << QStringLiteral("%1: the formula of %2 (%3: %4), written as #REF! with its value")
                                                .arg(workbook.Sheets().Items(s)->Name(), ColRowToRefStr(col, row, false, false), text, failure);
                return code;
            };
            try {
                if (cell->CellType() == ctNumberArrayFormula || cell->CellType() == ctStringArrayFormula) {
                    // The cells of an array name its first cell (the same token in both versions);
                    // the first cell's ARRAY record holds the formula: its head (area, options,
                    // unused bytes) stays, its code is made again.
                    if (!d.IsArray)
                        continue;
                    auto *a = static_cast<TBaseArrayFormulaCell *>(cell);
                    const int head = int(a->ArrayData.size() - d.ArrayCode.size());
                    int tokens = 0;
                    const QByteArray code =
                        encodeCell(decodeOld(h, d.ArrayCode, std::min<int>(d.ArrayTokenSize, int(d.ArrayCode.size())), s, -1, -1, addIns), tokens);
                    QByteArray data = a->ArrayData.left(head);
                    Store16(data, head - 2, std::uint16_t(tokens));
                    a->ArrayData = data + code;
                    continue;
                }
                int tokens = 0;
                const QByteArray code =
                    encodeCell(decodeOld(h, d.Code, std::min<int>(d.TokenSize, int(d.Code.size())), s, -1, -1, addIns), tokens);
                cells.SetFormulaCode(col, row, code, tokens);
            } catch (const EXLSError &e) {
                // Code that does not read (a formula its program could not write whole) costs
                // that formula, not the copy: the cell keeps its value, and every save names it.
                TSheet &sheet = *workbook.Sheets().Items(s);
                keepValueOnly(sheet, cell);
                QString reason = e.message();
                reason.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
                workbook.ReadLeftOut << QStringLiteral("%1: the formula of %2 (%3), written as its value only")
                                            .arg(sheet.Name(), ColRowToRefStr(col, row, false, false), reason);
            }
        }
    }
    convertOlderValidations(workbook, h);
}

// The formulas of the data validations, relative references counting from the top left cell
// of their areas; the option word read stays. A formula whose code does not read, or whose
// text makes no Excel 97 code, is #REF! (as a defined name's is), and every save names it.
static void convertOlderValidations(TXLSWorkbook &workbook, TFormulaHandler &h)
{
    for (int s = 0; s < workbook.Sheets().Count(); ++s) {
        TSheet &sheet = *workbook.Sheets().Items(s);
        TDataValidations &list = sheet.Validations();
        for (int i = 0; i < list.Count(); ++i) {
            TDataValidation *v = list.Items(i);
            int col = 0, row = 0;
            QString where;
            if (v->Areas.Count() > 0) {
                const TCellArea b = v->Areas.GetBounds();
                col = b.Col1i();
                row = b.Row1i();
                where = AreaToRefStr(b.Col1i(), b.Row1i(), b.Col2i(), b.Row2i());
            }
            const bool modified = v->Modified;
            int tokens = 0;
            for (const bool first : {true, false}) {
                const QByteArray old = first ? v->Formula1Code() : v->Formula2Code();
                if (old.isEmpty())
                    continue;
                const QString which = QStringLiteral("%1: formula %2 of the data validation of %3")
                                          .arg(sheet.Name(), first ? QStringLiteral("1") : QStringLiteral("2"), where);
                QString text, failure;
                try {
                    text = decodeOld(h, old, int(old.size()), s, col, row);
                } catch (const EXLSError &e) {
                    failure = e.message();
                    failure.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
                    workbook.ReadLeftOut << QStringLiteral("%1 (%2), written as #REF!").arg(which, failure);
                }
                const bool decoded = failure.isEmpty();
                const QByteArray code = encodeNew(h, text, ptgClassRef, tokens, &failure);
                if (decoded && !failure.isEmpty())
                    workbook.ReadLeftOut << QStringLiteral("%1 (%2: %3), written as #REF!").arg(which, text, failure);
                first ? v->SetFormula1Code(code) : v->SetFormula2Code(code);
            }
            v->Modified = modified;
        }
    }
}

void XLSConvertPackageFormulas(TXLSWorkbook &workbook)
{
    TFormulaHandler &h = workbook.FormulaHandler();
    for (int s = 0; s < workbook.Sheets().Count(); ++s) {
        std::vector<std::pair<int, int>> texts, extended;
        workbook.Sheets().Items(s)->Cells().ForEachCell([&](TCell *c) {
            if (!c->IsFormula())
                return;
            const auto *f = static_cast<TFormulaCell *>(c);
            if (f->IsExcel2007())
                texts.emplace_back(c->Col(), c->Row());
            else if (!f->Formula().isEmpty() && std::uint8_t(f->Formula()[0]) == ptgExtendedMark)
                extended.emplace_back(c->Col(), c->Row());  // a shared formula's, made code when read
        });
        for (const auto &[col, row] : texts) {
            try {
                h.ConvertFormula2007(s, col, row, true);
            } catch (const std::exception &) {
                // the cell's own write gives the error
            }
        }
        // Before the workbook's globals are written: the code may add EXTERNSHEET entries.
        for (const auto &[col, row] : extended) {
            try {
                h.ConvertExtendedCode(s, col, row);
            } catch (const std::exception &) {
                // the cell's own write gives the error
            }
        }
    }
}
