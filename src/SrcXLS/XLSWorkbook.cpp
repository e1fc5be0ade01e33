#include "XLSWorkbook.h"

#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaEvaluator.h"
#include "XLSPtg.h"
#include "XLSReadBIFF.h"
#include "XLSStream.h"
#include "XLSUtils.h"
#include "XLSVBA.h"
#include "XLSWriteBIFF.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetValidations.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSOOXML.h"
#include "ooxml/XLSOOXMLCarry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <langinfo.h>
#include <locale.h>

TXLSPalette XLSStartPalette()
{
    TXLSPalette palette{};
    std::copy(std::begin(XLSDefaultPalette), std::end(XLSDefaultPalette), palette.begin());
    return palette;
}

void TOptionsDialog::SetCalcCount(int v)
{
    if (v <= 0)
        FCalcCount = 1;
    else if (v >= 32768)
        FCalcCount = 32767;
    else
        FCalcCount = v;
}

// ---- TSheets -------------------------------------------------------------------------------

TSheets::TSheets(TXLSWorkbook *workbook) : FWorkbook(workbook) {}

TSheets::~TSheets() = default;

void TSheets::outOfBounds()
{
    throw EXLSError("List index out of bounds");
}

TSheet *TSheets::Add(std::uint8_t kind)
{
    return add(kind, &FWorkbook->CellFormats()->CellHeap());
}

TSheet *TSheets::add(std::uint8_t kind, TCellHeap *heap)
{
    TCellValues *cells = FWorkbook->CellStores().Add(heap != nullptr);
    FItems.push_back(TCellHeapObject::Make<TSheet>(heap, this, FNextID++, cells, kind, heap));
    TSheet *sheet = FItems.back().get();
    FWorkbook->FormulaHandler().ExternalNames().SetSheetCount(Count());
    return sheet;
}

void TSheets::Clear()
{
    // The sheets go: what they hold goes back, their settings are not made new. Last first:
    // the drawing group's list of drawings then shrinks from its end.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        (*it)->ReleaseContents();
    FWorkbook->SST().Clear();
    FItems.clear();
    FWorkbook->CellStores().Clear();
    FNames.Clear();
}

void TSheets::Reset()
{
    Clear();
    // The one sheet of a cleared workbook is not made in its heap, which is given back whole.
    add(0, nullptr);
}

TSheet *TSheets::FindByName(const QString &name) const
{
    const QString upper = XLSWideUpperCase(name);
    for (const auto &sheet : FItems)
        if (XLSWideUpperCase(sheet->Name()) == upper)
            return sheet.get();
    return nullptr;
}

int TSheets::IndexOf(const TBasicSheet *sheet) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[std::size_t(i)].get() == sheet)
            return i;
    return -1;
}

void TSheets::NameChanged(int, const QString &)
{
    // SheetNames builds its list when asked for.
}

void TSheets::TakeName(TBasicSheet *sheet, const QString &name)
{
    sheet->FName = name;
}

void TSheets::SyncNames() const
{
    FNames.BeginUpdate();
    FNames.Clear();
    for (const auto &sheet : FItems)
        FNames.AddValue(sheet->Name(), int(sheet->Hidden));
    FNames.EndUpdate();
}

void TSheets::SetMaxRecordSize(int size)
{
    FWorkbook->SST().SetMaxRecordSize(size);
}

// ---- TXLSWorkbook --------------------------------------------------------------------------

