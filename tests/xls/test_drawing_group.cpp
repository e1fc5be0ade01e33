// The workbook's drawing group: MD4 picture ids, clusters, the picture store read and
// written, pictures loaded from files, and groups kept as read when they can not be taken
// apart without loss.
#include "CompoundFile.h"
#include "XlsErrorOf.h"
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "drawing/XLSPng.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include "EscherBytes.h"

#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;

using escherbytes::u16;
using escherbytes::u32;
constexpr auto &rec = escherbytes::record;

// A BSE with its BLIP. uidCount 2 gives the BLIP a second id (and the odd instance).
QByteArray bse(int type, const QByteArray &blipBody, int blipInstance, int cRef = 1,
               int sizeDelta = 0)
{
    const QByteArray blip = rec(0, blipInstance, std::uint16_t(0xF018 + type), blipBody);
    QByteArray f;
    f.append(char(type)).append(char(type));
    f += QByteArray(16, 'u');
    u16(f, 0xFF);
    u32(f, std::uint32_t(blip.size() + sizeDelta));
    u32(f, std::uint32_t(cRef));
    u32(f, 0);
    f.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    return rec(2, type, 0xF007, f + blip);
}

QByteArray bitmapBlip(const QByteArray &data, int uids = 1)
{
    return QByteArray(16 * uids, 'i') + QByteArray(1, char(0xFF)) + data;
}

QByteArray metafileBlip(const QByteArray &meta, bool deflate = true)
{
    QByteArray saved = meta;
    if (deflate) {
        uLongf len = compressBound(uLong(meta.size()));
        saved.resize(qsizetype(len));
        compress(reinterpret_cast<Bytef *>(saved.data()), &len,
                 reinterpret_cast<const Bytef *>(meta.constData()), uLong(meta.size()));
        saved.resize(qsizetype(len));
    }
    QByteArray b(16, 'i');
    u32(b, std::uint32_t(meta.size()));
    for (std::uint32_t v : {1u, 2u, 300u, 400u, 5000u, 6000u})
        u32(b, v);
    u32(b, std::uint32_t(saved.size()));
    b.append(char(deflate ? 0 : 0xFE)).append(char(0xFE));
    return b + saved;
}

QByteArray dgg(std::uint32_t spidMax, std::vector<std::pair<int, int>> clusters,
               int cidcl = -1)
{
    QByteArray b;
    u32(b, spidMax);
    u32(b, std::uint32_t(cidcl >= 0 ? cidcl : int(clusters.size()) + 1));
    u32(b, 9);
    u32(b, std::uint32_t(clusters.size()));
    for (auto [id, n] : clusters) {
        u32(b, std::uint32_t(id));
        u32(b, std::uint32_t(n));
    }
    return rec(0, 0, 0xF006, b);
}

QByteArray defaultOpt()
{
    QByteArray b;
    u16(b, 0xBF);
    u32(b, 0x00080008);
    u16(b, 0x181);
    u32(b, 0x08000041);
    return rec(3, 2, 0xF00B, b);
}

QByteArray group(const QByteArray &inner)
{
    return rec(15, 0, 0xF000, inner);
}

QByteArray md4Hex(const QByteArray &in)
{
    TMD4Hash h;
    h.Init();
    h.Update(in.constData(), std::size_t(in.size()));
    return h.Final().toHex();
}

QByteArray tinyBmp(int w, int h)
{
    TBitmap b;
    b.Width = w;
    b.Height = h;
    b.BitsPerPixel = 24;
    b.Bits.assign(b.RowBytes() * std::size_t(h), 0x40);
    return b.SaveToBytes();
}

} // namespace

TEST(MD4, MatchesTheReferenceVectors)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(md4Hex(QByteArray(in)), QByteArray(out)) << in;

    // Fed in uneven pieces across block boundaries, the digest is the same.
    QByteArray big(1000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    TMD4Hash h;
    h.Init();
    for (int p = 0, step = 1; p < big.size(); p += step, step = step * 3 % 97 + 1)
        h.Update(big.constData() + p, std::size_t(std::min<int>(step, big.size() - p)));
    EXPECT_EQ(h.Final().toHex(), md4Hex(big));

    TMD4Hash fresh;
    EXPECT_EQ(errorOf([&] { fresh.Update("x", 1); }), u"Hash not initialized"_s);
    EXPECT_EQ(errorOf([&] { fresh.Final(); }), u"Hash not initialized"_s);
    fresh.Init();
    fresh.Final();
    EXPECT_EQ(errorOf([&] { fresh.Final(); }), u"Hash not initialized"_s);
}

