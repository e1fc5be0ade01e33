/*
 * Converts conditional formats between CONDFMT/CF records and an editable model. ReadCondFmt takes
 * the areas from the CONDFMT body, then pulls the announced CF records from the reader and has
 * TCondFmtData::Read split them into font, border and pattern blocks and formula code. The blocks
 * stay in file layout: getters decode their bytes in place, and setters patch them and mark the
 * part as present. RecordData rebuilds the option flags from those marks, and WriteAll sends the
 * records to a sink. A group with a CF that Read declines is written from its raw records instead.
 */
#include "XLSSheetCondFmt.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFormulaHandler.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Appends the low 16 bits in little-endian order on any host; a larger value wraps, so 65537 would
// be stored as 1.
void put16(QByteArray &d, int v)
{
    char b[2];
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(v), b);
    d.append(b, 2);
}

// Parts of a CF record, by option flag.
constexpr std::uint32_t cfNumberFormat = 0x02000000;
// The font, border and pattern blocks follow the 12-byte CF header in this order, and a set bit
// says that the block is there.
constexpr std::uint32_t cfFont = 0x04000000;
constexpr std::uint32_t cfAlignment = 0x08000000;
constexpr std::uint32_t cfBorder = 0x10000000;
constexpr std::uint32_t cfPattern = 0x20000000;
constexpr std::uint32_t cfProtection = 0x40000000;
// Not-present bits of the border lines (left, right, top, bottom) and the pattern parts.
constexpr std::uint32_t cfLineMissing[4] = {0x0400, 0x1000, 0x0800, 0x2000};
// These bits work the other way round: set means absent. Index i pairs with
// TCondFmtPattern::Flags[i], as cfLineMissing[i] does with TCondFmtBorder::Lines[i], so the array
// orders must stay in step.
constexpr std::uint32_t cfPatternMissing[3] = {0x10000, 0x20000, 0x40000};

// Font block offsets.
constexpr int fHeight = 64, fOptions = 68, fWeight = 72, fEscapement = 74, fUnderline = 76,
              fColor = 80, fStyleUnchanged = 88, fEscUnchanged = 92, fUnderlineUnchanged = 96,
              fTail = 116;

} // namespace

// ---------------------------------------------------------------------------------------------
// Font block

TCondFmtFont::TCondFmtFont()
{
    // All ones is the value that Height20 and Color take as not set; a plain zero block would read
    // as colour 0.
    Store32(&Block[fHeight], 0xFFFFFFFF);
    Store32(&Block[fColor], 0xFFFFFFFF);
    // 0x82 joins the italic bit 0x02 and the strikeout bit 0x80 of the options word; SetFontStyle
    // zeroes this field once a style is given.
    Store32(&Block[fStyleUnchanged], 0x82);
    Store32(&Block[fEscUnchanged], 1);
    Store32(&Block[fUnderlineUnchanged], 1);
    Store16(&Block[fTail], 1);
}

int TCondFmtFont::Height20() const
{
    const std::uint32_t h = Load32(&Block[fHeight]);
    return h == 0xFFFFFFFF ? 0 : static_cast<int>(h);
}

// Zero is stored as the not-set marker, yet Changed still becomes true, so the font block is
// written. A 10 point height is passed as 200.
void TCondFmtFont::SetHeight20(int v)
{
    Store32(&Block[fHeight], v == 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(v));
    Changed = true;
}

unsigned TCondFmtFont::FontStyle() const
{
    unsigned s = 0;
    // Bold means a weight of exactly 700; a block read with 600 or 800 reports no bold.
    if (Load16(&Block[fWeight]) == 700)
        s |= xfsBold;
    const std::uint32_t o = Load32(&Block[fOptions]);
    if (o & 0x02)
        s |= xfsItalic;
    if (o & 0x80)
        s |= xfsStrikeOut;
    return s;
}

// Replaces bold, italic and strikeout together, so a caller who wants to add one style must pass
// the present ones too.
void TCondFmtFont::SetFontStyle(unsigned style)
{
    Store16(&Block[fWeight], (style & xfsBold) ? 700 : 400);
    // Clears just italic and strikeout; the other option bits read from the file survive.
    std::uint32_t o = Load32(&Block[fOptions]) & ~0x82u;
    if (style & xfsItalic)
        o |= 0x02;
    if (style & xfsStrikeOut)
        o |= 0x80;
    Store32(&Block[fOptions], o);
    Store32(&Block[fStyleUnchanged], 0);
    Changed = true;
}

int TCondFmtFont::Escapment() const
{
    return Load16(&Block[fEscapement]);
}

