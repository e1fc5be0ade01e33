#include "XLSWriteBIFF.h"

#include "XLSByteReader.h"
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSWriteBIFFColors.h"
#include "XLSFormats.h"
#include "XLSNames.h"
#include "XLSPtg.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetPrint.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "drawing/XLSDrawing.h"
#include "XLSSST.h"
#include "XLSStream.h"
#include "XLSUtils.h"
#include "XLSVBA.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "XLSWriteBIFFCells.h"
#include "platform/CodePage.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace {


void put16(QByteArray &d, int at, std::uint32_t v)
{
    d[at] = char(std::uint8_t(v));
    d[at + 1] = char(std::uint8_t(v >> 8));
}

void put32(QByteArray &d, int at, std::uint32_t v)
{
    put16(d, at, v);
    put16(d, at + 2, v >> 16);
}

void app16(QByteArray &d, std::uint32_t v)
{
    d.append(char(std::uint8_t(v)));
    d.append(char(std::uint8_t(v >> 8)));
}

// The Windows code page number of the system code page (for the CODEPAGE record of files with
// 8-bit text).
std::uint16_t systemCodePageNumber()
{
    const QByteArray name = platform::codepage::systemCodePage().toUpper();
    if (name == "GBK" || name == "CP936" || name == "GB2312")
        return 936;
    if (name == "BIG5" || name == "CP950")
        return 950;
    if (name == "SHIFT_JIS" || name == "CP932")
        return 932;
    if (name.startsWith("CP")) {
        bool ok = false;
        const int n = name.mid(2).toInt(&ok);
        if (ok && n > 0 && n < 65536)
            return std::uint16_t(n);
    }
    if (name.startsWith("WINDOWS-")) {
        bool ok = false;
        const int n = name.mid(8).toInt(&ok);
        if (ok && n > 0 && n < 65536)
            return std::uint16_t(n);
    }
    return 1252;
}

QByteArray bof5(std::uint16_t type)
{
    QByteArray d(8, '\0');
    put16(d, 0, 0x0500);
    put16(d, 2, type);
    put16(d, 4, 3515);
    put16(d, 6, 1998);
    return d;
}

// An Excel 97 BOF: the stored one, or for a workbook read from an older file the default BOF
// of the set with the stored sub-stream type.
QByteArray bof8(const TRecordStorageDefault &set, const QByteArray &stored)
{
    if (stored.size() >= 16 && Load16Or(stored, 0, 0) == 0x0600)
        return stored;
    QByteArray d = set.TemplateData(XLSRec::BOF);
    if (d.size() < 16)
        d.append(QByteArray(16 - d.size(), '\0'));
    put16(d, 0, 0x0600);
    put16(d, 2, Load16Or(stored, 2, 0));
    return d;
}

// Records of an Excel 5.0 (or older) workbook that the reader keeps raw in their old layout,
// which an Excel 97 file would misread (names and external references in the BIFF5 form).
bool olderLayoutGlobal(std::uint16_t id)
{
    switch (id) {
    case XLSRec::EXTERNSHEET:
    case XLSRec::NAME:
    case XLSRec::NAME_BIFF34:
    case XLSRec::EXTERNNAME:
    case XLSRec::EXTERNNAME_BIFF34:
        return true;
    default:
        return false;
    }
}

// A count byte and at most maxBytes bytes of the text in the system code page (the 8-bit
// strings of Excel 5.0 and older files).
void appText8(QByteArray &d, const QString &text, int maxBytes = 255)
{
    const QByteArray t = platform::codepage::fromUnicodeCut(text, maxBytes);
    d.append(char(t.size()));
    d.append(t);
}

// WRITEACCESS of Excel 5.0 and older files: the user name padded with spaces to 32 bytes.
QByteArray writeAccess8(const QString &userName)
{
    QByteArray d;
    appText8(d, userName, 31);
    d.append(QByteArray(32 - d.size(), ' '));
    return d;
}

// Ids of the globals that only Excel 97 files know.
bool biff8OnlyGlobal(std::uint16_t id)
{
    switch (id) {
    case XLSRec::TABID:
    case XLSRec::DSF:
    case XLSRec::RECALCID:
    case XLSRec::PROT4REV:
    case XLSRec::BOOKBOOL:
        return true;
    default:
        return false;
    }
}

// The strings the program added since the table was last read or written are listed in the
// order the sheets' cells first use them: a reader then takes them front to back. Those read
// or written before keep their place (see TSST2::WriteSST); strings no cell uses follow theirs.
void rankNewStrings(TSheets &sheets)
{
    std::uint32_t rank = 0;
    for (int i = 0; i < sheets.Count(); ++i)
        sheets.Items(i)->Cells().ForEachCell([&rank](TCell *c) {
            if (c->CellType() != ctString)
                return;
            TSSTEntry *e = static_cast<TStringCell *>(c)->Entry;
            if (e && e->index == 65535)
                e->index = 0x80000000u + rank++;
        });
}

} // namespace

TXLSWriteII::TXLSWriteII(TXLSWorkbook &workbook) : FWorkbook(workbook) {}

TXLSWriteII::~TXLSWriteII() = default;

// ---- Records --------------------------------------------------------------------------------

void TXLSWriteII::rec(std::uint16_t id, const QByteArray &data)
{
    const int max = FVersion < xvExcel97 ? MAXRECSIZE_50 : MAXRECSIZE_97;
    if (data.size() <= max) {
        FStream->WriteHeader(id, std::uint16_t(data.size()));
        FStream->WriteDirect(data.constData(), data.size());
        return;
    }
    FStream->BeginWriteContinued(max);
    FStream->WriteHeader(id, 0);
    FStream->Write(data.constData(), data.size());
    FStream->EndWriteContinued();
}

