#pragma once
// The record ids of the workbook library, each named once: the BIFF records of a workbook
// stream (worksheet, globals and chart sub-streams), and the Escher record types of the
// drawing data. Where the same record has another id in an older BIFF version, the older id
// carries the version in its name (FORMULA_BIFF3, BOF_BIFF2, ...); the unsuffixed name is the
// id Excel 5.0 and Excel 97 write.
#include <cstdint>

namespace XLSRec {

// ---- Stream structure -------------------------------------------------------------------
constexpr std::uint16_t BOF = 0x0809;       // Excel 5.0 and Excel 97
constexpr std::uint16_t BOF_BIFF2 = 0x0009;
constexpr std::uint16_t BOF_BIFF3 = 0x0209;
constexpr std::uint16_t BOF_BIFF4 = 0x0409;
constexpr std::uint16_t EOF_ = 0x000A;      // EOF is the C library's macro
constexpr std::uint16_t CONTINUE = 0x003C;
constexpr std::uint16_t CONTINUEFRT = 0x0866; // continues an Excel 2007 record (Excel 97 stream)
constexpr std::uint16_t INDEX = 0x020B;
constexpr std::uint16_t DBCELL = 0x00D7;
constexpr std::uint16_t FILEPASS = 0x002F;

// ---- Cells ------------------------------------------------------------------------------
constexpr std::uint16_t DIMENSIONS = 0x0200;
constexpr std::uint16_t DIMENSIONS_BIFF2 = 0x0000;
constexpr std::uint16_t ROW = 0x0208;
constexpr std::uint16_t COLINFO = 0x007D;
constexpr std::uint16_t BLANK = 0x0201;
constexpr std::uint16_t MULBLANK = 0x00BE;
constexpr std::uint16_t NUMBER = 0x0203;
constexpr std::uint16_t RK = 0x027E;
constexpr std::uint16_t RK_OLD = 0x007E;    // RK under the low byte of its id, read as RK
constexpr std::uint16_t MULRK = 0x00BD;
constexpr std::uint16_t LABEL = 0x0204;     // 8-bit text before Excel 97, 16-bit string in it
constexpr std::uint16_t LABELSST = 0x00FD;  // Excel 97: index into the SST
constexpr std::uint16_t RSTRING = 0x00D6;   // Excel 5.0 text with formatting runs
constexpr std::uint16_t BOOLERR = 0x0205;
constexpr std::uint16_t FORMULA = 0x0006;   // Excel 2.1, Excel 5.0 and Excel 97
constexpr std::uint16_t FORMULA_BIFF3 = 0x0206;
constexpr std::uint16_t FORMULA_BIFF4 = 0x0406;
constexpr std::uint16_t STRING = 0x0207;    // the text result of the formula before it
constexpr std::uint16_t STRING_BIFF2 = 0x0007;
constexpr std::uint16_t ARRAY = 0x0221;
constexpr std::uint16_t ARRAY_BIFF2 = 0x0021;
constexpr std::uint16_t SHRFMLA = 0x04BC;
constexpr std::uint16_t SHRFMLA_OLD = 0x00BC; // SHRFMLA under the low byte of its id
// The cells of Excel 2.1 (row, column, three attribute bytes, value).
constexpr std::uint16_t INTEGER_BIFF2 = 0x0002;
constexpr std::uint16_t NUMBER_BIFF2 = 0x0003;
constexpr std::uint16_t LABEL_BIFF2 = 0x0004;
constexpr std::uint16_t BOOLERR_BIFF2 = 0x0005;

// ---- Workbook globals -------------------------------------------------------------------
constexpr std::uint16_t INTERFACEHDR = 0x00E1;
constexpr std::uint16_t MMS = 0x00C1;
constexpr std::uint16_t INTERFACEEND = 0x00E2;
constexpr std::uint16_t WRITEACCESS = 0x005C;
constexpr std::uint16_t FILESHARING = 0x005B;
constexpr std::uint16_t CODEPAGE = 0x0042;
constexpr std::uint16_t DSF = 0x0161;
constexpr std::uint16_t TABID = 0x013D;
constexpr std::uint16_t FNGROUPCOUNT = 0x009C;
constexpr std::uint16_t OBPROJ = 0x00D3;
constexpr std::uint16_t WINDOWPROTECT = 0x0019;
constexpr std::uint16_t PROTECT = 0x0012;   // also in a sheet
constexpr std::uint16_t PASSWORD = 0x0013;  // also in a sheet
constexpr std::uint16_t PROT4REV = 0x01AF;
constexpr std::uint16_t WINDOW1 = 0x003D;
constexpr std::uint16_t BACKUP = 0x0040;
constexpr std::uint16_t HIDEOBJ = 0x008D;
constexpr std::uint16_t DATEMODE = 0x0022;  // "1904"
constexpr std::uint16_t PRECISION = 0x000E;
constexpr std::uint16_t REFRESHALL = 0x01B7;
constexpr std::uint16_t BOOKBOOL = 0x00DA;
constexpr std::uint16_t FONT = 0x0031;      // Excel 2.1, Excel 5.0 and Excel 97
constexpr std::uint16_t FONT_BIFF34 = 0x0231;
constexpr std::uint16_t FORMAT = 0x041E;    // Excel 5.0 and Excel 97
constexpr std::uint16_t XF = 0x00E0;        // Excel 5.0 and Excel 97
constexpr std::uint16_t XF_BIFF3 = 0x0243;
constexpr std::uint16_t XF_BIFF4 = 0x0443;
constexpr std::uint16_t STYLE = 0x0293;
constexpr std::uint16_t PALETTE = 0x0092;
constexpr std::uint16_t USERBVIEW = 0x01A9;
constexpr std::uint16_t USERSVIEWBEGIN = 0x01AA;
constexpr std::uint16_t USERSVIEWEND = 0x01AB;
constexpr std::uint16_t BOUNDSHEET = 0x0085;
constexpr std::uint16_t COUNTRY = 0x008C;
constexpr std::uint16_t RECALCID = 0x01C1;
constexpr std::uint16_t SST = 0x00FC;
constexpr std::uint16_t EXTSST = 0x00FF;
constexpr std::uint16_t MSODRAWINGGROUP = 0x00EB;
// Defined names and external references (the Excel 97 layout under the unsuffixed ids).
constexpr std::uint16_t EXTERNCOUNT = 0x0016;
constexpr std::uint16_t EXTERNSHEET = 0x0017;
constexpr std::uint16_t NAME = 0x0018;
constexpr std::uint16_t NAME_BIFF34 = 0x0218;
constexpr std::uint16_t EXTERNNAME = 0x0023;
constexpr std::uint16_t EXTERNNAME_BIFF34 = 0x0223;
constexpr std::uint16_t SUPBOOK = 0x01AE;
constexpr std::uint16_t XCT = 0x0059;
constexpr std::uint16_t CRN = 0x005A;
// Excel 2007 records of the globals an Excel 97 stream may hold (kept, written after the SST).
constexpr std::uint16_t BOOKEXT = 0x0863;
constexpr std::uint16_t XFCRC = 0x087C;
constexpr std::uint16_t XFEXT = 0x087D;
constexpr std::uint16_t COMPAT12 = 0x088C;
constexpr std::uint16_t TABLESTYLES = 0x088E;
constexpr std::uint16_t STYLEEXT = 0x0892;
constexpr std::uint16_t THEME = 0x0896;
constexpr std::uint16_t MTRSETTINGS = 0x089A;
constexpr std::uint16_t COMPRESSPICTURES = 0x089B;
constexpr std::uint16_t FORCEFULLCALCULATION = 0x08A3;

// ---- Worksheet settings -----------------------------------------------------------------
constexpr std::uint16_t CALCMODE = 0x000D;
constexpr std::uint16_t CALCCOUNT = 0x000C;
constexpr std::uint16_t REFMODE = 0x000F;
constexpr std::uint16_t ITERATION = 0x0011;
constexpr std::uint16_t DELTA = 0x0010;
constexpr std::uint16_t SAVERECALC = 0x005F;
constexpr std::uint16_t PRINTHEADERS = 0x002A;
constexpr std::uint16_t PRINTGRIDLINES = 0x002B;
constexpr std::uint16_t GRIDSET = 0x0082;
constexpr std::uint16_t GUTS = 0x0080;
constexpr std::uint16_t DEFAULTROWHEIGHT = 0x0225;
constexpr std::uint16_t WSBOOL = 0x0081;
constexpr std::uint16_t HORIZONTALPAGEBREAKS = 0x001B;
constexpr std::uint16_t VERTICALPAGEBREAKS = 0x001A;
constexpr std::uint16_t HEADER = 0x0014;
constexpr std::uint16_t FOOTER = 0x0015;
constexpr std::uint16_t HCENTER = 0x0083;
constexpr std::uint16_t VCENTER = 0x0084;
constexpr std::uint16_t LEFTMARGIN = 0x0026;
constexpr std::uint16_t RIGHTMARGIN = 0x0027;
constexpr std::uint16_t TOPMARGIN = 0x0028;
constexpr std::uint16_t BOTTOMMARGIN = 0x0029;
constexpr std::uint16_t SETUP = 0x00A1;
constexpr std::uint16_t PRINTSIZE = 0x0033;  // chart sub-stream
constexpr std::uint16_t DEFCOLWIDTH = 0x0055;
constexpr std::uint16_t WINDOW2 = 0x023E;
constexpr std::uint16_t SCL = 0x00A0;
constexpr std::uint16_t PANE = 0x0041;
constexpr std::uint16_t SELECTION = 0x001D;
constexpr std::uint16_t MERGEDCELLS = 0x00E5;
constexpr std::uint16_t CONDFMT = 0x01B0;
constexpr std::uint16_t CF = 0x01B1;
constexpr std::uint16_t DVAL = 0x01B2;
constexpr std::uint16_t DV = 0x01BE;
constexpr std::uint16_t FILTERMODE = 0x009B;
constexpr std::uint16_t AUTOFILTERINFO = 0x009D;
constexpr std::uint16_t AUTOFILTER = 0x009E;
constexpr std::uint16_t HLINK = 0x01B8;
constexpr std::uint16_t HLINKTOOLTIP = 0x0800;
constexpr std::uint16_t SHEETEXT = 0x0862;   // Excel 2007: the tab colour
constexpr std::uint16_t FEATHEADR = 0x0867;  // Excel 2007: the sheet protection options

// ---- Drawings and objects ---------------------------------------------------------------
constexpr std::uint16_t MSODRAWING = 0x00EC;
constexpr std::uint16_t MSODRAWINGSELECTION = 0x00ED;
constexpr std::uint16_t OBJ = 0x005D;
constexpr std::uint16_t TXO = 0x01B6;
// Excel 97: the author and the object of a note; Excel 5.0: the note's text itself.
constexpr std::uint16_t NOTE = 0x001C;
constexpr std::uint16_t IMDATA = 0x007F;

// ---- Chart sub-stream -------------------------------------------------------------------
constexpr std::uint16_t UNITS = 0x1001;
constexpr std::uint16_t CHART = 0x1002;
constexpr std::uint16_t SERIES = 0x1003;
constexpr std::uint16_t DATAFORMAT = 0x1006;
constexpr std::uint16_t LINEFORMAT = 0x1007;
constexpr std::uint16_t MARKERFORMAT = 0x1009;
constexpr std::uint16_t AREAFORMAT = 0x100A;
constexpr std::uint16_t PIEFORMAT = 0x100B;
constexpr std::uint16_t ATTACHEDLABEL = 0x100C;
constexpr std::uint16_t SERIESTEXT = 0x100D;
constexpr std::uint16_t CHARTFORMAT = 0x1014;
constexpr std::uint16_t LEGEND = 0x1015;
constexpr std::uint16_t BAR = 0x1017;
constexpr std::uint16_t LINE = 0x1018;
constexpr std::uint16_t PIE = 0x1019;
constexpr std::uint16_t AREA = 0x101A;
constexpr std::uint16_t SCATTER = 0x101B;
constexpr std::uint16_t AXIS = 0x101D;
constexpr std::uint16_t TICK = 0x101E;
constexpr std::uint16_t VALUERANGE = 0x101F;
constexpr std::uint16_t CATSERRANGE = 0x1020;
constexpr std::uint16_t AXISLINEFORMAT = 0x1021;
constexpr std::uint16_t CHARTFORMATLINK = 0x1022;
constexpr std::uint16_t DEFAULTTEXT = 0x1024;
constexpr std::uint16_t TEXT = 0x1025;
constexpr std::uint16_t FONTX = 0x1026;
constexpr std::uint16_t OBJECTLINK = 0x1027;
constexpr std::uint16_t FRAME = 0x1032;
constexpr std::uint16_t BEGIN = 0x1033;
constexpr std::uint16_t END = 0x1034;
constexpr std::uint16_t PLOTAREA = 0x1035;
constexpr std::uint16_t CHART3D = 0x103A;
constexpr std::uint16_t RADAR = 0x103E;
constexpr std::uint16_t SURFACE = 0x103F;
constexpr std::uint16_t RADARAREA = 0x1040;
constexpr std::uint16_t AXISPARENT = 0x1041;
constexpr std::uint16_t SHTPROPS = 0x1044;
constexpr std::uint16_t SERTOCRT = 0x1045;
constexpr std::uint16_t AXESUSED = 0x1046;
constexpr std::uint16_t POS = 0x104F;
constexpr std::uint16_t AI = 0x1051;
constexpr std::uint16_t CHART3DBARSHAPE = 0x105F;
constexpr std::uint16_t FBI = 0x1060;
constexpr std::uint16_t BOPPOP = 0x1061;
constexpr std::uint16_t AXCEXT = 0x1062;
constexpr std::uint16_t PLOTGROWTH = 0x1064;
constexpr std::uint16_t SIINDEX = 0x1065;
constexpr std::uint16_t GELFRAME = 0x1066;   // Escher data of a fill, continued by CONTINUE

// The BOF ids of the BIFF2 to BIFF8 streams.
constexpr bool IsBOF(std::uint16_t id)
{
    return id == BOF_BIFF2 || id == BOF_BIFF3 || id == BOF_BIFF4 || id == BOF;
}

} // namespace XLSRec