int XLSLocalePaperSize()
{
    // The paper of the user's locale (LC_PAPER), read without touching the process locale:
    // Letter 1, Legal 5, A3 8, A4 9; anything else 9.
    locale_t loc = newlocale(LC_PAPER_MASK, "", locale_t(0));
    if (!loc)
        return 9;
    const auto height = int(reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
    const auto width = int(reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
    freelocale(loc);
    if (width == 216 && height == 279)
        return 1;
    if (width == 216 && height == 356)
        return 5;
    if (width == 297 && height == 420)
        return 8;
    return 9;
}

TXLSWorkbook::TXLSWorkbook() : FExtraObjects(std::make_unique<TExtraObjects>())
{
    // Temporary files live in the process's private folder, which nobody else shares: there
    // is nothing left over to sweep.
    DefaultPaperSize = std::uint8_t(XLSLocalePaperSize());
    FGlobalRecords = std::make_unique<TRecordStorageGlobals>();
    FGlobalRecords->Reset();
    FEx2007Unknown = std::make_unique<TRecordStorageEx2007Unknown>();
    FWorkbookData = std::make_unique<TWorkbookData>(FGlobalRecords.get());
    FWorkbookData->SetOptions(woHScroll | woVScroll | woTabs);
    FWorkbookData->SetTop(100);
    FWorkbookData->SetLeft(100);
    FWorkbookData->SetWidth(10000);
    FWorkbookData->SetHeight(7000);
    FOptionsDialog = std::make_unique<TOptionsDialog>(FGlobalRecords.get());
    FFonts = std::make_unique<TXFonts>();
    FFormats = std::make_unique<TCellFormats>(FFonts.get(), true);
    FStyleFormats = std::make_unique<TCellFormats>(FFonts.get(), false);
    resetDefaultFormat();
    // The strings' pools and the cells' tables come from the memory the cells do.
    FSST = std::make_unique<TSST2>(FFonts.get(), &FFormats->CellHeap());
    FFormulaHandler = std::make_unique<TFormulaHandler>();
    FCellStores = std::make_unique<TCellValuesList>(FSST.get(), &FFormats->CellHeap());
    FCellStores->SetLimits(&FLimits);
    FFormulaHandler->SetCellStores(FCellStores.get());
    FCellStores->OnDeleteSharedFormula = [this](TCellValues &store, TCell *cell) {
        FFormulaHandler->ExpandShared2007(store, cell->Col(), cell->Row(), true);
    };
    FFormulaHandler->OnSheetIndex = [this](const QString &name) {
        TSheet *sheet = FSheets->FindByName(name);
        return sheet ? FSheets->IndexOf(sheet) : -1;
    };
    FFormulaHandler->OnSheetName = [this](int index) {
        return index >= 0 && index < FSheets->Count() ? FSheets->Items(index)->Name() : QString();
    };
    FFormulaHandler->OnSheetCount = [this] { return FSheets->Count(); };
    FFormulaHandler->OnSheetCellText = [this](int index, int col, int row) {
        if (index < 0 || index >= FSheets->Count() || col < 0 || row < 0)
            return QString();
        return FSheets->Items(index)->GetAsString(col, row);
    };
    // Cell formulas address defined names by position: deleting a name must not make them
    // name another one.
    FFormulaHandler->InternalNames().OnDelete = [this](int index) { nameDeleted(index + 1); };
    FPictures = std::make_unique<TMSOPictures>();
    FSheets = std::make_unique<TSheets>(this);
    FSheets->Add(0);
    FVBA = std::make_unique<TXLSVBA>();
    ReadOptions();
    SetVersion(xvExcel97);
}

TXLSWorkbook::~TXLSWorkbook()
{
    // Cells hold uses of formats and fonts: they go first.
    FSheets->Clear();
    FSheets.reset();
    FCellStores.reset();
}

void TXLSWorkbook::resetDefaultFormat()
{
    FDefaultFormat = FFormats->Count() > 15 ? FFormats->GetItem(15)
                     : FFormats->Count() > 0 ? FFormats->GetItem(0)
                                             : nullptr;
}

void TXLSWorkbook::SetVersion(TExcelVersion version)
{
    FVersion = version;
    FMaxRecordSize = version < xvExcel97 ? 2080 : 8224;
    FLimits = version < xvExcel2007 ? XLSSheetLimits97 : XLSSheetLimits2007;
    FSheets->SetMaxRecordSize(FMaxRecordSize);
    FFormulaHandler->SetVersion(version);
}

bool TXLSWorkbook::Excel2007MacroFile() const
{
    return FFilename.right(4).toLower() == u"xlsm";
}

TXFont *TXLSWorkbook::Font() const
{
    return FFonts->Count() > 0 ? FFonts->Item(0) : nullptr;
}

void TXLSWorkbook::SetFont(const TXFont &font)
{
    if (FFonts->Count() > 0)
        FFonts->Item(0)->Assign(font);
}

bool TXLSWorkbook::RecomendReadOnly() const
{
    return FFileSharing.size() >= 2 &&
           (std::uint8_t(FFileSharing[0]) | (std::uint8_t(FFileSharing[1]) << 8)) == 1;
}

void TXLSWorkbook::SetRecomendReadOnly(bool v)
{
    if (v) {
        if (FFileSharing.size() < 2)
            FFileSharing = QByteArray(6, '\0');
        FFileSharing[0] = 1;
        FFileSharing[1] = 0;
        return;
    }
    if (FFileSharing.size() < 2) {
        FFileSharing.clear();
        return;
    }
    FFileSharing[0] = 0;
    FFileSharing[1] = 0;
    if (std::all_of(FFileSharing.begin(), FFileSharing.end(), [](char c) { return c == 0; }))
        FFileSharing.clear();
}

void TXLSWorkbook::Clear()
{
    ReadLeftOut.clear();
    FExtraObjects->Clear();
    FFormulaHandler->InternalNames().Clear();
    FFormulaHandler->ExternalNames().Clear();
    FSST->Clear();
    FGlobalRecords->Reset();
    FEx2007Unknown->Clear();
    OwnFormatIndexes = true;
    FSheets->Reset();
    FFormats->Clear();
    FStyleFormats->Clear();
    FStyles.clear();
    FFonts->Clear();
    for (int i = 0; i < 5; ++i)
        FFonts->Add();
    FFonts->MarkDefaults();
    FFormats->Reset();
    FFormats->CellHeap().ReleaseIfEmpty();
    resetDefaultFormat();
    FPictures->Clear();
    if (FSheetCharts)
        FSheetCharts->Clear();
    VBAData.clear();
    FVBA->Clear();
    FFileSharing.clear();
    FPackageData.Clear();
    FOrigVersion = xvNone;
    OlderFormulasConverted = false;
}

// ---- Read and write ------------------------------------------------------------------------

void TXLSWorkbook::Read()
{
    const qsizetype dot = FFilename.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? FFilename.mid(dot).toLower() : QString();
    ReadWith(ext == u".xlsx" || ext == u".xlsm" || ext == u".zip", {});
}

void TXLSWorkbook::ReadWith(bool package, const TFileStep &reader)
{
    if (package) {
        Read2007(reader ? &reader : nullptr);
        SetVersion(xvExcel2007);
    } else {
        ReadBIFF(reader ? &reader : nullptr);
    }
    FOrigVersion = FVersion;
}

void TXLSWorkbook::ReadBIFF(const TFileStep *reader)
{
    Clear();
    FSheets->Clear();
    FFormats->Clear();
    FStyleFormats->Clear();
    FFonts->Clear();
    // The globals list starts empty, so that the reader keeps the file's record order (its
    // defaults and raw records in place, before the file's EOF).
    FGlobalRecords->Clear();
    if (reader)
        (*reader)(*this);
    else
        XLSReadBIFFFile(*this);
    FFormulaHandler->WorkbookFileName = QFileInfo(FFilename).fileName();
    if (OnAfterRead)
        OnAfterRead(*this);
    AfterLoad(true);
}

void TXLSWorkbook::Read2007(const TFileStep *reader)
{
    Clear();
    FFormats->Clear();
    FStyleFormats->Clear();
    FFonts->Clear();
    // The package is read as it is expanded: no scratch file is made (one left behind by a
    // killed read would stay in the temporary folder).
    if (reader)
        (*reader)(*this);
    else
        XLSRead2007File(*this, FFilename);
    FFormulaHandler->WorkbookFileName = QFileInfo(FFilename).fileName();
    // Formulas that came without a value (openpyxl writes none) are calculated as the
    // spreadsheet programs do on opening; those this library can not calculate keep having
    // none rather than a made-up 0. The work is bounded, whatever the package holds.
    CalculateUnvalued(*this, UnvaluedFormulaWork);
    if (OnAfterRead)
        OnAfterRead(*this);
    AfterLoad(false);
}

void TXLSWorkbook::AfterLoad(bool biff)
{
    if (FSheets->Count() == 0) {
        Clear();
        FSheets->Reset();
    }
    FFonts->RebuildHash();
    resetDefaultFormat();
    if (biff) {
        // The defaults a file lacks join the records it had, in the default set's order.
        FGlobalRecords->FinishRead();
        for (int i = 0; i < FSheets->Count(); ++i)
            FSheets->Items(i)->Records().FinishRead();
    }
    ReadOptions();
    FSheets->SyncNames();
    FFormulaHandler->ExternalNames().SetSheetCount(FSheets->Count());
    // Picture ids become positions in the picture store.
    std::vector<int> pictureIds;
    FPictures->ListPictureIds(pictureIds);
    if (FSheetCharts)
        FSheetCharts->RemapBlipIds(pictureIds);
    for (int i = 0; i < FSheets->Count(); ++i) {
        TSheet *sheet = FSheets->Items(i);
        if (sheet->HasDrawingLayer())
            sheet->Drawing().RemapBlipIds(pictureIds);
        sheet->AfterLoad();
        if (biff) {
            const TRecordStorageSheet &r = sheet->Records();
            const int lastRow = std::max<qint64>(qint64(r.GetDimRowLimit()) - 1, 0);
            const int lastCol = std::max(r.GetDimColLimit() - 1, 0);
            sheet->SetDimensions(r.GetDimFirstCol(), int(std::min<std::uint32_t>(r.GetDimFirstRow(), 0xFFFFF)),
                                 lastCol, std::min(lastRow, 0xFFFFF));
        } else {
            sheet->CalculateDimensions();
        }
    }
}

namespace {

int occurrences(const QString &xml, QLatin1StringView tag)
{
    int n = 0;
    for (qsizetype at = xml.indexOf(tag); at >= 0; at = xml.indexOf(tag, at + tag.size()))
        ++n;
    return n;
}

// What a package brought that an Excel 97 file made from it does not hold: the kept elements
// of its sheets and workbook that the model does not carry, one line per sheet and kind.
QStringList leftOutOfExcel97(TXLSWorkbook &book)
{
    QStringList out;
    const TXLSPackageData &p = book.PackageData();
    struct Kind {
        const char *tag;
        const char *item;     // a child element counted, or nullptr for the element itself
        const char *what;
    };
    static const Kind kinds[] = {
        {"conditionalFormatting", nullptr, "conditional format(s)"},
        {"dataValidations", "<dataValidation ", "data validation(s)"},
        {"hyperlinks", "<hyperlink ", "hyperlink(s)"},
        {"legacyDrawing", nullptr, "notes (comments)"},
        {"drawing", nullptr, "drawing (pictures, charts, shapes)"},
        {"autoFilter", nullptr, "auto filter"},
        {"sheetProtection", nullptr, "sheet protection"},
        {"protectedRanges", nullptr, "protected ranges"},
        {"tableParts", nullptr, "tables"},
        {"rowBreaks", nullptr, "row page breaks"},
        {"colBreaks", nullptr, "column page breaks"},
        {"pageSetup", nullptr, "page setup"},
        {"printOptions", nullptr, "print options"},
        {"headerFooter", nullptr, "header and footer"},
        {"legacyDrawingHF", nullptr, "header and footer pictures"},
        {"picture", nullptr, "background picture"},
        {"oleObjects", nullptr, "OLE objects"},
        {"controls", nullptr, "controls"},
        {"scenarios", nullptr, "scenarios"},
        {"customSheetViews", nullptr, "custom views"},
        {"extLst", nullptr, "extensions"},
    };
    for (int i = 0; i < book.Sheets().Count(); ++i) {
        TSheet *sheet = book.Sheets()[i];
        const auto found = p.Sheets.find(sheet->ID());
        if (found == p.Sheets.end())
            continue;
        const TXLSSheetPackage &sp = found->second;
        if (!sp.KeptPart.isEmpty()) {
            out << QStringLiteral("%1: the sheet's %2 part (written as an empty worksheet)")
                       .arg(sheet->Name(), sp.KeptType.section(u'/', -1));
            continue;
        }
        int counts[std::size(kinds)] = {};
        for (const TXLSKeptElement &e : sp.Elements) {
            // What went into the sheet's models is written; what of it could not is named below.
            if (e.IsMarker() || sp.Carried.contains(e.Tag))
                continue;
            if (e.Tag == u"sheetViews" && e.Xml.contains(QLatin1StringView("<pane")))
                out << QStringLiteral("%1: frozen or split panes").arg(sheet->Name());
            for (std::size_t k = 0; k < std::size(kinds); ++k)
                if (e.Tag == QLatin1StringView(kinds[k].tag))
                    counts[k] += kinds[k].item ? occurrences(e.Xml, QLatin1StringView(kinds[k].item)) : 1;
        }
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            if (counts[k] == 0)
                continue;
            out << (kinds[k].item || counts[k] > 1
                        ? QStringLiteral("%1: %2 %3").arg(sheet->Name()).arg(counts[k]).arg(QLatin1StringView(kinds[k].what))
                        : QStringLiteral("%1: %2").arg(sheet->Name(), QLatin1StringView(kinds[k].what)));
        }
        for (const QString &what : sp.NotCarried)
            out << QStringLiteral("%1: %2").arg(sheet->Name(), what);
    }
    for (const TXLSKeptElement &e : p.WorkbookElements)
        if (e.Tag == u"workbookProtection" && e.Xml.contains(u'=') && !p.WorkbookProtectionCarried)
            out << QStringLiteral("the workbook's protection");
    return out;
}

// A BIFF file's sheet ends at column IV and row 65,536: what a sheet holds beyond (a package's
// cells) is cut from it before the write, one line per sheet. A merged area is cut to the sheet;
// one that reaches the package's last column or row (whole rows or columns) keeps doing so.
QStringList cutToBiffSheet(TXLSWorkbook &book)
{
    QStringList out;
    const TXLSSheetLimits biff = XLSSheetLimits97;
    for (int i = 0; i < book.Sheets().Count(); ++i) {
        TSheet *sheet = book.Sheets()[i];
        // The cells beyond are found and deleted so many at a time, each time from where the
        // last ended (the walk goes row by row, then by column): a package's million rows
        // beyond do not take a list of their own.
        constexpr std::size_t most = std::size_t(1) << 20;
        std::vector<std::pair<int, int>> beyond;
        qint64 cut = 0;
        int afterCol = -1, afterRow = -1;
        for (bool more = true; more;) {
            more = false;
            beyond.clear();
            sheet->Cells().ForEachCell([&](TCell *c) {
                const int col = c->Col(), row = c->Row();
                if ((col <= biff.LastCol && row <= biff.LastRow) || row < afterRow || (row == afterRow && col <= afterCol))
                    return;
                if (beyond.size() < most)
                    beyond.emplace_back(col, row);
                else
                    more = true;
            });
            for (const auto &[col, row] : beyond)
                sheet->DeleteCell(col, row);
            cut += qint64(beyond.size());
            if (!beyond.empty()) {
                afterCol = beyond.back().first;
                afterRow = beyond.back().second;
            }
        }
        int areas = 0;
        TMergedCells &merged = sheet->MergedCells();
        for (int k = merged.Count() - 1; k >= 0; --k) {
            TCellArea &a = merged.GetItem(k);
            if (a.Col2i() <= biff.LastCol && a.Row2i() <= biff.LastRow)
                continue;
            if (a.Col1i() > biff.LastCol || a.Row1i() > biff.LastRow) {
                merged.Delete(k);
                ++areas;
                continue;
            }
            const bool wholeRows = a.Col2i() >= XLSSheetLimits2007.LastCol;
            const bool wholeColumns = a.Row2i() >= XLSSheetLimits2007.LastRow;
            if ((a.Col2i() > biff.LastCol && !wholeRows) || (a.Row2i() > biff.LastRow && !wholeColumns))
                ++areas;
            a.Col2 = std::uint32_t(std::min(a.Col2i(), biff.LastCol));
            a.Row2 = std::uint32_t(std::min(a.Row2i(), biff.LastRow));
        }
        if (cut > 0)
            out << QStringLiteral("%1: %2 cell(s) beyond row 65,536 or column IV").arg(sheet->Name()).arg(cut);
        if (areas > 0)
            out << QStringLiteral("%1: %2 merged area(s) beyond row 65,536 or column IV, cut to the sheet")
                       .arg(sheet->Name()).arg(areas);
    }
    return out;
}

} // namespace

void TXLSWorkbook::Write()
{
    write(nullptr);
}

void TXLSWorkbook::WriteWith(const TFileStep &writer)
{
    write(writer ? &writer : nullptr);
}

void TXLSWorkbook::write(const TFileStep *writer)
{
    PrepareWrite();
    const bool ooxml = FVersion == xvExcel2007;
    if (!ooxml) {
        // The panes, links, notes, conditional formats and validations a package read kept as
        // its XML go into the sheet models the Excel 97 writer writes (once per read).
        if (FVersion == xvExcel97)
            XLSCarryPackageSheets(*this);
        // An Excel 97 write names what the package read brought and the file can not hold
        // (a package write makes its own list).
        FPackageData.LeftOut = leftOutOfExcel97(*this);
        FPackageData.LeftOut += cutToBiffSheet(*this);
    }
    if (writer)
        (*writer)(*this);
    else if (ooxml)
        XLSWrite2007File(*this, FFilename);
    else
        XLSWriteBIFFFile(*this, FFilename);
    FPackageData.LeftOut += ReadLeftOut;
    if (FVersion != xvExcel50 && FOrigVersion >= xvExcel21 && FOrigVersion <= xvExcel50) {
        // The drawing objects of an older file (OBJ records, charts embedded in the sheet)
        // stay in that file's layout, which only an Excel 5.0 save writes.
        for (int i = 0; i < FSheets->Count(); ++i) {
            const TRecordStorageSheet &r = FSheets->Items(i)->Records();
            int objects = 0, nested = 0;
            bool bofSeen = false;
            for (int k = 0; k < r.Count(); ++k) {
                const TXLSRawRecord *x = r.GetItem(k);
                if (!x)
                    continue;
                if (XLSRec::IsBOF(x->Id) && std::exchange(bofSeen, true))
                    ++nested;
                else if (nested > 0 && x->Id == XLSRec::EOF_)
                    --nested;
                else if (nested == 0 && x->Id == XLSRec::OBJ)
                    ++objects;
            }
            if (objects > 0)
                FPackageData.LeftOut << QStringLiteral("%1: %2 drawing object(s) of the Excel 5.0 layout (pictures, charts, shapes, controls)")
                                            .arg(FSheets->Items(i)->Name())
                                            .arg(objects);
        }
    }
    if (FVersion == xvExcel50) {
        // Validations came after Excel 5.0 (gnumeric's Excel 95 files hold them all the same).
        for (int i = 0; i < FSheets->Count(); ++i)
            if (const int n = FSheets->Items(i)->Validations().Count())
                FPackageData.LeftOut << QStringLiteral("%1: %2 data validation(s) (an Excel 5.0 file holds none)")
                                            .arg(FSheets->Items(i)->Name())
                                            .arg(n);
    }
    if (OnProgress)
        OnProgress(*this, 100);
}

void TXLSWorkbook::PrepareWrite()
{
    if (FVersion == xvExcel21 || FVersion == xvExcel30)
        throw EXLSError("Can not write Excel 2.1/3.0 files");
    if (OnProgress) {
        OnProgress(*this, 0);
        FProgressDone = 0;
        FProgressTotal = 0;
        for (int i = 0; i < FSheets->Count(); ++i)
            FProgressTotal += FSheets->Items(i)->Records().Count();
    }
    WriteOptions();
    FFormulaHandler->ExternalNames().SetSheetCount(FSheets->Count());
    for (int i = 0; i < FSheets->Count(); ++i)
        if (FSheets->Items(i)->HasDrawingLayer())
            FSheets->Items(i)->Drawing().MarkUsedPictures();
    if (FSheetCharts)
        FSheetCharts->MarkUsedPictures();
}

TSheetCharts &TXLSWorkbook::makeSheetCharts()
{
    FSheetCharts = std::make_unique<TSheetCharts>(this, FPictures.get(), FFonts.get());
    return *FSheetCharts;
}

void TXLSWorkbook::nameDeleted(int nameIndex)
{
    struct Change {
        TFormulaCell *cell;
        QByteArray code;
        bool arrayData;
    };
    std::vector<Change> changes;
    // Every cell is checked before any code changes, so a refused deletion changes nothing.
    auto visit = [&](TFormulaCell *cell, const QByteArray &code, int length, bool arrayData) {
        if (code.isEmpty())
            return;
        const bool extended = std::uint8_t(code[0]) == ptgExtendedMark;
        if (FVersion < xvExcel97 && !extended)
            return;  // BIFF5 code: no 4-byte name tokens to walk
        QByteArray moved = code;
        auto *p = reinterpret_cast<std::uint8_t *>(moved.data());
        length = std::min(length, int(moved.size()));
        bool uses = false;
        try {
            uses = FormulaUsesName(p, length, nameIndex);
            if (!uses)
                RenumberNameRefs(p, length, nameIndex);
        } catch (const EXLSError &) {
            return;  // code the walkers do not know is left as it is
        }
        if (uses)
            throw EXLSError("Name is in use");
        if (moved != code)
            changes.push_back({cell, moved, arrayData});
    };
    for (int i = 0; i < FCellStores->Count(); ++i)
        FCellStores->Items(i)->ForEachCell([&](TCell *c) {
            if (!c->IsFormula())
                return;
            auto *f = static_cast<TFormulaCell *>(c);
            if (f->IsExcel2007())
                return;  // formula text names its names by name
            visit(f, f->Formula(), int(std::min<std::uint32_t>(f->SecondCount(), f->FormulaSize())),
                  false);
            if (c->CellType() == ctNumberArrayFormula || c->CellType() == ctStringArrayFormula) {
                const QByteArray &data = static_cast<TBaseArrayFormulaCell *>(f)->ArrayData;
                visit(f, data, int(data.size()), true);
            }
        });
    // Controls whose macros call names are checked before anything changes, too.
    for (int i = 0; i < FSheets->Count(); ++i)
        if (FSheets->Items(i)->HasDrawingLayer())
            FSheets->Items(i)->AdjustControlNameIndexes(nameIndex, false);
    for (int i = 0; i < FSheets->Count(); ++i)
        if (FSheets->Items(i)->HasDrawingLayer())
            FSheets->Items(i)->AdjustControlNameIndexes(nameIndex, true);
    for (const Change &ch : changes) {
        if (ch.arrayData)
            static_cast<TBaseArrayFormulaCell *>(ch.cell)->ArrayData = ch.code;
        else
            ch.cell->SetFormulaCode(ch.code, ch.cell->SecondCount());
    }
}

void TXLSWorkbook::GetExternNameValue(int externSheet, int nameIndex, TFormulaValue &value) const
{
    FFormulaHandler->ExternalNames().GetExtNameValue(externSheet, nameIndex, value);
}

void TXLSWorkbook::StepProgress()
{
    if (FProgressTotal > 0 && OnProgress) {
        const qint64 before = qRound64(double(FProgressDone) * 100.0 / double(FProgressTotal));
        FProgressDone += 100;
        const qint64 after = qRound64(double(FProgressDone) * 100.0 / double(FProgressTotal));
        if (before != after)
            OnProgress(*this, int(after));
    }
    if (OnProcessMessages)
        OnProcessMessages();
}

void TXLSWorkbook::ReadOptions()
{
    if (FSheets->Count() == 0)
        return;
    const TRecordStorageSheet &r = FSheets->Items(0)->Records();
    switch (r.GetCalcMode()) {
    case 0: FOptionsDialog->CalcMode = cmManual; break;
    case 1: FOptionsDialog->CalcMode = cmAutomatic; break;
    case -1: FOptionsDialog->CalcMode = cmAutoExTables; break;
    default: break;
    }
    FOptionsDialog->SetCalcCount(r.GetCalcCount());
    FOptionsDialog->Delta = r.GetDelta();
    FOptionsDialog->R1C1Mode = r.GetR1C1Mode();
    FOptionsDialog->Iteration = r.GetIteration();
    FOptionsDialog->SaveRecalc = r.GetSaveRecalc();
}

void TXLSWorkbook::WriteOptions()
{
    for (int i = 0; i < FSheets->Count(); ++i) {
        TRecordStorageSheet &r = FSheets->Items(i)->Records();
        r.SetCalcMode(FOptionsDialog->CalcMode == cmManual      ? 0
                      : FOptionsDialog->CalcMode == cmAutomatic ? 1
                                                                : 0xFFFF);
        r.SetCalcCount(FOptionsDialog->CalcCount());
        r.SetDelta(FOptionsDialog->Delta);
        r.SetR1C1Mode(FOptionsDialog->R1C1Mode);
        r.SetIteration(FOptionsDialog->Iteration);
        r.SetSaveRecalc(FOptionsDialog->SaveRecalc);
    }
}

void TXLSWorkbook::AddBIFFNumberFormat(const QString &text, int id)
{
    FFormats->NumberFormats().AddWithIndex(text, id, 0);
}

void TXLSWorkbook::AddNumberFormat(const QString &text, int id)
{
    FFormats->NumberFormats().AddExcel2007(text, id);
}

// ---- Rectangles of cells -------------------------------------------------------------------

void TXLSWorkbook::DeleteCells(int sheet, int col1, int row1, int col2, int row2)
{
    FSheets->Items(sheet)->DeleteCells(col1, row1, col2, row2);
}

void TXLSWorkbook::CopyCells(int srcSheet, int col1, int row1, int col2, int row2, int dstSheet,
                             int dstCol, int dstRow, int options)
{
    copyOrMove(srcSheet, col1, row1, col2, row2, dstSheet, dstCol, dstRow, options, false);
}

void TXLSWorkbook::MoveCells(int srcSheet, int col1, int row1, int col2, int row2, int dstSheet,
                             int dstCol, int dstRow, int options)
{
    copyOrMove(srcSheet, col1, row1, col2, row2, dstSheet, dstCol, dstRow, options, true);
}

void TXLSWorkbook::copyOrMove(int srcSheet, int col1, int row1, int col2, int row2,
                              int dstSheet, int dstCol, int dstRow, int options, bool move)
{
    NormalizeArea(col1, row1, col2, row2);
    if (srcSheet == dstSheet && col1 == dstCol && row1 == dstRow)
        return;
    TSheet *src = FSheets->Items(srcSheet);
    TSheet *dst = FSheets->Items(dstSheet);
    if (!ClipAreaToSheet(col1, row1, col2, row2, FLimits))
        return;
    const int dCol = dstCol - col1, dRow = dstRow - row1;

    // The merged areas after the operation are worked out first: an area cut in parts raises
    // before anything has changed.
    std::optional<TMergedCells> srcMergedAfter, dstMergedAfter;
    if (options & ccoCopyMerged) {
        const TMergedCells &srcMerged = src->MergedCells();
        if (move && src == dst) {
            srcMergedAfter = srcMerged;
            srcMergedAfter->MoveRect(col1, row1, col2, row2, dstCol, dstRow);
        } else {
            std::vector<TCellArea> found;
            for (int i = 0; i < srcMerged.Count(); ++i) {
                const TCellArea &a = srcMerged.GetItem(i);
                TCellArea out;
                if (TBaseCellAreas::Intersect(a, TCellArea{std::uint32_t(col1), std::uint32_t(row1),
                                                           std::uint32_t(col2), std::uint32_t(row2)},
                                              out))
                    found.push_back(a);
            }
            if (move) {
                srcMergedAfter = srcMerged;
                srcMergedAfter->DeleteRect(col1, row1, col2, row2);
            }
            dstMergedAfter = dst->MergedCells();
            for (const TCellArea &a : found) {
                const qint64 c1 = qint64(a.Col1) + dCol, r1 = qint64(a.Row1) + dRow;
                const qint64 c2 = qint64(a.Col2) + dCol, r2 = qint64(a.Row2) + dRow;
                if (c1 >= 0 && r1 >= 0 && c2 <= FLimits.LastCol && r2 <= FLimits.LastRow)
                    dstMergedAfter->AddArea(int(c1), int(r1), int(c2), int(r2));
            }
        }
    }

    if (options & ccoCopyCells) {
        // The cells of the rectangle, in storage order.
        const std::vector<TCell *> cells = src->Cells().CellsInArea(col1, row1, col2, row2);
        // Nothing changes when a cell would leave the sheet.
        for (TCell *c : cells)
            TCellStorage::CheckPosition(c->Col() + dCol, c->Row() + dRow, FLimits);
        // Excel 2007 shared formulas get their own code first: a copy does not belong to the
        // shared formula, and its position changes.
        for (TCell *c : cells)
            if (c->IsFormula()) {
                auto *f = static_cast<TFormulaCell *>(c);
                if (f->IsExcel2007() && f->SharedIndex() != XLSNoSharedFormula)
                    FFormulaHandler->ConvertFormula2007(srcSheet, c->Col(), c->Row());
            }
        // The moved formula code is made first: code that can not be moved raises before
        // any cell has changed.
        const bool biff8 = FVersion >= xvExcel97;
        std::vector<QByteArray> adjusted(cells.size());
        if (options & ccoAdjustRefs)
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (!cells[i]->IsFormula())
                    continue;
                auto *f = static_cast<TFormulaCell *>(cells[i]);
                if (f->IsExcel2007())
                    continue;
                QByteArray code = f->Formula();
                const int tokens = int(std::min<std::uint32_t>(f->SecondCount(), f->FormulaSize()));
                const bool extended = !code.isEmpty() && std::uint8_t(code[0]) == ptgExtendedMark;
                AdjustFormulaRefs(biff8 || extended, reinterpret_cast<std::uint8_t *>(code.data()),
                                  tokens, false, false, dRow, dCol);
                adjusted[i] = code;
            }
        auto place = [&](TCell *c, std::size_t i) {
            if (!adjusted[i].isNull()) {
                auto *f = static_cast<TFormulaCell *>(c);
                f->SetFormulaCode(adjusted[i], f->SecondCount());
            }
            c->SetColRow(c->Col() + dCol, c->Row() + dRow);
            dst->StoreCell(c->Col(), c->Row(), c, true);
        };
        if (move) {
            // The moved cells leave first, so that an overlapping destination never frees a
            // cell that has just been moved.
            for (TCell *c : cells)
                src->Cells().RemoveCell(c->Col(), c->Row());
            for (std::size_t i = 0; i < cells.size(); ++i)
                place(cells[i], i);
        } else {
            std::vector<TCell *> copies;
            copies.reserve(cells.size());
            for (TCell *c : cells)
                copies.push_back(c->MakeCopy());
            for (std::size_t i = 0; i < copies.size(); ++i)
                place(copies[i], i);
        }
    }

    // Shapes, conditional formats and validations follow the cells.
    if (options & ccoCopyShapes) {
        if (src == dst) {
            if (move)
                src->Drawing().MoveShapesInArea(col1, row1, col2, row2, dstCol, dstRow);
            else
                src->Drawing().CopyShapesInArea(col1, row1, col2, row2, dstCol, dstRow);
        } else {
            TShapeList shapes;
            src->Drawing().GetShapesInArea(col1, row1, col2, row2, shapes);
            dst->Drawing().AddShapeCopies(shapes);
            if (move)
                src->Drawing().DeleteShapes(shapes);
            dst->Drawing().MoveShapesInArea(col1, row1, col2, row2, dstCol, dstRow);
        }
    }
    // Conditional formats and validations belong to one sheet: they follow cells within it.
    if ((options & ccoCopyCondFmt) && src == dst) {
        if (move)
            src->ConditionalFormats().MoveRect(col1, row1, col2, row2, dCol, dRow);
        else
            src->ConditionalFormats().CopyRect(col1, row1, col2, row2, dCol, dRow);
    }
    if ((options & ccoCopyValidations) && src == dst) {
        if (move)
            src->Validations().MoveRect(col1, row1, col2, row2, dCol, dRow);
        else
            src->Validations().CopyRect(col1, row1, col2, row2, dCol, dRow);
    }

    if (srcMergedAfter)
        src->MergedCells() = *srcMergedAfter;
    if (dstMergedAfter)
        dst->MergedCells() = *dstMergedAfter;
}
