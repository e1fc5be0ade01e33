#include "XLSReadBIFF.h"

#include "CodePage.h"
#include "PlatformError.h"
#include "XLSByteReader.h"
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSPtg.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetPrint.h"
#include "XLSSheetValidations.h"
#include "XLSSST.h"
#include "XLSFonts.h"
#include "XLSSheetView.h"
#include "XLSStream.h"
#include "XLSUtils.h"
#include "XLSVBA.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "platform/MemoryAdvice.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void badRecord()
{
    throw EXLSError("Bad record in file");
}

// The error index (1-7) of a BIFF error code of a cell; any other code is a bad record.
int cellErrorIndex(int code)
{
    const int index = ErrorCodeToIndex(code);
    if (index < 1)
        badRecord();
    return index;
}

// Room for rows is made ahead for at most so many (a sheet of more grows as it goes).
constexpr int kMostRowsExpected = 65536;

// Records kept as they were read (those the model does not take) cost some fifty bytes each
// beside their data: past so many of them, or so many bytes of data, the others are left out
// (and the save names them). A workbook of a thousand sheets keeps some tens of thousands.
constexpr qint64 kMostRawKept = qint64(1) << 20;
constexpr qint64 kMostRawBytes = qint64(64) << 20;

// Records of id 0 and length 0 in a row: zeros where records belong, never a workbook's.
constexpr int kMostZeroRecords = 16;

// The iconv name of a CODEPAGE value; empty when the file's 8-bit texts stay in the system
// code page.
QByteArray codePageName(int cp)
{
    switch (cp) {
    case 367: return "ASCII";
    case 1200: return {};
    case 10000:
    case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    default: break;
    }
    if (cp <= 0)
        return {};
    return "CP" + QByteArray::number(cp);
}

} // namespace

// The records after the one being handled, for the handlers that read a group of records
// (conditional formats, validations, links, auto filters, drawings, chart sheets). Each
// record read counts in the record number of the error message.
class TXLSReadII::TStreamRecords : public IXLSRecordReader {
public:
    explicit TStreamRecords(TXLSReadII &reader) : FReader(reader) {}
    std::uint16_t PeekRecId() override { return FReader.FStream->PeekRecId(); }
    bool ReadRecord(std::uint16_t &id, QByteArray &data) override
    {
        if (!FReader.readNext(id, data))
            return false;
        ++FReader.FRecordCount;
        return true;
    }

private:
    TXLSReadII &FReader;
};

int XLSBiffVersionNumber(TExcelVersion version, int bofYear)
{
    switch (version) {
    case xvExcel21: return 20;
    case xvExcel30: return 30;
    case xvExcel40: return 40;
    case xvExcel50: return bofYear >= 1994 ? 70 : 50;
    case xvExcel97: return 80;
    default: return 0;
    }
}

TXLSReadII::TXLSReadII(TXLSWorkbook &workbook) : FWorkbook(workbook) {}

TXLSReadII::~TXLSReadII() = default;

void TXLSReadII::reset()
{
    FCurSheet = -1;
    FBoundSheetPos = -1;
    FBoundSheets.clear();
    FShared.clear();
    FLastArray.clear();
    FArrays.clear();
    FNoteLeft = 0;
    FNoteText.clear();
    FBadRuns = 0;
    FUnknownNumberFormats = 0;
    FZeroRun = 0;
    FRawKept = 0;
    FRawBytesKept = 0;
    FRawLeftOut = 0;
    FGlobalsEnded = false;
    FNotesBeyond = 0;
    FNotesBroken = 0;
    FNotesOffSheet = 0;
    FNoteSkipped = false;
    FLowestBiff = 0;
    FIs1998 = false;
    FSkipViews = false;
    FSheetOpen = false;
    FDone = false;
    FRecordCount = 0;
    FLastPercent = -1;
    FBofYear = 0;
    FCodePage.clear();
    FWorkbook.FormulaHandler().SetCodePage(QByteArray());
    FFormatsFixed = false;
}

