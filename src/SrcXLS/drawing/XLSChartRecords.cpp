/*
 * Turns the flat record list of a chart sub-stream into a tree, builds such trees from built-in
 * templates, and flattens them again for saving. Reading makes a BEGIN/END block the children of
 * the record before it, and writing puts the markers back. While in the tree, FBI and FONTX nodes
 * hold a font pointer instead of relying on a number, and writing works out the file index again
 * from the font list. That list and the drawing host hang on the root node, so code at lower
 * levels climbs the parents to reach them.
 */
#include "XLSChartRecords.h"

#include "XLSByteReader.h"
#include "XLSError.h"

#include <algorithm>

namespace {

using Rec = TMemoryRecordReader::Rec;

// A template entry: record id and its default bytes (hex).
struct Entry {
    // Usually a file record id, but TChartRecord::TemplateLegend is also accepted as a marker that
    // insertOne expands into the legend table.
    std::uint16_t Id;
    const char *Hex;
};

// The leading BEGIN has no owner in this table: it opens the block of whatever record was inserted
// last, which is LEGEND in the chart templates. Inside it, TEXT owns the second POS and the AI.
const Entry kLegendText[] = {
    {XLSRec::BEGIN, ""},
    {XLSRec::POS, "05000200000000000000000000000000" "00000000"},
    {XLSRec::TEXT, "0202010000000000000000000000000000000000000000003100" "4D0000000000"},
    {XLSRec::BEGIN, ""},
    {XLSRec::POS, "02000200000000000000000000000000" "00000000"},
    {XLSRec::AI, "0001000000000000"},
    {XLSRec::END, ""},
    {XLSRec::END, ""},
};

// A flat list without BEGIN or END, so it can go straight under a record as template 3 or be
// wrapped in a DATAFORMAT block by the chart group templates.
const Entry kDataPointFormats[] = {
    {XLSRec::CHART3DBARSHAPE, "0000"},
    {XLSRec::LINEFORMAT, "000000000000FFFF09004D00"},
    {XLSRec::AREAFORMAT, "FFFFFF0000000000010001004E004D00"},
    {XLSRec::PIEFORMAT, "0000"},
    {XLSRec::MARKERFORMAT, "0000000000000000000001004D004D003C000000"},
};

const char kChartFormatLink[] = "00000000000000000000";
const char kLegend[] = "00000000000000000000000000000000" "0001" "1F00";

} // namespace

// Freeing a tree leaves the workbook font list alone: FONTX and FBI records only refer to
// fonts that cells, styles and other charts may share.
TChartRecord::~TChartRecord() = default;

// The font list and the host are borrowed, not owned, so they must outlive the tree. Either may be
// null as long as no record needs it: fonts are required for FBI and FONTX, the host for large
// drawings.
std::unique_ptr<TChartRecord> TChartRecord::NewRoot(TChartFontList *fonts, TChartDrawingHost *host)
{
    auto root = std::make_unique<TChartRecord>(RootId, nullptr);
    root->Updatable = true;
    root->FFonts = fonts;
    root->FHost = host;
    return root;
}

// Climbs the Parent links, so a node without a parent is its own root.
TChartRecord *TChartRecord::Root()
{
    TChartRecord *r = this;
    while (r->Parent)
        r = r->Parent;
    return r;
}

const TChartRecord *TChartRecord::Root() const
{
    const TChartRecord *r = this;
    while (r->Parent)
        r = r->Parent;
    return r;
}

// Maps a font number from the file to a list entry. File numbering has no font 4, so 0 to 3 map
// directly and higher numbers drop by one: file index 5 is list entry 4. Returns null for 4, for a
// number outside the list and when the root has no font list.
const void *TChartRecord::FontOfFileIndex(int fileIndex) const
{
    const TChartFontList *fonts = Root()->FFonts;
    if (!fonts || fileIndex == 4)
        return nullptr;
    const int listIndex = fileIndex < 4 ? fileIndex : fileIndex - 1;
    if (listIndex < 0 || listIndex >= fonts->Count())
        return nullptr;
    return fonts->At(listIndex);
}