TEST(MD4, AgreesWithOpenssl)
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed; the comparison is skipped";
    QTemporaryDir dir;
    QByteArray data;
    for (int i = 0; i < 70000; ++i)
        data.append(char(i * 31 + i / 256));
    QFile f(dir.filePath(u"in.bin"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    const auto r = testsupport::runProcess(
        openssl, {u"dgst"_s, u"-md4"_s, u"-provider"_s, u"legacy"_s, u"-provider"_s,
                  u"default"_s, f.fileName()},
        {}, testsupport::kPeerTimeoutMs);
    if (!r.out.contains('='))
        GTEST_SKIP() << "openssl offers no MD4 here: " << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed().split(' ').last(), md4Hex(data));
}

// A group with a PNG, a deflated WMF, a JPEG whose BLIP carries two ids and an unused
// picture: the pictures come out with their bytes, ids recomputed from them, and the group
// written and read again gives the same pictures and clusters.
TEST(DrawingGroup, ReadsAndWritesThePictureStore)
{
    const QByteArray png = "\x89PNG-not-really"_ba;
    const QByteArray wmf = QByteArray("WMF-RECORDS-").repeated(40);
    const QByteArray jpeg = "\xFF\xD8jpeg-bytes"_ba;
    const QByteArray store = bse(6, bitmapBlip(png), 0x6E0) + bse(3, metafileBlip(wmf), 0x216) +
                             bse(5, bitmapBlip(jpeg, 2), 0x46B, 2) +
                             bse(6, bitmapBlip(png), 0x6E0, 0);
    const QByteArray data = group(dgg(0x0C02, {{1, 3}, {2, 2}, {3, 4}}) +
                                  rec(15, 4, 0xF001, store) + defaultOpt() +
                                  rec(0, 1, 0xF11A, "\x01\x02\x03\x04"_ba) +
                                  rec(0, 0, 0xF122, "tertiary"_ba) +
                                  rec(0, 4, 0xF11E, QByteArray(16, '\x0D')));
    TMSOPictures pics;
    pics.ReadFromData(data);
    ASSERT_FALSE(pics.IsKeptRaw());
    ASSERT_EQ(pics.Count(), 4);
    EXPECT_EQ(pics.GetPicture(0)->Data, png);
    EXPECT_EQ(pics.GetPicture(0)->Type, 6);
    // The metafile stays deflated as read until it is asked for, and goes back so.
    ASSERT_TRUE(pics.GetPicture(1)->IsDeflatedAsRead());
    EXPECT_EQ(pics.GetPicture(1)->Data, QByteArray());
    TMSOPictures unasked;
    unasked.ReadFromData(pics.GroupData());
    EXPECT_EQ(unasked.GroupData(), pics.GroupData());
    EXPECT_EQ(unasked.GetPicture(1)->GetData(), wmf);
    EXPECT_EQ(pics.GetPicture(1)->GetData(), wmf); // inflated
    EXPECT_EQ(pics.GetPicture(1)->PictureId.toHex(), md4Hex(wmf));
    EXPECT_EQ(pics.GetPicture(2)->Data, jpeg); // the second id is not taken for data
    EXPECT_EQ(pics.GetPicture(2)->RefCount, 2u);
    EXPECT_EQ(pics.GetPicture(3)->RefCount, 0u);
    EXPECT_EQ(pics.GetPicture(3)->Data, png); // an unused picture keeps its bytes
    // Ids are the MD4 of the bytes, whatever the file said; equal bytes give equal ids.
    EXPECT_EQ(pics.GetPicture(0)->PictureId.toHex(), md4Hex(png));
    EXPECT_EQ(pics.GetPicture(0)->PictureId, pics.GetPicture(3)->PictureId);
    std::vector<int> ids;
    pics.ListPictureIds(ids);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pics.DGG().Count(), 3);
    EXPECT_EQ(pics.DGG().SpidMax, 0x0C02u);
    EXPECT_EQ(pics.DefaultProperties().GetValue(0x181), 0x08000041);
    EXPECT_EQ(pics.MRUColors(), std::vector<std::uint32_t>{0x04030201});
    EXPECT_EQ(pics.ExtraRecords().Count(), 1);

    const QByteArray out = pics.GroupData();
    TMSOPictures again;
    again.ReadFromData(out);
    ASSERT_FALSE(again.IsKeptRaw());
    ASSERT_EQ(again.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(again.GetPicture(i)->GetData(), pics.GetPicture(i)->GetData()) << i;
        EXPECT_EQ(again.GetPicture(i)->Type, pics.GetPicture(i)->Type) << i;
        EXPECT_EQ(again.GetPicture(i)->RefCount, pics.GetPicture(i)->RefCount) << i;
    }
    // The metafile went back deflated, with the bounds it had and sizes that follow the new
    // deflated length: the BSE size is the BLIP length + 8, saved size = deflated bytes.
    const TMSOPicture *w = again.GetPicture(1);
    EXPECT_EQ(w->MetaBounds, pics.GetPicture(1)->MetaBounds);
    EXPECT_EQ(again.DGG().CspSaved, 9u); // clusters kept as read count as stored
    EXPECT_EQ(again.ExtraRecords().GetItem(0), rec(0, 0, 0xF122, "tertiary"_ba));
    EXPECT_EQ(again.GroupData(), out);
    EXPECT_EQ(again.SplitMenuColors().size(), 4u);
}

