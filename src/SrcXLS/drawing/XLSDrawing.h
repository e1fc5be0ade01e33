#pragma once
// Drawings, notes, pictures and charts of a workbook, as the workbook core uses them.
//
// The workbook's drawing group (MSODRAWINGGROUP) is taken apart into its clusters, default
// properties, colour lists and picture store (see TEscherGroup). A sheet's drawing records
// (MSODRAWING with the OBJ, TXO and CONTINUE records that follow it, and the BOF...EOF
// sub-stream of every embedded chart) are kept as read and taken apart into a tree of shapes;
// they are written back as read until shapes are added or removed, and from the shapes after
// that. Drawing records or a group that can not be taken apart are kept and written back
// unchanged; such a drawing refuses changes. Shapes read are filed into the sheet's picture,
// note, control and chart collections. Every chart (an embedded chart's sub-stream, a chart
// sheet) is held as a record tree (TChartRecord) and written from it; a chart whose records
// can not be taken into a tree is kept as read.
//
// The reader stays in step: every record of a drawing, including an embedded chart's
// BOF (type 0x0020) sub-stream, is consumed by the drawing, so the chart is never taken for a
// chart sheet of the workbook.
#include "../XLSDefaultRecords.h"
#include "../XLSError.h"
#include "XLSChartModel.h"
#include "XLSChartRecords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class TFormulaHandler;
class TXFonts;

class TEscherDrawing;

// MD4 message digest (RFC 1320): the 16-byte id of a stored picture.
class TMD4Hash {
public:
    void Init();
    // Update and Final raise "Hash not initialized" before Init.
    void Update(const void *data, std::size_t length);
    // The digest; the hash is reset (Init again before the next use).
    QByteArray Final();

private:
    void transform(const std::uint8_t *block);
    std::uint32_t FState[4] = {};
    std::uint64_t FCount = 0; // bytes hashed
    std::uint8_t FBuffer[64] = {};
    bool FInitialized = false;
};

// Raw Escher records (8-byte header and data each) kept as read and written back unchanged.
class TMSORecords {
public:
    void Clear() { FItems.clear(); }
    void Add(const QByteArray &record) { FItems.push_back(record); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const QByteArray &GetItem(int index) const { return FItems.at(std::size_t(index)); }
    qint64 Size() const;
    void WriteTo(QByteArray &out) const;

private:
    std::vector<QByteArray> FItems;
};

// A property table (OPT record): 6-byte entries, then the complex data in entry order.
class TOPT {
public:
    struct Prop {
        std::uint16_t IdWord = 0; // bits 0-13 id, 0x4000 blip id, 0x8000 complex
        std::uint32_t Value = 0;  // for a complex property the length of its data
        QByteArray Complex;
        // An array whose length was read without its 6-byte header; written back the same way.
        bool LengthWithoutHeader = false;
        int Id() const { return IdWord & 0x3FFF; }
        bool IsComplex() const { return (IdWord & 0x8000) != 0; }
        bool IsBlip() const { return (IdWord & 0x4000) != 0; }
    };

    void Clear();
    int Count() const { return static_cast<int>(FProps.size()); }
    const Prop &GetItem(int index) const { return FProps.at(std::size_t(index)); }
    int Instance() const { return FInstance; }
    void SetInstance(int instance) { FInstance = instance; }
    void UpdateInstance() { FInstance = Count(); }

    // Reads the body of an OPT record; raises "Error when reading OPT items, Length <> 0"
    // when entries and complex data don't fill the body exactly. Array properties whose
    // length leaves out their 6-byte header are accepted and written back so.
    void ReadFromData(const QByteArray &body, int instance);
    // Appends the whole record (header version 3, instance, entries, complex data).
    void WriteTo(QByteArray &out) const;
    // Bytes of the body: 6 per entry plus the complex data.
    qint64 Size() const;

    void AddValue(int id, std::uint32_t value, bool blip = false);
    void AddComplexString(int id, const QString &text);
    void SetComplexString(int id, const QString &text);
    void SetValue(int id, std::uint32_t value);
    void Remove(int id);
    qint64 GetValue(int id) const; // -1 when absent
    QString GetComplexString(int id) const;
    qint64 GetBlipId() const; // -1 when none
    void SetBlipId(std::uint32_t value);
    qint64 GetTextId() const { const qint64 v = GetValue(128); return v < 0 ? 0 : v; }
    void Assign(const TOPT &source) { *this = source; }

private:
    Prop *find(int id);
    const Prop *find(int id) const;
    std::vector<Prop> FProps;
    int FInstance = 0;
};

// One cluster of the drawing group: a drawing id and the number of shape ids it uses.
struct TDGGData {
    std::uint32_t DrawingId = 0;
    std::uint32_t ShapeCount = 0;
    TEscherDrawing *Drawing = nullptr; // not owned
    bool Changed = false;
};

// The drawing group record (DGG) with its clusters.
class TDGG {
public:
    void Clear();
    int Count() const { return static_cast<int>(FClusters.size()); }
    TDGGData &GetItem(int index) { return FClusters.at(std::size_t(index)); }
    const TDGGData &GetItem(int index) const { return FClusters.at(std::size_t(index)); }
    // Reads the record body; the clusters are counted from its length.
    void ReadFromData(const QByteArray &body);
    void WriteTo(QByteArray &out);

    std::uint32_t SpidMax = 0;
    std::uint32_t CspSaved = 0;
    std::uint32_t CdgSaved = 0;
    std::vector<TDGGData> FClusters;
};

// One picture of the store: its bytes (metafiles inflated), BLIP type and MD4 id.
class TMSOPicture {
public:
    explicit TMSOPicture(class TEscherGroup *owner = nullptr) : FOwner(owner) {}
    QString DisplayName() const { return QStringLiteral("Picture %1").arg(ID); }

    // Loads the file (the type from its extension). Setting a name that another picture of
    // the store has raises "A picture with this name already exists.".
    void SetFilename(const QString &fileName);
    const QString &Filename() const { return FileName; }
    void LoadFromFile(const QString &fileName);
    // Takes the bytes as the picture. A BMP file of more than 255 bytes is stored as PNG;
    // a smaller one as DIB without its 14-byte file header.
    void LoadFromStream(const QByteArray &bytes, const QString &fileName, int type);
    void ComputeId();
    // The picture's bytes. A metafile read deflated is inflated here, when it is first asked
    // for, within the workbook-wide budget of its store; until then Data is empty and the
    // picture is written back as it was read.
    const QByteArray &GetData();
    bool IsDeflatedAsRead() const { return FPending; }
    // Keeps a metafile as read: its deflated bytes and its size once inflated.
    void KeepDeflated(const QByteArray &saved, std::uint32_t size);
    // Deflates a metafile for writing (nothing for bitmaps).
    void Compress();
    // Bytes of the BSE record this picture writes (header included); Compress first.
    qint64 BSESize() const;
    void WriteBSE(QByteArray &out);