// The inverse of FontOfFileIndex: list entry 3 gives 3, list entry 4 gives 5. A null font, a font
// no longer in the list or a missing list throws, so a wrong index does not reach the output.
int TChartRecord::FileIndexOf(const void *font) const
{
    const TChartFontList *fonts = Root()->FFonts;
    const int i = fonts && font ? fonts->IndexOf(font) : -1;
    if (i < 0)
        throw EXLSError("Chart font is not in the font list");
    return i < 4 ? i : i + 1;
}

// Looks for the number among the FBI records directly under the root, and the first match wins.
// Without a match the result is null, so ReadLevel can try the number as a plain font index,
// except when the newest root child is itself an FBI, which throws.
const void *TChartRecord::FontOfFbi(int fontIndex) const
{
    const TChartRecord *root = Root();
    for (const auto &c : root->Children)
        if (c->Id == XLSRec::FBI && c->Data.size() >= 10 && Load16(c->Data, 8) == fontIndex)
            return c->Font;
    if (!root->Children.empty() && root->Children.back()->Id == XLSRec::FBI)
        throw EXLSError("Can not find FBI");
    return nullptr;
}

// On success pos stands just after the EOF record, so the caller can go on from there. Records
// that run out early, even inside an open block, end up at the missing EOF error.
void TChartRecord::ReadRecords(const std::vector<Rec> &records, std::size_t &pos)
{
    bool eof = false;
    ReadLevel(records, pos, 0, eof);
    if (!eof)
        throw EXLSError("Chart sub-stream without EOF");
}

// Reads the children of this node until its END, the EOF or the end of the list. A BEGIN recurses
// into the last child, so for CHART, BEGIN, SCL, END the SCL becomes a child of CHART. pos is
// shared by all levels and moves past a record once it is taken.
void TChartRecord::ReadLevel(const std::vector<Rec> &records, std::size_t &pos, int depth, bool &eof)
{
    TChartRecord *root = Root();
    while (pos < records.size()) {
        const Rec &r = records[pos];
        switch (r.Id) {
        case XLSRec::BEGIN: {
            ++pos;
            if (Children.empty())
                throw EXLSError("Chart BEGIN record without a record before it");
            // Allows the same levels as WriteLevel, 0 to MaxDepth - 1, so a tree that was read is
            // not too deep to be written.
            if (depth + 1 >= MaxDepth)
                throw EXLSError("Chart records nested too deep");
            // Blocks are written back from the tree: what the tree can not give back as it
            // came (a second block under one record, data in BEGIN or END) is refused. An
            // empty block is kept as one.
            TChartRecord *owner = Children.back().get();
            if (!r.Data.isEmpty() || !owner->Children.empty() || owner->EmptyBlock ||
                owner->OwnDrawing)
                throw EXLSError("Chart BEGIN record out of place");
            owner->ReadLevel(records, pos, depth + 1, eof);
            if (eof)
                return;   // EOF inside a block: reported by the caller as a missing END
            // An empty block leaves no children to show that it existed, so the flag is what makes
            // WriteLevel emit BEGIN and END for it.
            owner->EmptyBlock = owner->Children.empty();
            break;
        }
        case XLSRec::END:
            ++pos;
            if (depth == 0)
                throw EXLSError("Chart END record without BEGIN");
            if (!r.Data.isEmpty())
                throw EXLSError("Chart END record out of place");
            return;
        case XLSRec::MSODRAWING:
            // A payload of more than 80 bytes goes to the host, and the node is just a placeholder
            // marking its position. One of 80 bytes or less is kept as an ordinary record with its
            // bytes.
            if (r.Data.size() > 80) {
                if (!root->FHost)
                    throw EXLSError("Chart record parent is not of excpected type");
                Children.push_back(std::make_unique<TChartRecord>(XLSRec::MSODRAWING, this));
                Children.back()->OwnDrawing = true;
                const std::size_t before = pos;
                // Drawings are numbered in reading order. WriteLevel counts the placeholders in
                // tree order from 0, so moving one changes the number the host is asked to write.
                root->FHost->ReadDrawing(records, pos, root->FDrawingParts++);
                // The host must move pos forward, or the loop would meet the same record again
                // without end.
                if (pos <= before)
                    throw EXLSError("[int] chart drawing read nothing");
                break;
            }
            [[fallthrough]];
        default: {
            auto node = std::make_unique<TChartRecord>(r.Id, this);
            node->Data = r.Data;
            ++pos;
            if (r.Id == XLSRec::FONTX) {
                if (r.Data.size() != 2)
                    throw EXLSError("Chart FONTX record of wrong size");
                const int fi = Load16(r.Data, 0);
                // The FBI numbers are tried first and the plain file index second. The FBI records
                // must therefore come before the FONTX records that name them.
                const void *font = FontOfFbi(fi);
                if (!font)
                    font = FontOfFileIndex(fi);
                if (!font)
                    throw EXLSError("Chart font index out of range");
                node->Font = font;
                // The number is dropped because the font list can change before saving; from here
                // on Font is the reference.
                node->Data.clear();
            } else if (r.Id == XLSRec::FBI) {
                if (r.Data.size() != 10)
                    throw EXLSError("Chart FBI record of wrong size");
                node->Font = FontOfFileIndex(Load16(r.Data, 8));
                if (!node->Font)
                    throw EXLSError("Chart font index out of range");
                // FFonts can not be null here, since FontOfFileIndex returns a font only when the
                // root has a list.
                root->FFonts->MarkChartFont(node->Font);
            } else if (r.Id == XLSRec::GELFRAME) {
                node->Updatable = true;
                // Joins the payloads of the following GELFRAME and CONTINUE records into one
                // buffer. Pieces remembers the id and size of the parts, so unchanged data can be
                // cut again at the same places.
                node->Pieces.push_back({r.Id, int(r.Data.size())});
                while (pos < records.size()
                       && (records[pos].Id == XLSRec::GELFRAME ||
                           records[pos].Id == XLSRec::CONTINUE)) {
                    node->Data += records[pos].Data;
                    node->Pieces.push_back({records[pos].Id, int(records[pos].Data.size())});
                    ++pos;
                }
            }
            Children.push_back(std::move(node));
            // The EOF node is already stored as the last child, so WriteRecords emits it without
            // special handling.
            if (r.Id == XLSRec::EOF_) {
                eof = true;
                if (depth > 0)
                    throw EXLSError("Chart END record missing before EOF");
                return;
            }
        }
        }
    }
}