// The picture number is the first blip property that is not complex, for reading and
// changing alike; a table whose only blip properties are complex says so.
TEST(DrawingGroup, PropertyTableBlipIds)
{
    TOPT opt;
    opt.ReadFromData(QByteArray::fromHex("05c1" "04000000" "0441" "07000000" "6869" "6a6b"), 2);
    EXPECT_EQ(opt.GetBlipId(), 7);
    opt.SetBlipId(3);
    EXPECT_EQ(opt.GetBlipId(), 3);
    EXPECT_EQ(opt.GetItem(0).Complex, "hijk"_ba);
    TOPT complexOnly;
    complexOnly.AddComplexString(0x4105, u"x"_s);
    EXPECT_EQ(errorOf([&] { complexOnly.SetBlipId(1); }), u"OPT value is complex"_s);
    TOPT none;
    EXPECT_EQ(errorOf([&] { none.SetBlipId(1); }), u"Shape has no Blip Id"_s);
    EXPECT_EQ(none.GetBlipId(), -1);
}

// Arrays whose length leaves out their 6-byte header (LibreOffice writes its custom shapes'
// vertices and segments so) are read whole and written back as they came; other properties
// that come up short, and arrays whose header counts other lengths, are still refused.
TEST(DrawingGroup, PropertyTableArrayLengths)
{
    struct Case {
        const char *what;
        std::uint16_t id;
        std::uint32_t length; // as the entry gives it
        QByteArray data;      // what follows the entries
        bool accepted;
        bool withoutHeader;
    };
    const QByteArray twoShorts = QByteArray::fromHex("0200" "0200" "0200" "1111" "2222");
    const QByteArray oneLong = QByteArray::fromHex("0100" "0100" "f0ff" "33333333");
    const Case cases[] = {
        {"vertices without header", 0xC145, 4, twoShorts, true, true},
        {"element size 0xFFF0 is 4 bytes", 0x8146, 4, oneLong, true, true},
        {"array with its header", 0xC145, 10, twoShorts, true, false},
        {"a string comes up short", 0xC380, 4, twoShorts, false, false},
        {"header counts other bytes", 0xC145, 2, twoShorts.left(8), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray body;
        u16(body, 0x0085);
        u32(body, 2);
        u16(body, c.id);
        u32(body, c.length);
        body += c.data;
        TOPT opt;
        const QString error = errorOf([&] { opt.ReadFromData(body, 2); });
        if (!c.accepted) {
            EXPECT_EQ(error, u"Error when reading OPT items, Length <> 0"_s);
            continue;
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(opt.GetItem(1).Complex, c.data);
        EXPECT_EQ(opt.GetItem(1).LengthWithoutHeader, c.withoutHeader);
        EXPECT_EQ(opt.Size(), body.size());
        QByteArray out;
        opt.WriteTo(out);
        EXPECT_EQ(out.mid(8), body);
    }
}

// Written BSE and BLIP headers: sizes and the BLIP instance per type.
TEST(DrawingGroup, WrittenEntrySizes)
{
    TMSOPictures pics;
    TMSOPicture *p = pics.AddPicture();
    p->LoadFromStream("0123456789"_ba, u"a.png"_s, 6);
    TMSOPicture *m = pics.AddPicture();
    m->LoadFromStream(QByteArray(500, 'e'), u"b.emf"_s, 2);
    const QByteArray out = pics.GroupData();
    const int bstore = int(out.indexOf("\x2F\x00\x01\xF0"_ba));
    ASSERT_GT(bstore, 0);
    const char *b = out.constData() + bstore;
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(b) >> 4, 2); // instance = picture count
    const char *e = b + 8;
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(e), 0x0062); // version 2, type 6
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(e + 4), 44u + 27u);
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(e + 8 + 20), 27u + 8u); // size = BLIP + header
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(e + 44) >> 4, 0x6E0);
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(e + 46), 0xF01E);
    const char *e2 = e + 8 + 44 + 27;
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(e2 + 44) >> 4, 0x3D4);
    const std::uint32_t blipLen = qFromLittleEndian<std::uint32_t>(e2 + 48);
    const std::uint32_t saved = qFromLittleEndian<std::uint32_t>(e2 + 52 + 16 + 28);
    EXPECT_EQ(blipLen, 16 + 34 + saved);
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(e2 + 52 + 16), 500u); // uncompressed size
    pics.GetPicture(1)->Compress();
    EXPECT_EQ(pics.GetPicture(1)->BSESize(), 8 + 36 + 8 + qint64(blipLen));
}