    int ID = 0; // collection id
    QByteArray Data;
    QByteArray Deflated;
    std::uint8_t Type = 0; // 2 EMF, 3 WMF, 4 PICT, 5 JPEG, 6 PNG, 7 DIB
    std::uint32_t RefCount = 0;
    QString FileName;
    QByteArray PictureId; // 16 bytes
    int StoredPosition = 0;
    // Metafile bounds and size as read (16 and 8 bytes); empty for new pictures.
    QByteArray MetaBounds;
    QByteArray NameBytes; // the BSE's name as read (UTF-16LE)

private:
    class TEscherGroup *FOwner;
    // A metafile as read: its deflated bytes and its size once inflated.
    QByteArray FSaved;
    std::uint32_t FSavedSize = 0;
    bool FPending = false;
};

// BLIP type of a file name's extension; raises "Unknown picture type " + extension.
int PictureTypeFromExt(const QString &fileName);
// A bitmap file as PNG bytes.
QByteArray BitmapStreamToPng(const QByteArray &bmp);

// The workbook's drawing group (MSODRAWINGGROUP): clusters, default properties, colour
// lists and the picture store.
//
// A drawing group that can not be taken apart without loss (a read error, a picture entry
// that would be dropped, a BLIP outside a BSE) is kept as its bytes and written back
// unchanged; the sheets' drawings then refer to the stored pictures by their positions as
// before.
class TEscherGroup {
public:
    TEscherGroup() = default;
    virtual ~TEscherGroup() = default;
    TEscherGroup(const TEscherGroup &) = delete;
    TEscherGroup &operator=(const TEscherGroup &) = delete;

    void Clear();
    // Takes the data of an MSODRAWINGGROUP record (continuations joined) apart; raises the
    // read errors. The store is cleared first.
    void ReadFromData(const QByteArray &data);
    // Appends the stored position of every picture.
    void ListPictureIds(std::vector<int> &ids) const;
    // True when the store holds drawing-group data; only then is MSODRAWINGGROUP written.
    bool HasDefaultProperties() const;
    // Writes the group as one MSODRAWINGGROUP record; the sink splits data beyond 8224 bytes
    // into CONTINUE records.
    void WriteMsoDrawingGroup(const TRecordSink &sink);
    // The bytes written as the record's data.
    QByteArray GroupData();
    // True when the group is kept as read (see above); RawData() are its bytes.
    bool IsKeptRaw() const { return !FRaw.isEmpty(); }
    const QByteArray &RawData() const { return FRaw; }

    // Pictures.
    int Count() const { return static_cast<int>(FPictures.size()); }
    TMSOPicture *GetPicture(int index) const;
    TMSOPicture *AddPicture();
    void DeletePicture(int index);
    TMSOPicture *FindByName(const QString &fileName) const;
    // Most bytes the metafiles of one workbook are inflated to, all together.
    static constexpr qint64 MetafileBudget = qint64(64) * 1024 * 1024;
    // Takes size bytes from what is left of the budget; raises when they are not there.
    void ChargeMetafile(qint64 size);

    // Clusters of the sheets' drawings.
    // Gives a new drawing its id and the first shape id of a new 1024-id range.
    void RegisterDrawing(TEscherDrawing *drawing, std::uint32_t &drawingId,
                         std::uint32_t &firstShapeId);
    void AttachDrawing(TEscherDrawing *drawing, std::uint32_t drawingId);
    void MarkClusterChanged(std::uint32_t drawingId);
    void ReleaseDrawing(std::uint32_t drawingId);
    std::uint32_t NextShapeIdBase();

    TDGG &DGG() { return FDGG; }
    TOPT &DefaultProperties() { return FDefaults; }
    const std::vector<std::uint32_t> &SplitMenuColors() const { return FSplitMenuColors; }
    const std::vector<std::uint32_t> &MRUColors() const { return FMRUColors; }
    const TMSORecords &ExtraRecords() const { return FExtra; }

protected:
    friend void ReadMsoDrawingGroup(TEscherGroup &store, const QByteArray &data,
                                    IXLSRecordReader &reader);
    // Reads the BSTORE container's entries; false when an entry can not be kept as it is.
    bool readBStore(const QByteArray &data);

    QByteArray FRaw;
    TDGG FDGG;
    TOPT FDefaults;
    std::vector<std::uint32_t> FSplitMenuColors;
    std::vector<std::uint32_t> FMRUColors;
    TMSORecords FExtra;
    std::uint32_t FShapeIdBase = 0;
    bool FHasGroup = false;
    bool FHasMRU = false;
    bool FHasSplitMenu = false;
    std::vector<std::unique_ptr<TMSOPicture>> FPictures;
    int FNextPictureId = 0;
    qint64 FMetafileBytes = 0;  // inflated so far
};

class TMSOPictures : public TEscherGroup {};

// Reads MSODRAWINGGROUP: its data and the data of every continuation record directly after
// it (CONTINUE, or MSODRAWINGGROUP again) joined in order, then takes the group apart (or
// keeps its bytes when that can not be done without loss).
void ReadMsoDrawingGroup(TEscherGroup &store, const QByteArray &data, IXLSRecordReader &reader);

// The nine fields of a cell anchor; on file nine 16-bit words. Column offsets in 1/1024 of
// the column width, row offsets in 1/256 of the row height.
struct TMSOObjCLIENTANCHOR {
    std::uint32_t Flags = 0;
    std::uint32_t Col1 = 0, Col1Offset = 0, Row1 = 0, Row1Offset = 0;
    std::uint32_t Col2 = 0, Col2Offset = 0, Row2 = 0, Row2Offset = 0;
};

// One OBJ sub-record: ft, data.
struct TObjSubRecord {
    std::uint16_t Ft = 0;
    QByteArray Data;
};

// A note's cell, author and options (from its NOTE record).
struct TNoteInfo {
    int Col = 0;
    int Row = 0;
    int Options = 0;
    QString Author;
};

// List data of a list or combo box (the ftLbsData sub-record): the list formula (the source
// area), line count, selection, flags; a combo box's drop data, a list box's selection bytes.
class TObjLBS {
public:
    explicit TObjLBS(bool combo) : FCombo(combo) {}
    // Takes the sub-record's data apart (bytes kept as read); raises "Error while reading OBJ
    // record" when the data are shorter than their counts say.
    void Read(const QByteArray &data);
    // A new list's data: no formula, 10 lines, selection 1, flags 0x0008 (combo box: 10 drop
    // lines).
    void SetDefaults();
    // The sub-record's data: as read, or built from the values.
    QByteArray Data(bool asRead) const;
    // The source area; "No source area assigned" without a formula, "Unknown LBS formula."
    // for a formula other than an area (3-D areas give their area).
    void GetSourceArea(int &col1, int &row1, int &col2, int &row2) const;
    // Makes the formula an area (ptgArea) of these cells; true when anything changed.
    bool SetSourceArea(int col1, int row1, int col2, int row2);

    QByteArray AsRead;
    std::uint32_t FormulaReserved = 0;
    QByteArray Tokens; // without the pad byte
    std::uint16_t Lines = 0, Selection = 0, Flags = 0, IdEdit = 0;
    std::uint16_t DropFlags = 0, DropLines = 0, DropMinWidth = 0; // combo boxes
    QByteArray Selected;  // list boxes with flags & 0x0030: one byte per line
    QByteArray Rest;      // what follows (a combo box's drop string), as read

private:
    bool FCombo;
};

// The object an OBJ record describes for a form control: its sub-records taken apart. A
// control read from a file writes its OBJ record as read until one of its values changes;
// then the record is built from the values (BuildObj).
class TShapeOutsideMso {
public:
    explicit TShapeOutsideMso(int kind) : Kind(kind) {}
    virtual ~TShapeOutsideMso() = default;
    virtual std::unique_ptr<TShapeOutsideMso> Clone() const = 0;
    // Takes the sub-records apart; raises "Unknown record %.4X in OBJ ..." for a sub-record the
    // control does not have.
    virtual void ParseObj(const std::vector<TObjSubRecord> &subs);
    // The OBJ record's data built from the values.
    virtual QByteArray BuildObj() const = 0;