void TCondFmtFont::SetEscapment(int v)
{
    Store16(&Block[fEscapement], static_cast<std::uint16_t>(v));
    // Cleared for 0 as well, so an escapement explicitly set to none differs from one left alone.
    Store32(&Block[fEscUnchanged], 0);
    Changed = true;
}

TXUnderline TCondFmtFont::Underline() const
{
    // Codes outside the four listed read as no underline, but the byte in the block stays as it
    // was.
    switch (Block[fUnderline]) {
    case 1: return xulSingle;
    case 2: return xulDouble;
    case 0x21: return xulSingleAccount;
    case 0x22: return xulDoubleAccount;
    default: return xulNone;
    }
}

void TCondFmtFont::SetUnderline(TXUnderline v)
{
    // Indexed by TXUnderline, so the order must follow the enum: xulSingleAccount is 3 and gives
    // 0x21.
    static const std::uint8_t codes[] = {0, 1, 2, 0x21, 0x22};
    Block[fUnderline] = codes[v];
    Store32(&Block[fUnderlineUnchanged], 0);
    Changed = true;
}

// Translates the all-ones marker to 64 and SetColor does the reverse, so 64 itself is not stored
// by the setter.
int TCondFmtFont::Color() const
{
    const std::uint32_t c = Load32(&Block[fColor]);
    return c == 0xFFFFFFFF ? 64 : static_cast<int>(c);
}

void TCondFmtFont::SetColor(int v)
{
    Store32(&Block[fColor], v == 64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(v));
    Changed = true;
}

// ---------------------------------------------------------------------------------------------
// Border block: word 0 bits 0-3 left, 4-7 right, 8-11 top, 12-15 bottom style, 16-22 left and
// 23-29 right colour; word 1 bits 0-6 top and 7-13 bottom colour.

std::uint32_t TCondFmtBorder::word(int i) const
{
    return Load32(&Block[4 * i]);
}

// Replaces one field of a word and leaves its neighbours alone. A right style of 5 uses shift 4
// and width 4: the mask is 0xF0 and the bits stored are 0x50. Values too wide for the field are
// cut, so style 0x13 becomes 3.
void TCondFmtBorder::setBits(int w, int shift, int width, int value, int line)
{
    const std::uint32_t mask = ((1u << width) - 1) << shift;
    const std::uint32_t v = (word(w) & ~mask) | ((static_cast<std::uint32_t>(value) << shift) & mask);
    Store32(&Block[4 * w], v);
    // Any set call makes the line present, even one that stores style 0 or just a colour;
    // RecordData then clears its missing bit.
    Lines[line] = true;
}

int TCondFmtBorder::LeftStyle() const { return word(0) & 0xF; }
// The last argument is the index in Lines: 0 left, 1 right, 2 top, 3 bottom.
void TCondFmtBorder::SetLeftStyle(int v) { setBits(0, 0, 4, v, 0); }
int TCondFmtBorder::RightStyle() const { return (word(0) >> 4) & 0xF; }
void TCondFmtBorder::SetRightStyle(int v) { setBits(0, 4, 4, v, 1); }
int TCondFmtBorder::TopStyle() const { return (word(0) >> 8) & 0xF; }
void TCondFmtBorder::SetTopStyle(int v) { setBits(0, 8, 4, v, 2); }
int TCondFmtBorder::BottomStyle() const { return (word(0) >> 12) & 0xF; }
void TCondFmtBorder::SetBottomStyle(int v) { setBits(0, 12, 4, v, 3); }
int TCondFmtBorder::LeftColor() const { return (word(0) >> 16) & 0x7F; }
void TCondFmtBorder::SetLeftColor(int v) { setBits(0, 16, 7, v, 0); }
int TCondFmtBorder::RightColor() const { return (word(0) >> 23) & 0x7F; }
void TCondFmtBorder::SetRightColor(int v) { setBits(0, 23, 7, v, 1); }
int TCondFmtBorder::TopColor() const { return word(1) & 0x7F; }
// Top and bottom colours live in word 1 while their styles are in word 0; both setters must mark
// the same line.
void TCondFmtBorder::SetTopColor(int v) { setBits(1, 0, 7, v, 2); }
int TCondFmtBorder::BottomColor() const { return (word(1) >> 7) & 0x7F; }
void TCondFmtBorder::SetBottomColor(int v) { setBits(1, 7, 7, v, 3); }

// Pattern block: u16 at 0 bits 10-15 pattern; u16 at 2 bits 0-6 fore, 7-13 back colour.