void TXLSWriteII::recEmpty(std::uint16_t id)
{
    FStream->WriteHeader(id, 0);
}

void TXLSWriteII::recWord(std::uint16_t id, std::uint16_t value)
{
    QByteArray d(2, '\0');
    put16(d, 0, value);
    rec(id, d);
}

bool TXLSWriteII::globalsHold(std::uint16_t id) const
{
    return FWorkbook.GlobalRecords().FindRecord(id) >= 0;
}

// ---- The whole workbook ---------------------------------------------------------------------

void TXLSWriteII::buildSheetList()
{
    FBoundsheets.clear();
    TSheets &sheets = FWorkbook.Sheets();
    const TSheetCharts &charts = FWorkbook.SheetCharts();
    std::vector<bool> listed(std::size_t(charts.Count()), false);
    auto addCharts = [&](int upTo) {
        for (int c = 0; c < charts.Count(); ++c) {
            if (listed[std::size_t(c)] || (upTo >= 0 && charts.GetItem(c).Position > upTo))
                continue;
            listed[std::size_t(c)] = true;
            TBoundsheetData b;
            b.Kind = 1;
            b.Index = c;
            b.Name = charts.GetItem(c).Name;
            FBoundsheets.push_back(b);
        }
    };
    const int selected = FWorkbook.Workbook().SelectedTab();
    for (int i = 0; i < sheets.Count(); ++i) {
        addCharts(i);
        TSheet *s = sheets.Items(i);
        TRecordStorageSheet &r = s->Records();
        if (r.IsEmpty())
            r.Reset();
        std::uint16_t options = r.GetWord(XLSRec::WINDOW2, 0);
        if (s->Pane().PaneType == ptFrozen)
            options |= 0x0008 | 0x0100;
        if (i == selected)
            options |= 0x0200;
        else
            options &= ~0x0200;
        r.SetWord(XLSRec::WINDOW2, 0, options);
        TBoundsheetData b;
        b.Kind = s->Kind() == 1 ? 2 : s->Kind() == 2 ? 3 : 0;
        b.Index = i;
        b.Name = s->Name();
        b.Hidden = std::uint8_t(s->Hidden);
        FBoundsheets.push_back(b);
    }
    addCharts(-1);
}

void TXLSWriteII::patchOffset(const TBoundsheetData &b)
{
    if (b.OffsetPos < 0)
        return;
    const qint64 here = FStream->GetPosition();
    FStream->Seek(b.OffsetPos, 0);
    FStream->WriteLongword(std::uint32_t(here));
    FStream->Seek(0, 2);
}

void TXLSWriteII::writeChartSheets(int beforeSheet)
{
    // The chart sheets listed before the worksheet (all that are left for -1).
    for (TBoundsheetData &b : FBoundsheets) {
        if (b.Kind == 1 && !b.Written) {
            b.Written = true;
            patchOffset(b);
            FWorkbook.SheetCharts().WriteChartSheet(b.Index, sinkFor());
            continue;
        }
        if (b.Kind != 1 && b.Index == beforeSheet)
            return;
    }
}

void TXLSWriteII::Write(QIODevice *target)
{
    FVersion = FWorkbook.Version();
    if (FVersion != xvExcel50 && FVersion != xvExcel97)
        throw EXLSError("[int] The BIFF writer writes Excel 5.0 and Excel 97 workbooks only");
    if (FVersion == xvExcel50 && !FWorkbook.Password.isEmpty())
        throw EXLSError("Can not write an encrypted Excel 5.0 file");
    if (FVersion == xvExcel97 && fromOlderFile())
        convertOlderFormulas();
    // Formula text comes from packages and from workbooks built in code (references to other
    // workbooks and sheets add SUPBOOK and EXTERNSHEET entries before the globals are written);
    // workbooks read from Excel files are not walked for it.
    if (FVersion == xvExcel97 && (FWorkbook.OrigVersion() == xvExcel2007 || FWorkbook.OrigVersion() == xvNone))
        XLSConvertPackageFormulas(FWorkbook);
    buildSheetList();
    FStream = std::make_unique<TXLSStream>(&FWorkbook.VBA());
    FStream->SetExtraObjects(&FWorkbook.ExtraObjects());
    FStream->SetTargetStream(target);
    FStream->SetKeepVBA(FWorkbook.PreserveMacros);
    try {
        FStream->OpenStorageWrite(FWorkbook.Filename(), FVersion);
        writeGlobals();
        for (int i = 0; i < FWorkbook.Sheets().Count(); ++i)
            writeSheet(i);
        writeChartSheets(-1);
        if (FStream->KeepVBA())
            FStream->WriteVBAStorage();
        if (!FWorkbook.Password.isEmpty())
            FStream->CryptRecords();
        FStream->Close();
    } catch (...) {
        // Nothing of a failed write reaches the file.
        FStream->Abort();
        FStream.reset();
        throw;
    }
    FStream.reset();
}

bool TXLSWriteII::writesVBA() const
{
    return FStream && FStream->KeepVBA() && FWorkbook.VBA().HasContent();
}

