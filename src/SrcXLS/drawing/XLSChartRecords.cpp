#include "XLSChartRecords.h"

#include "XLSByteReader.h"
#include "XLSError.h"

#include <algorithm>

namespace {

using Rec = TMemoryRecordReader::Rec;

// A template entry: record id and its default bytes (hex).
struct Entry {
    std::uint16_t Id;
    const char *Hex;
};

const Entry kLegendText[] = {
    {TChartRecord::Begin, ""},
    {0x104F, "05000200000000000000000000000000" "00000000"},
    {0x1025, "0202010000000000000000000000000000000000000000003100" "4D0000000000"},
    {TChartRecord::Begin, ""},
    {0x104F, "02000200000000000000000000000000" "00000000"},
    {0x1051, "0001000000000000"},
    {TChartRecord::End, ""},
    {TChartRecord::End, ""},
};

const Entry kDataPointFormats[] = {
    {0x105F, "0000"},
    {0x1007, "000000000000FFFF09004D00"},
    {0x100A, "FFFFFF0000000000010001004E004D00"},
    {0x100B, "0000"},
    {0x1009, "0000000000000000000001004D004D003C000000"},
};

const char kChartFormatLink[] = "00000000000000000000";
const char kLegend[] = "00000000000000000000000000000000" "0001" "1F00";

} // namespace

// Freeing a tree leaves the workbook font list alone: FONTX and FBI records only refer to
// fonts that cells, styles and other charts may share.
TChartRecord::~TChartRecord() = default;

std::unique_ptr<TChartRecord> TChartRecord::NewRoot(TChartFontList *fonts, TChartDrawingHost *host)
{
    auto root = std::make_unique<TChartRecord>(RootId, nullptr);
    root->Updatable = true;
    root->FFonts = fonts;
    root->FHost = host;
    return root;
}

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

int TChartRecord::FileIndexOf(const void *font) const
{
    const TChartFontList *fonts = Root()->FFonts;
    const int i = fonts && font ? fonts->IndexOf(font) : -1;
    if (i < 0)
        throw EXLSError("Chart font is not in the font list");
    return i < 4 ? i : i + 1;
}

const void *TChartRecord::FontOfFbi(int fontIndex) const
{
    const TChartRecord *root = Root();
    for (const auto &c : root->Children)
        if (c->Id == Fbi && c->Data.size() >= 10 && Load16(c->Data, 8) == fontIndex)
            return c->Font;
    if (!root->Children.empty() && root->Children.back()->Id == Fbi)
        throw EXLSError("Can not find FBI");
    return nullptr;
}

void TChartRecord::ReadRecords(const std::vector<Rec> &records, std::size_t &pos)
{
    bool eof = false;
    ReadLevel(records, pos, 0, eof);
    if (!eof)
        throw EXLSError("Chart sub-stream without EOF");
}

