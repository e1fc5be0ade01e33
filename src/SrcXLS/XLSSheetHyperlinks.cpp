/*
 * Reads HLINK records, each with an optional tooltip record after it, into THyperlink objects and
 * turns them back into records. ReadHLink keeps the raw bytes and parses into a scratch link,
 * whose parts are taken over if they account for the whole record; otherwise the link is of
 * unknown kind. The setters mark a link as changed, and HLinkRecord uses that mark to choose
 * between the raw bytes and a newly built body. WriteHLinks sends the results to a sink in list
 * order.
 */
#include "XLSSheetHyperlinks.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// The identifiers are held in file byte order, so they can be compared and appended without
// conversion.
const unsigned char StdLinkId[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                     0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
const unsigned char URLMonikerId[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                        0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
const unsigned char FileMonikerId[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Four bytes are listed and the other twenty are zero by initialization; all 24 are written.
const unsigned char FileMonikerFixed[24] = {0xFF, 0xFF, 0xAD, 0xDE};

// Option flags.
constexpr std::uint32_t hlMoniker = 0x01;
// Writing sets or clears both bits together, while reading tests just the 0x10 bit.
constexpr std::uint32_t hlDescription = 0x14; // 0x10 present, 0x04 given by the site
constexpr std::uint32_t hlDescriptionPresent = 0x10;
constexpr std::uint32_t hlTextMark = 0x08;
constexpr std::uint32_t hlFrame = 0x80;
constexpr std::uint32_t hlGuidTime = 0x60;

// Looks without moving the reader, so the caller must skip the 16 bytes after a match. Fewer than
// 16 bytes left counts as no match.
bool isId(const TByteReader &c, const unsigned char (&id)[16])
{
    return c.Left() >= 16 && std::memcmp(c.Here(), id, 16) == 0;
}

// u32 character count (with the closing zero), then the UTF-16 characters.
QString readText(TByteReader &c)
{
    // The count is widened before doubling: in 32 bits, 0x80000001 * 2 would wrap to 2 and a
    // damaged count would pass as a small one.
    const std::uint32_t count = c.U32();
    return Utf16BytesToWide(c.Bytes(qint64(count) * 2));
}

// Collects a record body in little-endian order on any host. Callers also append raw bytes
// directly to d.
class Writer {
public:
    QByteArray d;
    void u16(std::uint32_t v)
    {
        char b[2];
        qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(v), b);
        d.append(b, 2);
    }
    void u32(std::uint32_t v)
    {
        char b[4];
        qToLittleEndian<std::uint32_t>(v, b);
        d.append(b, 4);
    }
    void id(const unsigned char (&i)[16]) { d.append(reinterpret_cast<const char *>(i), 16); }
    // Writes neither a count nor a closing zero; callers add what their field needs.
    void chars(const QString &s)
    {
        for (QChar c : s)
            u16(c.unicode());
    }
    // Count with the closing zero, characters, zero.
    void text(const QString &s)
    {
        // For "ab" this writes the count 3, two characters and a zero: 10 bytes in all.
        u32(static_cast<std::uint32_t>(s.size() + 1));
        chars(s);
        u16(0);
    }
};

constexpr QLatin1StringView UpLevel("..\\");

bool startsWithUrlPrefix(const QString &address)
{
    static const char *const prefixes[] = {"http://", "https://", "www.", "ftp://", "mailto:"};
    for (const char *p : prefixes) {
        const QString prefix = QString::fromLatin1(p);
        if (address.left(prefix.size()).toLower() == prefix)
            return true;
    }
    return false;
}

// The 8-bit short path of the file moniker: the path itself when it is Latin-1 text of at
// most 255 characters, else none (the UTF-16 extended path always follows).
QByteArray shortPath(const QString &path)
{
    // An empty result tells HLinkRecord to write a short path length of zero.
    if (path.isEmpty() || path.size() > 255)
        return QByteArray();
    for (QChar c : path)
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return QByteArray();
    return path.toLatin1();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// THyperlink

void THyperlink::SetDescription(const QString &text)
{
    FDescription = text;
    // Makes HLinkRecord build the body from the fields; without it the bytes that were read would
    // be written again.
    FChanged = true;
}

void THyperlink::SetTargetFrame(const QString &text)
{
    FTargetFrame = text;
    FChanged = true;
}

void THyperlink::SetTextMark(const QString &text)
{
    FTextMark = text;
    FChanged = true;
}

void THyperlink::SetToolTip(const QString &text)
{
    FToolTip = text;
    // The tooltip has a record of its own, but setting it marks the whole link, so the HLINK body
    // is rebuilt as well.
    FChanged = true;
}

// Derives the kind from the text: a URL prefix, then a leading double backslash, and anything else
// is a reference within the workbook. A path such as "C:\a.xls" would fall into that last case, so
// files go through SetFileAddress.
void THyperlink::SetAddress(const QString &address)
{
    FTextMark.clear();
    if (startsWithUrlPrefix(address)) {
        HyperlinkType = hltURL;
        HyperlinkEncoding = hleURL;
    } else if (address.startsWith(QStringLiteral("\\\\"))) {
        HyperlinkType = hltUNC;
        HyperlinkEncoding = hleUNC;
    } else {
        // The check is optional and is made for workbook references alone.
        if (FOwner && FOwner->CheckReference)
            FOwner->CheckReference(address);
        HyperlinkType = hltWorkbook;
        HyperlinkEncoding = hleWorkbook;
        // The address "Sheet1!A1" is kept as given, while the text mark becomes "#Sheet1!A1".
        FTextMark = QStringLiteral("#") + address;
    }
    FAddress = address;
    FChanged = true;
}

// Leading "..\" parts may stay in the path; HLinkRecord turns them into a level count.
void THyperlink::SetFileAddress(const QString &path)
{
    FTextMark.clear();
    HyperlinkType = hltFile;
    HyperlinkEncoding = hleFile;
    FAddress = path;
    FChanged = true;
}

// Copies the cells, the texts and the raw record, but leaves the owner alone, so a link can be
// assigned across lists.
void THyperlink::Assign(const THyperlink &o)
{
    if (&o == this)
        return;
    HyperlinkType = o.HyperlinkType;
    HyperlinkEncoding = o.HyperlinkEncoding;
    Col1 = o.Col1;
    Col2 = o.Col2;
    Row1 = o.Row1;
    Row2 = o.Row2;
    Options = o.Options;
    FDescription = o.FDescription;
    FTargetFrame = o.FTargetFrame;
    FAddress = o.FAddress;
    FTextMark = o.FTextMark;
    FToolTip = o.FToolTip;
    // Still needed after FChanged is set, because a link of unknown kind can be written from
    // nothing else.
    FRawData = o.FRawData;
    FChanged = true;
}

int THyperlink::SheetIndex() const
{
    // -1 stands for a link without an owner.
    return FOwner ? FOwner->SheetIndex : -1;
}

// ---------------------------------------------------------------------------------------------
// THyperlinks

THyperlink *THyperlinks::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FItems[index].get();
}

THyperlink *THyperlinks::Add()
{
    FItems.push_back(std::make_unique<THyperlink>(this));
    return FItems.back().get();
}

void THyperlinks::Delete(int index)
{
    // The result is unused; the call raises the exception for a bad index before the erase.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

// Removes links lying wholly inside the rectangle: one on columns 2-5 survives a deletion of
// columns 2-4. The others keep their order.
void THyperlinks::DeleteArea(int col1, int row1, int col2, int row2)
{
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                                [&](const auto &l) {
                                    return l->Col1 >= col1 && l->Col2 <= col2 &&
                                           l->Row1 >= row1 && l->Row2 <= row2;
                                }),
                 FItems.end());
}

THyperlink *THyperlinks::ReadHLink(const QByteArray &data, IXLSRecordReader &reader)
{
    // The four cell numbers are the minimum; beyond them, a record that cannot be parsed gives an
    // unknown link, not an exception.
    if (data.size() < 8)
        throw EXLSError("Bad record in file");
    auto link = std::make_unique<THyperlink>(this);
    THyperlink &l = *link;
    TByteReader c(data);
    l.Row1 = c.U16();
    l.Row2 = c.U16();
    l.Col1 = c.U16();
    l.Col2 = c.U16();
    l.FRawData = data;

    // Parsed into a scratch link; taken over only when the parts fill the record exactly.
    THyperlink parsed(this);
    // 32 bytes are the cells (8), the identifier (16), the version (4) and the flags (4). The
    // reader stands at byte 8 here.
    bool fits = data.size() >= 32 && isId(c, StdLinkId);
    std::uint32_t flags = 0;
    // A read past the end of the record leaves the link as read, of unknown kind.
    try {
        if (fits) {
            c.Skip(16);
            c.U32(); // stream version
            flags = c.U32();
            // With no further bits in play, flags 0x03 mean a URL, 0x01 a file, 0x103 a UNC path
            // and 0x08 alone a place in the workbook.
            THyperlinkType type;
            if (!(flags & 0x160) && (flags & 3) == 3)
                type = hltURL;
            else if (!(flags & 0x160) && (flags & hlMoniker))
                type = hltFile;
            else if ((flags & hlGuidTime) || (flags & 0x103) != 0x103)
                type = (flags & hlTextMark) ? hltWorkbook : hltUnknown;
            else
                type = hltUNC;
            parsed.HyperlinkType = type;
            // The cast needs both enums to give matching kinds the same numeric value.
            parsed.HyperlinkEncoding = static_cast<THyperlinkEncoding>(type);
            fits = type != hltUnknown;
            if (fits) {
                // With a moniker directly after the flags there is no room for the texts, so the
                // description and frame are not read even if flagged.
                const bool monikerFirst = isId(c, URLMonikerId) || isId(c, FileMonikerId);
                if (!monikerFirst && (flags & hlDescriptionPresent))
                    parsed.FDescription = readText(c);
                if (!monikerFirst && (flags & hlFrame))
                    parsed.FTargetFrame = readText(c);
                if (type == hltURL || type == hltFile) {
                    if (isId(c, URLMonikerId)) {
                        c.Skip(16);
                        // The moniker found decides the encoding, so a link typed as URL by its
                        // flags can still end up with hleFile.
                        parsed.HyperlinkEncoding = hleURL;
                        // A length in bytes, not in characters as readText expects, so it is not
                        // doubled.
                        const std::uint32_t n = c.U32();
                        parsed.FAddress = Utf16BytesToWide(c.Bytes(n));
                    } else if (isId(c, FileMonikerId)) {
                        c.Skip(16);
                        parsed.HyperlinkEncoding = hleFile;
                        const int upLevels = c.U16();
                        const std::uint32_t shortLen = c.U32();
                        QByteArray shortBytes = c.Bytes(shortLen);
                        // The stored length covers the closing zero; the text is cut at the first
                        // one.
                        const int zero = shortBytes.indexOf('\0');
                        if (zero >= 0)
                            shortBytes.truncate(zero);
                        c.Skip(24);
                        const std::uint32_t extSize = c.U32();
                        QString path;
                        if (extSize > 0) {
                            const std::uint32_t pathBytes = c.U32();
                            c.U16(); // key value 3
                            // The outer size covers the u32 byte count, the u16 key and the path:
                            // a path of 4 bytes needs 10. On a mismatch parsing continues, but the
                            // result is not taken over.
                            if (qint64(pathBytes) + 6 != qint64(extSize))
                                fits = false;
                            const QByteArray raw = c.Bytes(pathBytes);
                            // Reads whole pairs, so an odd last byte is ignored.
                            for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
                                path.append(QChar(Load16(raw.constData() + i)));
                        }
                        // The UTF-16 path wins; the 8-bit one is a fallback, read as Latin-1.
                        if (path.isEmpty())
                            path = QString::fromLatin1(shortBytes);
                        QString address;
                        // Two levels and "a.xls" give "..\..\a.xls", the form that HLinkRecord
                        // splits again.
                        for (int i = 0; i < upLevels; ++i)
                            address += UpLevel;
                        parsed.FAddress = address + path;
                    } else {
                        fits = false;
                    }
                } else if (type == hltUNC) {
                    parsed.FAddress = readText(c);
                }
                // A description with "#" after its first character names the text mark itself
                // (the part after the "#"); the record's own text mark is then passed over.
                if (flags & hlTextMark) {
                    // With "Book#Sheet1!A1" the text mark becomes "Sheet1!A1". A "#" in first
                    // place does not count.
                    const qsizetype hash = parsed.FDescription.indexOf(u'#');
                    if (hash >= 1) {
                        // The record may end here without a text mark of its own, and reading on
                        // would raise.
                        if (!c.AtEnd())
                            readText(c);
                        parsed.FTextMark = parsed.FDescription.mid(hash + 1);
                    } else {
                        parsed.FTextMark = readText(c);
                    }
                }
                if (type == hltWorkbook)
                    parsed.FAddress = parsed.FTextMark;
                // Bytes left over mean that the layout was not understood, so the raw record is
                // kept as the truth.
                fits = fits && c.AtEnd();
            }
        }
    } catch (const EXLSError &) {
        fits = false;
    }
    if (fits) {
        l.HyperlinkType = parsed.HyperlinkType;
        l.HyperlinkEncoding = parsed.HyperlinkEncoding;
        l.FDescription = parsed.FDescription;
        l.FTargetFrame = parsed.FTargetFrame;
        l.FAddress = parsed.FAddress;
        l.FTextMark = parsed.FTextMark;
    } else {
        l.HyperlinkType = hltUnknown;
        l.HyperlinkEncoding = hleUnknown;
    }
    // Stored even for an unknown link; HLinkRecord starts from these flags when it rebuilds. They
    // stay 0 if the header was not recognized.
    l.Options = flags;

    // The tooltip has to be the very next record; anything else is left in the reader.
    if (reader.PeekRecId() == XLSRec::HLINKTOOLTIP) {
        std::uint16_t id;
        QByteArray tip;
        // Ten bytes precede the text: the repeated record id and four cell numbers. A shorter
        // record is consumed without setting a tooltip.
        if (reader.ReadRecord(id, tip) && tip.size() > 10)
            l.FToolTip = Utf16BytesToWide(QByteArrayView(tip).sliced(10));
    }
    l.FChanged = false;
    FItems.push_back(std::move(link));
    return FItems.back().get();
}

QByteArray THyperlinks::HLinkRecord(const THyperlink &l)
{
    Writer w;
    w.u16(l.Row1);
    w.u16(l.Row2);
    w.u16(l.Col1);
    w.u16(l.Col2);
    // A link of unknown kind, or one read and not changed since, goes back as it was read, at
    // its current cells.
    if (l.HyperlinkType == hltUnknown || (!l.FChanged && l.FRawData.size() >= 8)) {
        // An unknown link that was not read from a file has nothing to write; the empty result
        // makes WriteHLinks pass over it, tooltip included.
        if (l.FRawData.size() < 8)
            return QByteArray();
        QByteArray d = l.FRawData;
        // Overwrites just the cell numbers, and in a copy: data() detaches d, so FRawData stays as
        // read.
        std::memcpy(d.data(), w.d.constData(), 8);
        return d;
    }
    std::uint32_t flags = l.Options;
    switch (l.HyperlinkEncoding) {
    case hleURL:
        // Any of the 0x160 bits would stop ReadHLink from recognizing a URL or a file.
        flags = (flags & ~0x160u) | 3;
        break;
    case hleFile:
        flags = (flags & ~0x160u) | 1;
        break;
    case hleUNC:
        // The 0x100 bit together with the low two is what ReadHLink takes for UNC; either 0x60 bit
        // would rule it out.
        flags = (flags & ~0x60u) | 0x103;
        break;
    case hleWorkbook:
        flags = (flags & ~0x163u) | 8;
        break;
    default:
        break;
    }
    // The flags follow the parts written (GUID and time stamps are not kept).
    flags &= ~(0x20u | 0x40u | 0x200u);
    flags = l.FDescription.isEmpty() ? (flags & ~hlDescription) : (flags | hlDescription);
    flags = l.FTargetFrame.isEmpty() ? (flags & ~hlFrame) : (flags | hlFrame);
    // These three tests must agree with the ones that write the texts below, or a reader would
    // take one part for another.
    flags = l.FTextMark.isEmpty() ? (flags & ~hlTextMark) : (flags | hlTextMark);

    w.id(StdLinkId);
    w.u32(2);
    w.u32(flags);
    if (!l.FDescription.isEmpty())
        w.text(l.FDescription);
    if (!l.FTargetFrame.isEmpty())
        w.text(l.FTargetFrame);
    switch (l.HyperlinkEncoding) {
    case hleURL:
        w.id(URLMonikerId);
        // A byte length with the closing zero: "ab" gives 6.
        w.u32(static_cast<std::uint32_t>(l.FAddress.size() * 2 + 2));
        w.chars(l.FAddress);
        w.u16(0);
        break;
    case hleFile: {
        QString path = l.FAddress;
        int upLevels = 0;
        // Splits "..\..\a.xls" into 2 levels and "a.xls"; the short and the extended path then
        // both hold the remainder.
        while (path.startsWith(UpLevel)) {
            path = path.mid(UpLevel.size());
            ++upLevels;
        }
        const QByteArray shortBytes = shortPath(path);
        w.id(FileMonikerId);
        w.u16(static_cast<std::uint32_t>(upLevels));
        if (shortBytes.isEmpty()) {
            w.u32(0);
        } else {
            w.u32(static_cast<std::uint32_t>(shortBytes.size() + 1));
            w.d.append(shortBytes);
            w.d.append('\0');
        }
        w.d.append(reinterpret_cast<const char *>(FileMonikerFixed), 24);
        if (path.isEmpty()) {
            w.u32(0);
        } else {
            // "a.xls" has 5 characters, so the outer size is 16 and the path size 10. Unlike the
            // short path, this one has no closing zero.
            w.u32(static_cast<std::uint32_t>(path.size() * 2 + 6));
            w.u32(static_cast<std::uint32_t>(path.size() * 2));
            w.u16(3);
            w.chars(path);
        }
        break;
    }
    case hleUNC:
        w.text(l.FAddress);
        break;
    // A workbook link has no moniker or address here; its target travels in the text mark that
    // follows.
    default:
        break;
    }
    if (!l.FTextMark.isEmpty())
        w.text(l.FTextMark);
    return w.d;
}

// Repeats the record id and the link's current cells ahead of the text, the ten bytes that
// ReadHLink skips. The text has no count and ends with a zero.
QByteArray THyperlinks::ToolTipRecord(const THyperlink &l)
{
    Writer w;
    w.u16(XLSRec::HLINKTOOLTIP);
    w.u16(l.Row1);
    w.u16(l.Row2);
    w.u16(l.Col1);
    w.u16(l.Col2);
    w.chars(l.ToolTip());
    w.u16(0);
    return w.d;
}

void THyperlinks::WriteHLinks(const TRecordSink &sink) const
{
    for (const auto &l : FItems) {
        const QByteArray d = HLinkRecord(*l);
        if (d.isEmpty())
            continue;
        sink(XLSRec::HLINK, d);
        // Must follow its own HLINK directly, since on reading a tooltip is attached to the link
        // just before it.
        if (!l->ToolTip().isEmpty())
            sink(XLSRec::HLINKTOOLTIP, ToolTipRecord(*l));
    }
}