int TCondFmtPattern::FillPattern() const { return Load16(&Block[0]) >> 10; }
void TCondFmtPattern::SetFillPattern(int v)
{
    // Keeps the low ten bits, which are not part of the pattern; pattern 1 is stored as 0x0400.
    Store16(&Block[0], static_cast<std::uint16_t>((Load16(&Block[0]) & 0x03FF) | ((v & 0x3F) << 10)));
    Flags[0] = true;
}
int TCondFmtPattern::ForeColor() const { return Load16(&Block[2]) & 0x7F; }
void TCondFmtPattern::SetForeColor(int v)
{
    Store16(&Block[2], static_cast<std::uint16_t>((Load16(&Block[2]) & ~0x7F) | (v & 0x7F)));
    Flags[1] = true;
}
int TCondFmtPattern::BackColor() const { return (Load16(&Block[2]) >> 7) & 0x7F; }
void TCondFmtPattern::SetBackColor(int v)
{
    // The fore colour in bits 0-6 and the top two bits are kept; back colour 10 is stored as
    // 0x0500.
    Store16(&Block[2],
          static_cast<std::uint16_t>((Load16(&Block[2]) & ~(0x7F << 7)) | ((v & 0x7F) << 7)));
    Flags[2] = true;
}

// ---------------------------------------------------------------------------------------------
// One condition

TCondFmtData::TCondFmtData() = default;

// Checks everything before the first assignment, so a false result or an exception leaves the
// condition as it was. True means that the record was taken apart completely.
bool TCondFmtData::Read(const QByteArray &data)
{
    // The fixed header: type, operator, two u16 formula sizes, u32 option flags and two reserved
    // bytes.
    if (data.size() < 12)
        throw EXLSError("Bad record in file");
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    const int size1 = Load16(p + 2);
    const int size2 = Load16(p + 4);
    const std::uint32_t flags = Load32(p + 6);
    if (flags & (cfNumberFormat | cfAlignment | cfProtection))
        return false;
    // Adds up what the header declares: a font block and a 3-byte formula need 12 + 118 + 3 = 133
    // bytes.
    qsizetype need = 12 + size1 + size2;
    if (flags & cfFont)
        need += TCondFmtFont::BlockSize;
    if (flags & cfBorder)
        need += 8;
    if (flags & cfPattern)
        need += 4;
    if (need > data.size())
        throw EXLSError("Bad record in file");
    // Surplus bytes have no place in the model; returning false makes ReadCondFmt keep the raw
    // records so that they are not lost.
    if (need != data.size())
        return false;

    CondType = p[0];
    Operator = p[1];
    OptionFlags = flags;
    Reserved = Load16(p + 10);
    int pos = 12;
    // Resets the parts first, so one that this record lacks does not keep its earlier content.
    FmtFont = TCondFmtFont();
    FmtBorder = TCondFmtBorder();
    FmtPattern = TCondFmtPattern();
    if (flags & cfFont) {
        std::memcpy(FmtFont.Block.data(), p + pos, TCondFmtFont::BlockSize);
        // RecordData writes the font block when Changed is set, so a block that was read has to
        // count as changed.
        FmtFont.Changed = true;
        pos += TCondFmtFont::BlockSize;
    }
    if (flags & cfBorder) {
        std::memcpy(FmtBorder.Block.data(), p + pos, 8);
        for (int i = 0; i < 4; ++i)
            FmtBorder.Lines[i] = !(flags & cfLineMissing[i]);
        pos += 8;
    }
    if (flags & cfPattern) {
        std::memcpy(FmtPattern.Block.data(), p + pos, 4);
        for (int i = 0; i < 3; ++i)
            FmtPattern.Flags[i] = !(flags & cfPatternMissing[i]);
        pos += 4;
    }
    // The formula codes come last, directly after whichever blocks were present.
    Formula1Code = data.mid(pos, size1);
    Formula2Code = data.mid(pos + size1, size2);
    return true;
}

