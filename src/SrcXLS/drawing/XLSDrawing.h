#pragma once
// Drawings, notes, pictures and charts of a workbook, as the workbook core uses them.
//
// This is the keeping implementation: a sheet's drawing records (MSODRAWING with the OBJ,
// TXO and CONTINUE records that follow it, and the BOF...EOF sub-stream of every embedded
// chart), its NOTE records, the workbook's MSODRAWINGGROUP (the picture store) and whole
// chart-sheet sub-streams are read as they stand and written back byte for byte. Shapes are
// not taken apart, so nothing is filed into the sheet's picture, note, control or chart
// collections, and the shape operations that follow moved or copied cells leave the drawing
// as it is.
//
// The reader stays in step: every record of a drawing, including an embedded chart's
// BOF (type 0x0020) sub-stream, is consumed by the drawing, so the chart is never taken for a
// chart sheet of the workbook.
#include "../XLSDefaultRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TFormulaHandler;
class TXFonts;

namespace XLSRec {
constexpr std::uint16_t MSODRAWINGGROUP = 0x00EB;
constexpr std::uint16_t MSODRAWING = 0x00EC;
constexpr std::uint16_t MSODRAWINGSELECTION = 0x00ED;
constexpr std::uint16_t OBJ = 0x005D;
constexpr std::uint16_t TXO = 0x01B6;
constexpr std::uint16_t NOTE = 0x001C;
constexpr std::uint16_t CONTINUE = 0x003C;
} // namespace XLSRec

// One shape of a drawing (placeholder of the shape classes).
class TShape {
public:
    virtual ~TShape() = default;
    int ShapeId = 0;
    int ObjectId = 0;
    int ShapeType = 0; // 75 picture frame, 201 form control, 202 text box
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

// The workbook's picture store: the MSODRAWINGGROUP data.
class TEscherGroup {
public:
    TEscherGroup() = default;
    virtual ~TEscherGroup() = default;
    void Clear();
    // Appends the stored id of every picture (none while the store is kept whole).
    void ListPictureIds(std::vector<int> &ids) const;
    // True when the store holds drawing-group data; only then is MSODRAWINGGROUP written.
    bool HasDefaultProperties() const { return !FData.isEmpty(); }
    // Writes the data as one MSODRAWINGGROUP record; the sink splits data beyond 8224 bytes
    // into CONTINUE records.
    void WriteMsoDrawingGroup(const TRecordSink &sink) const;
    const QByteArray &Data() const { return FData; }

protected:
    friend void ReadMsoDrawingGroup(TEscherGroup &store, const QByteArray &data,
                                    IXLSRecordReader &reader);
    QByteArray FData;
};

class TMSOPictures : public TEscherGroup {};

// Reads MSODRAWINGGROUP: its data and the data of every continuation record directly after
// it (CONTINUE, or MSODRAWINGGROUP again) joined in order.
void ReadMsoDrawingGroup(TEscherGroup &store, const QByteArray &data, IXLSRecordReader &reader);

// The drawing of one sheet.
class TEscherDrawing : public TShapeGroup {
public:
    TEscherDrawing(TMSOPictures *pictures, TFormulaHandler *names, TXFonts *fonts);

    // Called for every client-anchored shape read (the sheet files it into its collections).
    std::function<void(TShape *shape)> OnShapeFiled;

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
    // Number of shapes: the OBJ records kept (1 for a drawing without any), plus the notes.
    int GetShapeCount() const;
    bool HasRecords() const { return !FRecords.empty() || !FNotes.empty(); }

    // Rectangle operations for cells that are deleted, copied or moved; they leave the kept
    // drawing unchanged.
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
    [[maybe_unused]] TMSOPictures *FPictures;
    [[maybe_unused]] TFormulaHandler *FNames;
    [[maybe_unused]] TXFonts *FFonts;
    std::vector<TMemoryRecordReader::Rec> FRecords;
    std::vector<QByteArray> FNotes;
    int FObjCount = 0;
};

// Reads a BOF...EOF sub-stream whose BOF data has been read already: appends every record up
// to and including the matching EOF (nested BOF sub-streams counted). Raises "Chart
// sub-stream without EOF" at the end of the stream.
void ReadSubStream(const QByteArray &bofData, IXLSRecordReader &reader,
                   std::vector<TMemoryRecordReader::Rec> &records);

// The sheet's collections of drawing objects.
class TDrawingObjects {
public:
    TDrawingObjects(void *sheet, TXFonts *fonts, TFormulaHandler *names, TEscherDrawing *drawing)
        : FDrawing(drawing)
    {
    }
    void Clear() {}
    int PictureCount() const { return 0; }
    int TextCount() const { return 0; }
    int NoteCount() const { return 0; }

private:
    [[maybe_unused]] TEscherDrawing *FDrawing;
};

class TControlObjList {
public:
    // Deletes the control whose item id equals id (none while shapes are kept whole).
    void DeleteByID(int id) {}
};

class TControlObjects {
public:
    TControlObjects(void *sheet, TXFonts *fonts, TFormulaHandler *names,
                    TEscherDrawing *drawing)
    {
    }
    void Clear() {}
    TControlObjList &ComboBoxes() { return FComboBoxes; }

private:
    TControlObjList FComboBoxes;
};

class TDrwCharts {
public:
    TDrwCharts(void *sheet, TXFonts *fonts, TFormulaHandler *names, TEscherDrawing *drawing) {}
    void Clear() {}
    int Count() const { return 0; }
};

// Chart sheets of the workbook, kept as their whole sub-streams.
class TSheetCharts {
public:
    struct TChartSheet {
        QString Name;
        // Index of the worksheet it stands before in the tab order.
        int Position = 0;
        std::vector<TMemoryRecordReader::Rec> Records;
    };

    TSheetCharts(void *component, TMSOPictures *pictures) {}
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // At a chart sheet's BOF (data read): reads the sub-stream up to its EOF and adds a chart
    // sheet with the name and position.
    void ReadChartSheet(IXLSRecordReader &reader, const QString &name, int position,
                        const QByteArray &bofData);
    // Raises "List index out of bounds" for a bad index.
    const TChartSheet &GetItem(int index) const;
    // Writes the whole sub-stream (BOF to EOF) of the chart sheet.
    void WriteChartSheet(int index, const TRecordSink &sink) const;
    // Picture-id renumbering of the chart sheets' drawings (kept whole: nothing to do).
    void RemapBlipIds(const std::vector<int> &ids) {}

private:
    std::vector<TChartSheet> FItems;
};