    int Kind;                   // 2 button, 3 list box, 4 check box, 5 combo box, 6 radio, 8 scroll bar
    std::uint16_t ObjectType = 0; // ot
    std::uint16_t ObjectId = 0;
    std::uint16_t Options = 0;
    QByteArray Macro;           // ftMacro data (empty: none)
    bool Changed = false;
    std::vector<TObjSubRecord> Subs; // the sub-records as read (none for a new control)

protected:
    // The sub-records as read with the current ftCmo values and macro.
    QByteArray rebuildFromSubs() const;
    // Handles ftEnd, ftCmo and ftMacro; false for other sub-records.
    bool parseCommon(const TObjSubRecord &r);
    [[noreturn]] void unknown(std::uint16_t ft, const char *what) const;
    QByteArray cmoRecord() const;
};

// Cell link of a control as its formula bytes: ptgRef (in any class), row, column field
// and a pad byte; empty for none.
struct TControlCellLink {
    QByteArray Link;
    // Takes the link out of an ftSbsFmla / ftCblsFmla body (token length 5: a cell).
    void FromFormula(const QByteArray &body);
    // The formula body: token length, 4 reserved bytes, the link.
    QByteArray Formula() const;
    // Raises "Unknown SBS formula." when the link is not a cell.
    void Get(int &col, int &row) const;
    bool IsEmpty() const { return Link.isEmpty(); }
    // A cell link to that cell (absolute); true when it changed.
    bool Set(int col, int row);
};

// Macro name of a control: ftMacro data with a ptgNameX whose name index stands at bytes 9-10.
namespace controlmacro {
// The defined name's index (1-based) the macro data refer to, 0 for none.
int NameIndex(const QByteArray &macro);
// Adds delta to that index when the data reach that far.
void AdjustNameIndex(QByteArray &macro, int delta);
// Macro data for the defined name at that 1-based index and EXTERNSHEET entry.
QByteArray ForName(int nameIndex, int externSheet);
// Macro data calling the macro of that name: the defined name of that text, added and marked
// as a macro when there is none; the workbook gets its own EXTERNSHEET entry. Raises
// "Can not find Name " + name without defined names.
QByteArray ForMacro(TFormulaHandler *names, const QString &name, int sheetCount);
} // namespace controlmacro

class TShapeOutsideMsoBaseTextMacro : public TShapeOutsideMso {
public:
    using TShapeOutsideMso::TShapeOutsideMso;
    void AdjustNameIndex(int delta) { controlmacro::AdjustNameIndex(Macro, delta); }
};

class TShapeControlButton : public TShapeOutsideMsoBaseTextMacro {
public:
    TShapeControlButton() : TShapeOutsideMsoBaseTextMacro(2) { ObjectType = 7; Options = 0x4001; }
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlButton>(*this);
    }
    void ParseObj(const std::vector<TObjSubRecord> &subs) override;
    QByteArray BuildObj() const override;
};

class TShapeControlCheckBox : public TShapeOutsideMsoBaseTextMacro {
public:
    TShapeControlCheckBox() : TShapeControlCheckBox(4, 11) {}
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlCheckBox>(*this);
    }
    void ParseObj(const std::vector<TObjSubRecord> &subs) override;
    QByteArray BuildObj() const override;
    QByteArray Cbls, CblsFmla, CblsData;
    TControlCellLink CellLink; // from ftCblsFmla

protected:
    TShapeControlCheckBox(int kind, int objectType) : TShapeOutsideMsoBaseTextMacro(kind)
    {
        ObjectType = std::uint16_t(objectType);
        Options = 0x0011;
        Cbls = QByteArray(12, '\0');
    }
    // The radio button's own sub-records (none for a check box).
    virtual bool parseOwn(const TObjSubRecord &) { return false; }
    virtual const char *ownName() const { return "CBLS"; }
};

class TShapeControlRadioButton : public TShapeControlCheckBox {
public:
    TShapeControlRadioButton() : TShapeControlCheckBox(6, 12) {}
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlRadioButton>(*this);
    }
    QByteArray BuildObj() const override;
    QByteArray Rbo, RboData;

protected:
    bool parseOwn(const TObjSubRecord &r) override;
    const char *ownName() const override { return "RBO"; }
};

class TShapeControlListBox : public TShapeOutsideMso {
public:
    explicit TShapeControlListBox(bool combo = false);
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlListBox>(*this);
    }
    void ParseObj(const std::vector<TObjSubRecord> &subs) override;
    QByteArray BuildObj() const override;
    void AdjustNameIndex(int delta) { controlmacro::AdjustNameIndex(Macro, delta); }
    void GetCellLink(int &col, int &row) const { CellLink.Get(col, row); }
    void SetCellLink(int col, int row) { Changed |= CellLink.Set(col, row); }
    void SetSourceArea(int col1, int row1, int col2, int row2)
    {
        Changed |= Lbs.SetSourceArea(col1, row1, col2, row2);
    }
    // Makes a combo box the drop-down of an auto-filter; false raises "An autofilter combo box
    // can not be changed to a normal.".
    void SetAutofilter(bool value);
    bool IsAutofilter() const { return Combo && (Options & 0x0100) != 0; }

    bool Combo;
    QByteArray Sbs; // 20 bytes
    QByteArray SbsFmla;
    TControlCellLink CellLink;
    TObjLBS Lbs;
};

class TShapeControlComboBox : public TShapeControlListBox {
public:
    TShapeControlComboBox() : TShapeControlListBox(true) {}
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlComboBox>(*this);
    }
};

class TShapeControlScrollBar : public TShapeOutsideMso {
public:
    TShapeControlScrollBar() : TShapeOutsideMso(8)
    {
        ObjectType = 17;
        Options = 0x6011;
        Sbs = QByteArray(20, '\0');
    }
    std::unique_ptr<TShapeOutsideMso> Clone() const override
    {
        return std::make_unique<TShapeControlScrollBar>(*this);
    }
    void ParseObj(const std::vector<TObjSubRecord> &subs) override;
    QByteArray BuildObj() const override;
    QByteArray Sbs, SbsFmla;
    TControlCellLink CellLink;
};

// The control object for an OBJ type (7 button, 11 check box, 12 radio button, 17 scroll
// bar, 18 list box, 20 combo box), none for other types.
std::unique_ptr<TShapeOutsideMso> MakeControlObject(int objectType);

// The workbook font list as a chart's record tree reaches it (none: no fonts, and a chart
// that refers to one can not be taken apart).
class TWorkbookChartFonts : public TChartFontList {
public:
    explicit TWorkbookChartFonts(TXFonts *fonts) : FFonts(fonts) {}
    int Count() const override;
    const void *At(int listIndex) const override;
    int IndexOf(const void *font) const override;
    const void *AddChartFont() override;

private:
    TXFonts *FFonts;
};