TEST(DrawingGroup, ReadErrors)
{
    const QByteArray good = bse(6, bitmapBlip("png"_ba), 0x6E0);
    const struct {
        QByteArray data;
        QString message;
    } cases[] = {
        {rec(15, 0, 0xF002, QByteArray()), u"Expected record missing: DGGContainer"_s},
        {group(rec(15, 1, 0xF001, bse(6, bitmapBlip("png"_ba), 0x6E0, 1, 5))),
         u"Blip size in BSE don't match actually blip"_s},
        {group(rec(15, 1, 0xF001, rec(2, 6, 0xF00A, QByteArray(36, '\0')))),
         u"Expected record missing: BSE"_s},
        {group(rec(0, 0, 0xF016, QByteArray(16, '\0'))), u"CLSID in MSODRAWINGGROUP"_s},
        {group(rec(0, 0, 0xF123, QByteArray(9000, '\0'))),
         u"Unknown FBT in MSODRAWINGGROUP to large"_s},
        {group("\x00\x00\x06\xF0"_ba), u"MSOHeader split in MSODRAWINGGROUP"_s},
        {group(rec(3, 2, 0xF00B, QByteArray(7, '\0'))),
         u"Error when reading OPT items, Length <> 0"_s},
        // A container that claims more than the record holds.
        {group(good).left(20), u"Error while reading MSODRAWINGGROUP. Length < 0"_s},
        // A metafile whose saved size runs past its BLIP.
        {group(rec(15, 1, 0xF001,
                   bse(3, metafileBlip("wmf"_ba).replace(16 + 28, 4, "\xFF\x00\x00\x00"_ba),
                       0x216))),
         u"Blip size in BSE don't match actually blip"_s},
    };
    for (const auto &c : cases) {
        TMSOPictures pics;
        EXPECT_EQ(errorOf([&] { pics.ReadFromData(c.data); }), c.message)
            << c.data.toHex().left(80).toStdString();

        // Through the workbook reader's entry the same bytes are kept and go back unchanged.
        TMSOPictures kept;
        TMemoryRecordReader reader;
        ReadMsoDrawingGroup(kept, c.data, reader);
        EXPECT_TRUE(kept.IsKeptRaw());
        EXPECT_TRUE(kept.HasDefaultProperties());
        EXPECT_EQ(kept.GroupData(), c.data);
    }
}