void TXLSWriteII::writeGlobals()
{
    TRecordStorageGlobals &g = FWorkbook.GlobalRecords();
    if (g.IsEmpty())
        g.Reset();
    // The EOF closes the sub-stream whatever stands after it in the list (records a reader
    // appended behind the default set's EOF belong inside the globals).
    for (int i = 0; i < g.Count(); ++i) {
        const TXLSRawRecord *r = g.GetItem(i);
        if (r && r->Id == XLSRec::EOF_)
            continue;
        try {
            writeGlobalRecord(i);
        } catch (const std::exception &e) {
            throw EXLSError(QString::asprintf("Error on writing record # %d", i) +
                            QStringLiteral("\r") + QString::fromUtf8(e.what()));
        }
    }
    recEmpty(XLSRec::EOF_);
}

void TXLSWriteII::writeGlobalRecord(int index)
{
    TRecordStorageGlobals &g = FWorkbook.GlobalRecords();
    const TXLSRawRecord *r = g.GetItem(index);
    if (!r)
        return;
    const bool biff8 = FVersion >= xvExcel97;
    switch (r->Id) {
    case XLSRec::BOF: {
        const std::uint16_t type = Load16Or(r->Data, 2, 0);
        rec(XLSRec::BOF, biff8 ? bof8(g, r->Data) : bof5(type));
        if (type == XLSBofType::Globals && biff8 && !FWorkbook.Password.isEmpty()) {
            QByteArray filePass(FILEPASS_RC4_SIZE, '\0');
            FStream->MakeFilePass(reinterpret_cast<std::uint8_t *>(filePass.data()),
                                  FWorkbook.Password);
            rec(XLSRec::FILEPASS, filePass);
        }
        if (g.FindRecord(XLSRec::INTERFACEHDR) < 0) {
            recWord(XLSRec::INTERFACEHDR, 1200);
            recWord(XLSRec::MMS, 0);
            recEmpty(XLSRec::INTERFACEEND);
        }
        return;
    }
    case XLSRec::WRITEACCESS:
        if (biff8) {
            rec(r->Id, r->Data);
        } else {
            rec(r->Id, writeAccess8(FWorkbook.UserName()));
        }
        if (FWorkbook.FileSharing().size() > 1)
            rec(XLSRec::FILESHARING, FWorkbook.FileSharing());
        return;
    case XLSRec::OBPROJ:
        // Written (empty) only together with the VBA project storage.
        if (writesVBA())
            rec(XLSRec::OBPROJ, QByteArray());
        return;
    case XLSRec::TABID: {
        if (biff8 && r->Data.isEmpty()) {
            QByteArray d;
            for (std::size_t i = 0; i < FBoundsheets.size(); ++i)
                app16(d, std::uint32_t(i + 1));
            rec(XLSRec::TABID, d);
        }
        // A project with modules needs its OBPROJ; one stored in the list comes in its place.
        if (writesVBA() && FWorkbook.VBA().ModuleCount() > 0) {
            const TRecordStorageGlobals &g = FWorkbook.GlobalRecords();
            bool listed = false;
            for (int k = 0; k < g.Count() && !listed; ++k)
                listed = g.GetItem(k) && g.GetItem(k)->Id == XLSRec::OBPROJ;
            if (!listed)
                rec(XLSRec::OBPROJ, QByteArray());
        }
        return;
    }
    case XLSRec::CODEPAGE:
        // Excel 97 texts are UTF-16 (1200), whatever file the workbook was read from.
        recWord(XLSRec::CODEPAGE, biff8 ? 1200 : systemCodePageNumber());
        return;
    case XLSRec::GroupFormats:
        writeFormatRecords(biff8 ? xvExcel97 : xvExcel50);
        return;
    case XLSRec::GroupBoundsheets:
        writeBoundsheets();
        return;
    case XLSRec::GroupNames:
        // The name tables hold Excel 97 records (SUPBOOK, EXTERNSHEET by SUPBOOK, NAME with
        // Excel 97 token code) that an Excel 5.0 stream can not carry. An Excel 5.0 file's own
        // NAME and EXTERNSHEET records are kept as read in the globals list and go back there.
        if (biff8)
            writeNames();
        return;
    case XLSRec::GroupDrawingGroup:
        if (biff8 && FWorkbook.MSOPictures().HasDefaultProperties() &&
            !globalsHold(XLSRec::MSODRAWINGGROUP))
            FWorkbook.MSOPictures().WriteMsoDrawingGroup(sinkFor());
        return;
    case XLSRec::GroupSST:
        if (biff8) {
            rankNewStrings(FWorkbook.Sheets());
            FWorkbook.SST().WriteSST(*FStream);
            TRecordStorageEx2007Unknown &ex = FWorkbook.Ex2007UnknownRecords();
            for (int i = 0; i < ex.Count(); ++i)
                if (const TXLSRawRecord *x = ex.GetItem(i))
                    rec(x->Id, x->Data);
        }
        return;
    default:
        if (!biff8 && biff8OnlyGlobal(r->Id))
            return;
        if (biff8 && fromOlderFile() && olderLayoutGlobal(r->Id))
            return;
        rec(r->Id, r->Data);
        return;
    }
}

bool TXLSWriteII::fromOlderFile() const
{
    const TExcelVersion v = FWorkbook.OrigVersion();
    return v >= xvExcel21 && v <= xvExcel50;
}

