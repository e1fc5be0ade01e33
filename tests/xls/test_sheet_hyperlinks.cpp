// Hyperlinks: the address rules, HLINK and HLINKTOOLTIP records read and written, and records
// that do not fit kept as they were read.
#include "XLSError.h"
#include "XLSSheetHyperlinks.h"

#include "BiffBytes.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QtEndian>

#include <vector>

namespace {

const char StdLink[] = "d0c9ea79f9bace118c8200aa004ba90b";
const char UrlMoniker[] = "e0c9ea79f9bace118c8200aa004ba90b";
const char FileMoniker[] = "0303000000000000c000000000000046";

// Builds HLINK records byte by byte.
struct Builder : biffbytes::ByteBuilder<Builder> {
    // u32 count with the zero, characters, zero.
    Builder &text(const QString &s) { return u32(s.size() + 1).chars(s).u16(0); }
    Builder &head(std::uint32_t flags, int row = 0, int col = 0)
    {
        u16(row).u16(row).u16(col).u16(col).hex(StdLink).u32(2).u32(flags);
        return *this;
    }
    Builder &url(const QString &s)
    {
        hex(UrlMoniker).u32(s.size() * 2 + 2).chars(s).u16(0);
        return *this;
    }
};

struct Rec {
    std::uint16_t id;
    QByteArray data;
};

std::vector<Rec> written(const THyperlinks &links)
{
    std::vector<Rec> out;
    links.WriteHLinks([&](std::uint16_t id, const QByteArray &d) { out.push_back({id, d}); });
    return out;
}

THyperlink *readOne(THyperlinks &links, const QByteArray &data,
                    std::vector<TMemoryRecordReader::Rec> following = {})
{
    TMemoryRecordReader reader(std::move(following));
    return links.ReadHLink(data, reader);
}

QByteArray tooltip(const QString &text, int row = 0, int col = 0)
{
    Builder b;
    b.u16(0x0800).u16(row).u16(row).u16(col).u16(col).chars(text).u16(0);
    return b.d;
}

} // namespace

TEST(Hyperlinks, AddressKinds)
{
    struct Case {
        const char *address;
        THyperlinkType type;
        const char *textMark;
    };
    const Case cases[] = {
        {"http://example.com", hltURL, ""},
        {"HTTPS://EXAMPLE.COM", hltURL, ""},
        {"WWW.example.com", hltURL, ""},
        {"Ftp://host/file", hltURL, ""},
        {"MAILTO:a@b.c", hltURL, ""},
        {"\\\\server\\share\\a.txt", hltUNC, ""},
        {"Sheet2!A1", hltWorkbook, "#Sheet2!A1"},
        {"'Other sheet'!B7", hltWorkbook, "#'Other sheet'!B7"},
    };
    THyperlinks links;
    QStringList checked;
    links.CheckReference = [&](const QString &r) { checked << r; };
    for (const Case &c : cases) {
        THyperlink *l = links.Add();
        l->SetTextMark(QStringLiteral("old"));
        l->SetAddress(QString::fromUtf8(c.address));
        EXPECT_EQ(l->HyperlinkType, c.type) << c.address;
        EXPECT_EQ(int(l->HyperlinkEncoding), int(c.type)) << c.address;
        EXPECT_EQ(l->TextMark(), QString::fromUtf8(c.textMark)) << c.address;
        EXPECT_EQ(l->Address(), QString::fromUtf8(c.address));
        EXPECT_TRUE(l->Changed());
    }
    // Only workbook addresses go to the reference check.
    EXPECT_EQ(checked, (QStringList{"Sheet2!A1", "'Other sheet'!B7"}));
    links.CheckReference = [](const QString &) { throw EXLSError("Bad reference"); };
    EXPECT_THROW(links.Add()->SetAddress(QStringLiteral("nonsense")), EXLSError);
}