// Entries the store can not give back unchanged (a BLIP outside any BSE, an entry of type 0,
// an entry without its BLIP) keep the whole group as read, so the sheets' picture numbers
// stay right.
TEST(DrawingGroup, KeepsGroupsThatWouldLoseEntries)
{
    const QByteArray ok = bse(6, bitmapBlip("p"_ba), 0x6E0);
    QByteArray noBlip = rec(2, 6, 0xF007, QByteArray(36, '\0'));
    noBlip[8] = 6;
    const QByteArray cases[] = {
        rec(0, 0x6E0, 0xF01E, bitmapBlip("stray"_ba)) + ok,
        bse(0, bitmapBlip("p"_ba), 0x6E0) + ok,
        noBlip + ok,
    };
    for (const QByteArray &store : cases) {
        const QByteArray data = group(dgg(0x401, {{1, 1}}) + rec(15, 2, 0xF001, store));
        TMSOPictures pics;
        TMemoryRecordReader reader;
        ReadMsoDrawingGroup(pics, data, reader);
        EXPECT_TRUE(pics.IsKeptRaw());
        const auto out = [&] {
            std::vector<Rec> r;
            pics.WriteMsoDrawingGroup([&](std::uint16_t id, const QByteArray &d) {
                r.push_back({id, d});
            });
            return r;
        }();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Data, data);
        EXPECT_THROW(pics.AddPicture(), EXLSError);
    }
}

// Cluster counts come from the record's length (a cluster count field of 0 is no -1);
// a released drawing id is not given again while a higher one lives.
TEST(DrawingGroup, Clusters)
{
    TMSOPictures pics;
    pics.ReadFromData(group(dgg(0x0C05, {{1, 2}, {2, 3}, {3, 6}}, 0) + defaultOpt()));
    ASSERT_EQ(pics.DGG().Count(), 3);
    pics.ReleaseDrawing(1);
    EXPECT_EQ(pics.DGG().CdgSaved, 2u);
    std::uint32_t id = 0, first = 0;
    pics.RegisterDrawing(nullptr, id, first);
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(first, 0x1000u); // the next 1024-id range above spidMax's
    EXPECT_EQ(errorOf([&] { pics.ReleaseDrawing(9); }), u"Can not delete FIDCL for DgId #9"_s);
    EXPECT_EQ(errorOf([&] { pics.MarkClusterChanged(1); }),
              u"Can not update FIDCL for DgId #1"_s);
    pics.MarkClusterChanged(4);

    TMSOPictures fresh;
    EXPECT_FALSE(fresh.HasDefaultProperties());
    fresh.RegisterDrawing(nullptr, id, first);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(first, 1024u);
    EXPECT_TRUE(fresh.HasDefaultProperties());
    EXPECT_EQ(fresh.DefaultProperties().GetValue(0x1C0), 0x08000040);
    EXPECT_EQ(fresh.SplitMenuColors().size(), 4u);
    fresh.RegisterDrawing(nullptr, id, first);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(first, 2048u);
    TMSOPictures back;
    back.ReadFromData(fresh.GroupData());
    EXPECT_EQ(back.DGG().Count(), 2);
    EXPECT_EQ(back.DGG().CdgSaved, 2u);
    fresh.ReleaseDrawing(2);
    fresh.ReleaseDrawing(1);
    EXPECT_NO_THROW(fresh.ReleaseDrawing(1)); // no clusters: nothing to do
}

// Pictures from files: the type by extension, BMPs above 255 bytes as PNG, smaller ones as
// DIB without the file header, names unique in the store.
TEST(DrawingGroup, PicturesFromFiles)
{
    EXPECT_EQ(PictureTypeFromExt(u"x.Jpeg"_s), 5);
    EXPECT_EQ(PictureTypeFromExt(u"x.PICT"_s), 4);
    EXPECT_EQ(errorOf([] { PictureTypeFromExt(u"x.gif"_s); }), u"Unknown picture type GIF"_s);

    const QByteArray small = tinyBmp(8, 8); // 54 + 8 * 24 bytes
    const QByteArray large = tinyBmp(9, 8);
    ASSERT_LE(small.size(), 255);
    ASSERT_GT(large.size(), 255);
    QTemporaryDir dir;
    auto save = [&](const QString &name, const QByteArray &b) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
        return f.fileName();
    };
    TMSOPictures pics;
    TMSOPicture *a = pics.AddPicture();
    a->SetFilename(save(u"small.bmp"_s, small));
    EXPECT_EQ(a->Type, 7);
    EXPECT_EQ(a->Data, small.mid(14));
    TMSOPicture *b = pics.AddPicture();
    b->SetFilename(save(u"large.bmp"_s, large));
    EXPECT_EQ(b->Type, 6);
    EXPECT_TRUE(b->Filename().endsWith(u"large.png"_s));
    TPNGObject png;
    png.LoadFromBytes(b->Data);
    TBitmap back;
    png.AssignTo(back);
    EXPECT_EQ(back.Width, 9);
    EXPECT_EQ(back.Height, 8);
    EXPECT_EQ(b->PictureId.toHex(), md4Hex(b->Data));

    TMSOPicture *c = pics.AddPicture();
    EXPECT_EQ(errorOf([&] { c->SetFilename(a->Filename().toUpper()); }),
              u"A picture with this name already exists."_s);
    EXPECT_THROW(c->SetFilename(dir.filePath(u"missing.png"_s)), EXLSError);
    EXPECT_EQ(pics.GetPicture(0)->DisplayName(), u"Picture 1"_s);
}