void TXLSWriteII::writeFormatRecords(TExcelVersion version)
{
    // The workbook's own fonts, number formats and cell formats, in the forms of the version, so
    // that every format index of a cell names a written XF.
    const bool biff8 = version == xvExcel97;
    // A package's colours given by value become palette indexes (and entries of a palette
    // written below); its fills and borders go into the XF fields.
    const TBIFFPaletteMap colors(FWorkbook);
    // Fonts: the list index 4 stands for the index that BIFF leaves out.
    TXFonts *fonts = FWorkbook.Fonts();
    for (int i = 0; i < fonts->Count(); ++i) {
        if (i == 4)
            continue;
        QByteArray d;
        colors.WriteFont(*fonts->Item(i), d, version);
        rec(XLSRec::FONT, d);
    }
    writeNumberFormats(biff8);
    TCellFormats *formats = FWorkbook.CellFormats();
    formats->UpdateIndexes();
    for (int i = 0; i < formats->Count(); ++i) {
        QByteArray d(biff8 ? 20 : 16, '\0');
        auto *xf = reinterpret_cast<std::uint8_t *>(d.data());
        if (biff8) {
            formats->GetItem(i)->ToBIFF8(xf);
            colors.PutFillAndBorder(*formats->GetItem(i), xf);
        } else {
            formats->GetItem(i)->ToBIFF5(xf);
        }
        rec(XLSRec::XF, d);
    }
    writeStyles();
    writePalette(!biff8, colors);
    TXLSPackageData &package = FWorkbook.PackageData();
    if (colors.Approximated() > 0)
        package.LeftOut << QStringLiteral("%1 colour(s) of the fonts, fills and borders beyond the 56 of a palette, written as the nearest palette colour")
                               .arg(colors.Approximated());
    if (colors.Gradients() > 0)
        package.LeftOut << QStringLiteral("%1 gradient fill(s), written as solid fills of their first colour").arg(colors.Gradients());
}

void TXLSWriteII::writeNumberFormats(bool biff8)
{
    TNumberFormats &numbers = FWorkbook.CellFormats()->NumberFormats();
    numbers.SortByIndex();
    for (int i = 0; i < numbers.Count(); ++i) {
        // General (0) is never written; a list read from a file may hold no built-in formats.
        const TNumberFormat *n = numbers.GetItem(i);
        if (n->FormatIndex == 0 || (n->FormatIndex < 164 && TNumberFormats::IsUnusedBuiltIn(*n)))
            continue;
        if (n->FormatIndex < 0 || n->FormatIndex > 0xFFFF || (biff8 && n->Text.size() > 0xFFFF))
            throw EXLSError("[int] Bad number format");
        QByteArray d;
        app16(d, std::uint32_t(n->FormatIndex));
        if (biff8) {
            app16(d, std::uint32_t(n->Text.size()));
            d.append(WideStringToExcelStr(n->Text));
        } else {
            appText8(d, n->Text);
        }
        rec(XLSRec::FORMAT, d);
    }
}

void TXLSWriteII::writeStyles()
{
    // A raw STYLE record kept by an older reader stands where the file had it.
    if (globalsHold(XLSRec::STYLE))
        return;
    const std::vector<QByteArray> &styles = FWorkbook.Styles();
    if (styles.empty()) {
        // The built-in styles: Comma, Comma [0], Currency, Currency [0], Normal, Percent.
        static const std::uint8_t builtIn[6][4] = {
            {0x10, 0x80, 0x03, 0xFF}, {0x11, 0x80, 0x06, 0xFF}, {0x12, 0x80, 0x04, 0xFF},
            {0x13, 0x80, 0x07, 0xFF}, {0x00, 0x80, 0x00, 0xFF}, {0x14, 0x80, 0x05, 0xFF},
        };
        for (const auto &s : builtIn)
            rec(XLSRec::STYLE, QByteArray(reinterpret_cast<const char *>(s), 4));
        return;
    }
    for (const QByteArray &body : styles) {
        if (body.size() < 4 || FVersion >= xvExcel97 || (std::uint8_t(body[1]) >> 4) != 0) {
            rec(XLSRec::STYLE, body);
            continue;
        }
        // Excel 5.0: the name of a user-defined style as 8-bit text with an 8-bit count
        QByteArray d = body.left(2);
        const QString name = ExcelStrToWideString(body.mid(4), Load16Or(body, 2, 0));
        appText8(d, name);
        rec(XLSRec::STYLE, d);
    }
}

void TXLSWriteII::writePalette(bool always, const TBIFFPaletteMap &colors)
{
    if (globalsHold(XLSRec::PALETTE))
        return;
    const auto &palette = FWorkbook.Palette();
    bool differs = always || colors.Changed();
    for (int i = 8; i < 64 && !differs; ++i)
        differs = palette[std::size_t(i)] != XLSDefaultPalette[i];
    if (!differs)
        return;
    QByteArray d(2 + 56 * 4, '\0');
    put16(d, 0, 56);
    for (int i = 0; i < 56; ++i)
        put32(d, 2 + 4 * i, colors.Palette()[std::size_t(i)]);
    rec(XLSRec::PALETTE, d);
}

void TXLSWriteII::writeBoundsheets()
{
    const bool biff8 = FVersion >= xvExcel97;
    for (TBoundsheetData &b : FBoundsheets) {
        const std::uint8_t type = b.Kind == 1 ? 2 : b.Kind == 2 ? 6 : b.Kind == 3 ? 1 : 0;
        QByteArray d(6, '\0');
        d[4] = char(b.Hidden);
        d[5] = char(biff8 ? type : (type == 2 ? 2 : 0));
        if (biff8) {
            if (b.Name.size() > 255)
                throw EXLSError("Sheet name is longer than 255 characters");
            d.append(char(b.Name.size()));
            d.append(WideStringToExcelStr(b.Name));
        } else {
            appText8(d, b.Name);
        }
        b.OffsetPos = FStream->GetPosition() + 4;
        rec(XLSRec::BOUNDSHEET, d);
    }
}