// The sub-stream a BOF record opens (its u16 at offset 2).
namespace XLSBofType {
constexpr std::uint16_t Globals = 0x0005;
constexpr std::uint16_t VBModule = 0x0006;
constexpr std::uint16_t Worksheet = 0x0010;
constexpr std::uint16_t Chart = 0x0020;
constexpr std::uint16_t MacroSheet = 0x0040;
constexpr std::uint16_t Workspace = 0x0100;
} // namespace XLSBofType

// The Escher record types of the drawing data (MSODRAWINGGROUP, MSODRAWING, GELFRAME).
namespace escher {
constexpr std::uint16_t ftDggContainer = 0xF000;
constexpr std::uint16_t ftBStoreContainer = 0xF001;
constexpr std::uint16_t ftDgContainer = 0xF002;
constexpr std::uint16_t ftSpgrContainer = 0xF003;
constexpr std::uint16_t ftSpContainer = 0xF004;
constexpr std::uint16_t ftDgg = 0xF006;
constexpr std::uint16_t ftBse = 0xF007;
constexpr std::uint16_t ftDg = 0xF008;
constexpr std::uint16_t ftSpgr = 0xF009;
constexpr std::uint16_t ftSp = 0xF00A;
constexpr std::uint16_t ftOpt = 0xF00B;
constexpr std::uint16_t ftClientTextbox = 0xF00D;
constexpr std::uint16_t ftChildAnchor = 0xF00F;
constexpr std::uint16_t ftClientAnchor = 0xF010;
constexpr std::uint16_t ftClientData = 0xF011;
constexpr std::uint16_t ftClsid = 0xF016;
constexpr std::uint16_t ftBlipFirst = 0xF018;  // the picture types run from here ...
constexpr std::uint16_t ftBlipLast = 0xF117;   // ... to here
constexpr std::uint16_t ftRegroupItems = 0xF118;
constexpr std::uint16_t ftMruColors = 0xF11A;
constexpr std::uint16_t ftSplitMenuColors = 0xF11E;
} // namespace escher