// The LibreOffice workbook with pictures on its sheets: the store holds the two distinct
// PNG pictures (one used twice), and the workbook stream written back keeps every other
// record byte for byte and a group that reads to the same pictures and clusters.
TEST(DrawingGroup, LibreOfficeWorkbookRoundTrip)
{
    auto doc = platform::cfb::Document::fromBytes(
        testsupport::readFixture(u"drawing/lo-drawings.xls"_s));
    const QByteArray &bytes = doc->root().stream(u"Workbook"_s)->data();
    TMemoryRecordReader reader;
    for (qsizetype p = 0; p + 4 <= bytes.size();) {
        const auto len = qFromLittleEndian<std::uint16_t>(bytes.constData() + p + 2);
        reader.Add(qFromLittleEndian<std::uint16_t>(bytes.constData() + p),
                   bytes.mid(p + 4, len));
        p += 4 + len;
    }
    std::uint16_t id;
    QByteArray data;
    TMSOPictures pics;
    while (reader.ReadRecord(id, data))
        if (id == 0x00EB)
            ReadMsoDrawingGroup(pics, data, reader);
    ASSERT_FALSE(pics.IsKeptRaw());
    ASSERT_EQ(pics.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pics.GetPicture(i)->Type, 6);
        TPNGObject png;
        png.LoadFromBytes(pics.GetPicture(i)->Data);
        TBitmap bmp;
        png.AssignTo(bmp);
        EXPECT_EQ(QSize(bmp.Width, bmp.Height), i == 0 ? QSize(16, 8) : QSize(10, 10));
    }
    EXPECT_EQ(pics.GetPicture(0)->RefCount, 2u);
    TMSOPictures again;
    again.ReadFromData(pics.GroupData());
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.GetPicture(1)->Data, pics.GetPicture(1)->Data);
    EXPECT_EQ(again.DGG().Count(), pics.DGG().Count());
    EXPECT_EQ(again.DGG().CspSaved, pics.DGG().CspSaved);
    EXPECT_EQ(again.DGG().SpidMax, pics.DGG().SpidMax);
}

// The whole workbook read and written by the component: LibreOffice sees the same
// pictures, shapes and notes in our file as in its own.
TEST(DrawingGroup, LibreOfficeSeesTheSameDrawings)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    QTemporaryDir dir;
    const QString orig = dir.filePath(u"orig.xls"_s);
    {
        QFile f(orig);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testsupport::readFixture(u"drawing/lo-drawings.xls"_s));
    }
    const QString ours = dir.filePath(u"ours.xls"_s);
    {
        TXLSWorkbook wb;
        wb.SetFilename(orig);
        wb.Read();
        ASSERT_FALSE(wb.MSOPictures().IsKeptRaw());
        wb.SetFilename(ours);
        wb.Write();
    }
    const auto r = testsupport::runSoffice({u"--convert-to"_s, u"fods"_s, u"--outdir"_s, dir.path(), orig, ours});
    auto summary = [&](const QString &name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << r.out.toStdString() << r.err.toStdString();
        const QByteArray x = f.readAll();
        QStringList s;
        for (const char *tag : {"<draw:image", "<office:annotation", "<draw:rect",
                                "<draw:ellipse", "<draw:line", "<draw:frame", "<dc:creator>"})
            s << u"%1=%2"_s.arg(QLatin1String(tag)).arg(x.count(tag));
        // The pictures' bytes as LibreOffice holds them.
        qsizetype p = 0;
        while ((p = x.indexOf("<office:binary-data>", p)) >= 0) {
            const qsizetype e = x.indexOf("</office:binary-data>", p);
            s << QString::fromLatin1(x.mid(p, e - p).simplified().left(200));
            p = e;
        }
        return s;
    };
    const QStringList a = summary(u"orig.fods"_s);
    const QStringList b = summary(u"ours.fods"_s);
    EXPECT_TRUE(a.contains(u"<draw:image=3"_s)) << a.join(u' ').toStdString();
    EXPECT_EQ(a, b);
}