void TXLSWriteII::writeNames()
{
    const TRecordSink sink = [this](std::uint16_t id, const QByteArray &data) { rec(id, data); };
    FWorkbook.FormulaHandler().ExternalNames().WriteAll(sink);
    TInternalNames &names = FWorkbook.GetInternalNames();
    names.WriteNames(sink);
    TXLSPackageData &package = FWorkbook.PackageData();
    if (package.ExternalValuesLeftOut > 0)
        package.LeftOut << QStringLiteral("%1 value(s) a package keeps of other workbooks beyond column IV or row 65,536, of more "
                                          "than 255 characters or past 32,767 of a workbook, left out")
                               .arg(package.ExternalValuesLeftOut);
    // A package's name whose text makes no Excel 97 code is written without its formula.
    for (int i = 0; i < names.Count(); ++i) {
        const TInternalName *n = names.GetItem(i);
        const auto text = package.NameFormulas.find(n);
        if (text == package.NameFormulas.end() || text->second.trimmed().isEmpty())
            continue;
        if (n->Formula.isEmpty() || std::uint8_t(n->Formula[0]) == ptgExtendedMark)
            package.LeftOut << QStringLiteral("the formula of the name %1 (%2), which makes no Excel 97 formula")
                                   .arg(n->GetName(), text->second);
    }
}

// ---- Sheets ---------------------------------------------------------------------------------

void TXLSWriteII::computeDimensions(TSheet &sheet)
{
    int firstCol = 0, firstRow = 0, lastCol = -1, lastRow = -1;
    bool any = false;
    sheet.Cells().ForEachCell([&](TCell *c) {
        if (!any) {
            firstCol = lastCol = c->Col();
            firstRow = lastRow = c->Row();
            any = true;
            return;
        }
        firstCol = std::min(firstCol, c->Col());
        lastCol = std::max(lastCol, c->Col());
        firstRow = std::min(firstRow, c->Row());
        lastRow = std::max(lastRow, c->Row());
    });
    // The stored limits are last + 1, at most 0x100 and 0x10000; a cell beyond them is
    // refused when the cells are written.
    sheet.Records().SetDimensions(firstCol, firstRow, lastCol, lastRow);
    if (any)
        sheet.SetDimensions(firstCol, firstRow, lastCol, lastRow);
}

void TXLSWriteII::writeSheet(int index)
{
    TSheet &sheet = *FWorkbook.Sheets().Items(index);
    TRecordStorageSheet &r = sheet.Records();
    if (r.IsEmpty())
        r.Reset();
    // The sheet's PROTECT stays as it was read (or set) unless its protection options changed.
    if (sheet.SheetProtection != sheet.SheetProtectionRead)
        r.SetProtect(sheet.SheetProtection != 0x7FFF);
    computeDimensions(sheet);

    writeChartSheets(index);
    // This sheet's BOUNDSHEET gets the position of its BOF.
    for (const TBoundsheetData &b : FBoundsheets)
        if (b.Kind != 1 && b.Index == index)
            patchOffset(b);
    // As in the globals, the EOF comes last. An Excel 97 copy of an older sheet leaves out the
    // records of that version and its embedded sub-streams (charts in the older layout).
    const bool older = FVersion >= xvExcel97 && fromOlderFile();
    int nested = 0;
    bool bofSeen = false;
    for (int i = 0; i < r.Count(); ++i) {
        const TXLSRawRecord *x = r.GetItem(i);
        if (older && x) {
            if (XLSRec::IsBOF(x->Id) && std::exchange(bofSeen, true)) {
                ++nested;
                continue;
            }
            if (nested > 0) {
                if (x->Id == XLSRec::EOF_)
                    --nested;
                continue;
            }
            if (olderSheetRecord(x->Id))
                continue;
        }
        if (!x || x->Id != XLSRec::EOF_)
            writeSheetRecord(sheet, i);
    }
    recEmpty(XLSRec::EOF_);
}

void TXLSWriteII::writeSheetRecord(TSheet &sheet, int recordIndex)
{
    const TXLSRawRecord *r = sheet.Records().GetItem(recordIndex);
    if (!r)
        return;
    const bool biff8 = FVersion >= xvExcel97;
    switch (r->Id) {
    case XLSRec::BOF:
        rec(XLSRec::BOF, biff8 ? bof8(sheet.Records(), r->Data) : bof5(Load16Or(r->Data, 2, 0)));
        return;
    case XLSRec::GroupPageBreaks:
        writePageBreaks(sheet);
        return;
    case XLSRec::GroupHeaderFooter:
        writeHeaderFooter(sheet);
        return;
    case XLSRec::GroupMargins:
        writeMargins(sheet);
        return;
    case XLSRec::GroupColumns:
        if (!sheetHolds(sheet, {XLSRec::COLINFO}))
            sheet.Columns().WriteColInfo(sinkFor());
        return;
    case XLSRec::GroupCells: {
        if (!sheetHolds(sheet, {XLSRec::ROW}))
            sheet.Rows().WriteRows(sinkFor());
        TSheetCellWriter cells(FWorkbook, sheet, *FStream, FVersion);
        cells.WriteCellRecords();
        return;
    }
    case XLSRec::GroupObjects:
        writeObjects(sheet);
        return;
    case XLSRec::SELECTION:
        // With panes the selections went out with the PANE record.
        if (sheet.Pane().PaneType == ptNone || sheetHolds(sheet, {XLSRec::PANE}))
            rec(r->Id, r->Data);
        return;
    case XLSRec::PROTECT: {
        rec(r->Id, r->Data);
        // A package's password of the protection, after it (a file read has its own PASSWORD).
        const auto package = FWorkbook.PackageData().Sheets.find(sheet.ID());
        if (sheet.Records().GetProtect() && package != FWorkbook.PackageData().Sheets.end() &&
            package->second.Password != 0 && !sheetHolds(sheet, {XLSRec::PASSWORD}))
            recWord(XLSRec::PASSWORD, package->second.Password);
        return;
    }
    case XLSRec::DEFCOLWIDTH:
        if (!sheet.Records().DefColWidthAbsent())
            rec(r->Id, r->Data);
        // A filter area without criteria has its drop-downs only (AUTOFILTERINFO).
        if (biff8 && (sheet.AutoFilters().Count() > 0 || sheet.AutoFilters().DropDownCount > 0) &&
            !sheetHolds(sheet, {XLSRec::FILTERMODE, XLSRec::AUTOFILTERINFO, XLSRec::AUTOFILTER}))
            sheet.AutoFilters().WriteAll(sinkFor());
        return;
    case XLSRec::DIMENSIONS:
        writeDimensions(sheet);
        return;
    case XLSRec::WINDOW2:
        writeWindow2(sheet);
        return;
    default:
        rec(r->Id, r->Data);
        return;
    }
}