// A URL link read from a file is written back byte for byte, tooltip included; once changed,
// its flags follow the parts it has.
TEST(Hyperlinks, UrlRoundTripAndChange)
{
    Builder b;
    b.head(0x17, 4, 2).text(QStringLiteral("Example")).url(QStringLiteral("http://e.com/"));
    const QByteArray tip = tooltip(QStringLiteral("Go there"), 4, 2);
    THyperlinks links;
    links.SheetIndex = 2;
    THyperlink *l = readOne(links, b.d, {{0x0800, tip}, {0x023E, QByteArray(18, '\0')}});
    EXPECT_EQ(l->HyperlinkType, hltURL);
    EXPECT_EQ(l->HyperlinkEncoding, hleURL);
    EXPECT_EQ(l->Address(), QStringLiteral("http://e.com/"));
    EXPECT_EQ(l->Description(), QStringLiteral("Example"));
    EXPECT_EQ(l->ToolTip(), QStringLiteral("Go there"));
    EXPECT_EQ(l->Row1, 4);
    EXPECT_EQ(l->Col2, 2);
    EXPECT_EQ(l->SheetIndex(), 2);
    EXPECT_FALSE(l->Changed());

    auto out = written(links);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 0x01B8);
    EXPECT_EQ(out[0].data.toHex(), b.d.toHex());
    EXPECT_EQ(out[1].id, 0x0800);
    EXPECT_EQ(out[1].data.toHex(), tip.toHex());

    // An emptied description: flags 0x03, no description part.
    l->SetDescription(QString());
    out = written(links);
    Builder expected;
    expected.head(0x03, 4, 2).url(QStringLiteral("http://e.com/"));
    EXPECT_EQ(out[0].data.toHex(), expected.d.toHex());
    // Moved cells: the unchanged record goes out at its new place.
    THyperlinks again;
    THyperlink *moved = readOne(again, b.d);
    moved->Row1 = moved->Row2 = 9;
    EXPECT_EQ(written(again)[0].data.left(4).toHex(), QByteArray("09000900"));
    EXPECT_EQ(written(again)[0].data.mid(8), b.d.mid(8));
}

// Links built in memory, written, and read back: every kind keeps its parts.
TEST(Hyperlinks, WrittenLinksReadBack)
{
    THyperlinks links;
    THyperlink *unc = links.Add();
    unc->SetAddress(QStringLiteral("\\\\srv\\share\\f.txt"));
    unc->SetDescription(QStringLiteral("Share"));
    unc->SetToolTip(QStringLiteral("tip"));
    THyperlink *wb = links.Add();
    wb->Row1 = wb->Row2 = 3;
    wb->SetAddress(QStringLiteral("Sheet2!A1"));
    THyperlink *url = links.Add();
    url->SetAddress(QStringLiteral("mailto:x@y.z"));
    url->SetTargetFrame(QStringLiteral("_blank"));

    const auto out = written(links);
    ASSERT_EQ(out.size(), 4u);
    // UNC: 32 + description (4 + 2 * 6) + path (4 + 2 * 18), counts with the closing zero.
    EXPECT_EQ(out[0].data.size(), 32 + 16 + 4 + 2 * 18);
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(out[0].data.constData() + 28), 0x117u);
    EXPECT_EQ(out[1].id, 0x0800);
    EXPECT_EQ(out[1].data.size(), 3 * 2 + 12);
    // Workbook link: flags 8, the text mark only.
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(out[2].data.constData() + 28), 0x08u);

    TMemoryRecordReader reader;
    for (std::size_t i = 1; i < out.size(); ++i)
        reader.Add(out[i].id, out[i].data);
    THyperlinks back;
    THyperlink *r0 = back.ReadHLink(out[0].data, reader);
    EXPECT_EQ(r0->HyperlinkType, hltUNC);
    EXPECT_EQ(r0->Address(), unc->Address());
    EXPECT_EQ(r0->Description(), QStringLiteral("Share"));
    EXPECT_EQ(r0->ToolTip(), QStringLiteral("tip"));
    std::uint16_t id;
    QByteArray data;
    reader.ReadRecord(id, data);
    THyperlink *r1 = back.ReadHLink(data, reader);
    EXPECT_EQ(r1->HyperlinkType, hltWorkbook);
    EXPECT_EQ(r1->TextMark(), QStringLiteral("#Sheet2!A1"));
    EXPECT_EQ(r1->Row1, 3);
    reader.ReadRecord(id, data);
    THyperlink *r2 = back.ReadHLink(data, reader);
    EXPECT_EQ(r2->HyperlinkType, hltURL);
    EXPECT_EQ(r2->Address(), QStringLiteral("mailto:x@y.z"));
    EXPECT_EQ(r2->TargetFrame(), QStringLiteral("_blank"));
}