// Pictures of other kinds that LibreOffice writes (JPEG, a bitmap) go through our picture
// store and come out as LibreOffice saw them in its own file.
TEST(DrawingGroup, LibreOfficeJpegAndBitmapPictures)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    QImage img(24, 16, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 10, y * 15, 128));
    QByteArray jpg;
    {
        QBuffer b(&jpg);
        b.open(QIODevice::WriteOnly);
        if (!img.save(&b, "JPG"))
            GTEST_SKIP() << "Qt has no JPEG writer here";
    }
    const QByteArray bmp = tinyBmp(30, 20);
    QTemporaryDir dir;
    auto image = [](const QByteArray &bytes, const char *x) {
        return u"<draw:frame svg:x=\"%1cm\" svg:y=\"1cm\" svg:width=\"2cm\" svg:height=\"2cm\">"
               "<draw:image><office:binary-data>%2</office:binary-data></draw:image>"
               "</draw:frame>"_s.arg(QLatin1String(x), QString::fromLatin1(bytes.toBase64()));
    };
    const QString fods =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body>"
        "<office:spreadsheet><table:table table:name=\"P\"><table:shapes>"_s +
        image(jpg, "1") + image(bmp, "5") +
        u"</table:shapes><table:table-row><table:table-cell/></table:table-row></table:table>"
        "</office:spreadsheet></office:body></office:document>"_s;
    {
        QFile f(dir.filePath(u"pics.fods"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fods.toUtf8());
    }
    auto r = testsupport::runSoffice({u"--convert-to"_s, u"xls"_s, u"--outdir"_s, dir.path(), dir.filePath(u"pics.fods"_s)});
    const QString orig = dir.filePath(u"pics.xls"_s);
    ASSERT_TRUE(QFile::exists(orig)) << r.out.toStdString() << r.err.toStdString();
    const QString ours = dir.filePath(u"ours.xls"_s);
    {
        TXLSWorkbook wb;
        wb.SetFilename(orig);
        wb.Read();
        ASSERT_FALSE(wb.MSOPictures().IsKeptRaw());
        ASSERT_EQ(wb.MSOPictures().Count(), 2);
        EXPECT_EQ(wb.MSOPictures().GetPicture(0)->Type, 5);
        EXPECT_EQ(wb.MSOPictures().GetPicture(0)->Data, jpg);
        wb.SetFilename(ours);
        wb.Write();
    }
    QDir(dir.path()).mkdir(u"out"_s);
    r = testsupport::runSoffice({u"--convert-to"_s, u"fods"_s, u"--outdir"_s, dir.filePath(u"out"_s), orig, ours});
    auto images = [&](const QString &name) {
        QFile f(dir.filePath(u"out/"_s + name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << r.out.toStdString() << r.err.toStdString();
        const QByteArray x = f.readAll();
        QStringList s;
        for (qsizetype p = 0; (p = x.indexOf("<office:binary-data>", p)) >= 0;) {
            const qsizetype e = x.indexOf("</office:binary-data>", p);
            s << QString::fromLatin1(x.mid(p, e - p).simplified());
            p = e;
        }
        return s;
    };
    const QStringList a = images(u"pics.fods"_s);
    const QStringList b = images(u"ours.fods"_s);
    ASSERT_EQ(a.size(), 2);
    ASSERT_EQ(b.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QByteArray x = QByteArray::fromBase64(a[i].section(u'>', 1).toLatin1());
        QByteArray y = QByteArray::fromBase64(b[i].section(u'>', 1).toLatin1());
        // LibreOffice takes a few bytes after a JPEG BLIP's end along (the next entry's
        // header and id, in its own files too): the picture is the JPEG's bytes.
        if (x.startsWith(jpg)) {
            x = x.left(jpg.size());
            y = y.left(jpg.size());
        }
        EXPECT_EQ(x.toHex(), y.toHex()) << i;
    }
}