// Builds a CF body in the layout that Read expects. Option bits outside the three modelled parts
// pass through from OptionFlags.
QByteArray TCondFmtData::RecordData() const
{
    std::uint32_t flags = OptionFlags & ~(cfFont | cfBorder | cfPattern);
    // Starts with every line and pattern part missing, then clears the bits of those present.
    // Default flags 0x003FFFFF with just a left line set become 0x103FFBFF.
    for (std::uint32_t m : cfLineMissing)
        flags |= m;
    for (std::uint32_t m : cfPatternMissing)
        flags |= m;
    if (FmtFont.Changed)
        flags |= cfFont;
    if (FmtBorder.Used()) {
        flags |= cfBorder;
        for (int i = 0; i < 4; ++i)
            if (FmtBorder.Lines[i])
                flags &= ~cfLineMissing[i];
    }
    if (FmtPattern.Used()) {
        flags |= cfPattern;
        for (int i = 0; i < 3; ++i)
            if (FmtPattern.Flags[i])
                flags &= ~cfPatternMissing[i];
    }
    QByteArray d;
    d.append(static_cast<char>(CondType));
    d.append(static_cast<char>(Operator));
    put16(d, Formula1Code.size());
    put16(d, Formula2Code.size());
    char b[4];
    qToLittleEndian<std::uint32_t>(flags, b);
    d.append(b, 4);
    put16(d, Reserved);
    // These tests must match the ones that set the block flags above, or a reader would look for
    // the formulas at the wrong offset.
    if (FmtFont.Changed)
        d.append(reinterpret_cast<const char *>(FmtFont.Block.data()), TCondFmtFont::BlockSize);
    if (FmtBorder.Used())
        d.append(reinterpret_cast<const char *>(FmtBorder.Block.data()), 8);
    if (FmtPattern.Used())
        d.append(reinterpret_cast<const char *>(FmtPattern.Block.data()), 4);
    d.append(Formula1Code);
    d.append(Formula2Code);
    return d;
}

// ---------------------------------------------------------------------------------------------
// One conditional format

TConditionalFormat::TConditionalFormat(TConditionalFormats *owner) : FOwner(owner) {}

TCondFmtData &TConditionalFormat::Condition(int i)
{
    switch (i) {
    case 0: return Condition1;
    case 1: return Condition2;
    case 2: return Condition3;
    default: throw EXLSError("Value out of range");
    }
}

// A count, not a position: with the first and third conditions used it returns 2. WriteAll skips
// the unused one, so the third lands in Condition2 when read again.
int TConditionalFormat::UsedCount() const
{
    return int(Condition1.Used()) + int(Condition2.Used()) + int(Condition3.Used());
}

namespace {

QString decode(TFormulaHandler *h, const QByteArray &code, int sheet)
{
    if (!h || code.isEmpty())
        return QString();
    return h->DecodeFormula(reinterpret_cast<const std::uint8_t *>(code.constData()),
                            code.size(), sheet);
}

QByteArray encode(TFormulaHandler *h, const QString &text, int bufSize)
{
    // Tested before the handler, so a formula can be removed even where there is no handler.
    if (text.isEmpty())
        return QByteArray();
    if (!h)
        throw EXLSError("[int] No formula handler");
    QByteArray buf(bufSize, '\0');
    const int n =
        h->EncodeFormula(text, 0, false, bufSize, reinterpret_cast<std::uint8_t *>(buf.data()));
    // Cuts the zero-filled buffer down to the length the encoder returned.
    return buf.left(n);
}

} // namespace

QString TConditionalFormat::Formula1(int condition) const
{
    // Condition has no const form; the cast serves to reach the code, which is only read here.
    auto *self = const_cast<TConditionalFormat *>(this);
    return decode(FOwner->Formulas(), self->Condition(condition).Formula1Code, FOwner->SheetIndex);
}

// A formula alone does not make a condition used: Used looks at the formatting parts, and WriteAll
// leaves out conditions without any.
void TConditionalFormat::SetFormula1(int condition, const QString &text)
{
    Condition(condition).Formula1Code = encode(FOwner->Formulas(), text, 1024);
}

QString TConditionalFormat::Formula2(int condition) const
{
    auto *self = const_cast<TConditionalFormat *>(this);
    return decode(FOwner->Formulas(), self->Condition(condition).Formula2Code, FOwner->SheetIndex);
}

void TConditionalFormat::SetFormula2(int condition, const QString &text)
{
    Condition(condition).Formula2Code = encode(FOwner->Formulas(), text, 1024);
}

bool TConditionalFormat::InArea(int col1, int row1, int col2, int row2) const
{
    return Areas.FindIntersecting(col1, row1, col2, row2);
}

bool TConditionalFormat::InRect(int col1, int row1, int col2, int row2) const
{
    return Areas.FindIntersecting(col1, row1, col2, row2);
}

// Shifts this format's own areas; no new item is made here.
void TConditionalFormat::Copy(int dCol, int dRow)
{
    Areas.Move(dCol, dRow);
}

void TConditionalFormat::Move(int dCol, int dRow)
{
    Areas.Move(dCol, dRow);
}

// The offsets are relative but Areas.CopyRect is given the target corner: col1 2 with dCol 3 gives
// column 5. MoveRect does the same.
void TConditionalFormat::CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    Areas.CopyRect(col1, row1, col2, row2, col1 + dCol, row1 + dRow);
}