void TChartRecord::ReadLevel(const std::vector<Rec> &records, std::size_t &pos, int depth, bool &eof)
{
    TChartRecord *root = Root();
    while (pos < records.size()) {
        const Rec &r = records[pos];
        switch (r.Id) {
        case Begin: {
            ++pos;
            if (Children.empty())
                throw EXLSError("Chart BEGIN record without a record before it");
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
            owner->EmptyBlock = owner->Children.empty();
            break;
        }
        case End:
            ++pos;
            if (depth == 0)
                throw EXLSError("Chart END record without BEGIN");
            if (!r.Data.isEmpty())
                throw EXLSError("Chart END record out of place");
            return;
        case MsoDrawing:
            if (r.Data.size() > 80) {
                if (!root->FHost)
                    throw EXLSError("Chart record parent is not of excpected type");
                Children.push_back(std::make_unique<TChartRecord>(MsoDrawing, this));
                Children.back()->OwnDrawing = true;
                const std::size_t before = pos;
                root->FHost->ReadDrawing(records, pos, root->FDrawingParts++);
                if (pos <= before)
                    throw EXLSError("[int] chart drawing read nothing");
                break;
            }
            [[fallthrough]];
        default: {
            auto node = std::make_unique<TChartRecord>(r.Id, this);
            node->Data = r.Data;
            ++pos;
            if (r.Id == FontX) {
                if (r.Data.size() != 2)
                    throw EXLSError("Chart FONTX record of wrong size");
                const int fi = Load16(r.Data, 0);
                const void *font = FontOfFbi(fi);
                if (!font)
                    font = FontOfFileIndex(fi);
                if (!font)
                    throw EXLSError("Chart font index out of range");
                node->Font = font;
                node->Data.clear();
            } else if (r.Id == Fbi) {
                if (r.Data.size() != 10)
                    throw EXLSError("Chart FBI record of wrong size");
                node->Font = FontOfFileIndex(Load16(r.Data, 8));
                if (!node->Font)
                    throw EXLSError("Chart font index out of range");
                root->FFonts->MarkChartFont(node->Font);
            } else if (r.Id == GelFrame) {
                node->Updatable = true;
                node->Pieces.push_back({r.Id, int(r.Data.size())});
                while (pos < records.size()
                       && (records[pos].Id == GelFrame || records[pos].Id == Continue)) {
                    node->Data += records[pos].Data;
                    node->Pieces.push_back({records[pos].Id, int(records[pos].Data.size())});
                    ++pos;
                }
            }
            Children.push_back(std::move(node));
            if (r.Id == Eof) {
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
        case FontX: {
            QByteArray d(2, '\0');
            Store16(d, 0, std::uint16_t(FileIndexOf(c->Font)));
            out.push_back({FontX, d});
            break;
        }
        case Fbi:
            Store16(c->Data, 8, std::uint16_t(FileIndexOf(c->Font)));
            out.push_back({Fbi, c->Data.left(10)});
            break;
        case GelFrame: {
            if (c->Updatable && c->OnUpdate)
                c->OnUpdate(*c);
            const QByteArray &d = c->Data;
            qsizetype asRead = 0;
            for (const auto &p : c->Pieces)
                asRead += p.second;
            if (!c->Pieces.empty() && asRead == d.size()) {
                qsizetype at = 0;
                for (const auto &p : c->Pieces) {
                    out.push_back({p.first, d.mid(at, p.second)});
                    at += p.second;
                }
                break;
            }
            out.push_back({GelFrame, d.left(MaxRecordData)});
            for (qsizetype at = MaxRecordData; at < d.size(); at += MaxRecordData)
                out.push_back({Continue, d.mid(at, MaxRecordData)});
            break;
        }
        default:
            out.push_back({c->Id, c->Data});
        }
        if (!c->Children.empty() || c->EmptyBlock) {
            out.push_back({Begin, QByteArray()});
            c->WriteLevel(out, depth + 1, part);
            out.push_back({End, QByteArray()});
        }
    }
}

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

const Entry kSeriesChildren[] = {
    {0x1051, "0001000000000000"},   // AI: name
    {0x1051, "0101000000000000"},   // AI: values
    {0x1051, "0201000000000000"},   // AI: categories
    {0x1051, "0301000000000000"},   // AI: bubble sizes
    {0x1006, "FFFF000000000000"},   // DATAFORMAT of the series
    {TChartRecord::Begin, ""},
    {0x105F, "0000"},
    {TChartRecord::End, ""},
    {0x1045, "0000"},               // SERTOCRT: chart group 0
};

std::vector<Entry> barChartEntries()
{
    std::vector<Entry> e = {
        {0x0809, "00062000BB0DCC070000000006000000"},
        {0x0014, ""},
        {0x0015, ""},
        {0x0083, "0000"},
        {0x0084, "0000"},
        {0x00A1, "0900640001000100010000005802580200000000" "0000E03F000000000000E03F0100"},
        {0x0033, "0300"},
        {0x1060, "A81B2111C80001000500"},
        {0x1060, "A81B2111C80001000600"},
        {0x0012, "0000"},
        {0x1001, "0000"},
        {0x1002, "00000000000000000000F40100002C01"},
        {TChartRecord::Begin, ""},
        {0x00A0, "01000100"},
        {0x1064, "0000010000000100"},
        {0x1032, "00000300"},
        {TChartRecord::Begin, ""},
        {0x1007, kLineFormat},
        {0x100A, kAreaFormat},
        {TChartRecord::End, ""},
        {0x1003, "030001000000000001000000"},
        {TChartRecord::Begin, ""},
    };
    e.insert(e.end(), std::begin(kSeriesChildren), std::end(kSeriesChildren));
    const Entry rest[] = {
        {TChartRecord::End, ""},
        {0x1044, "02000000"},
        {0x1024, "0200"},
        {0x1025, kText},
        {TChartRecord::Begin, ""},
        {0x104F, kPos},
        {0x1026, "0500"},
        {0x1051, "0001000000000000"},
        {TChartRecord::End, ""},
        {0x1024, "0300"},
        {0x1025, kText},
        {TChartRecord::Begin, ""},
        {0x104F, kPos},
        {0x1026, "0600"},
        {0x1051, "0001000000000000"},
        {TChartRecord::End, ""},
        {0x1046, "0100"},
        {0x1041, "00002C0100002C010000480D0000480D0000"},
        {TChartRecord::Begin, ""},
        {0x104F, kPos},
        {0x101D, "0000" "00000000000000000000000000000000"},
        {TChartRecord::Begin, ""},
        {0x1020, "0100010001000100"},
        {0x1062, "00000000010000000100000000000000" "EF00"},
        {0x101E, kTick},
        {TChartRecord::End, ""},
        {0x101D, "0100" "00000000000000000000000000000000"},
        {TChartRecord::Begin, ""},
        {0x101F, "0000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000001F01"},
        {0x101E, kTick},
        {0x1021, "0100"},
        {0x1007, kLineFormat},
        {TChartRecord::End, ""},
        {0x1035, ""},
        {0x1032, "00000300"},
        {TChartRecord::Begin, ""},
        {0x1007, kLineFormat},
        {0x100A, kAreaFormat},
        {TChartRecord::End, ""},
        {0x1014, "0000000000000000000000000000000000000000"},
        {TChartRecord::Begin, ""},
        {0x1017, "000096000000"},
        {0x1022, kChartFormatLink},
        {0x1015, kLegend},
        {TChartRecord::TemplateLegend, ""},
        {TChartRecord::End, ""},
        {TChartRecord::End, ""},
        {TChartRecord::End, ""},
        {0x1065, "0200"},
        {0x1065, "0100"},
        {0x1065, "0300"},
        {0x000A, ""},
    };
    e.insert(e.end(), std::begin(rest), std::end(rest));
    return e;
}

void insertEntries(TChartRecord *at, const Entry *entries, std::size_t count, int &depth,
                   TChartFontList *fonts);

void insertOne(TChartRecord *&at, const Entry &e, int &depth, TChartFontList *fonts)
{
    if (e.Id == TChartRecord::Begin) {
        if (at->Children.empty())
            throw EXLSError("[int] chart template BEGIN without a record");
        at = at->Children.back().get();
        ++depth;
    } else if (e.Id == TChartRecord::End) {
        if (depth == 0)
            throw EXLSError("[int] chart template END without BEGIN");
        at = at->Parent;
        --depth;
    } else if (e.Id == TChartRecord::TemplateLegend) {
        int d = 0;
        insertEntries(at, kLegendText, std::size(kLegendText), d, fonts);
    } else {
        TChartRecord *r = at->InsertRecord(-1, 0, false, e.Id);
        r->Data = QByteArray::fromHex(e.Hex);
        if (e.Id == TChartRecord::Fbi) {
            r->Font = fonts ? fonts->AddChartFont() : nullptr;
            if (!r->Font)
                throw EXLSError("The chart can not add its fonts to the font list");
            fonts->MarkChartFont(r->Font);
        } else if (e.Id == TChartRecord::FontX) {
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

void TChartRecord::InsertTemplate(int templateNo)
{
    std::vector<Entry> e;
    const auto group = [&](std::uint16_t id, const char *hex, bool dataPoints) {
        e.push_back({id, hex});
        e.push_back({0x1022, kChartFormatLink});
        e.push_back({0x1015, kLegend});
        e.push_back({TemplateLegend, ""});
        if (dataPoints) {
            e.push_back({0x1006, "FFFF000000000000"});
            e.push_back({Begin, ""});
            e.insert(e.end(), std::begin(kDataPointFormats), std::end(kDataPointFormats));
            e.push_back({End, ""});
        }
    };
    switch (templateNo) {
    case 0: e = barChartEntries(); break;
    case 1: e.assign(std::begin(kLegendText), std::end(kLegendText)); break;
    case 2: e.assign(std::begin(kSeriesChildren), std::end(kSeriesChildren)); break;
    case 3: e.assign(std::begin(kDataPointFormats), std::end(kDataPointFormats)); break;
    case 4: group(0x101A, "0000", true); break;
    case 5: group(0x1017, "000096000000", false); break;
    case 6: group(0x1018, "0000", false); break;
    case 7: group(0x1019, "000000000000", false); break;
    case 8: group(0x103E, "00000000", true); break;
    case 9: group(0x101B, "640001000000", true); break;
    case 10: group(0x103F, "0000", true); break;
    default: throw EXLSError("[int] chart template not available");
    }
    // A template that can not be inserted whole leaves the record as it was.
    const std::size_t had = Children.size();
    try {
        int depth = 0;
        insertEntries(this, e.data(), e.size(), depth, Root()->FFonts);
        if (depth != 0)
            throw EXLSError("[int] chart template not closed");
    } catch (...) {
        Children.resize(had);
        throw;
    }
}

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