// The drawing of an embedded chart's own (shapes drawn on the chart), kept as its records:
// each MSODRAWING with the OBJ, TXO, CONTINUE and MSODRAWING records after it.
class TChartKeptDrawing : public TChartDrawingHost {
public:
    void ReadDrawing(const std::vector<TMemoryRecordReader::Rec> &records, std::size_t &pos,
                     int part) override;
    void WriteDrawing(std::vector<TMemoryRecordReader::Rec> &out, int part) override;
    bool IsEmpty() const { return FParts.empty(); }

private:
    std::vector<std::vector<TMemoryRecordReader::Rec>> FParts;
};

// An embedded chart: its record tree with the fonts and the drawing the tree reaches.
class TShapeChart {
public:
    explicit TShapeChart(TXFonts *fonts);
    TShapeChart(const TShapeChart &) = delete;
    TShapeChart &operator=(const TShapeChart &) = delete;
    // The tree of a chart sub-stream (BOF to EOF); raises the tree's read errors.
    static std::unique_ptr<TShapeChart> Read(const std::vector<TMemoryRecordReader::Rec> &records,
                                             TXFonts *fonts);
    void Write(std::vector<TMemoryRecordReader::Rec> &out) const;

    TWorkbookChartFonts Fonts;
    TChartKeptDrawing Drawing;
    std::unique_ptr<TChartRecord> Root;
};

class TShapeGroup;

// One shape of a drawing: shape id, type and flags of its FSP record, its property table,
// the records of its container that are not interpreted (kept whole), its anchor and the
// OBJ record's sub-records.
class TShape {
public:
    enum Kind { ClientAnchor, ChildAnchor, GroupClientAnchor, GroupChildAnchor };
    explicit TShape(Kind kind) : FKind(kind) {}
    virtual ~TShape() = default;
    Kind ShapeKind() const { return FKind; }
    bool IsGroup() const { return FKind == GroupClientAnchor || FKind == GroupChildAnchor; }
    bool IsClientAnchored() const { return FKind == ClientAnchor || FKind == GroupClientAnchor; }

    std::uint32_t ShapeId = 0;
    std::uint32_t ShapeType = 0; // 0 root, 20 line, 75 picture, 201 control, 202 text box
    std::uint32_t Flags = 0;     // 0x1 group, 0x2 child, 0x4 patriarch, 0x40/0x80 flips
    TOPT Properties;
    TMSORecords ExtraRecords;
    TMSOObjCLIENTANCHOR Anchor;         // client-anchored shapes
    QByteArray ChildRect;               // 16 bytes, child-anchored shapes
    QByteArray GroupRect;               // 16 bytes, groups
    std::vector<TObjSubRecord> ObjSubRecords;
    bool HasObj = false;    // an OBJ record with an ftCmo followed the client data
    int ObjectType = -1;    // ot of the ftCmo, -1 without one
    int ObjectId = 0;       // OBJ id of the ftCmo
    bool HasTextBox = false; // a client text box (its TXO records follow)
    QByteArray ClientTextbox; // the client text box record (header and data)
    QByteArray ObjData;       // the OBJ record as read
    std::vector<TMemoryRecordReader::Rec> AfterObj;   // records after the OBJ, as read
    // An embedded chart's sub-stream (after its OBJ) taken into a record tree; none when the
    // shape holds no chart, or when its records could not be taken in (ChartError says why:
    // they stay in AfterObj).
    std::unique_ptr<TShapeChart> Chart;
    QString ChartError;
    std::vector<TMemoryRecordReader::Rec> TxoRecords; // TXO and its CONTINUE records
    QByteArray TxoBlock;     // the TXO record's body
    QString Text;            // the text of the TXO
    std::vector<QByteArray> Runs; // formatting runs, 8 bytes each
    // A form control's OBJ record taken apart (none for other objects, or when its
    // sub-records could not be taken apart: ControlError says why).
    std::unique_ptr<TShapeOutsideMso> Control;
    QString ControlError;
    bool HasNote = false;
    bool NewNote = false;    // a note made here: its NOTE record is built from Note
    TNoteInfo Note;
    bool Shown = true;
    // Top-level and nested shapes of a group.
    std::vector<std::unique_ptr<TShape>> Children;

    // Bytes of Escher data the shape writes: its container (for a group, the group
    // container with the children).
    qint64 Size() const;
    // Bytes of a group's own shape container with the group container's header.
    qint64 OwnSize() const;
    // Appends the shape's records: its Escher data (in an MSODRAWING record of its own when
    // withHeader, else added to `current`, which is then written), its OBJ record and what
    // follows it, the client text box with its TXO records, then the children.
    void Write(std::vector<TMemoryRecordReader::Rec> &out, QByteArray *current) const;

    bool FlipHorizontal() const { return (Flags & 0x40) != 0; }
    bool FlipVertical() const { return (Flags & 0x80) != 0; }
    // Properties 0x01BF and 0x03BF of a shape that calls a macro.
    void SetMacroFlags();

private:
    Kind FKind;
};

// Shapes collected by TEscherDrawing::GetShapesInArea (not owned).
using TShapeList = std::vector<TShape *>;

class TShapeGroup {
public:
    int Count() const { return static_cast<int>(FShapes.size()); }
    TShape *GetShape(int index) const;

protected:
    std::vector<std::unique_ptr<TShape>> FShapes;
};

// The drawing of one sheet.
class TEscherDrawing : public TShapeGroup, public TCellHeapObject {
public:
    TEscherDrawing(TMSOPictures *pictures, TFormulaHandler *names, TXFonts *fonts);

    // Called for every client-anchored shape read or copied (the sheet files it into its
    // collections), and with the id of every shape removed.
    std::function<void(TShape *shape)> OnShapeFiled;
    std::function<void(std::uint32_t shapeId)> OnShapeRemoved;
    // Called for every shape (or copy) placed by an area operation, with the cell area the
    // cells came from and the offset they moved by (charts move their series references).
    std::function<void(TShape *shape, int col1, int row1, int col2, int row2, int dCol, int dRow)>
        OnShapeFollowedCells;