TRecordSink TXLSWriteII::sinkFor()
{
    return [this](std::uint16_t id, const QByteArray &data) { rec(id, data); };
}

bool TXLSWriteII::sheetHolds(TSheet &sheet, std::initializer_list<std::uint16_t> ids) const
{
    // Records of a file read that the reader kept raw stand in the sheet's list; the model
    // then has nothing of its own to add.
    const TRecordStorageSheet &r = sheet.Records();
    for (int i = 0; i < r.Count(); ++i)
        if (const TXLSRawRecord *x = r.GetItem(i))
            for (std::uint16_t id : ids)
                if (x->Id == id)
                    return true;
    return false;
}

void TXLSWriteII::writePageBreaks(TSheet &sheet)
{
    if (sheetHolds(sheet, {XLSRec::VERTICALPAGEBREAKS, XLSRec::HORIZONTALPAGEBREAKS}))
        return;
    const TPrintSettings &p = sheet.PrintSettings();
    const bool biff8 = FVersion >= xvExcel97;
    auto clip = [](int v) { return std::uint32_t(std::clamp(v + 1, 0, 0xFFFF)); };
    // The last column (row) a break reaches: of an Excel 97 sheet at most.
    auto end = [](int v, int last) { return std::uint32_t(std::clamp(v + 1, 0, last)); };
    if (!p.HorizPagebreaks.empty()) {
        QByteArray d;
        app16(d, std::uint32_t(p.HorizPagebreaks.size()));
        for (const THorizPagebreak &b : p.HorizPagebreaks) {
            app16(d, clip(b.Row));
            if (biff8) {
                app16(d, clip(b.Col1));
                app16(d, end(b.Col2, 255));
            }
        }
        rec(XLSRec::HORIZONTALPAGEBREAKS, d);
    }
    if (!p.VertPagebreaks.empty()) {
        QByteArray d;
        app16(d, std::uint32_t(p.VertPagebreaks.size()));
        for (const TVertPagebreak &b : p.VertPagebreaks) {
            app16(d, clip(b.Col));
            if (biff8) {
                app16(d, clip(b.Row1));
                app16(d, end(b.Row2, 65535));
            }
        }
        rec(XLSRec::VERTICALPAGEBREAKS, d);
    }
}

void TXLSWriteII::writeHeaderFooter(TSheet &sheet)
{
    if (sheetHolds(sheet, {XLSRec::HEADER, XLSRec::FOOTER}))
        return;
    const TPrintSettings &p = sheet.PrintSettings();
    for (const auto &[id, text] : {std::pair<std::uint16_t, QString>{XLSRec::HEADER, p.Header},
                                   std::pair<std::uint16_t, QString>{XLSRec::FOOTER, p.Footer}}) {
        QByteArray d;
        if (!text.isEmpty()) {
            if (FVersion >= xvExcel97) {
                const QString t = text.left(255);
                app16(d, std::uint32_t(t.size()));
                d.append(WideStringToExcelStr(t));
            } else {
                appText8(d, text);
            }
        }
        rec(id, d);
    }
}

void TXLSWriteII::writeMargins(TSheet &sheet)
{
    if (sheetHolds(sheet, {XLSRec::LEFTMARGIN, XLSRec::RIGHTMARGIN, XLSRec::TOPMARGIN,
                           XLSRec::BOTTOMMARGIN}))
        return;
    const TPrintSettings &p = sheet.PrintSettings();
    const std::pair<std::uint16_t, double> margins[] = {
        {XLSRec::LEFTMARGIN, p.MarginLeft}, {XLSRec::RIGHTMARGIN, p.MarginRight},
        {XLSRec::TOPMARGIN, p.MarginTop}, {XLSRec::BOTTOMMARGIN, p.MarginBottom}};
    for (const auto &[id, v] : margins) {
        if (!(v >= 0))
            continue;
        QByteArray d(8, '\0');
        std::memcpy(d.data(), &v, 8);
        rec(id, d);
    }
}