// A file link with up-levels: the address carries one "..\" per up-level; rewritten after a
// change, it reads back the same.
TEST(Hyperlinks, FileMoniker)
{
    const QString path = QStringLiteral("docs\\\x6587\x4ef6.txt");
    Builder b;
    b.head(0x15).text(QStringLiteral("File"));
    b.hex(FileMoniker).u16(2).u32(4).hex("783a5c00"); // short path "x:\"
    b.hex("ffffadde").d.append(QByteArray(20, '\0'));
    b.u32(path.size() * 2 + 6).u32(path.size() * 2).u16(3).chars(path);
    THyperlinks links;
    THyperlink *l = readOne(links, b.d);
    EXPECT_EQ(l->HyperlinkType, hltFile);
    EXPECT_EQ(l->HyperlinkEncoding, hleFile);
    EXPECT_EQ(l->Address(), QStringLiteral("..\\..\\") + path);
    EXPECT_EQ(written(links)[0].data, b.d);

    l->SetDescription(QStringLiteral("Changed"));
    const QByteArray rewritten = written(links)[0].data;
    THyperlinks back;
    THyperlink *r = readOne(back, rewritten);
    EXPECT_EQ(r->HyperlinkType, hltFile);
    EXPECT_EQ(r->Address(), l->Address());
    EXPECT_EQ(r->Description(), QStringLiteral("Changed"));

    // Without an extended path the 8-bit short path is the address.
    Builder s;
    s.head(0x01).hex(FileMoniker).u16(1).u32(6).hex("612e74787400");
    s.hex("ffffadde").d.append(QByteArray(20, '\0'));
    s.u32(0);
    THyperlinks shortOnly;
    EXPECT_EQ(readOne(shortOnly, s.d)->Address(), QStringLiteral("..\\a.txt"));
}

// A description with "#" after its first character names the text mark (the part after the
// "#"); the record's own text mark is passed over. A "#" first in the description does not.
TEST(Hyperlinks, HashInDescriptionNamesTheTextMark)
{
    Builder b;
    b.head(0x1C).text(QStringLiteral("Go #Sheet2!C3")).text(QStringLiteral("Sheet1!B2"));
    THyperlinks links;
    THyperlink *l = readOne(links, b.d);
    EXPECT_EQ(l->HyperlinkType, hltWorkbook);
    EXPECT_EQ(l->Description(), QStringLiteral("Go #Sheet2!C3"));
    EXPECT_EQ(l->TextMark(), QStringLiteral("Sheet2!C3"));
    EXPECT_EQ(l->Address(), QStringLiteral("Sheet2!C3"));
    // not changed since: written back as read
    EXPECT_EQ(written(links)[0].data, b.d);
    // changed: written from the link, with its text mark
    l->SetDescription(QStringLiteral("Go #Sheet2!C3"));
    Builder expect;
    expect.head(0x1C).text(QStringLiteral("Go #Sheet2!C3")).text(QStringLiteral("Sheet2!C3"));
    EXPECT_EQ(written(links)[0].data, expect.d);

    Builder first;
    first.head(0x1C).text(QStringLiteral("#here")).text(QStringLiteral("Sheet1!B2"));
    THyperlinks kept;
    EXPECT_EQ(readOne(kept, first.d)->TextMark(), QStringLiteral("Sheet1!B2"));
    EXPECT_EQ(written(kept)[0].data, first.d);
}