    void Clear();
    // At an MSODRAWING record (data as stored, not joined): keeps it and every drawing record
    // that follows (MSODRAWING, OBJ, TXO, CONTINUE and embedded-chart sub-streams up to their
    // EOF). Raises "Chart sub-stream without EOF" when the stream ends inside a chart.
    void LoadFromStream(const QByteArray &data, IXLSRecordReader &reader);
    // A NOTE record: row, column, author, options and object id. With the record's own data
    // given, that data is written back unchanged; else the record is rebuilt from the values.
    void AssignNote(int row, int col, const QString &author, int options, int objectId,
                    const QByteArray &rawRecord = QByteArray());
    // Writes the kept drawing records, then the notes.
    void SaveToStream(const TRecordSink &sink) const;
    // Number of top-level shapes; for drawing records that could not be taken apart, the OBJ
    // records kept (1 for a drawing without any) plus the notes.
    int GetShapeCount() const;
    // What the drawing group's cluster of this drawing counts: its top-level shapes and the
    // next shape id it will give.
    int TopLevelShapeCount() const { return GetShapeCount(); }
    std::uint32_t PeekNextShapeId() const { return FNextShapeId; }
    // True when the kept records were taken apart into shapes (GetShape, DrawingId).
    bool IsParsed() const { return FParsed; }
    // Why the records were not taken apart (empty when they were).
    const QString &ParseError() const { return FParseError; }
    std::uint32_t DrawingId() const { return FDrawingId; }
    std::uint32_t RootShapeId() const { return FRootShapeId; }
    const std::vector<std::uint32_t> &RegroupItems() const { return FRegroupItems; }
    const TMSORecords &TrailingRecords() const { return FTrailing; }
    // Editing. A drawing read from a file can be changed only when it was taken apart
    // ("The drawing of this sheet can not be changed" otherwise); a changed drawing is
    // written from its shapes.
    // Before the first shape of an empty drawing: registers it with the drawing group.
    void PrepareNewShape();
    std::uint32_t NextShapeId();
    int NextObjectId();
    // A note at the cell (cell-anchored text box with a note object, its TXO and NOTE).
    TShape *AddNote(int col, int row, const QString &text, const QString &author);
    // A text box (type 202) with its TXO.
    TShape *AddTextBox(const QString &text);
    // A picture frame (type 75) showing picture number pictureId of the store (0: none).
    TShape *AddPicture(int pictureId = 0);
    // A chart shape (type 201, OBJ type 5) holding a new bar chart with one series whose
    // references are empty.
    TShape *AddChart();
    // A line (type 20, OBJ type 1) anchored from (1, 1) to (3, 5).
    TShape *AddBasicShape();
    // An auto shape (type 183, a sun; OBJ type 30) anchored from (1, 1) to (2, 5).
    TShape *AddAutoShape();
    // Form controls (type 201) with their control objects; buttons, check boxes and radio
    // buttons with their captions "Button", "CheckBox" and "RadioButton".
    TShape *AddListBox();
    TShape *AddComboBox();
    TShape *AddAutofilterComboBox();
    TShape *AddButton();
    TShape *AddCheckBox();
    TShape *AddRadioButton();
    // Moves the top-level shape at index to (col, row), keeping its size in cells (a note's
    // cell moves with it). "Not implemented: Move shape child anchor" for a child-anchored
    // shape, "Dont know how to Move this shape" for other shapes that have no cell anchor.
    void MoveShape(int index, int col, int row);
    // A copy of the top-level shape at index at (col, row), with new shape and OBJ ids: notes,
    // texts, pictures, basic and auto shapes, form controls, charts (with their records) and
    // groups (with their children). Raises "Dont know how to Copy this shape" for a shape it
    // can not copy, before anything changes.
    TShape *CopyShape(int index, int col, int row);
    // Removes the top-level shape with that id (nothing when absent); the last shape
    // releases the drawing's cluster.
    void DeleteShapeById(std::uint32_t shapeId);
    bool IsModified() const { return FModified; }
    // Before a shape of the drawing is changed: raises "The drawing of this sheet can not be
    // changed" when the drawing was not taken apart; else it will be written from its shapes.
    void MarkModified();
    // The top-level shape with that id, or none.
    TShape *FindShape(std::uint32_t shapeId) const;
    // Sets a text shape's text (cut to 32767 characters) and builds its TXO records anew.
    void SetShapeText(TShape *shape, const QString &text);
    TMSOPictures *Pictures() const { return FPictures; }

    // True when the shapes can write the drawing (see WriteShapes).
    bool CanWriteShapes() const { return FParsed && FTreeWritable; }
    // Writes the drawing from its shapes: the DG container with the first top-level shape in
    // the first MSODRAWING record, every further top-level shape in its own record with its
    // OBJ, text and chart records, the trailing records, then the notes. Raises when the
    // drawing was not taken apart.
    void WriteShapes(const TRecordSink &sink) const;
    // Takes the given drawing records (MSODRAWING, OBJ, TXO, CONTINUE, chart sub-streams)
    // apart into shapes; raises the read errors. The kept records are not changed.
    void ParseRecords(const std::vector<TMemoryRecordReader::Rec> &records);
    bool HasRecords() const
    {
        return FModified ? !FShapes.empty() : !FRecords.empty() || !FNotes.empty();
    }

    // Rectangle operations for cells that are deleted, copied or moved. A shape lies in an
    // area when its top-left cell (a note's cell) does. Moved shapes keep their size in cells
    // and stay inside the sheet; copies get new shape and OBJ ids. Charts, form controls and
    // groups are not copied ("Dont know how to Copy this shape", checked before anything
    // changes); a drawing that was not taken apart stays as it is. Deleting cells leaves the
    // shapes.
    void DeleteArea(int col1, int row1, int col2, int row2);
    void CopyShapesInArea(int col1, int row1, int col2, int row2, int destCol, int destRow);
    void GetShapesInArea(int col1, int row1, int col2, int row2, TShapeList &list) const;
    void AddShapeCopies(const TShapeList &list);
    void DeleteShapes(const TShapeList &list);
    void MoveShapesInArea(int col1, int row1, int col2, int row2, int destCol, int destRow);
    // Renumbers picture ids after a read, marks used pictures before a write. Pictures are kept
    // with their ids, so both leave everything as it is.
    void RemapBlipIds(const std::vector<int> &ids);
    void MarkUsedPictures();

private:
    TMSOPictures *FPictures;
    [[maybe_unused]] TFormulaHandler *FNames;
    [[maybe_unused]] TXFonts *FFonts;
    std::vector<TMemoryRecordReader::Rec> FRecords;
    std::vector<QByteArray> FNotes;
    int FObjCount = 0;
    std::uint32_t FNextShapeId = 0;
    std::uint32_t FDrawingId = 0;
    std::uint32_t FRootShapeId = 0;
    std::uint32_t FRootFlags = 0;
    std::uint32_t FShapeCountRead = 0;
    QByteArray FRootRect;
    std::vector<std::uint32_t> FRegroupItems;
    TMSORecords FTrailing;
    bool FParsed = false;
    bool FTreeWritable = false;
    bool FModified = false;
    std::vector<int> FNoteObjIds; // OBJ id of each kept NOTE record (-1 when unknown)
    TShape *newShape(std::uint32_t type, int ot, int options, int c1, int r1, int c2, int r2);
    // A copy of the shape with new ids (its children too); check copyable() first.
    std::unique_ptr<TShape> copyOf(const TShape &source);
    // Raises "Dont know how to Copy this shape" (or "ClientAnchor in ShapeGroup") for a shape
    // that can not be copied, and "Too many shapes in this drawing" when the copies of the
    // listed shapes would leave the drawing's range of shape ids.
    void checkCopies(const std::vector<const TShape *> &shapes);
    // A control shape with its control object (OBJ record built from it).
    TShape *newControl(std::unique_ptr<TShapeOutsideMso> control, int c1, int r1, int c2, int r2);
    QString FParseError;
    std::uint32_t FLastObjId = 0;
    struct NoteValue {
        int Row = 0, Col = 0, Options = 0, ObjectId = 0;
        QString Author;
    };
    std::vector<NoteValue> FNoteValues;
    void parseKept();
    void clearShapes();
    // Embedded charts: the shapes whose OBJ a chart sub-stream follows, in record order.
    void readCharts(const std::vector<TShape *> &shapes);
    void writeKept(const TRecordSink &sink) const;
    std::vector<TShape *> FChartShapes;
    bool FChartsInOrder = false;
    void applyNote(const NoteValue &note);
};

// Reads a BOF...EOF sub-stream whose BOF data has been read already: appends every record up
// to and including the matching EOF (nested BOF sub-streams counted). Raises "Chart
// sub-stream without EOF" at the end of the stream.
void ReadSubStream(const QByteArray &bofData, IXLSRecordReader &reader,
                   std::vector<TMemoryRecordReader::Rec> &records);

