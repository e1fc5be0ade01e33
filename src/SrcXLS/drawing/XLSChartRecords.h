#pragma once
// The records of a chart sub-stream (BOF...EOF) held as a tree: BEGIN/END blocks become
// children of the record before the BEGIN, every other record keeps its id and bytes. Written
// back in the same order, a chart comes out byte for byte as it was read, except that FONTX and
// FBI records carry the current index of their font and a GELFRAME is written split at 8224
// bytes into CONTINUE records.
//
// Fonts are reached through TChartFontList (the workbook font list behind it); a font is an
// opaque handle. Font indexes in the file skip 4: file index i >= 5 is list index i - 1.
// A drawing of the chart's own (MSODRAWING inside the chart) is read and written by the
// owner of the tree through TChartDrawingHost.
#include "XLSDefaultRecords.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TChartFontList {
public:
    virtual ~TChartFontList() = default;
    virtual int Count() const = 0;
    virtual const void *At(int listIndex) const = 0;
    virtual int IndexOf(const void *font) const = 0;   // -1 when not in the list
    virtual void MarkChartFont(const void *) {}
    // A new font for a chart (an FBI of a template); null when the list can not grow.
    virtual const void *AddChartFont() { return nullptr; }
};

class TChartDrawingHost {
public:
    virtual ~TChartDrawingHost() = default;
    // At an MSODRAWING of the chart (records[pos] is it): reads the drawing and the records
    // that belong to it, leaving pos after them. part counts the chart's drawing records
    // from 0 in record order; writing asks for the same parts at the same places.
    virtual void ReadDrawing(const std::vector<TMemoryRecordReader::Rec> &records, std::size_t &pos,
                             int part) = 0;
    virtual void WriteDrawing(std::vector<TMemoryRecordReader::Rec> &out, int part) = 0;
};

class TChartRecord {
public:
    // Ids of the tree's own that no record has: the root, and the place in a template
    // where the legend's records go.
    enum : std::uint16_t { RootId = 0xFFFA, TemplateLegend = 0xF001 };
    static constexpr int MaxDepth = 64;
    static constexpr int MaxRecordData = 8224;

    TChartRecord(std::uint16_t id, TChartRecord *parent) : Id(id), Parent(parent) {}
    ~TChartRecord();
    TChartRecord(const TChartRecord &) = delete;
    TChartRecord &operator=(const TChartRecord &) = delete;

    // A new empty tree (id 0xFFFA) over the given font list; host may be null (a chart that
    // cannot hold a drawing of its own).
    static std::unique_ptr<TChartRecord> NewRoot(TChartFontList *fonts, TChartDrawingHost *host);

    // Reads records from records[pos] until EOF (stored) or the end of the records. Raises on a
    // BEGIN with no record before it, an END at the top level, nesting deeper than MaxDepth,
    // a font index outside the font list and a chart drawing with no host.
    void ReadRecords(const std::vector<TMemoryRecordReader::Rec> &records, std::size_t &pos);
    // Writes the children (recursively, with BEGIN/END around every child list).
    void WriteRecords(std::vector<TMemoryRecordReader::Rec> &out) const;

    TChartRecord *InsertRecord(int index, std::uint16_t length, bool updatable, std::uint16_t id);
    void Resize(int delta);
    // Appends the records of a built-in template to the children: 0 a whole bar chart
    // sub-stream (BOF to EOF, two FBI fonts added to the font list), 1 a legend text, 2 the
    // children of a series, 3 the formats of a data point, 4-10 the chart groups area, bar,
    // line, pie, radar, scatter and surface.
    void InsertTemplate(int templateNo);
    // The font of the root's FBI child with the given file font index; raises "Can not find FBI"
    // when none matches and the root's last child is an FBI, else null.
    const void *FontOfFbi(int fontIndex) const;

    TChartRecord *Root();
    const TChartRecord *Root() const;

    std::uint16_t Id;
    QByteArray Data;                   // FONTX: empty; FBI: its 10 bytes
    const void *Font = nullptr;        // FONTX and FBI
    TChartRecord *Parent;
    std::vector<std::unique_ptr<TChartRecord>> Children;
    bool Updatable = false;
    bool OwnDrawing = false;           // MSODRAWING read by the drawing host
    bool EmptyBlock = false;           // followed by a BEGIN/END block with nothing in it
    std::function<void(TChartRecord &)> OnUpdate;
    // A GELFRAME as read: the id and length of each record its data came from. Written back
    // in the same pieces while the data keep their length; else split at MaxRecordData.
    std::vector<std::pair<std::uint16_t, int>> Pieces;

private:
    void ReadLevel(const std::vector<TMemoryRecordReader::Rec> &records, std::size_t &pos, int depth,
                   bool &eof);
    void WriteLevel(std::vector<TMemoryRecordReader::Rec> &out, int depth, int &part) const;
    const void *FontOfFileIndex(int fileIndex) const;
    int FileIndexOf(const void *font) const;

    // Root only.
    TChartFontList *FFonts = nullptr;
    TChartDrawingHost *FHost = nullptr;
    int FDrawingParts = 0;
};

// The bytes of a record list as BIFF records (id, length, data).
QByteArray ChartRecordBytes(const std::vector<TMemoryRecordReader::Rec> &records);