void TChartRecord::WriteRecords(std::vector<Rec> &out) const
{
    int part = 0;
    WriteLevel(out, 0, part);
}

// Writes a node, then its block, depth first. part is passed by reference so that drawings in
// nested blocks continue the same count.
void TChartRecord::WriteLevel(std::vector<Rec> &out, int depth, int &part) const
{
    if (depth >= MaxDepth)
        throw EXLSError("Chart records nested too deep");
    for (const auto &c : Children) {
        if (c->OwnDrawing) {
            TChartDrawingHost *host = Root()->FHost;
            if (!host)
                throw EXLSError("Chart record parent is not of excpected type");
            host->WriteDrawing(out, part++);
        } else switch (c->Id) {
        case XLSRec::FONTX: {
            QByteArray d(2, '\0');
            Store16(d, 0, std::uint16_t(FileIndexOf(c->Font)));
            out.push_back({XLSRec::FONTX, d});
            break;
        }
        case XLSRec::FBI:
            // Only the font number at offset 8 is refreshed, and it is patched in the node itself,
            // so the tree holds the new number after writing. The payload must have at least 10
            // bytes.
            Store16(c->Data, 8, std::uint16_t(FileIndexOf(c->Font)));
            out.push_back({XLSRec::FBI, c->Data.left(10)});
            break;
        case XLSRec::GELFRAME: {
            // The callback has to run before the sizes are compared, because it may change the
            // data and its length.
            if (c->Updatable && c->OnUpdate)
                c->OnUpdate(*c);
            const QByteArray &d = c->Data;
            qsizetype asRead = 0;
            for (const auto &p : c->Pieces)
                asRead += p.second;
            // The old cuts are used only while they still add up to the data size. Pieces of 8000
            // and 500 bytes fit data of 8500 bytes; if an update makes it 8600, the data is split
            // afresh below.
            if (!c->Pieces.empty() && asRead == d.size()) {
                qsizetype at = 0;
                for (const auto &p : c->Pieces) {
                    out.push_back({p.first, d.mid(at, p.second)});
                    at += p.second;
                }
                break;
            }
            // New split: one GELFRAME of up to MaxRecordData bytes, then CONTINUE records for the
            // rest. Data one and a half times that size gives one of each.
            out.push_back({XLSRec::GELFRAME, d.left(MaxRecordData)});
            for (qsizetype at = MaxRecordData; at < d.size(); at += MaxRecordData)
                out.push_back({XLSRec::CONTINUE, d.mid(at, MaxRecordData)});
            break;
        }
        default:
            out.push_back({c->Id, c->Data});
        }
        if (!c->Children.empty() || c->EmptyBlock) {
            out.push_back({XLSRec::BEGIN, QByteArray()});
            c->WriteLevel(out, depth + 1, part);
            out.push_back({XLSRec::END, QByteArray()});
        }
    }
}