// An item bound to a cell-anchored top-level shape of a sheet's drawing, found by its shape
// id on every use (the drawing owns the shape). Setters change the shape and mark the
// drawing changed; a drawing that can not be changed raises and the item stays as it was.
class TDrwAnchor {
public:
    TDrwAnchor(TEscherDrawing *drawing, std::uint32_t shapeId, const QString &prefix, int id)
        : FDrawing(drawing), FShapeId(shapeId), FPrefix(prefix), FID(id)
    {
    }
    virtual ~TDrwAnchor() = default;
    // The bound shape; raises "Shape #%d is not in the drawing" when it is gone.
    TShape *Shape() const;
    std::uint32_t SpId() const { return FShapeId; }
    int ID() const { return FID; }
    QString DisplayName() const { return FPrefix + QString::number(FID); }

    int Col1() const { return int(Shape()->Anchor.Col1); }
    int Row1() const { return int(Shape()->Anchor.Row1); }
    int Col2() const { return int(Shape()->Anchor.Col2); }
    int Row2() const { return int(Shape()->Anchor.Row2); }
    void SetCol1(int v);
    void SetRow1(int v);
    void SetCol2(int v);
    void SetRow2(int v);
    // Fractions of the cell: columns in 1/1024, rows in 1/256. Set: clamped to 0..1 (NaN is
    // 0), rounded to the nearest step, halves to even.
    double Col1Offset() const { return Shape()->Anchor.Col1Offset / 1024.0; }
    double Col2Offset() const { return Shape()->Anchor.Col2Offset / 1024.0; }
    double Row1Offset() const { return Shape()->Anchor.Row1Offset / 256.0; }
    double Row2Offset() const { return Shape()->Anchor.Row2Offset / 256.0; }
    void SetCol1Offset(double v);
    void SetCol2Offset(double v);
    void SetRow1Offset(double v);
    void SetRow2Offset(double v);
    bool FlipHorizontal() const { return Shape()->FlipHorizontal(); }
    bool FlipVertical() const { return Shape()->FlipVertical(); }
    void SetFlipHorizontal(bool v);
    void SetFlipVertical(bool v);

protected:
    TShape *changing() const; // the shape, after the drawing accepted the change
    TEscherDrawing *FDrawing;
    std::uint32_t FShapeId;
    QString FPrefix;
    int FID;
};

// An item that can call a macro.
class TDrwCustom : public TDrwAnchor {
public:
    using TDrwAnchor::TDrwAnchor;
    // Makes the shape call the macro of that name: the defined name of that text (added and
    // marked as a macro when there is none) in the shape's ftMacro; the workbook gets its own
    // EXTERNSHEET entry. An OBJ record that does not end with its ftEnd raises "The OBJ record
    // of this shape can not take a macro".
    virtual void SetMacro(const QString &name);
    // The defined name the shape's macro calls; empty for none.
    QString Macro() const;

    // The defined names and the workbook's sheet count (set by the collection).
    TFormulaHandler *Names = nullptr;
    std::function<int()> SheetCount;
};

class TDrwText : public TDrwCustom {
public:
    using TDrwCustom::TDrwCustom;
    QString Text() const { return Shape()->Text; }
    void SetText(const QString &text); // cut to 32767 characters
    QString Name() const;
    void SetName(const QString &name);
    // Margins in centimetres (properties 0x81-0x84 in EMU; absent reads as -1 EMU). Set
    // changes a margin the shape has and leaves an absent one absent.
    double MarginLeft() const { return margin(0x81); }
    double MarginTop() const { return margin(0x82); }
    double MarginRight() const { return margin(0x83); }
    double MarginBottom() const { return margin(0x84); }
    void SetMarginLeft(double cm) { setMargin(0x81, cm); }
    void SetMarginTop(double cm) { setMargin(0x82, cm); }
    void SetMarginRight(double cm) { setMargin(0x83, cm); }
    void SetMarginBottom(double cm) { setMargin(0x84, cm); }

private:
    double margin(int id) const;
    void setMargin(int id, double cm);
    QString FName;
};

class TDrwNote : public TDrwText {
public:
    using TDrwText::TDrwText;
    // Raises "Notes can not have macros assigned".
    void SetMacro(const QString &name) override;
    int CellCol() const { return Shape()->Note.Col; }
    int CellRow() const { return Shape()->Note.Row; }
    QString Author() const { return Shape()->Note.Author; }
    bool AlwaysVisible() const { return (Shape()->Note.Options & 0x0002) != 0; }
    void SetCellCol(int v);
    void SetCellRow(int v);
    void SetAuthor(const QString &v);
    void SetAlwaysVisible(bool v);
};

class TDrwPicture : public TDrwCustom {
public:
    TDrwPicture(TEscherDrawing *drawing, TMSOPictures *pictures, std::uint32_t shapeId,
                const QString &prefix, int id)
        : TDrwCustom(drawing, shapeId, prefix, id), FPictures(pictures)
    {
    }
    int PictureId() const;
    // 0 (no picture) up to the number of pictures in the store, else "Picture Id out of
    // range.".
    void SetPictureId(int v);
    QString PictureName() const { return Shape()->Properties.GetComplexString(0x105); }
    // The store's picture of that file name ("Can not find picture: " + name when none).
    void SetPictureName(const QString &name);

private:
    TMSOPictures *FPictures;
};

enum TBasicShapeType { bstLine, bstArrow, bstEllipse, bstRectangle };

// A line, arrow, ellipse or rectangle.
class TDrwBasic : public TDrwCustom {
public:
    using TDrwCustom::TDrwCustom;
    // Type 1 rectangle, 3 ellipse, 20 an arrow when its line ends in an arrowhead (property
    // 0x01D1 is 1), else a line; any other type reads as a line.
    TBasicShapeType ShapeType() const;
    // Sets the shape type, the OBJ type (1 line, 3 ellipse, 2 rectangle) and the properties
    // of that kind anew.
    void SetShapeType(TBasicShapeType type);
};

enum TAutoShapeType {
    astSun, astMoon, astLeftArrow, astDownArrow, astUpArrow, astLeftRightArrow, astUpDownArrow,
    astQuadArrow, astLeftArrowCallout, astRightArrowCallout, astUpArrowCallout,
    astDownArrowCallout, astLeftRightArrowCallout, astUpDownArrowCallout, astQuadArrowCallout
};

class TDrwAutoShape : public TDrwCustom {
public:
    using TDrwCustom::TDrwCustom;
    // Shape types outside the table read as astSun.
    TAutoShapeType ShapeType() const;
    void SetShapeType(TAutoShapeType type);
    // Line colour (0x01C0) and fill colour (0x0181); -1 when absent. Set changes a colour the
    // shape has and leaves an absent one absent.
    qint64 LineColor() const { return Shape()->Properties.GetValue(0x01C0); }
    qint64 FillColor() const { return Shape()->Properties.GetValue(0x0181); }
    void SetLineColor(std::uint32_t v) { setColor(0x01C0, v); }
    void SetFillColor(std::uint32_t v) { setColor(0x0181, v); }

private:
    void setColor(int id, std::uint32_t v);
};