// Records whose parts do not fill them exactly are kept as read and written back unchanged.
TEST(Hyperlinks, MalformedRecordsKeptRaw)
{
    struct Case {
        const char *name;
        QByteArray data;
    };
    std::vector<Case> cases;
    {
        Builder b;
        b.head(0x03).hex("00112233445566778899aabbccddeeff").u32(4).u32(0);
        cases.push_back({"unknown moniker class", b.d});
    }
    {
        Builder b;
        b.head(0x03).hex(UrlMoniker).u32(1000).chars(QStringLiteral("http://a")).u16(0);
        cases.push_back({"URL byte count beyond the record", b.d});
    }
    {
        Builder b;
        b.head(0x17).u32(0xFFFFFFF0).chars(QStringLiteral("abc"));
        cases.push_back({"description count beyond the record", b.d});
    }
    {
        Builder b;
        b.head(0x1C).u32(0x80000000).chars(QStringLiteral("x"));
        cases.push_back({"description count near 2^31", b.d});
    }
    {
        Builder b;
        b.head(0x01).hex(FileMoniker).u16(0).u32(0).hex("ffffadde");
        b.d.append(QByteArray(20, '\0'));
        b.u32(20).u32(2).u16(3).chars(QStringLiteral("a"));
        cases.push_back({"file moniker with a wrong extended size", b.d});
    }
    {
        Builder b;
        b.head(0x08).text(QStringLiteral("Sheet1!A1")).hex("deadbeef");
        cases.push_back({"bytes after the last part", b.d});
    }
    {
        Builder b;
        b.head(0x61).hex("00112233445566778899aabbccddeeff");
        cases.push_back({"GUID without text mark", b.d});
    }
    {
        Builder b;
        b.u16(1).u16(1).u16(1).u16(1).hex("0102030405060708090a0b0c");
        cases.push_back({"shorter than the link head", b.d});
    }
    {
        Builder b;
        b.head(0x03).hex(UrlMoniker).u32(6).chars(QStringLiteral("ab"));
        cases.push_back({"URL text cut short", b.d});
    }
    for (const Case &c : cases) {
        THyperlinks links;
        THyperlink *l = readOne(links, c.data);
        EXPECT_EQ(l->HyperlinkType, hltUnknown) << c.name;
        EXPECT_EQ(l->RawData(), c.data) << c.name;
        const auto out = written(links);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].data, c.data) << c.name;
    }
    // Too short for its cell range: a bad record.
    THyperlinks links;
    TMemoryRecordReader none;
    try {
        links.ReadHLink(QByteArray::fromHex("01000100"), none);
        ADD_FAILURE() << "no exception";
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Bad record in file"));
    }
    // A tooltip record too short for its head is consumed and ignored.
    Builder b;
    b.head(0x03).url(QStringLiteral("http://x"));
    THyperlink *l = readOne(links, b.d, {{0x0800, QByteArray::fromHex("0008000000")}});
    EXPECT_TRUE(l->ToolTip().isEmpty());
}

TEST(Hyperlinks, DeleteArea)
{
    THyperlinks links;
    auto add = [&](int c1, int r1, int c2, int r2) {
        THyperlink *l = links.Add();
        l->Col1 = c1;
        l->Row1 = r1;
        l->Col2 = c2;
        l->Row2 = r2;
    };
    add(1, 1, 1, 1);
    add(2, 2, 4, 4);
    add(5, 5, 5, 5);
    links.DeleteArea(0, 0, 3, 3);
    ASSERT_EQ(links.Count(), 2);
    EXPECT_EQ(links.Items(0)->Col1, 2);
    EXPECT_EQ(links.Items(1)->Col1, 5);
    EXPECT_THROW(links.Items(2), EXLSError);
}