// Inserts a zero-filled record before index, or appends it when index is negative or past the end.
// The tree owns the node, and the returned pointer survives later insertions because the vector
// moves only the owning pointers. An FBI or FONTX made this way needs its Font set before it can
// be written.
TChartRecord *TChartRecord::InsertRecord(int index, std::uint16_t length, bool updatable, std::uint16_t id)
{
    auto node = std::make_unique<TChartRecord>(id, this);
    node->Data = QByteArray(length, '\0');
    node->Updatable = updatable;
    TChartRecord *p = node.get();
    if (index < 0 || std::size_t(index) >= Children.size())
        Children.push_back(std::move(node));
    else
        Children.insert(Children.begin() + index, std::move(node));
    return p;
}

// Grows or shrinks the payload at its end, and new bytes are zero. The limit is the 16-bit length
// field of a record: 20 bytes with a delta of -30 would give -10 and throws, leaving the data
// untouched.
void TChartRecord::Resize(int delta)
{
    const qsizetype n = Data.size() + delta;
    if (n < 0 || n > 0xFFFF)
        throw EXLSError("[int] chart record size out of range");
    Data.resize(n, '\0');
}

namespace {

// Template 0, the records of a bar chart sub-stream with one series whose references are still
// empty. FBI payloads name file font indexes 5 and 6; the FONTX entries refer to those FBIs.
const char kLineFormat[] = "000000000000FFFF09004D00";
const char kAreaFormat[] = "FFFFFF0000000000010001004E004D00";
const char kPos[] = "02000200000000000000000000000000" "00000000";
const char kText[] = "0202010000000000000000000000000000000000000000003100" "4D0000000000";
const char kTick[] = "0200030100000000" "00000000000000000000000000000000" "23004D000000";

// Serves both as template 2 and as the content of the SERIES block in template 0, so an edit here
// changes both.
const Entry kSeriesChildren[] = {
    {XLSRec::AI, "0001000000000000"},         // name
    {XLSRec::AI, "0101000000000000"},         // values
    {XLSRec::AI, "0201000000000000"},         // categories
    {XLSRec::AI, "0301000000000000"},         // bubble sizes
    {XLSRec::DATAFORMAT, "FFFF000000000000"}, // of the series
    {XLSRec::BEGIN, ""},
    {XLSRec::CHART3DBARSHAPE, "0000"},
    {XLSRec::END, ""},
    {XLSRec::SERTOCRT, "0000"},               // chart group 0
};

// The order matters twice: BEGIN attaches to the entry before it, and FONTX can be resolved only
// after its FBI has been inserted.
std::vector<Entry> barChartEntries()
{
    std::vector<Entry> e = {
        {XLSRec::BOF, "00062000BB0DCC070000000006000000"},
        {XLSRec::HEADER, ""},
        {XLSRec::FOOTER, ""},
        {XLSRec::HCENTER, "0000"},
        {XLSRec::VCENTER, "0000"},
        {XLSRec::SETUP, "0900640001000100010000005802580200000000" "0000E03F000000000000E03F0100"},
        {XLSRec::PRINTSIZE, "0300"},
        {XLSRec::FBI, "A81B2111C80001000500"},
        {XLSRec::FBI, "A81B2111C80001000600"},
        {XLSRec::PROTECT, "0000"},
        {XLSRec::UNITS, "0000"},
        {XLSRec::CHART, "00000000000000000000F40100002C01"},
        {XLSRec::BEGIN, ""},
        {XLSRec::SCL, "01000100"},
        {XLSRec::PLOTGROWTH, "0000010000000100"},
        {XLSRec::FRAME, "00000300"},
        {XLSRec::BEGIN, ""},
        {XLSRec::LINEFORMAT, kLineFormat},
        {XLSRec::AREAFORMAT, kAreaFormat},
        {XLSRec::END, ""},
        {XLSRec::SERIES, "030001000000000001000000"},
        {XLSRec::BEGIN, ""},
    };
    // Goes between the BEGIN of SERIES above and the END that starts the rest.
    e.insert(e.end(), std::begin(kSeriesChildren), std::end(kSeriesChildren));
    const Entry rest[] = {
        {XLSRec::END, ""},
        {XLSRec::SHTPROPS, "02000000"},
        {XLSRec::DEFAULTTEXT, "0200"},
        {XLSRec::TEXT, kText},
        {XLSRec::BEGIN, ""},
        {XLSRec::POS, kPos},
        {XLSRec::FONTX, "0500"},
        {XLSRec::AI, "0001000000000000"},
        {XLSRec::END, ""},
        {XLSRec::DEFAULTTEXT, "0300"},
        {XLSRec::TEXT, kText},
        {XLSRec::BEGIN, ""},
        {XLSRec::POS, kPos},
        {XLSRec::FONTX, "0600"},
        {XLSRec::AI, "0001000000000000"},
        {XLSRec::END, ""},
        {XLSRec::AXESUSED, "0100"},
        {XLSRec::AXISPARENT, "00002C0100002C010000480D0000480D0000"},
        {XLSRec::BEGIN, ""},
        {XLSRec::POS, kPos},
        {XLSRec::AXIS, "0000" "00000000000000000000000000000000"},
        {XLSRec::BEGIN, ""},
        {XLSRec::CATSERRANGE, "0100010001000100"},
        {XLSRec::AXCEXT, "00000000010000000100000000000000" "EF00"},
        {XLSRec::TICK, kTick},
        {XLSRec::END, ""},
        {XLSRec::AXIS, "0100" "00000000000000000000000000000000"},
        {XLSRec::BEGIN, ""},
        {XLSRec::VALUERANGE, "0000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000001F01"},
        {XLSRec::TICK, kTick},
        {XLSRec::AXISLINEFORMAT, "0100"},
        {XLSRec::LINEFORMAT, kLineFormat},
        {XLSRec::END, ""},
        {XLSRec::PLOTAREA, ""},
        {XLSRec::FRAME, "00000300"},
        {XLSRec::BEGIN, ""},
        {XLSRec::LINEFORMAT, kLineFormat},
        {XLSRec::AREAFORMAT, kAreaFormat},
        {XLSRec::END, ""},
        {XLSRec::CHARTFORMAT, "0000000000000000000000000000000000000000"},
        {XLSRec::BEGIN, ""},
        {XLSRec::BAR, "000096000000"},
        {XLSRec::CHARTFORMATLINK, kChartFormatLink},
        {XLSRec::LEGEND, kLegend},
        {TChartRecord::TemplateLegend, ""},
        {XLSRec::END, ""},
        {XLSRec::END, ""},
        {XLSRec::END, ""},
        {XLSRec::SIINDEX, "0200"},
        {XLSRec::SIINDEX, "0100"},
        {XLSRec::SIINDEX, "0300"},
        {XLSRec::EOF_, ""},
    };
    e.insert(e.end(), std::begin(rest), std::end(rest));
    return e;
}

void insertEntries(TChartRecord *at, const Entry *entries, std::size_t count, int &depth,
                   TChartFontList *fonts);

// Applies one entry at the cursor at, which is passed by reference: BEGIN moves it to the last
// child, END moves it back to the parent. depth counts the blocks opened here, so a surplus END
// can not climb above the record where insertion started.
void insertOne(TChartRecord *&at, const Entry &e, int &depth, TChartFontList *fonts)
{
    if (e.Id == XLSRec::BEGIN) {
        if (at->Children.empty())
            throw EXLSError("[int] chart template BEGIN without a record");
        at = at->Children.back().get();
        ++depth;
    } else if (e.Id == XLSRec::END) {
        if (depth == 0)
            throw EXLSError("[int] chart template END without BEGIN");
        at = at->Parent;
        --depth;
    } else if (e.Id == TChartRecord::TemplateLegend) {
        int d = 0;
        // The legend table closes its own blocks and works on a copy of the cursor with its own
        // depth, so the caller goes on beside LEGEND, not inside it.
        insertEntries(at, kLegendText, std::size(kLegendText), d, fonts);
    } else {
        TChartRecord *r = at->InsertRecord(-1, 0, false, e.Id);
        r->Data = QByteArray::fromHex(e.Hex);
        if (e.Id == XLSRec::FBI) {
            // A template brings its own fonts: a new one is added to the list for the FBI, while
            // the number in the payload serves just to match FONTX entries until writing replaces
            // it.
            r->Font = fonts ? fonts->AddChartFont() : nullptr;
            if (!r->Font)
                throw EXLSError("The chart can not add its fonts to the font list");
            fonts->MarkChartFont(r->Font);
        } else if (e.Id == XLSRec::FONTX) {
            // The search covers the direct children of the root, so template 0 has to be inserted
            // at the root for its FBI records to be found.
            r->Font = r->FontOfFbi(Load16(r->Data, 0));
            if (!r->Font)
                throw EXLSError("[int] chart template FONTX without its FBI");
            r->Data.clear();
        }
    }
}

void insertEntries(TChartRecord *at, const Entry *entries, std::size_t count, int &depth,
                   TChartFontList *fonts)
{
    for (std::size_t i = 0; i < count; ++i)
        insertOne(at, entries[i], depth, fonts);
}

} // namespace