// A collection of items of one kind.
template <class T> class TDrwCollection {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    T *GetItem(int index) const
    {
        if (index < 0 || index >= Count())
            throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
        return FItems[std::size_t(index)].get();
    }
    bool HasShape(std::uint32_t shapeId) const
    {
        for (const auto &i : FItems)
            if (i->SpId() == shapeId)
                return true;
        return false;
    }
    // Removes the item and its shape from the drawing.
    void Delete(int index)
    {
        const std::uint32_t id = GetItem(index)->SpId();
        FDrawing->DeleteShapeById(id);
        ShapeRemoved(id); // when the drawing did not tell already
    }
    // Removes every item with its shape.
    void Clear()
    {
        while (Count() > 0)
            Delete(Count() - 1);
    }
    // Drops the item of a shape that left the drawing.
    void ShapeRemoved(std::uint32_t shapeId)
    {
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i]->SpId() == shapeId) {
                FItems.erase(FItems.begin() + std::ptrdiff_t(i));
                return;
            }
    }
    // Forgets the items (their shapes went with the drawing).
    void Forget() { FItems.clear(); }

protected:
    // Takes a new item; an item that can call macros gets the defined names.
    T *adopt(std::unique_ptr<T> item)
    {
        if constexpr (std::is_base_of_v<TDrwCustom, T>) {
            item->Names = FMacroNames;
            item->SheetCount = FMacroSheetCount;
        }
        FItems.push_back(std::move(item));
        return FItems.back().get();
    }
    TEscherDrawing *FDrawing = nullptr;
    TMSOPictures *FPictures = nullptr;
    TFormulaHandler *FMacroNames = nullptr;
    std::function<int()> FMacroSheetCount;
    std::vector<std::unique_ptr<T>> FItems;
    int FNextId = 0;
    friend class TDrawingObjects;
    friend class TControlObjects;
};

class TDrwTexts : public TDrwCollection<TDrwText> {
public:
    TDrwText *Add(const QString &text = QString());
    TDrwText *AddFromShape(TShape *shape);
};

class TDrwNotes : public TDrwCollection<TDrwNote> {
public:
    TDrwNote *Add(int col, int row, const QString &text, const QString &author);
    TDrwNote *AddFromShape(TShape *shape);
};

class TDrwPictures : public TDrwCollection<TDrwPicture> {
public:
    TDrwPicture *Add(int pictureId = 0);
    TDrwPicture *AddFromShape(TShape *shape);
};

// Basic shapes and auto shapes made by the program (shapes read from a file are not filed
// here).
class TDrwBasics : public TDrwCollection<TDrwBasic> {
public:
    TDrwBasic *Add(TBasicShapeType type = bstLine);
};

class TDrwAutoShapes : public TDrwCollection<TDrwAutoShape> {
public:
    TDrwAutoShape *Add(TAutoShapeType type = astSun);
};

// The sheet's collections of drawing objects. Shapes read from a file are filed here:
// cell-anchored picture frames as pictures, text boxes with a note object as notes, other
// text boxes as texts.
class TDrawingObjects : public TCellHeapObject {
public:
    TDrawingObjects(void *sheet, TXFonts *fonts, TFormulaHandler *names, TEscherDrawing *drawing);
    // Forgets the items (the sheet clears its drawing with them).
    void Clear();
    int PictureCount() const { return FPictures.Count(); }
    int TextCount() const { return FTexts.Count(); }
    int NoteCount() const { return FNotes.Count(); }
    TDrwTexts &Texts() { return FTexts; }
    TDrwNotes &Notes() { return FNotes; }
    TDrwPictures &Pictures() { return FPictures; }
    TDrwBasics &Basics() { return FBasics; }
    TDrwAutoShapes &AutoShapes() { return FAutoShapes; }
    // Files one shape read from a file (the drawing's shape handler).
    void FileShape(TShape *shape);

private:
    TEscherDrawing *FDrawing;
    TDrwTexts FTexts;
    TDrwNotes FNotes;
    TDrwPictures FPictures;
    TDrwBasics FBasics;
    TDrwAutoShapes FAutoShapes;
};

// A form control of the sheet: an item bound to its shape. Setters of a control whose OBJ
// record could not be taken apart raise "The control can not be changed: " with the reason.
class TControlItem : public TDrwAnchor {
public:
    TControlItem(TEscherDrawing *drawing, TFormulaHandler *names, std::uint32_t shapeId,
                 const QString &prefix, int id)
        : TDrwAnchor(drawing, shapeId, prefix, id), FNames(names)
    {
    }
    // The control object of the shape (none when its OBJ record was kept as read).
    TShapeOutsideMso *Control() const { return Shape()->Control.get(); }
    // The workbook's sheet count (for its own EXTERNSHEET entry).
    std::function<int()> SheetCount;

protected:
    // The control object before a change; the drawing is marked changed.
    TShapeOutsideMso *changingControl() const;
    // After a change: the OBJ record is built from the control's values.
    void changed() const;
    TFormulaHandler *FNames;
};

class TControlListBox : public TControlItem {
public:
    using TControlItem::TControlItem;
    // The list's cells as absolute A1 text ($A$1:$A$5).
    QString SourceArea() const;
    // Raises "Invalid area reference" for text that is not an area.
    void SetSourceArea(const QString &area);
    // The linked cell as absolute A1 text; empty for none.
    QString DestCell() const;
    // Raises "Invalid cell reference" for text that is not a cell.
    void SetDestCell(const QString &cell);

protected:
    TShapeControlListBox *box() const;
};

class TControlComboBox : public TControlListBox {
public:
    using TControlListBox::TControlListBox;
    bool Autofilter() const;
};

class TControlText : public TControlItem {
public:
    using TControlItem::TControlItem;
    QString Text() const { return Shape()->Text; }
    void SetText(const QString &text); // cut to 32767 characters
};

class TControlTextMacro : public TControlText {
public:
    using TControlText::TControlText;
    // The defined name the control's macro calls; empty for none.
    QString MacroName() const;
    // Uses the defined name of that text, or adds one marked as a macro; the workbook gets its
    // own EXTERNSHEET entry.
    void SetMacroName(const QString &name);
};

class TControlButton : public TControlTextMacro {
public:
    using TControlTextMacro::TControlTextMacro;
};

// Check boxes and radio buttons: their linked cell as absolute A1 text (empty for none).
class TControlCheckBox : public TControlTextMacro {
public:
    using TControlTextMacro::TControlTextMacro;
    QString DestCell() const;
};

class TControlRadioButton : public TControlTextMacro {
public:
    using TControlTextMacro::TControlTextMacro;
    QString DestCell() const;
};

// A collection of one kind of control.
template <class T> class TControlObjList : public TDrwCollection<T> {
public:
    // Deletes the control whose item id equals id with its shape (nothing when none).
    void DeleteByID(int id)
    {
        for (int i = 0; i < this->Count(); ++i)
            if (this->GetItem(i)->ID() == id) {
                this->Delete(i);
                return;
            }
    }
    // Files a control read from a file.
    T *AddFromShape(TShape *shape)
    {
        this->FItems.push_back(std::make_unique<T>(this->FDrawing, FNames, shape->ShapeId,
                                                   FPrefix, ++this->FNextId));
        this->FItems.back()->SheetCount = FSheetCount;
        return this->FItems.back().get();
    }

private:
    friend class TControlObjects;
    TFormulaHandler *FNames = nullptr;
    QString FPrefix;
    std::function<int()> FSheetCount;
};