void TConditionalFormat::MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    Areas.MoveRect(col1, row1, col2, row2, col1 + dCol, row1 + dRow);
}

// ---------------------------------------------------------------------------------------------
// The sheet's conditional formats

TConditionalFormat *TConditionalFormats::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FItems[index].get();
}

// The list owns the item. The pointer survives growth of the vector, since the items are held by
// unique_ptr, and dies with Delete or Clear.
TConditionalFormat *TConditionalFormats::Add()
{
    FItems.push_back(std::make_unique<TConditionalFormat>(this));
    return FItems.back().get();
}

void TConditionalFormats::Delete(int index)
{
    // Called for its range check; the returned pointer is not needed.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

TConditionalFormat *TConditionalFormats::ReadCondFmt(const QByteArray &data,
                                                     IXLSRecordReader &reader)
{
    // 14 bytes precede the areas: CF count, one more u16, the four bounds and, at offset 12, the
    // area count. Three areas need 14 + 24 = 38 bytes.
    if (data.size() < 14)
        throw EXLSError("Bad record in file");
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    const int cfCount = Load16(p);
    const int areaCount = Load16(p + 12);
    if (14 + 8 * qsizetype(areaCount) > data.size())
        throw EXLSError("Bad record in file");
    // Three is also the number of conditions a format can hold.
    if (cfCount < 1 || cfCount > 3)
        throw EXLSError("Bad number of CF records.");

    // Stays outside the list until the whole group is read, so an exception adds nothing.
    auto fmt = std::make_unique<TConditionalFormat>(this);
    for (int i = 0; i < areaCount; ++i) {
        // The file stores row1, row2, col1, col2, whereas AddArea takes col1, row1, col2, row2.
        const std::uint8_t *a = p + 14 + 8 * i;
        fmt->Areas.AddArea(Load16(a + 4), Load16(a), Load16(a + 6), Load16(a + 2));
    }
    // Collected from the start, because a CF that cannot be modelled may turn up after others have
    // been read.
    std::vector<TMemoryRecordReader::Rec> records = {{XLSRec::CONDFMT, data}};
    bool modelled = true;
    for (int i = 0; i < cfCount; ++i) {
        // Peeks first, so a record of another kind is not consumed before the exception.
        if (reader.PeekRecId() != XLSRec::CF)
            throw EXLSError("Excpected record missing: CF");
        std::uint16_t id;
        QByteArray cf;
        reader.ReadRecord(id, cf);
        records.push_back({id, cf});
        // The loop goes on after a refusal: the remaining CF records must be taken from the reader
        // and kept as well.
        if (!fmt->Condition(i).Read(cf))
            modelled = false;
    }
    // Filled RawRecords is what tells WriteAll to bypass the model.
    if (!modelled)
        fmt->RawRecords = std::move(records);
    FItems.push_back(std::move(fmt));
    return FItems.back().get();
}

void TConditionalFormats::WriteAll(const TRecordSink &sink) const
{
    for (const auto &f : FItems) {
        if (!f->RawRecords.empty()) {
            for (const auto &r : f->RawRecords)
                sink(r.Id, r.Data);
            continue;
        }
        const int used = f->UsedCount();
        const int areas = f->Areas.Count();
        if (used == 0 || areas == 0)
            continue;
        // MaxAreas is 1026: 14 + 8 * 1026 = 8222 bytes stay within 8224, and one more area would
        // take 8230. Formats earlier in the list have already gone to the sink when this is
        // raised.
        if (areas > MaxAreas)
            throw EXLSError("Too many areas in a conditional format");
        const TCellArea b = f->Areas.GetBounds();
        QByteArray d;
        // Must equal the number of CF records sent below, since ReadCondFmt reads exactly that
        // many.
        put16(d, used);
        put16(d, 1);
        put16(d, int(b.Row1));
        put16(d, int(b.Row2));
        put16(d, int(b.Col1));
        put16(d, int(b.Col2));
        put16(d, areas);
        for (int i = 0; i < areas; ++i) {
            const TCellArea &a = f->Areas.GetItem(i);
            put16(d, int(a.Row1));
            put16(d, int(a.Row2));
            put16(d, int(a.Col1));
            put16(d, int(a.Col2));
        }
        sink(XLSRec::CONDFMT, d);
        for (int i = 0; i < 3; ++i) {
            const TCondFmtData &c = i == 0 ? f->Condition1 : i == 1 ? f->Condition2 : f->Condition3;
            if (c.Used())
                sink(XLSRec::CF, c.RecordData());
        }
    }
}