void TXLSWriteII::writeObjects(TSheet &sheet)
{
    const bool biff8 = FVersion >= xvExcel97;
    if (biff8 && sheet.Drawing().HasRecords() && !sheetHolds(sheet, {XLSRec::MSODRAWING}))
        sheet.Drawing().SaveToStream(sinkFor());
    const TPane &pane = sheet.Pane();
    if (pane.PaneType != ptNone && !sheetHolds(sheet, {XLSRec::PANE})) {
        rec(XLSRec::PANE, pane.PaneRecord());
        for (int i = 0; i < pane.Selections.Count(); ++i)
            if (const TXLSRawRecord *x = pane.Selections.GetItem(i))
                rec(x->Id, x->Data);
    }
    if (!biff8)
        return;
    TSheetCellWriter cells(FWorkbook, sheet, *FStream, FVersion);
    cells.WriteMergedCells();
    if (sheet.ConditionalFormats().Count() > 0 && !sheetHolds(sheet, {XLSRec::CONDFMT}))
        sheet.ConditionalFormats().WriteAll(sinkFor());
    if (sheet.Hyperlinks().Count() > 0 && !sheetHolds(sheet, {XLSRec::HLINK}))
        sheet.Hyperlinks().WriteHLinks(sinkFor());
    if (sheet.Validations().Count() > 0 && !sheetHolds(sheet, {XLSRec::DVAL}))
        sheet.Validations().WriteAll(sinkFor());
    writeFeatHdr(sheet);
    // The tab colour (SHEETEXT: its future record header, the size 0x14, the colour index).
    if (sheet.TabColor >= 8 && sheet.TabColor < 64 && !sheetHolds(sheet, {XLSRec::SHEETEXT})) {
        QByteArray d(20, '\0');
        put16(d, 0, XLSRec::SHEETEXT);
        put32(d, 12, 0x14);
        d[16] = char(sheet.TabColor);
        rec(XLSRec::SHEETEXT, d);
    }
}

void TXLSWriteII::writeDimensions(TSheet &sheet)
{
    const TRecordStorageSheet &r = sheet.Records();
    if (FVersion >= xvExcel97) {
        QByteArray d = r.GetData(XLSRec::DIMENSIONS);
        if (d.size() < 14)
            d.append(QByteArray(14 - d.size(), '\0'));
        rec(XLSRec::DIMENSIONS, d);
        return;
    }
    // Excel 5.0 and 4.0: 16-bit fields; a row limit of 0x10000 does not fit the field.
    QByteArray d(10, '\0');
    put16(d, 0, r.GetDimFirstRow());
    put16(d, 2, std::min<std::uint32_t>(r.GetDimRowLimit(), 0xFFFF));
    put16(d, 4, std::uint32_t(r.GetDimFirstCol()));
    put16(d, 6, std::uint32_t(r.GetDimColLimit()));
    rec(XLSRec::DIMENSIONS, d);
}

void TXLSWriteII::writeWindow2(TSheet &sheet)
{
    const QByteArray stored = sheet.Records().GetData(XLSRec::WINDOW2);
    if (FVersion >= xvExcel97) {
        const int zoom = GetSheetZoom(sheet.Records());
        if (zoom != 0 && zoom != 100 && !sheetHolds(sheet, {XLSRec::SCL})) {
            QByteArray scl(4, '\0');
            put16(scl, 0, std::uint32_t(zoom));
            put16(scl, 2, 100);
            rec(XLSRec::SCL, scl);
        }
        rec(XLSRec::WINDOW2, stored);
        return;
    }
    // Excel 5.0 and 4.0: built from the sheet options (the first sheet selected), top row 0,
    // left column 0, header colour 0 (10 bytes).
    QByteArray d(10, '\0');
    std::uint16_t options = std::uint16_t(0x04A0 | GetSheetOptions(sheet.Records()));
    if (sheet.Index() == 0)
        options |= 0x0200;
    put16(d, 0, options);
    rec(XLSRec::WINDOW2, d);
}

void TXLSWriteII::writeFeatHdr(TSheet &sheet)
{
    if (sheet.SheetProtection == 0x7FFF)
        return;
    QByteArray d(23, '\0');
    put16(d, 0, XLSRec::FEATHEADR);
    put16(d, 12, 2);
    d[14] = 1;
    put32(d, 15, 0xFFFFFFFF);
    put16(d, 19, sheet.SheetProtection & 0x7FFF);
    rec(XLSRec::FEATHEADR, d);
}

// ---- Excel 4.0 worksheet --------------------------------------------------------------------