// Each list makes its new controls with the drawing's factory.
class TControlListBoxes : public TControlObjList<TControlListBox> {
public:
    TControlListBox *Add() { return AddFromShape(FDrawing->AddListBox()); }
};
class TControlComboBoxes : public TControlObjList<TControlComboBox> {
public:
    TControlComboBox *Add() { return AddFromShape(FDrawing->AddComboBox()); }
    // A drop-down of the sheet's auto-filter.
    TControlComboBox *AddAutofilter() { return AddFromShape(FDrawing->AddAutofilterComboBox()); }
    // Deletes the drop-downs of the sheet's auto-filter with their shapes.
    void DeleteAutofilters();
};
class TControlButtons : public TControlObjList<TControlButton> {
public:
    TControlButton *Add() { return AddFromShape(FDrawing->AddButton()); }
};
class TControlCheckBoxes : public TControlObjList<TControlCheckBox> {
public:
    TControlCheckBox *Add() { return AddFromShape(FDrawing->AddCheckBox()); }
};
class TControlRadioButtons : public TControlObjList<TControlRadioButton> {
public:
    TControlRadioButton *Add() { return AddFromShape(FDrawing->AddRadioButton()); }
};

// The sheet's form controls. Controls read from a file are filed here by their OBJ type;
// scroll bars and controls whose OBJ record could not be taken apart stay only in the
// drawing.
class TControlObjects : public TCellHeapObject {
public:
    TControlObjects(void *sheet, TXFonts *fonts, TFormulaHandler *names,
                    TEscherDrawing *drawing);
    // Forgets the items (the sheet clears its drawing with them).
    void Clear();
    TControlListBoxes &ListBoxes() { return FListBoxes; }
    TControlComboBoxes &ComboBoxes() { return FComboBoxes; }
    TControlButtons &Buttons() { return FButtons; }
    TControlCheckBoxes &CheckBoxes() { return FCheckBoxes; }
    TControlRadioButtons &RadioButtons() { return FRadioButtons; }
    // Files one shape read from a file.
    void FileShape(TShape *shape);
    // Before defined name nameIndex (1-based) is deleted: raises "Name is in use" when a
    // control's macro calls it; else the later names' indexes of the macros move down.
    void CheckNameDeleted(int nameIndex) const;
    void NameDeleted(int nameIndex);

private:
    TEscherDrawing *FDrawing;
    TControlListBoxes FListBoxes;
    TControlComboBoxes FComboBoxes;
    TControlButtons FButtons;
    TControlCheckBoxes FCheckBoxes;
    TControlRadioButtons FRadioButtons;
};

// An embedded chart: the chart shape's record tree with its model (series, labels, plot
// area, axes, legend, frames). Display name "Chart " followed by the item id.
class TDrwChart : public TDrwAnchor, public TChartBinding {
public:
    TDrwChart(TEscherDrawing *drawing, TFormulaHandler *names, std::uint32_t shapeId, int id);

protected:
    TChartRecord *currentRoot() const override;
    QString noTreeReason() const override;
    void beforeChange() const override { changing(); }
};

// The embedded charts of a sheet. Chart shapes read from a file are filed here.
class TDrwCharts : public TDrwCollection<TDrwChart>, public TCellHeapObject {
public:
    TDrwCharts(void *sheet, TXFonts *fonts, TFormulaHandler *names, TEscherDrawing *drawing);
    // Files a chart shape (the sheet's shape handler); a chart that can not be bound is filed
    // with its error and refuses changes.
    TDrwChart *AddFromShape(TShape *shape);
    // A new bar chart over the cells of area (one series per column, the first column the
    // categories when the area has more than one), anchored from (col1, row1) to (col2, row2).
    TDrwChart *Add(const QString &area, int col1, int row1, int col2, int row2);
    // Forgets the items (the sheet clears its drawing with them).
    void Clear() { Forget(); }

private:
    // A chart shape that followed cells of its sheet: series references into those cells move
    // with them.
    void followCells(TShape *shape, int col1, int row1, int col2, int row2, int dCol, int dRow);
    void *FSheet;
    TFormulaHandler *FNames;
};

// The drawings of a chart sheet (MSODRAWING records inside its sub-stream), one per place in
// the record sequence, each read as a sheet drawing.
class TChartSheetDrawing : public TChartDrawingHost {
public:
    TChartSheetDrawing(TMSOPictures *pictures, TXFonts *fonts);
    ~TChartSheetDrawing() override;
    void ReadDrawing(const std::vector<TMemoryRecordReader::Rec> &records, std::size_t &pos,
                     int part) override;
    void WriteDrawing(std::vector<TMemoryRecordReader::Rec> &out, int part) override;
    int Count() const { return static_cast<int>(FParts.size()); }
    TEscherDrawing *Part(int index) const { return FParts.at(std::size_t(index)).get(); }
    // Releases the drawings' clusters and forgets them.
    void Clear();

private:
    TMSOPictures *FPictures;
    TXFonts *FFonts;
    std::vector<std::unique_ptr<TEscherDrawing>> FParts;
};

// A chart sheet of the workbook: its name, place, record tree (or, when its records can not be
// taken into a tree, its records: Error says why) and drawing, with the chart model over the
// tree. Display name: the sheet's name.
class TSheetChart : public TChartBinding {
public:
    TSheetChart(TXFonts *fonts, TFormulaHandler *names) : TChartBinding(names), Fonts(fonts) {}
    QString Name = QStringLiteral("Chart");
    // Index of the worksheet it stands before in the tab order.
    int Position = 0;
    // The sheet's index among the chart sheets.
    int SheetIndex = 0;
    TWorkbookChartFonts Fonts;
    std::unique_ptr<TChartSheetDrawing> DrawingHost;
    std::unique_ptr<TChartRecord> Tree;
    std::vector<TMemoryRecordReader::Rec> Records; // kept as read when there is no tree
    QString ReadError;
    // The chart sheet's drawing (none when it has none).
    TEscherDrawing *Drawing() const
    {
        return DrawingHost && DrawingHost->Count() > 0 ? DrawingHost->Part(0) : nullptr;
    }

protected:
    TChartRecord *currentRoot() const override { return Tree.get(); }
    QString noTreeReason() const override { return ReadError; }
};

// Chart sheets of the workbook, each held as the record tree of its sub-stream (or, when the
// records can not be taken into a tree, as its records: Error says why).
class TSheetCharts {
public:
    using TChartSheet = TSheetChart;

    TSheetCharts(void *component, TMSOPictures *pictures, TXFonts *fonts = nullptr);
    ~TSheetCharts();
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    // At a chart sheet's BOF (data read): reads the sub-stream up to its EOF and adds a chart
    // sheet with the name and position.
    void ReadChartSheet(IXLSRecordReader &reader, const QString &name, int position,
                        const QByteArray &bofData);
    // Raises "List index out of bounds" for a bad index.
    TSheetChart &GetItem(int index) const;
    // Writes the whole sub-stream (BOF to EOF) of the chart sheet.
    void WriteChartSheet(int index, const TRecordSink &sink) const;
    // Picture ids of the chart sheets' drawings after a read; used pictures before a write.
    void RemapBlipIds(const std::vector<int> &ids);
    void MarkUsedPictures();

private:
    TMSOPictures *FPictures;
    TXFonts *FFonts;
    TFormulaHandler *FNames = nullptr;
    std::vector<std::unique_ptr<TSheetChart>> FItems;
};