// Appends a built-in set of records: 0 is a whole chart, 1 to 3 are parts of one, 4 to 10 are
// chart groups that differ in their type record. Template 1 starts with BEGIN, so it fills the
// last child of this record and throws if there is none.
void TChartRecord::InsertTemplate(int templateNo)
{
    std::vector<Entry> e;
    // TemplateLegend must directly follow LEGEND, because its first BEGIN opens the block of the
    // last record inserted. The data point formats go into a DATAFORMAT block after that.
    const auto group = [&](std::uint16_t id, const char *hex, bool dataPoints) {
        e.push_back({id, hex});
        e.push_back({XLSRec::CHARTFORMATLINK, kChartFormatLink});
        e.push_back({XLSRec::LEGEND, kLegend});
        e.push_back({TemplateLegend, ""});
        if (dataPoints) {
            e.push_back({XLSRec::DATAFORMAT, "FFFF000000000000"});
            e.push_back({XLSRec::BEGIN, ""});
            e.insert(e.end(), std::begin(kDataPointFormats), std::end(kDataPointFormats));
            e.push_back({XLSRec::END, ""});
        }
    };
    switch (templateNo) {
    case 0: e = barChartEntries(); break;
    case 1: e.assign(std::begin(kLegendText), std::end(kLegendText)); break;
    case 2: e.assign(std::begin(kSeriesChildren), std::end(kSeriesChildren)); break;
    case 3: e.assign(std::begin(kDataPointFormats), std::end(kDataPointFormats)); break;
    case 4: group(XLSRec::AREA, "0000", true); break;
    case 5: group(XLSRec::BAR, "000096000000", false); break;
    case 6: group(XLSRec::LINE, "0000", false); break;
    case 7: group(XLSRec::PIE, "000000000000", false); break;
    case 8: group(XLSRec::RADAR, "00000000", true); break;
    case 9: group(XLSRec::SCATTER, "640001000000", true); break;
    case 10: group(XLSRec::SURFACE, "0000", true); break;
    default: throw EXLSError("[int] chart template not available");
    }
    // A template that can not be inserted whole leaves the record as it was.
    const std::size_t had = Children.size();
    try {
        int depth = 0;
        insertEntries(this, e.data(), e.size(), depth, Root()->FFonts);
        // A block left open would mean that later entries landed one level too deep, so it counts
        // as a failed insertion.
        if (depth != 0)
            throw EXLSError("[int] chart template not closed");
    } catch (...) {
        Children.resize(had);
        throw;
    }
}

// Puts a 4-byte header before the payload of a record, the id and then the length, both 16 bits. A
// FONTX with 2 bytes of data thus takes 6 bytes. Long data must already be split into CONTINUE
// records, as WriteLevel does for GELFRAME.
QByteArray ChartRecordBytes(const std::vector<Rec> &records)
{
    QByteArray out;
    for (const Rec &r : records) {
        QByteArray h(4, '\0');
        Store16(h, 0, r.Id);
        Store16(h, 2, std::uint16_t(r.Data.size()));
        out += h;
        out += r.Data;
    }
    return out;
}