void TXLSReadII::Read(QIODevice *source)
{
    reset();
    FWorkbook.OwnFormatIndexes = false;
    FStream = std::make_unique<TXLSStream>(&FWorkbook.VBA());
    FStream->SetExtraObjects(&FWorkbook.ExtraObjects());
    FStream->SetKeepVBA(FWorkbook.PreserveMacros);
    FStream->SetSourceStream(source);
    // The uses of shared strings by the cells read are counted in list order at the end.
    FWorkbook.CellStores().SetPendingStringUses(&FStringUses);
    struct Closer {
        TXLSReadII *r;
        ~Closer()
        {
            try {
                r->FWorkbook.CellStores().FlushStringUses();
            } catch (...) {
                // A read that failed leaves its cells to be cleared.
            }
            if (r->FStream)
                r->FStream->Abort();
            r->FStream.reset();
            r->FData = QByteArray();
            r->FKeptBodies.clear();
        }
    } closer{this};

    FVersion = FStream->OpenRead(FWorkbook.Filename());
    // A workbook stream begins with a BOF record: an empty file, zeros, a lone EOF record or
    // any other data is no workbook (never an empty one).
    if (!XLSRec::IsBOF(FStream->PeekRecId()))
        throw EXLSError("The file is not an Excel workbook");
    FWorkbook.SetVersion(FVersion);
    FStorage = &FWorkbook.GlobalRecords();
    if (FVersion == xvNone || FVersion == xvExcelUnknown || FVersion == xvExcel21) {
        TCellFormats *formats = FWorkbook.CellFormats();
        if (formats->NumberFormats().Count() == 0)
            formats->NumberFormats().AddBuiltIns();
        for (int i = 0; i < 16; ++i)
            formats->Add();
    }
    if (FWorkbook.OnProgress)
        FWorkbook.OnProgress(FWorkbook, 0);
    FLastPercent = 0;
    try {
        readLoop();
        FStream->CheckSource();
        checkComplete();
        FWorkbook.CellStores().FlushStringUses();
    } catch (const std::exception &e) {
        const QString inner = dynamic_cast<const EPqrswError *>(&e)
                                  ? static_cast<const EPqrswError &>(e).message()
                                  : QString::fromUtf8(e.what());
        throw EXLSError(QString::asprintf("Error on reading record # %d, %.4X Offs: %.8X",
                                          FRecordCount, unsigned(FId),
                                          unsigned(FStream ? FStream->GetPosition() : 0)) +
                        QStringLiteral("\r\n") + inner);
    }
    keepFileIndexes();
    if (FUnknownNumberFormats > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1 cell format(s) naming a number format the file does not define, read as General")
                                     .arg(FUnknownNumberFormats);
    if (FRawLeftOut > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1 record(s) of kinds the reader keeps as they stand, past the first %2 (or %3 MiB of them), left out")
                                     .arg(FRawLeftOut)
                                     .arg(kMostRawKept)
                                     .arg(kMostRawBytes >> 20);
    if (FWorkbook.OnProgress)
        FWorkbook.OnProgress(FWorkbook, 100);
}

void TXLSReadII::checkComplete() const
{
    // A stream that ends before the EOF the last BOF calls for is a file cut short, never a
    // smaller workbook.
    if (FDone)
        return;
    if (FSheetOpen)
        throw EXLSError(QStringLiteral("The workbook stream ends before the EOF of sheet %1 (%2): the file is cut short")
                            .arg(FCurSheet + 1)
                            .arg(FCurSheet < FWorkbook.Sheets().Count() ? FWorkbook.Sheets().Items(FCurSheet)->Name() : QString()));
    if (!FGlobalsEnded)
        throw EXLSError("The workbook stream ends before the EOF of its globals: the file is cut short");
    throw EXLSError(QStringLiteral("The workbook stream ends after %1 of its %2 sheets: the file is cut short")
                        .arg(FBoundSheetPos + 1)
                        .arg(FBoundSheets.size()));
}

void TXLSReadII::noteHeader(std::uint16_t id, std::uint16_t length)
{
    if (id != 0 || length != 0) {
        FZeroRun = 0;
        return;
    }
    if (++FZeroRun >= kMostZeroRecords)
        throw EXLSError("The workbook stream holds zeros where its records belong: the file is damaged");
}

bool TXLSReadII::keepRaw(std::uint16_t id, qsizetype length)
{
    // The BOF and EOF of a sub-stream kept raw always are, so that what is kept stays whole.
    const bool bounds = XLSRec::IsBOF(id) || id == XLSRec::EOF_;
    if (!bounds && (FRawKept >= kMostRawKept || FRawBytesKept + length > kMostRawBytes)) {
        ++FRawLeftOut;
        return false;
    }
    ++FRawKept;
    FRawBytesKept += length;
    return true;
}

void TXLSReadII::keepFileIndexes()
{
    // The file's fonts and cell formats keep their indexes for good (a file without cells
    // has not fixed its formats yet). Font index 4 is the one BIFF leaves out: a font list
    // shorter than that is completed, so that a font added later never takes index 4.
    TXFonts *fonts = FWorkbook.Fonts();
    while (fonts->Count() < 5) {
        TXFont *font = fonts->Add();
        font->SetFixed(font->Index() == 4);
    }
    fonts->MarkDefaults();
    FFormatsFixed = true;
    FWorkbook.CellFormats()->MarkDefaults();
}

void TXLSReadII::readLoop()
{
    const qint64 size = FStream->StreamSize();
    while (!FDone) {
        FStream->ReleaseBehind();
        if (FStream->ReadHeader(FId, FLength) != 4)
            break;
        noteHeader(FId, FLength);
        FDataRead = false;
        const bool selfReading =
            XLSRec::IsBOF(FId) || FId == XLSRec::SST || FId == XLSRec::MSODRAWINGGROUP ||
            FId == XLSRec::MSODRAWING;
        // A record whose data runs past the end of the stream is cut short: never parsed.
        if ((FId & 0x8000) || FStream->GetPosition() + FLength > size)
            badRecord();
        if (!selfReading)
            readData(false);
        if (FWorkbook.OnProgress && size > 0) {
            const int percent = int(std::lround(double(FStream->GetPosition()) / double(size) * 100.0));
            if (percent > FLastPercent) {
                FLastPercent = percent;
                FWorkbook.OnProgress(FWorkbook, percent);
            }
        }
        if (FSkipViews) {
            if (!FDataRead)
                readData(false);
            if (FId == XLSRec::USERSVIEWEND)
                FSkipViews = false;
            ++FRecordCount;
            continue;
        }
        FKeepRaw = true;
        dispatch();
        if (FKeepRaw) {
            if (!FDataRead)
                readData(false);
            if (keepRaw(FId, FData.size()))
                FStorage->AddRec(FId, shareKept(FData));
        }
        ++FRecordCount;
    }
}

void TXLSReadII::checkFits(int length) const
{
    // A record whose data runs past the end of the stream is cut short: never parsed.
    if (FStream->GetPosition() + length > FStream->StreamSize())
        badRecord();
}

void TXLSReadII::readData(bool plain)
{
    checkFits(FLength);
    FDataRead = true;
    // Records of one length follow each other (a sheet's cells): the buffer stays as it is
    // (data() below still copies it first when a kept record shares it).
    if (FData.size() != FLength)
        FData.resize(FLength);
    if (FLength == 0)
        return;
    if (plain)
        FStream->ReadUnencrypted(FData.data(), FLength);
    else
        FStream->Read(FData.data(), FLength);
}

bool TXLSReadII::readNext(std::uint16_t &id, QByteArray &data)
{
    std::uint16_t length = 0;
    if (FStream->ReadHeader(id, length) != 4)
        return false;
    noteHeader(id, length);
    checkFits(length);
    data.resize(length);
    if (length)
        FStream->Read(data.data(), length);
    return true;
}

void TXLSReadII::badData()
{
    badRecord();
}

const std::uint8_t *TXLSReadII::bytes() const
{
    return reinterpret_cast<const std::uint8_t *>(FData.constData());
}

QString TXLSReadII::text8(const QByteArray &data, int at, int count) const
{
    if (at < 0 || count < 0 || qint64(at) + count > data.size())
        badRecord();
    if (count == 0)
        return QString();
    const QByteArray raw = data.mid(at, count);
    if (!FCodePage.isEmpty()) {
        try {
            return platform::codepage::toUnicode(raw, FCodePage);
        } catch (const EPlatformError &) {
        }
    }
    return platform::codepage::toUnicode(raw);
}

QString TXLSReadII::unicodeString(const QByteArray &data, int at, int count, int *used) const
{
    if (count < 0 || at < 0)
        badRecord();
    if (count == 0 && at >= data.size()) {
        if (used)
            *used = 0;
        return QString();
    }
    if (at + 1 > data.size())
        badRecord();
    const std::uint8_t flag = std::uint8_t(data[at]);
    const bool wide = flag & 0x01;
    const qint64 bytesNeeded = qint64(count) * (wide ? 2 : 1);
    if (at + 1 + bytesNeeded > data.size())
        badRecord();
    const char *p = data.constData() + at + 1;
    QString text;
    text.resize(count);
    for (int i = 0; i < count; ++i)
        text[i] = wide ? QChar(Load16(p + 2 * i)) : QChar(ushort(std::uint8_t(p[i])));
    if (used)
        *used = int(1 + bytesNeeded);
    return text;
}

TSheet *TXLSReadII::sheet()
{
    // Cells and sheet records outside a worksheet sub-stream have nowhere to go.
    if (FCurSheet < 0 || !FSheetOpen || FCurSheet >= FWorkbook.Sheets().Count())
        badRecord();
    if (!FFormatsFixed) {
        // The file's cell formats are complete before its first cell: they stay in the list
        // whatever uses them, so that every format index of the file keeps its format (a
        // format dropped when its last cell was replaced would shift all later ones).
        FFormatsFixed = true;
        TCellFormats *formats = FWorkbook.CellFormats();
        if (formats->Count() == 0 && FVersion < xvExcel97) {
            // An older file without cell formats (SheetJS writes its Excel 3.0 and 4.0 files
            // so): its cells take the default ones, as an Excel 2.1 file's do.
            if (formats->NumberFormats().Count() == 0)
                formats->NumberFormats().AddBuiltIns();
            for (int i = 0; i < 16; ++i)
                formats->Add();
        }
        formats->MarkDefaults();
    }
    return FWorkbook.Sheets().Items(FCurSheet);
}

bool TXLSReadII::storeDefault(std::uint16_t id, const QByteArray &data)
{
    // Only a record of the current set's defaults is one. A second record of the id takes the
    // place of the first, whatever its size (a sheet may hold one SELECTION per pane without a
    // PANE before them): it is never kept raw beside it.
    const std::uint16_t key = XLSRec::IsBOF(id) ? XLSRec::BOF : id;
    if (!FStorage->HasDefault(key))
        return false;
    FStorage->ReplaceDefault(id, shareKept(data));
    return true;
}

const QByteArray &TXLSReadII::shareKept(const QByteArray &data)
{
    // Long bodies are few and seldom alike: not worth their hashing.
    constexpr qsizetype kShareAtMost = 512;
    if (data.size() > kShareAtMost)
        return data;
    const auto it = FKeptBodies.constFind(data);
    return it != FKeptBodies.cend() ? *it : *FKeptBodies.insert(data);
}

void TXLSReadII::setDefault()
{
    if (storeDefault(FId, FData))
        FKeepRaw = false;
}

void TXLSReadII::mark(std::uint16_t group)
{
    FStorage->InternalDefault(group);
}

// ---- Dispatch -------------------------------------------------------------------------------

void TXLSReadII::dispatch()
{
    using namespace XLSRec;
    const TExcelVersion v = FVersion;
    if (IsBOF(FId)) {
        handleBOF();
        return;
    }
    if (!FCellsMarked && FSheetOpen && FStorage != &FWorkbook.GlobalRecords() && isCellRecord(FId)) {
        // The rows and cells are written where the file had its first one.
        FCellsMarked = true;
        mark(GroupCells);
    }
    switch (FId) {
    case EOF_: handleEOF(); return;

    // Cells.
    case BLANK: cellBlank(); return;
    case MULBLANK: cellMulBlank(); return;
    case NUMBER: cellNumber(); return;
    case RK_OLD:
    case RK: cellRK(); return;
    case MULRK: cellMulRK(); return;
    case LABEL: cellLabel(); return;
    case LABELSST: cellLabelSST(); return;
    case RSTRING: cellRString(); return;
    case BOOLERR: cellBoolErr(); return;
    case INTEGER_BIFF2:
    case NUMBER_BIFF2:
    case LABEL_BIFF2:
    case BOOLERR_BIFF2: cellBiff2(FId); return;
    case FORMULA: cellFormula(); return;
    case FORMULA_BIFF3:
    case FORMULA_BIFF4: cellFormulaOld(); return;
    case ROW:
        FKeepRaw = false;
        sheet()->Rows().ReadRow(FData);
        return;
    case COLINFO:
        if (v >= xvExcel50) {
            mark(GroupColumns);
            FKeepRaw = false;
            sheet()->Columns().ReadColInfo(FData);
        }
        return;

    // Workbook globals.
    case BOUNDSHEET: handleBoundSheet(); return;
    case FONT:
    case FONT_BIFF34: handleFont(); return;
    case FORMAT: handleFormat(); return;
    case XF:
    case XF_BIFF3:
    case XF_BIFF4: handleXF(); return;
    case SST: handleSST(); return;
    case EXTSST: FKeepRaw = false; return;
    case PALETTE: handlePalette(); return;
    case MSODRAWINGGROUP: {
        // The picture store, with the continuation records that follow it.
        mark(GroupDrawingGroup);
        readData(false);
        FKeepRaw = false;
        TStreamRecords records(*this);
        ReadMsoDrawingGroup(FWorkbook.MSOPictures(), FData, records);
        return;
    }
    case NAME:
    case NAME_BIFF34:
        if (v == xvExcel97) {
            mark(GroupNames);
            FWorkbook.GetInternalNames().ReadName(FData);
            FKeepRaw = false;
        }
        return;
    case SUPBOOK:
        if (v == xvExcel97) {
            mark(GroupNames);
            FKeepRaw = false;
            // A link to a book of many sheets goes on in CONTINUE records.
            std::vector<QByteArray> parts{FData};
            std::uint16_t id = 0;
            QByteArray more;
            while (FStream->PeekRecId() == XLSRec::CONTINUE && readNext(id, more)) {
                ++FRecordCount;
                parts.push_back(more);
            }
            FWorkbook.FormulaHandler().ExternalNames().AddSupBook(parts);
        }
        return;
    case EXTERNNAME:
    case EXTERNNAME_BIFF34:
        if (v == xvExcel97) {
            mark(GroupNames);
            FWorkbook.FormulaHandler().ExternalNames().AddExternName(FData);
            FKeepRaw = false;
        }
        return;
    case EXTERNSHEET:
        if (v == xvExcel97) {
            FKeepRaw = false;
            if (!FIs1998) {
                mark(GroupNames);
                FWorkbook.FormulaHandler().ExternalNames().AddExternSheetEntries(FData);
            }
        }
        return;
    case XCT: handleXCT(); return;
    case FILESHARING:
        FWorkbook.FileSharing() = FData;
        FKeepRaw = false;
        return;
    case WRITEACCESS: handleWriteAccess(); return;
    case STYLE: handleStyle(); return;
    case FILEPASS: handleFilePass(); return;
    case BOOKBOOL:
        setDefault();
        mark(GroupFormats);
        return;
    case WINDOW1:
        if (v == xvExcel97)
            setDefault();
        else
            FKeepRaw = false;
        return;
    // Excel 2007 records of the globals, written back after the SST.
    case BOOKEXT: case XFCRC: case XFEXT: case COMPAT12: case TABLESTYLES: case STYLEEXT:
    case THEME: case MTRSETTINGS: case COMPRESSPICTURES: case FORCEFULLCALCULATION:
        if (keepRaw(FId, FData.size()))
            FWorkbook.Ex2007UnknownRecords().AddRec(FId, FData);
        FKeepRaw = false;
        return;
    case DBCELL:
    case MSODRAWINGSELECTION:
    case USERBVIEW: FKeepRaw = false; return;
    case USERSVIEWBEGIN:
        FKeepRaw = false;
        FSkipViews = true;
        return;
    case INDEX:
        FKeepRaw = false;
        if (v <= xvExcel40 && FCurSheet >= 0)
            FStorage = &sheet()->Records();
        return;

    // Default records.
    case DEFCOLWIDTH:
        FDefColWidthSeen = true;
        if (v >= xvExcel50)
            setDefault();
        else
            FKeepRaw = false;
        return;
    case CALCCOUNT: case CALCMODE: case PRECISION: case REFMODE: case DELTA: case ITERATION:
    case WINDOWPROTECT: case DATEMODE: case PRINTHEADERS: case PRINTGRIDLINES: case BACKUP:
    case SAVERECALC: case GUTS: case GRIDSET: case HCENTER: case VCENTER: case SETUP:
    case DEFAULTROWHEIGHT:
        if (v >= xvExcel50)
            setDefault();
        else
            FKeepRaw = false;
        return;
    case CODEPAGE:
        handleCodePage();
        if (v >= xvExcel50)
            setDefault();
        else
            FKeepRaw = false;
        return;
    case WSBOOL:
        if (v >= xvExcel50 && FStorage != &FWorkbook.GlobalRecords())
            setDefault();
        else if (v < xvExcel50)
            FKeepRaw = false;
        return;
    case PROTECT: case FNGROUPCOUNT: case DSF: case PROT4REV: case REFRESHALL: case RECALCID:
        setDefault();
        return;
    case COUNTRY:
        // Excel 5.0 has the same COUNTRY; the one of the globals is the set's own.
        if (v >= xvExcel97 || (v == xvExcel50 && FStorage == &FWorkbook.GlobalRecords()))
            setDefault();
        return;
    case HIDEOBJ:
        if (v >= xvExcel50)
            setDefault();
        return;
    case PASSWORD:
        if (FBoundSheetPos < 0)
            setDefault();
        return;
    case DIMENSIONS: handleDimensions(); return;
    case DIMENSIONS_BIFF2:
        if (v == xvExcel50 || FIs1998)
            FKeepRaw = false;
        else
            handleDimensions();
        return;
    case WINDOW2: handleWindow2(); return;

    // Sheet settings.
    case HEADER:
    case FOOTER: handleHeaderFooter(); return;
    case LEFTMARGIN:
    case RIGHTMARGIN:
    case TOPMARGIN:
    case BOTTOMMARGIN: handleMargin(); return;
    case HORIZONTALPAGEBREAKS:
    case VERTICALPAGEBREAKS: handlePageBreaks(); return;
    case MERGEDCELLS: handleMergedCells(); return;
    case SELECTION:
        if (v >= xvExcel50) {
            TSheet *s = sheet();
            s->SelectedAreas().ReadSelection(FData);
            setDefault();
        }
        return;
    case PANE: handlePane(); return;
    case CONDFMT: {
        FKeepRaw = false;
        TStreamRecords records(*this);
        sheet()->ConditionalFormats().ReadCondFmt(FData, records);
        return;
    }
    case DVAL: handleDVal(); return;
    case AUTOFILTERINFO:
    case FILTERMODE:
        if (v == xvExcel97) {
            FKeepRaw = false;
            TStreamRecords records(*this);
            sheet()->AutoFilters().Read(FId, FData, records);
        } else {
            FKeepRaw = false;
        }
        return;
    case HLINK:
        if (v == xvExcel97) {
            FKeepRaw = false;
            TStreamRecords records(*this);
            sheet()->Hyperlinks().ReadHLink(FData, records);
        }
        return;
    case SHEETEXT:
        sheet()->TabColor = u8(16);
        return;
    case FEATHEADR:
        if (FCurSheet >= 0 && FSheetOpen && FData.size() >= 21) {
            sheet()->SheetProtection = std::uint16_t(u16(19) & 0x7FFF);
            sheet()->SheetProtectionRead = sheet()->SheetProtection;
            FKeepRaw = false;
        }
        return;
    case NOTE:
        if (v == xvExcel97) {
            // Row, column, options, object id, then the author. A note of a column past the
            // sheet's last is damaged: it is left out (and named) with its shape, the rest of
            // the file read.
            if (u16(2) > 0xFF) {
                ++FNotesOffSheet;
                FKeepRaw = false;
                TDrwNotes &notes = sheet()->DrawingObjects().Notes();
                for (int i = 0; FData.size() >= 8 && i < notes.Count(); ++i) {
                    if (notes.GetItem(i)->Shape()->ObjectId == u16(6)) {
                        try {
                            notes.Delete(i);
                        } catch (const EXLSError &) {
                        }
                        break;
                    }
                }
                return;
            }
            mark(GroupObjects);
            TSheet *s = sheet();
            const QString author = unicodeString(FData, 10, u16(8));
            s->Drawing().AssignNote(u16(0), u16(2), author, u16(4), u16(6), FData);
            FKeepRaw = false;
        } else if (v == xvExcel50) {
            // The Excel 5.0 note layout stays raw for an Excel 5.0 write; the note goes into
            // the drawing for the other formats.
            mark(GroupObjects);
            handleNote5();
        } else {
            FKeepRaw = false;
        }
        return;
    case MSODRAWING: {
        mark(GroupObjects);
        readData(false);
        FKeepRaw = false;
        TSheet *s = sheet();
        TStreamRecords records(*this);
        s->Drawing().LoadFromStream(FData, records);
        return;
    }
    default:
        return;
    }
}

void TXLSReadII::handleNote5()
{
    // Row, column, the length of the whole text, then as much of it as the record holds; a
    // longer text goes on in NOTE records of row 0xFFFF with the length of their own part.
    const int row = u16(0), col = u16(2), length = u16(4);
    const int part = std::min<int>(length, int(FData.size()) - 6);
    if (part < 0)
        badRecord();
    // A note of a column past the sheet's last is damaged: it is left out with the parts of
    // its text that follow (no save gets its records) and named.
    if (row != 0xFFFF && col > 0xFF) {
        if (FNoteLeft > 0 && !FNoteSkipped)
            ++FNotesBroken;  // the text before was cut short
        ++FNotesOffSheet;
        FNoteSkipped = true;
        FNoteLeft = length - part;
        FNoteText.clear();
        FKeepRaw = false;
        return;
    }
    if (row == 0xFFFF && FNoteSkipped && FNoteLeft > 0) {
        FNoteLeft -= part;
        FKeepRaw = false;
        return;
    }
    const bool skipped = std::exchange(FNoteSkipped, false);
    // A note whose text is cut short, or a part of a text that follows no note, is left out
    // of the drawing and named; its records stay raw for an Excel 5.0 save.
    if (row == 0xFFFF && FNoteLeft <= 0) {
        ++FNotesBroken;
        return;
    }
    if (row == 0xFFFF) {
        FNoteText += FData.mid(6, part);
        FNoteLeft -= part;
    } else {
        if (FNoteLeft > 0 && !skipped)
            ++FNotesBroken;  // the text before was cut short (a skipped one is counted)
        FNoteRow = row;
        FNoteCol = col;
        FNoteText = FData.mid(6, part);
        FNoteLeft = length - part;
    }
    if (FNoteLeft > 0)
        return;
    FNoteLeft = 0;
    // The record stays raw for an Excel 5.0 save; a note beyond the shapes a drawing holds
    // reaches no other format and is named.
    try {
        sheet()->DrawingObjects().Notes().Add(FNoteCol, FNoteRow, text8(FNoteText, 0, int(FNoteText.size())), QString());
    } catch (const EXLSError &) {
        ++FNotesBeyond;
    }
    FNoteText.clear();
}

void TXLSReadII::handleDVal()
{
    FKeepRaw = false;
    TSheet *s = sheet();
    TStreamRecords records(*this);
    if (FVersion >= xvExcel97) {
        s->Validations().ReadDVal(FData, records);
        return;
    }
    // Excel 5.0 has no validations: a file that holds them (gnumeric writes them) has its
    // texts in 8-bit characters of the file's code page after a 16-bit count. A DVAL whose
    // DV records do not read so is passed over and named.
    const int before = s->Validations().Count();
    const int announced = FData.size() >= 18 ? int(std::min<std::uint32_t>(u32(14), 0xFFFF)) : 0;
    const auto text8 = [this](const QByteArray &data) { return this->text8(data, 0, int(data.size())); };
    try {
        s->Validations().ReadDVal(FData, records, text8);
    } catch (const EXLSError &) {
        int skipped = 0;
        while (FStream->PeekRecId() == XLSRec::DV) {
            std::uint16_t id = 0;
            QByteArray data;
            readNext(id, data);
            ++FRecordCount;
            ++skipped;
        }
        skipped = std::max(skipped + s->Validations().Count() - before, announced);
        while (s->Validations().Count() > before)
            s->Validations().Delete(s->Validations().Count() - 1);
        FWorkbook.ReadLeftOut << QStringLiteral("%1: %2 data validation(s) of a layout this reader does not take")
                                     .arg(s->Name())
                                     .arg(skipped);
    }
}

// ---- Sub-streams ----------------------------------------------------------------------------

bool TXLSReadII::isCellRecord(std::uint16_t id)
{
    using namespace XLSRec;
    switch (id) {
    case BLANK: case MULBLANK: case NUMBER: case RK_OLD: case RK: case MULRK: case LABEL:
    case LABELSST: case RSTRING: case BOOLERR: case INTEGER_BIFF2: case NUMBER_BIFF2:
    case LABEL_BIFF2: case BOOLERR_BIFF2: case FORMULA: case FORMULA_BIFF3: case FORMULA_BIFF4:
    case ROW:
        return true;
    default:
        return false;
    }
}

void TXLSReadII::handleBOF()
{
    FShared.clear();
    FArrays.clear();
    FCellsMarked = false;
    readData(true);
    FKeepRaw = false;
    const std::uint16_t type = u16(2);
    if (FSheetOpen) {
        // A BOF inside a worksheet sub-stream opens an embedded object (a chart of a drawing):
        // kept with the sheet's raw records as it stands, up to its own EOF.
        if (keepRaw(FId, FData.size()))
            FStorage->AddRec(FId, FData);
        skipSubStream();
        return;
    }
    switch (type) {
    case XLSBofType::Globals: {
        if (FLength > 256)
            throw EXLSError("Invalid BOF size");
        FWorkbook.IsMac = FVersion >= xvExcel97 && FData.size() >= 12 && (u32(8) & 0x10);
        if (FData.size() >= 8)
            FBofYear = u16(6);
        // The globals BOF is kept with build 6319 (0x18AF), the build of the default BOF a new
        // workbook gets: a workbook read and written again names the build of the library that
        // wrote it, as a new one does, whichever program made the file (the writer writes an
        // Excel 97 BOF as it is kept; the sheets' BOFs keep the producer's build).
        if (FData.size() >= 6)
            Store16(FData, 4, 0x18AF);
        FStorage = &FWorkbook.GlobalRecords();
        storeDefault(FId, FData);
        // An Excel 97 BOF of the year 1998 (0x07CE) with no history flags and lowest version
        // 6 marks a stream whose EXTERNSHEET is not taken into the external references (nor
        // kept) and whose records of id 0 are dropped instead of read as the Excel 2.1
        // DIMENSIONS. Which program writes such a BOF is not known here: none of the peers'
        // files at hand has it (LibreOffice and xlwt write the same BOF with the year 1996,
        // gnumeric, POI and SheetJS other flags), so the rule is kept as it came, untried on a
        // file of the program it was made for.
        FIs1998 = FData.size() >= 16 && u16(6) == 0x07CE && u32(8) == 0 && u32(12) == 6;
        return;
    }
    case XLSBofType::VBModule:
    case XLSBofType::Worksheet:
    case XLSBofType::MacroSheet: {
        if (FVersion >= xvExcel50 && FBoundSheetPos + 1 >= int(FBoundSheets.size()))
            badRecord();  // no BOUNDSHEET entry describes this sheet
        ++FBoundSheetPos;
        ++FCurSheet;
        TSheet *s = FWorkbook.Sheets().Add(type == XLSBofType::VBModule    ? 1
                                           : type == XLSBofType::Worksheet ? 0
                                                                           : 2);
        s->Loaded = true;
        FSheetOpen = true;
        FDefColWidthSeen = false;
        if (FVersion <= xvExcel40) {
            s->SetName(QStringLiteral("Sheet1"));
        } else {
            const TBoundSheet &b = FBoundSheets[std::size_t(FBoundSheetPos)];
            const QString upper = XLSWideUpperCase(b.Name);
            if (int(FSheetNamesTaken.size()) == FWorkbook.Sheets().Count() - 1 &&
                !FSheetNamesTaken.contains(upper)) {
                // No other sheet of the workbook has the name: all of them were made by this
                // read and named here.
                FWorkbook.Sheets().TakeName(s, b.Name);
            } else {
                // The setter keeps a name that differs only in letter case; the sheet's name
                // given for a new sheet never stands in for the file's own.
                if (s->Name() != b.Name && XLSWideUpperCase(s->Name()) == upper)
                    s->SetName(QString());
                s->SetName(b.Name);
            }
            FSheetNamesTaken.insert(upper);
            s->Hidden = THiddenState(std::min(b.Hidden, 2));
            FStorage = &s->Records();
            storeDefault(FId, FData);
        }
        FLowestBiff = FData.size() >= 16 ? u32(12) : 0;
        return;
    }
    case XLSBofType::Chart:
        if (FVersion >= xvExcel50 && FBoundSheetPos + 1 >= int(FBoundSheets.size()))
            badRecord();
        // A chart sheet: its sub-stream is read whole; the next worksheet takes the next
        // BOUNDSHEET entry.
        ++FBoundSheetPos;
        {
            TStreamRecords records(*this);
            const QString name = FBoundSheetPos < int(FBoundSheets.size())
                                     ? FBoundSheets[std::size_t(FBoundSheetPos)].Name
                                     : QString();
            FWorkbook.SheetCharts().ReadChartSheet(records, name, FCurSheet + 1, FData);
        }
        if (FBoundSheetPos >= int(FBoundSheets.size()) - 1)
            FDone = true;
        return;
    case XLSBofType::Workspace:
        throw EXLSError("BIFF4 Workbook unhandled");
    default:
        return;
    }
}

void TXLSReadII::skipSubStream()
{
    // Reads every record up to the EOF that closes the BOF just read (nested ones counted);
    // inside a worksheet they are kept raw there.
    int depth = 1;
    std::uint16_t id = 0;
    QByteArray data;
    while (depth > 0) {
        if (!readNext(id, data))
            throw EXLSError("Chart sub-stream without EOF");
        if (XLSRec::IsBOF(id))
            ++depth;
        else if (id == XLSRec::EOF_)
            --depth;
        if (FSheetOpen && keepRaw(id, data.size()))
            FStorage->AddRec(id, data);
    }
}

void TXLSReadII::handleEOF()
{
    // A worksheet without DEFCOLWIDTH gets none written either.
    if (FSheetOpen && FVersion >= xvExcel50 && !FDefColWidthSeen)
        sheet()->Records().SetDefColWidthAbsent(true);
    if (FSheetOpen)
        sheet()->Rows().RowsRead();
    if (FNoteLeft > 0 && !FNoteSkipped)
        ++FNotesBroken;  // a note's text cut short
    FNoteLeft = 0;
    FNoteSkipped = false;
    FNoteText.clear();
    if (FSheetOpen && FBadRuns > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1: %2 formatting run(s) of rich text out of order or of a font the file does not have")
                                     .arg(sheet()->Name())
                                     .arg(FBadRuns);
    FBadRuns = 0;
    if (FSheetOpen && FNotesBeyond > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1: %2 note(s) beyond the shapes an Excel 97 drawing holds (kept for an Excel 5.0 save)")
                                     .arg(sheet()->Name())
                                     .arg(FNotesBeyond);
    FNotesBeyond = 0;
    if (FSheetOpen && FNotesBroken > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1: %2 note(s) cut short or without their start (kept for an Excel 5.0 save)")
                                     .arg(sheet()->Name())
                                     .arg(FNotesBroken);
    FNotesBroken = 0;
    if (FSheetOpen && FNotesOffSheet > 0)
        FWorkbook.ReadLeftOut << QStringLiteral("%1: %2 note(s) of a column past the sheet's last (IV), left out")
                                     .arg(sheet()->Name())
                                     .arg(FNotesOffSheet);
    FNotesOffSheet = 0;
    storeDefault(FId, FData);
    FKeepRaw = false;
    FShared.clear();
    if (!FSheetOpen)
        FGlobalsEnded = true;
    FSheetOpen = false;
    if (FBoundSheets.empty() || FBoundSheetPos >= int(FBoundSheets.size()) - 1)
        FDone = true;
}

void TXLSReadII::handleBoundSheet()
{
    mark(XLSRec::GroupBoundsheets);
    FKeepRaw = false;
    TBoundSheet b;
    b.Hidden = u8(4) & 0x03;
    const int count = u8(6);
    if (FVersion >= xvExcel97) {
        b.Name = unicodeString(FData, 7, count);
    } else {
        b.Name = text8(FData, 7, count);
    }
    FBoundSheets.push_back(b);
}

void TXLSReadII::handleFont()
{
    FKeepRaw = false;
    TXFonts *fonts = FWorkbook.Fonts();
    TXFont *font = fonts->Add();
    font->ReadFontRecord(bytes(), int(FData.size()), FVersion);
    if (fonts->Count() == 4)
        fonts->Add()->SetFixed(true);  // the stand-in for index 4, never matched
    // A file's font is never counted: a font deleted when the formats read so far gave up
    // their uses would shift the index of every later font that the file's formats name.
    fonts->MarkDefaults();
}

void TXLSReadII::handleFormat()
{
    FKeepRaw = false;
    // The built-in formats come first, so that the file's own texts of built-in indexes
    // replace theirs and every index the file's cell formats name has its text.
    if (FWorkbook.CellFormats()->NumberFormats().Count() == 0)
        FWorkbook.CellFormats()->NumberFormats().AddBuiltIns();
    const int id = u16(0);
    QString text;
    if (FVersion >= xvExcel97) {
        text = unicodeString(FData, 4, u16(2));
    } else {
        text = text8(FData, 3, u8(2));
    }
    FWorkbook.AddBIFFNumberFormat(text, id);
}

void TXLSReadII::handleXF()
{
    FKeepRaw = false;
    TCellFormats *formats = FWorkbook.CellFormats();
    if (formats->NumberFormats().Count() == 0)
        formats->NumberFormats().AddBuiltIns();
    if (FVersion == xvExcel97 || FVersion == xvExcel50) {
        need(FVersion == xvExcel97 ? 20 : 16);
        // A number format the file does not define (built-in ones are up to 58) leaves its
        // cells in General, as other readers do: the read names them.
        const int number = u16(2);
        if (number > 58 && !formats->NumberFormats().ItemByIndex(number)) {
            Store16(FData, 2, 0);
            ++FUnknownNumberFormats;
        }
        if (FVersion == xvExcel97)
            formats->Add()->FromBIFF8(bytes());
        else
            formats->Add()->FromBIFF5(bytes());
    } else if (FVersion == xvExcel30 || FVersion == xvExcel40) {
        formats->Add();
    }
    // A format that comes after the first cell is fixed like the ones before it.
    if (FFormatsFixed)
        formats->MarkDefaults();
}

void TXLSReadII::handlePalette()
{
    const int count = u16(0);
    need(2 + 4 * count);
    auto &palette = FWorkbook.Palette();
    const int n = std::min(count, 57);
    for (int i = 0; i < n; ++i)
        palette[std::size_t(8 + i)] = u32(2 + 4 * i);
}

void TXLSReadII::handleCodePage()
{
    const QByteArray name = codePageName(u16(0));
    FCodePage.clear();
    if (name.isEmpty())
        return;
    try {
        (void)platform::codepage::toUnicode(QByteArray("A"), name);
        FCodePage = name;
    } catch (const EPlatformError &) {
    }
    // The 8-bit texts of the formulas' token code are read in it too.
    FWorkbook.FormulaHandler().SetCodePage(FCodePage);
}

void TXLSReadII::handleWriteAccess()
{
    QByteArray data = FData;
    if (FVersion < xvExcel97) {
        // The 8-bit name widened into the Excel 97 layout: 16-bit count and option byte 0.
        const int count = data.isEmpty() ? 0 : std::uint8_t(data[0]);
        if (1 + count > data.size())
            badRecord();
        QByteArray out;
        out.append(char(count));
        out.append('\0');
        out.append('\0');
        out.append(data.mid(1, count));
        data = out;
    }
    if (data.size() < 112)
        data.append(QByteArray(112 - data.size(), ' '));
    if (storeDefault(FId, data))
        FKeepRaw = false;
}

void TXLSReadII::handleStyle()
{
    // Into the style list, written again from there with the cell formats.
    FKeepRaw = false;
    const std::uint16_t index = u16(0);
    if ((index >> 8) >= 16) {
        // built-in: index, style number, outline level
        need(4);
        FWorkbook.Styles().push_back(FData.left(4));
        return;
    }
    QByteArray body(2, '\0');
    Store16(body, 0, index);
    if (FVersion >= xvExcel97) {
        const int count = u16(2);
        const int wide = u8(4) & 1;
        const int length = 5 + count * (wide ? 2 : 1);
        need(length);
        body = FData.left(length);
    } else {
        // Excel 5.0 and older: an 8-bit count and 8-bit characters, stored as Excel 97 text
        const int count = u8(2);
        const QString name = text8(FData, 3, count);
        QByteArray count16(2, '\0');
        Store16(count16, 0, std::uint16_t(std::min<qsizetype>(name.size(), 255)));
        body += count16 + WideStringToExcelStr(QStringView(name).left(255));
    }
    FWorkbook.Styles().push_back(body);
}

void TXLSReadII::handleDimensions()
{
    // The blocks of the sheet's cells, and its list of rows, are sized to what the sheet says
    // it holds (a row record takes 20 bytes: never more rows than the rest of the stream has).
    if (FSheetOpen && FCurSheet >= 0 && FCurSheet < FWorkbook.Sheets().Count()) {
        TSheet *s = FWorkbook.Sheets().Items(FCurSheet);
        TCellValues &cells = s->Cells();
        std::int64_t first = -1, last = -1;
        if (FVersion == xvExcel97 && FData.size() >= 12) {
            first = u32(0);
            last = std::min<std::uint32_t>(u32(4), 0x100000);
            cells.SizeHint(u16(10), int(last));
        } else if (FVersion == xvExcel50 && FData.size() >= 8) {
            first = u16(0);
            last = u16(2);
            cells.SizeHint(u16(6), u16(2));
        }
        const std::int64_t left = (FStream->StreamSize() - FStream->GetPosition()) / 20;
        if (last > first && first >= 0)
            s->Rows().ExpectRows(int(std::min({last - first, left, std::int64_t(kMostRowsExpected)})));
    }
    if (FVersion == xvExcel97) {
        setDefault();  // a short record is completed from the template
    } else if (FVersion == xvExcel50) {
        need(10);
        QByteArray d(14, '\0');
        Store32(d, 0, u16(0));
        Store32(d, 4, u16(2));
        Store16(d, 8, u16(4));
        Store16(d, 10, u16(6));
        Store16(d, 12, u16(8));
        if (storeDefault(XLSRec::DIMENSIONS, d))
            FKeepRaw = false;
    } else {
        FKeepRaw = false;
    }
}

void TXLSReadII::handleWindow2()
{
    if (FVersion < xvExcel50) {
        FKeepRaw = false;
        return;
    }
    if (FVersion == xvExcel50) {
        need(10);
        FData.resize(18);
        std::memset(FData.data() + 10, 0, 8);
    }
    setDefault();
}

void TXLSReadII::handleMergedCells()
{
    mark(XLSRec::GroupObjects);
    FKeepRaw = false;
    const int count = u16(0);
    need(2 + 8 * count);
    TSheet *s = sheet();
    for (int i = 0; i < count; ++i) {
        const int at = 2 + 8 * i;
        const int r1 = u16(at), r2 = u16(at + 2), c1 = u16(at + 4), c2 = u16(at + 6);
        if (r1 > r2 || c1 > c2 || c2 > FWorkbook.LastCol() || r2 > FWorkbook.LastRow())
            badRecord();
        s->MergedCells().AddArea(c1, r1, c2, r2);
    }
}

void TXLSReadII::handleSST()
{
    // A new table: the uses counted so far belong to the list read before.
    if (TPendingStringUses *pending = FWorkbook.CellStores().PendingStringUses())
        pending->Flush(FWorkbook.SST());
    mark(XLSRec::GroupSST);
    FKeepRaw = false;
    const qint64 start = FStream->GetPosition();
    FWorkbook.SST().ReadSST(*FStream, FLength);
    if (FStream->GetPosition() < start + FLength)
        FStream->Seek(start + FLength, 0);
}

void TXLSReadII::handleXCT()
{
    FKeepRaw = false;
    int count = u16(0);
    if (count > 32767)
        count = 65536 - count;
    const int sheetIndex = FData.size() >= 4 ? u16(2) : 0;
    std::uint16_t id = 0;
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        if (FStream->PeekRecId() != XLSRec::CRN)
            throw EXLSError("CRN record missing");
        readNext(id, data);
        FWorkbook.FormulaHandler().ExternalNames().AddCRN(sheetIndex, data);
    }
}

void TXLSReadII::handleFilePass()
{
    FKeepRaw = false;
    const int type = u16(0);
    if (type == 0)
        throw EXLSError("File encrypted with non-standard key. French?");
    if (type != 1)
        throw EXLSError("Can not read file, unknown type of encryption.");
    QString password = FWorkbook.Password;
    if (!FWorkbook.OnPassword && password.isEmpty())
        throw EXLSError("File is encrypted. Password required.");
    if (FWorkbook.OnPassword)
        FWorkbook.OnPassword(FWorkbook, password);
    if (password.isEmpty())
        throw EXLSError("Password is missing.");
    if (!FStream->SetReadPassword(bytes(), int(FData.size()), password))
        throw EXLSError("Invalid password");
}

void TXLSReadII::handleMargin()
{
    FKeepRaw = false;
    if (FVersion < xvExcel50)
        return;
    mark(XLSRec::GroupMargins);
    TPrintSettings &p = sheet()->PrintSettings();
    const double v = f64(0);
    switch (FId) {
    case XLSRec::LEFTMARGIN: p.MarginLeft = v; break;
    case XLSRec::RIGHTMARGIN: p.MarginRight = v; break;
    case XLSRec::TOPMARGIN: p.MarginTop = v; break;
    default: p.MarginBottom = v; break;
    }
}

void TXLSReadII::handleHeaderFooter()
{
    FKeepRaw = false;
    if (FVersion < xvExcel50)
        return;
    mark(XLSRec::GroupHeaderFooter);
    // Excel 97: a 16-bit count and a string; Excel 5.0: a count byte and 8-bit characters.
    const QString text = FData.isEmpty()              ? QString()
                         : FVersion == xvExcel97 ? unicodeString(FData, 2, u16(0))
                                                 : text8(FData, 1, u8(0));
    TPrintSettings &p = sheet()->PrintSettings();
    (FId == XLSRec::HEADER ? p.Header : p.Footer) = text;
}

void TXLSReadII::handlePageBreaks()
{
    mark(XLSRec::GroupPageBreaks);
    FKeepRaw = false;
    if (FVersion < xvExcel50)
        return;
    TPrintSettings &p = sheet()->PrintSettings();
    const int count = u16(0);
    const bool biff8 = FVersion == xvExcel97;
    need(2 + count * (biff8 ? 6 : 2));
    const bool horizontal = FId == XLSRec::HORIZONTALPAGEBREAKS;
    (horizontal ? p.HorizPagebreaks.clear() : p.VertPagebreaks.clear());
    for (int i = 0; i < count; ++i) {
        const int at = 2 + i * (biff8 ? 6 : 2);
        const int pos = u16(at) - 1;
        const int first = biff8 ? u16(at + 2) - 1 : 0;
        if (horizontal) {
            THorizPagebreak b;
            b.Row = pos;
            b.Col1 = first;
            b.Col2 = biff8 ? u16(at + 4) - 1 : 255;
            p.HorizPagebreaks.push_back(b);
        } else {
            TVertPagebreak b;
            b.Col = pos;
            b.Row1 = first;
            b.Row2 = biff8 ? u16(at + 4) - 1 : FWorkbook.LastRow();
            p.VertPagebreaks.push_back(b);
        }
    }
}

void TXLSReadII::handlePane()
{
    FKeepRaw = false;
    TSheet *s = sheet();
    TPane &pane = s->Pane();
    const bool frozen = s->Records().GetWord(XLSRec::WINDOW2, 0) & soFrozenPanes;
    pane.ReadPane(FData, frozen);
    pane.Selections.Clear();
    // The SELECTION records of the panes follow; the one of pane 3 is the sheet's selection.
    std::uint16_t id = 0;
    QByteArray data;
    while (FStream->PeekRecId() == XLSRec::SELECTION) {
        readNext(id, data);
        ++FRecordCount;
        if (keepRaw(id, data.size()))
            pane.Selections.AddRec(id, data);
        if (!data.isEmpty() && std::uint8_t(data[0]) == 3)
            s->SelectedAreas().ReadSelection(data);
    }
}

// ---- Cells ----------------------------------------------------------------------------------

namespace {
// A blank cell of the default format where neither its column nor its row has a format of its
// own looks like no cell at all: it is not stored (a sheet of such cells costs nothing).
bool plainBlankRow(TSheet *s, int row)
{
    const int f = s->RowFormatIndex(row);
    return f < 0 || f == XLSDefaultFormatIndex;
}

bool plainBlank(TSheet *s, int col, int format)
{
    if (format != XLSDefaultFormatIndex)
        return false;
    const int f = s->ColumnFormatIndex(col);
    return f < 0 || f == XLSDefaultFormatIndex;
}
} // namespace

void TXLSReadII::cellBlank()
{
    FKeepRaw = false;
    TSheet *s = sheet();
    const int row = u16(0), col = u16(2), format = u16(4);
    if (plainBlank(s, col, format) && plainBlankRow(s, row)) {
        TCellStorage::CheckPosition(col, row, FWorkbook.Limits());
        return;
    }
    s->AddBlankCell(col, row, format);
}

void TXLSReadII::cellMulBlank()
{
    FKeepRaw = false;
    if (FData.size() < 6 || (FData.size() - 6) % 2 != 0)
        badRecord();
    TSheet *s = sheet();
    const int row = u16(0), col = u16(2);
    const int count = int(FData.size() - 6) / 2;
    const bool plainRow = plainBlankRow(s, row);
    for (int i = 0; i < count; ++i) {
        const int format = u16(4 + 2 * i);
        if (plainRow && plainBlank(s, col + i, format))
            TCellStorage::CheckPosition(col + i, row, FWorkbook.Limits());
        else
            s->AddBlankCell(col + i, row, format);
    }
}

void TXLSReadII::cellNumber()
{
    FKeepRaw = false;
    need(14);
    sheet()->AddFloatCell(u16(2), u16(0), u16(4), f64(6));
}

void TXLSReadII::cellRK()
{
    FKeepRaw = false;
    need(10);
    sheet()->AddFloatCell(u16(2), u16(0), u16(4), DecodeRK(u32(6)));
}

void TXLSReadII::cellMulRK()
{
    FKeepRaw = false;
    if (FData.size() < 6 || (FData.size() - 6) % 6 != 0)
        badRecord();
    TSheet *s = sheet();
    const int row = u16(0), col = u16(2);
    const int count = int(FData.size() - 6) / 6;
    for (int i = 0; i < count; ++i)
        s->AddFloatCell(col + i, row, u16(4 + 6 * i), DecodeRK(u32(6 + 6 * i)));
}

void TXLSReadII::joinContinues(QByteArray &data)
{
    if (FVersion >= xvExcel97)
        return;
    std::uint16_t id = 0;
    QByteArray more;
    while (FStream->PeekRecId() == XLSRec::CONTINUE) {
        readNext(id, more);
        ++FRecordCount;
        data += more;
    }
}

void TXLSReadII::cellLabel()
{
    FKeepRaw = false;
    joinContinues(FData);
    const int count = u16(6);
    QString text;
    if (count > 0) {
        const int flag = u8(8);
        if (flag == 1 || (flag == 0 && FVersion >= xvExcel97)) {
            text = unicodeString(FData, 8, count);
        } else {
            // 8-bit characters in the file's code page: after option byte 0, else from 8.
            text = text8(FData, flag == 0 ? 9 : 8, count);
        }
    }
    sheet()->AddStringCell(u16(2), u16(0), u16(4), text);
}

void TXLSReadII::cellLabelSST()
{
    FKeepRaw = false;
    const std::uint32_t index = u32(6);
    if (index >= std::uint32_t(FWorkbook.SST().ItemCount()))
        badRecord();
    sheet()->AddSSTStringCell(u16(2), u16(0), u16(4), int(index));
}

void TXLSReadII::cellRString()
{
    // The text from 6, then its formatting runs (character position and font index): in Excel
    // 97 a count and a string with its option byte, a 16-bit run count and 16-bit fields;
    // before that a count and 8-bit characters, an 8-bit run count and 8-bit fields.
    FKeepRaw = false;
    joinContinues(FData);
    const bool biff8 = FVersion >= xvExcel97;
    const int count = u16(6);
    int used = count;
    const QString text = biff8 ? unicodeString(FData, 8, count, &used) : text8(FData, 8, count);
    int at = 8 + used;
    // A record that ends right after the text has no runs.
    int runCount = 0;
    if (at < FData.size()) {
        runCount = biff8 ? u16(at) : u8(at);
        at += biff8 ? 2 : 1;
    }
    const int runBytes = biff8 ? 4 : 2;
    need(at + runCount * runBytes);
    TXFonts *fonts = FWorkbook.Fonts();
    std::vector<TSSTRun> runs;
    for (int i = 0; i < runCount; ++i, at += runBytes) {
        const int position = biff8 ? u16(at) : u8(at);
        const int font = biff8 ? u16(at + 2) : u8(at + 1);
        // A run of a font the file lacks, or out of order, is not taken (and named); one
        // from the end of the text on formats no character.
        if (font >= fonts->Count() || (!runs.empty() && std::uint32_t(position) <= runs.back().position))
            ++FBadRuns;
        else if (position < text.size())
            runs.push_back({std::uint32_t(position), fonts->Item(font)});
    }
    if (runs.empty())
        sheet()->AddStringCell(u16(2), u16(0), u16(4), text);
    else
        sheet()->AddRichStringCell(u16(2), u16(0), u16(4), text, runs);
}

void TXLSReadII::cellBoolErr()
{
    FKeepRaw = false;
    need(8);
    TSheet *s = sheet();
    if (u8(7) == 0)
        s->AddBooleanCell(u16(2), u16(0), u16(4), u8(6) != 0);
    else
        s->AddErrorCell(u16(2), u16(0), u16(4), cellErrorIndex(u8(6)));
}

void TXLSReadII::cellBiff2(std::uint16_t id)
{
    // Excel 2.1 cells: row, column, three attribute bytes, then the value; format 15.
    FKeepRaw = false;
    TSheet *s = sheet();
    const int row = u16(0), col = u16(2);
    switch (id) {
    case XLSRec::INTEGER_BIFF2:
        s->AddFloatCell(col, row, 15, double(u16(7)));
        break;
    case XLSRec::NUMBER_BIFF2:
        s->AddFloatCell(col, row, 15, f64(7));
        break;
    case XLSRec::LABEL_BIFF2:
        s->AddStringCell(col, row, 15, text8(FData, 8, u8(7)));
        break;
    case XLSRec::BOOLERR_BIFF2:
        // BOOLERR of Excel 2.1: value byte at 7, error flag at 8.
        if (u8(8) == 0)
            s->AddBooleanCell(col, row, 15, u8(7) != 0);
        else
            s->AddErrorCell(col, row, 15, cellErrorIndex(u8(7)));
        break;
    default:
        break;
    }
}

QString TXLSReadII::readStringRecord(bool &found)
{
    found = false;
    const std::uint16_t next = FStream->PeekRecId();
    if (next == XLSRec::SHRFMLA || next == XLSRec::SHRFMLA_OLD)
        throw EXLSError("Unxepected SHRFMLA");
    if (next != XLSRec::STRING && next != XLSRec::STRING_BIFF2)
        return QString();
    std::uint16_t id = 0;
    QByteArray data;
    readNext(id, data);
    ++FRecordCount;
    joinContinues(data);
    found = true;
    if (id == XLSRec::STRING_BIFF2) {
        if (data.isEmpty())
            badRecord();
        return text8(data, 1, std::uint8_t(data[0]));
    }
    if (data.size() < 2)
        badRecord();
    const int count = Load16(data.constData());
    if (FVersion >= xvExcel97)
        return continuedString(data, 2, count);
    return text8(data, 2, count);
}

QString TXLSReadII::continuedString(const QByteArray &data, int at, int count)
{
    if (count == 0 && at >= data.size())
        return QString();
    if (at + 1 > data.size())
        badRecord();
    // A text longer than one record holds goes on in CONTINUE records, each starting with an
    // option byte of its own (its characters 8 or 16 bits wide); no character is split.
    QString text;
    text.reserve(count);
    QByteArray more;
    const QByteArray *part = &data;
    for (;;) {
        const bool wide = std::uint8_t((*part)[at]) & 0x01;
        const char *p = part->constData() + at + 1;
        const int room = int((part->size() - at - 1) / (wide ? 2 : 1));
        const int take = std::min<int>(room, count - int(text.size()));
        for (int i = 0; i < take; ++i)
            text += wide ? QChar(Load16(p + 2 * i)) : QChar(ushort(std::uint8_t(p[i])));
        if (text.size() == count)
            return text;
        std::uint16_t id = 0;
        if (FStream->PeekRecId() != XLSRec::CONTINUE || !readNext(id, more) || more.isEmpty())
            badRecord();
        ++FRecordCount;
        part = &more;
        at = 0;
    }
}

void TXLSReadII::formulaResult(int col, int row, int format, const QByteArray &code, int length,
                               int resultAt, bool biff2)
{
    TSheet *s = sheet();
    const int ffAt = biff2 ? 13 : 12;
    TFormulaCellResult result;
    const std::uint8_t kind = u8(resultAt);
    if (kind < 4 && u16(ffAt) == 0xFFFF) {
        switch (kind) {
        case 0: {
            bool found = false;
            result.Text = readStringRecord(found);
            if (found)
                s->AddFormulaCell(col, row, format, ctStringFormula, code, std::uint32_t(length), result);
            return;
        }
        case 1:
            result.Byte = u8(resultAt + 2);
            s->AddFormulaCell(col, row, format, ctBooleanFormula, code, std::uint32_t(length), result);
            return;
        case 2:
            result.Byte = std::uint8_t(cellErrorIndex(u8(resultAt + 2)));
            s->AddFormulaCell(col, row, format, ctErrorFormula, code, std::uint32_t(length), result);
            return;
        default:
            s->AddFormulaCell(col, row, format, ctStringFormula, code, std::uint32_t(length), result);
            return;
        }
    }
    if (length == 0)
        return;
    result.Number = f64(resultAt);
    s->AddFormulaCell(col, row, format, ctNumberFormula, code, std::uint32_t(length), result);
}

// A cell of an array formula (its token names the array's first cell): the first cell reads
// the ARRAY record that follows it, the others find the array by the cell their token names.
// Each keeps the value it holds (text, Boolean, error or number); false for a cell of no array.
bool TXLSReadII::arrayFormulaCell(int col, int row, int format, const QByteArray &code, int length, int resultAt)
{
    const std::uint16_t next = FStream->PeekRecId();
    const bool biff2 = FVersion < xvExcel30;
    TFormulaCellResult result;
    // The value of a cell of an array (after its ARRAY record): a text in the STRING record
    // that follows, else a Boolean or an error as the result field says, else the number.
    const auto arrayResult = [this, &result, resultAt] {
        bool found = false;
        const std::uint16_t string = FStream->PeekRecId();
        const QString text = string == XLSRec::STRING || string == XLSRec::STRING_BIFF2 ? readStringRecord(found) : QString();
        if (found) {
            result.Text = text;
            return int(ctStringArrayFormula);
        }
        const std::uint8_t kind = u8(resultAt);
        const bool special = u16(resultAt + 6) == 0xFFFF;
        if (special && (kind == 1 || kind == 2)) {
            result.Kind = kind == 1 ? arBoolean : arError;
            result.Byte = kind == 1 ? (u8(resultAt + 2) ? 1 : 0) : std::uint8_t(cellErrorIndex(u8(resultAt + 2)));
            return int(ctNumberArrayFormula);
        }
        if (special && (kind == 0 || kind == 3))
            return int(ctStringArrayFormula);  // an empty text
        result.Number = f64(resultAt);
        return int(ctNumberArrayFormula);
    };
    if (next == (biff2 ? XLSRec::ARRAY_BIFF2 : XLSRec::ARRAY)) {
        std::uint16_t id = 0;
        readNext(id, FLastArray);
        ++FRecordCount;
        if (FLastArray.size() < 6)
            badRecord();
        if (biff2) {
            // Excel 2.1: area, an option byte and a code size byte, then the code; made the
            // later versions' form (16-bit options, four unused bytes, 16-bit size).
            if (FLastArray.size() < 8 || 8 + std::uint8_t(FLastArray[7]) > FLastArray.size())
                badRecord();
            const QByteArray head = FLastArray.left(6);
            const std::uint8_t options = std::uint8_t(FLastArray[6]);
            int size = 0;
            const QByteArray arrayCode = FormulaCodeOfExcel21(FLastArray.mid(8), std::uint8_t(FLastArray[7]), size);
            FLastArray = head;
            FLastArray.append(char(options)).append('\0').append(QByteArray(4, '\0'));
            FLastArray.append(char(size & 0xFF)).append(char(size >> 8)).append(arrayCode);
        } else if (FVersion < xvExcel50) {
            // Excel 3.0 and 4.0 have no unused bytes after the options: the record takes the
            // later versions' form, which the writers and the formula walkers read.
            if (FLastArray.size() < 10)
                badRecord();
            FLastArray.insert(8, QByteArray(4, '\0'));
        }
        FArrays[(std::uint32_t(row) << 16) | std::uint32_t(col)] = {
            Load16(FLastArray.constData()), Load16(FLastArray.constData() + 2), std::uint8_t(FLastArray[4]),
            std::uint8_t(FLastArray[5])};
        sheet()->AddArrayFormulaCell(col, row, format, arrayResult(), code, std::uint32_t(length), 0,
                                     FLastArray, result);
        return true;
    }
    // The cell's token names the first cell of its array.
    const auto array = length >= 4 ? FArrays.find((std::uint32_t(Load16(code.constData() + 1)) << 16) | std::uint8_t(code[3]))
                                   : FArrays.end();
    if (array != FArrays.end()) {
        const auto [r1, r2, c1, c2] = array->second;
        if (row >= r1 && row <= r2 && col >= c1 && col <= c2) {
            sheet()->AddArrayFormulaCell(col, row, format, arrayResult(), code, std::uint32_t(length), 1,
                                         QByteArray(), result);
            return true;
        }
    }
    return false;
}

void TXLSReadII::cellFormula()
{
    FKeepRaw = false;
    sheet();
    const int row = u16(0), col = u16(2);
    if (FVersion < xvExcel30) {
        // Excel 2.1: result double at 7, the code's size at 16, the code from 17 to the end of
        // the record, made the later versions' code (a cell of an array names its first cell by
        // a 16-bit column then).
        need(17);
        int length = 0;
        const QByteArray code = FormulaCodeOfExcel21(FData.mid(17), u8(16), length);
        if (length >= 5 && std::uint8_t(code[0]) == ptgExp &&
            arrayFormulaCell(col, row, 15, code.left(5), 5, 7))
            return;
        formulaResult(col, row, 15, code, length, 7, true);
        return;
    }
    need(22);
    const int format = u16(4);
    const int options = u16(14);
    int length = u16(20);
    if (22 + length > FData.size())
        badRecord();
    QByteArray code = FData.mid(22);
    const bool isBIFF8 = FVersion == xvExcel97;
    const bool tExp = length > 0 && std::uint8_t(code[0]) == ptgExp;

    if (tExp && (options & 0x0008)) {
        const std::uint16_t next = FStream->PeekRecId();
        if (next == XLSRec::SHRFMLA || next == XLSRec::SHRFMLA_OLD) {
            std::uint16_t id = 0;
            QByteArray d;
            readNext(id, d);
            ++FRecordCount;
            if (d.size() < 10)
                badRecord();
            TSharedFormula f;
            f.Row1 = Load16(d.constData());
            f.Row2 = Load16(d.constData() + 2);
            f.Col1 = std::uint8_t(d[4]);
            f.Col2 = std::uint8_t(d[5]);
            f.Length = Load16(d.constData() + 8);
            if (10 + f.Length > d.size())
                badRecord();
            f.Code = d.mid(10);
            FShared.push_back(std::move(f));
        }
        // The latest shared formula that covers the cell.
        const TSharedFormula *found = nullptr;
        for (auto f = FShared.rbegin(); f != FShared.rend() && !found; ++f)
            if (row >= f->Row1 && row <= f->Row2 && col >= f->Col1 && col <= f->Col2)
                found = &*f;
        if (!found)
            throw EXLSError(QStringLiteral("Fixup error in shared formula at C=%1,R=%2 (%3)")
                                .arg(col)
                                .arg(row)
                                .arg(ColRowToRefStr(col, row)));
        // The shared code, expanded for this cell, takes the place of the cell's own.
        code = found->Code;
        length = found->Length;
        if (length > code.size())
            badRecord();
        ExpandSharedFormula(isBIFF8, reinterpret_cast<std::uint8_t *>(code.data()), length, col,
                            row);
    } else if (tExp && arrayFormulaCell(col, row, format, code, length)) {
        return;
    } else if (tExp) {
        FLastArray.clear();
    }
    formulaResult(col, row, format, code, length, 6, false);
}

void TXLSReadII::cellFormulaOld()
{
    if (FLowestBiff == 6) {
        cellFormula();
        return;
    }
    FKeepRaw = false;
    sheet();
    need(18);
    const int length = u16(16);
    if (18 + length > FData.size())
        badRecord();
    const QByteArray code = FData.mid(18);
    if (length > 0 && std::uint8_t(code[0]) == ptgExp && arrayFormulaCell(u16(2), u16(0), u16(4), code, length))
        return;
    formulaResult(u16(2), u16(0), u16(4), code, length, 6, false);
}

// ---- Entry ----------------------------------------------------------------------------------

void XLSReadBIFFFile(TXLSWorkbook &workbook)
{
    TXLSReadII reader(workbook);
    reader.Read();
}