void TXLSWriteII::WriteBIFF4(QIODevice *target)
{
    FVersion = xvExcel40;
    FStream = std::make_unique<TXLSStream>();
    FStream->SetTargetStream(target);
    try {
        FStream->OpenStorageWrite(FWorkbook.Filename(), xvExcel40);
        TSheet &sheet = *FWorkbook.Sheets().Items(0);
        TRecordStorageSheet &s = sheet.Records();
        if (s.IsEmpty())
            s.Reset();
        computeDimensions(sheet);
        TRecordStorageGlobals &g = FWorkbook.GlobalRecords();
        auto word = [&](std::uint16_t id, std::uint16_t v) { recWord(id, v); };
        QByteArray bof(6, '\0');
        put16(bof, 0, 0);
        put16(bof, 2, XLSBofType::Worksheet);
        put16(bof, 4, 0x0DBB);
        rec(XLSRec::BOF_BIFF4, bof);
        rec(XLSRec::WRITEACCESS, writeAccess8(FWorkbook.UserName()));
        // The code page of the 8-bit texts, so that other programs decode them.
        word(XLSRec::CODEPAGE, systemCodePageNumber());
        word(XLSRec::CALCMODE, std::uint16_t(s.GetCalcMode()));
        word(XLSRec::REFMODE, s.GetWord(XLSRec::REFMODE, 0));
        word(XLSRec::ITERATION, s.GetWord(XLSRec::ITERATION, 0));
        word(XLSRec::PRECISION, g.GetWord(XLSRec::PRECISION, 0));
        word(XLSRec::PRINTHEADERS, s.GetWord(XLSRec::PRINTHEADERS, 0));
        word(XLSRec::PRINTGRIDLINES, s.GetWord(XLSRec::PRINTGRIDLINES, 0));
        rec(XLSRec::DEFAULTROWHEIGHT, s.GetData(XLSRec::DEFAULTROWHEIGHT));
        rec(XLSRec::COUNTRY, g.GetData(XLSRec::COUNTRY));
        word(XLSRec::HIDEOBJ, g.GetWord(XLSRec::HIDEOBJ, 0));
        word(XLSRec::WSBOOL, s.GetWord(XLSRec::WSBOOL, 0));
        // Fonts in the Excel 3.0/4.0 form: height, options, colour, name.
        TXFonts *fonts = FWorkbook.Fonts();
        for (int i = 0; i < fonts->Count(); ++i) {
            if (i == 4)
                continue;
            const TXFont *f = fonts->Item(i);
            QByteArray d;
            app16(d, std::uint32_t(f->Size20()));
            const std::uint8_t st = f->StyleBits();
            app16(d, ((st & TXFont::Bold) ? 1 : 0) | ((st & TXFont::Italic) ? 2 : 0) |
                         (f->Underline() ? 4 : 0) | ((st & TXFont::StrikeOut) ? 8 : 0));
            app16(d, f->ColorIndex() == 0 ? 0x7FFF : (f->ColorIndex() & 127));
            appText8(d, f->Name());
            rec(XLSRec::FONT_BIFF34, d);
        }
        recEmpty(XLSRec::HEADER);
        recEmpty(XLSRec::FOOTER);
        word(XLSRec::HCENTER, s.GetWord(XLSRec::HCENTER, 0));
        word(XLSRec::VCENTER, s.GetWord(XLSRec::VCENTER, 0));
        rec(XLSRec::SETUP, s.GetData(XLSRec::SETUP));
        word(XLSRec::BACKUP, g.GetWord(XLSRec::BACKUP, 0));
        // Excel 4.0 numbers its formats by their order in the file: General first, then every
        // other format of the list, and each cell format names its format by that position.
        std::map<int, int> position;
        {
            TNumberFormats &numbers = FWorkbook.CellFormats()->NumberFormats();
            numbers.SortByIndex();
            auto format4 = [&](int index, const QString &text) {
                if (position.size() > 255)
                    throw EXLSError("Too many number formats for an Excel 4.0 file");
                position[index] = int(position.size());
                QByteArray d;
                app16(d, std::uint32_t(index));
                appText8(d, text);
                rec(XLSRec::FORMAT, d);
            };
            format4(0, QStringLiteral("General"));
            for (int i = 0; i < numbers.Count(); ++i) {
                const TNumberFormat *n = numbers.GetItem(i);
                if (n->FormatIndex == 0 || (n->FormatIndex < 164 && TNumberFormats::IsUnusedBuiltIn(*n)))
                    continue;
                if (!position.count(n->FormatIndex))
                    format4(n->FormatIndex, n->Text);
            }
        }
        word(XLSRec::WINDOWPROTECT, g.GetWord(XLSRec::WINDOWPROTECT, 0));
        TCellFormats *formats = FWorkbook.CellFormats();
        formats->UpdateIndexes();
        for (int i = 0; i < formats->Count(); ++i) {
            QByteArray d(12, '\0');
            const TCellFormat *f = formats->GetItem(i);
            f->ToBIFF4(reinterpret_cast<std::uint8_t *>(d.data()));
            const auto at = position.find(f->GetNumberFormatIndex());
            d[1] = char(at == position.end() ? 0 : at->second);
            rec(XLSRec::XF_BIFF4, d);
        }
        static const std::uint8_t normal[4] = {0x00, 0x80, 0x00, 0xFF};
        rec(XLSRec::STYLE, QByteArray(reinterpret_cast<const char *>(normal), 4));
        word(XLSRec::DEFCOLWIDTH, s.GetWord(XLSRec::DEFCOLWIDTH, 0));
        writeDimensions(sheet);
        TSheetCellWriter cells(FWorkbook, sheet, *FStream, xvExcel40);
        cells.WriteCellRecords();
        // WINDOW1 from the workbook window, WINDOW2 from the sheet.
        QByteArray w1(18, '\0');
        put16(w1, 0, std::uint32_t(FWorkbook.Workbook().Left()));
        put16(w1, 2, std::uint32_t(FWorkbook.Workbook().Top()));
        put16(w1, 4, std::uint32_t(FWorkbook.Workbook().Width()));
        put16(w1, 6, std::uint32_t(FWorkbook.Workbook().Height()));
        put16(w1, 8, std::uint32_t(FWorkbook.Workbook().Options()));
        put16(w1, 14, 1);
        put16(w1, 16, 600);
        rec(XLSRec::WINDOW1, w1);
        writeWindow2(sheet);
        rec(XLSRec::SELECTION, s.GetData(XLSRec::SELECTION));
        recEmpty(XLSRec::EOF_);
        FStream->Close();
    } catch (...) {
        FStream->Abort();
        FStream.reset();
        throw;
    }
    FStream.reset();
}

// ---- The component's handler ----------------------------------------------------------------

void XLSWriteBIFFFile(TXLSWorkbook &workbook, const QString &)
{
    TXLSWriteII writer(workbook);
    if (workbook.Version() > xvExcel40)
        writer.Write();
    else
        writer.WriteBIFF4();
}

