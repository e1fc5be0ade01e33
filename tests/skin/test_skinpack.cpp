// Packing skin archives: the encoder's streams checked by an independent LHA decoder (Debian's
// lhasa reads them as "-lh1-"), and the skinpack tool's packing and refusals of a skin folder.
#include "SkinPack.h"
#include "SkinReader.h"
#include "TestSupport.h"
#include "WriteFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::runProcess;

namespace {

using testsupport::writeFile;

// A file that can't be opened reads as an empty array, so comparing the result with non-empty
// expected bytes also catches a file that was not written.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Searches PATH on each call and returns an empty string when the program isn't there, which
// callers test before they run it.
QString lha()
{
    return QStandardPaths::findExecutable(QStringLiteral("lha"));
}

// The bytes depend on the generator's state, so with a fixed seed the data changes if calls are
// added or reordered.
QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// A 24-bit BMP of w x h pixels, every pixel (r, g, b); `bits` other than 24 only changes the
// header's claim.
QByteArray bmp(int w, int h, int bits = 24)
{
    // BMP rows are padded to a multiple of four bytes: w = 3 gives 9 bytes of pixels in a 12-byte
    // row, w = 5 gives 15 in 16.
    const int row = (w * 3 + 3) / 4 * 4;
    QByteArray b;
    // BMP header fields are little-endian, so the low byte goes first.
    auto u16 = [&](int v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    auto u32 = [&](int v) { u16(v & 0xFFFF); u16((v >> 16) & 0xFFFF); };
    b += "BM";
    // The pixels start after 14 bytes of file header and 40 of info header, hence 54; bmp(3, 2) is
    // 54 + 12 * 2 = 78 bytes in all.
    u32(54 + row * h), u32(0), u32(54);
    u32(40), u32(w), u32(h), u16(1), u16(bits), u32(0), u32(row * h), u32(2835), u32(2835), u32(0), u32(0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            b += QByteArray::fromRawData("\x10\x20\x30", 3);
        b += QByteArray(row - w * 3, '\0');
    }
    return b;
}

} // namespace

// Every kind of token the encoder makes (literals, the longest and the farthest matches,
// matches into the ring's initial spaces, enough symbols for the model to rebuild its tree)
// decodes byte for byte in lhasa; a damaged stream fails its check, so the check has teeth.
TEST(SkinPackLhasa, IndependentDecoderExtractsOurStreamsByteForByte)
{
    if (lha().isEmpty())
        GTEST_SKIP() << "lhasa (lha) is not installed";
    QRandomGenerator rng(35);
    const QByteArray block = randomBytes(rng, 100);
    // The second copy of the block starts 100 + 3936 = 4036 bytes after the first, the distance
    // that the far.dat case looks for. Random filler makes a nearer copy of the block very
    // unlikely.
    QByteArray farthest = block + randomBytes(rng, 4036 - 100) + block;
    QByteArray text;
    // The phrases repeat after 97 rounds, that is 10 * 14 + 87 * 15 = 1445 bytes, so long matches
    // lie well within reach of the farthest distance tested.
    for (int i = 0; text.size() < 50000; ++i)
        text += "skin " + QByteArray::number(i % 97) + " frame; ";
    skinpack::EncodeOptions literalsOnly;
    literalsOnly.matches = false;
    skinpack::EncodeOptions noPrefill;
    noPrefill.usePrefill = false;
    struct Case {
        const char *name;
        QByteArray data;
        skinpack::EncodeOptions opt;
        // Null when the case needs no particular token; the decoding checks run either way.
        bool (*shows)(const std::vector<skinpack::Token> &);  // what the case is there for
    } cases[] = {
        {"one.dat", "A", {}, nullptr},
        {"random.dat", randomBytes(rng, 70000), {}, nullptr},  // past 0x8000 symbols: the tree is rebuilt
        {"text.dat", text, {},
         [](const std::vector<skinpack::Token> &t) {
             return std::any_of(t.begin(), t.end(), [](const skinpack::Token &k) { return k.length == lzh::F; });
         }},
        {"far.dat", farthest, {},
         [](const std::vector<skinpack::Token> &t) {
             return std::any_of(t.begin(), t.end(), [](const skinpack::Token &k) { return k.distance == 4036; });
         }},
        {"spaces.dat", QByteArray(200, ' ') + "x" + QByteArray(70, ' '), {},
         [](const std::vector<skinpack::Token> &t) { return !t.empty() && t.front().literal < 0; }},
        {"plain.dat", text.left(40000), literalsOnly, nullptr},
        {"noprefill.dat", QByteArray(300, ' ') + text.left(3000), noPrefill,
         [](const std::vector<skinpack::Token> &t) { return !t.empty() && t.front().literal == ' '; }},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same tokens are inspected, packed into the archive and given to our reader, so all
        // the checks speak of one encoding.
        const std::vector<skinpack::Token> tokens = skinpack::tokenize(c.data, c.opt);
        if (c.shows)
            EXPECT_TRUE(c.shows(tokens)) << "the case does not make the token it is there for";
        const QString archive = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".lzh"));
        writeFile(archive, skinpack::lh1ArchiveOfTokens(c.name, c.data, tokens));
        const auto listed = runProcess(lha(), {QStringLiteral("v"), archive});
        EXPECT_TRUE(listed.out.contains("-lh1-")) << listed.out.toStdString();
        // Here t tests the archive without extracting it and q keeps the output quiet; a failed
        // check shows in the exit code.
        const auto tested = runProcess(lha(), {QStringLiteral("tq"), archive});
        EXPECT_EQ(tested.exitCode, 0) << tested.out.toStdString() << tested.err.toStdString();
        const QString out = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".out"));
        // The w= option names the folder to extract into, one for each case.
        const auto extracted = runProcess(lha(), {QStringLiteral("xqw=") + out, archive});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err.toStdString();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 70000 bytes of binary
        // data.
        EXPECT_TRUE(readFile(out + QLatin1Char('/') + QString::fromLatin1(c.name)) == c.data);
        // And our own reader agrees on the same stream.
        TSkinReader reader;
        QByteArray ours;
        ASSERT_TRUE(reader.Unpack(skinpack::packTokens(tokens, std::uint32_t(c.data.size())), ours));
        EXPECT_TRUE(ours == c.data);
    }

    QByteArray damaged = skinpack::lh1Archive("text.dat", text);
    // XOR with a non-zero value is certain to change the byte, and the archive keeps its length,
    // so the failure can't come from a cut file.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
    writeFile(dir.filePath(QStringLiteral("damaged.lzh")), damaged);
    EXPECT_NE(runProcess(lha(), {QStringLiteral("tq"), dir.filePath(QStringLiteral("damaged.lzh"))}).exitCode, 0);
}

TEST(SkinPackTool, PacksAFolderInNameOrderWithTheDescriptionFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("skin"));
    QDir().mkpath(in);
    // The description names Zeta before alpha and spells its extension unlike the file on disk, so
    // neither its order nor exact case can explain the expected result.
    const QByteArray ini = "[Personality]\r\nLeft=Zeta.bmp\r\nTop=alpha.bmp\r\n";
    writeFile(in + QStringLiteral("/My.ini"), ini);
    writeFile(in + QStringLiteral("/Zeta.BMP"), bmp(3, 2));
    writeFile(in + QStringLiteral("/alpha.bmp"), bmp(5, 1));
    writeFile(in + QStringLiteral("/notes.txt"), "not packed");
    const QString out = dir.filePath(QStringLiteral("my.skn")), lzh = dir.filePath(QStringLiteral("my.lzh"));
    const auto r = runProcess(testsupport::toolPath(QStringLiteral("skinpack")), {QStringLiteral("--lha"), lzh, in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    TSkinReader reader;
    ASSERT_TRUE(reader.LoadFromStream(readFile(out))) << reader.lastError().toStdString();
    // Sorting the names as spelled on disk would put Zeta.BMP before alpha.bmp, since capitals
    // precede small letters in ASCII; this order needs the lower-cased names. The text file must
    // be absent.
    EXPECT_EQ(reader.names(), (QStringList{QStringLiteral("my.ini"), QStringLiteral("alpha.bmp"), QStringLiteral("zeta.bmp")}));
    QByteArray member;
    reader.ExtractFile(QStringLiteral("my.ini"), member);
    EXPECT_EQ(member, ini);
    reader.ExtractFile(QStringLiteral("zeta.bmp"), member);
    EXPECT_EQ(member, bmp(3, 2));
    // The file must open with the total as a 32-bit number. The description has 45 bytes and the
    // bitmaps 70 and 78, so the sum is 16 + 29 + 12 + 45 + 70 + 78 = 250.
    EXPECT_EQ(readFile(out).left(4), skinpack::u32(std::uint32_t(16 + 29 + 3 * 4 + ini.size() + bmp(5, 1).size() + bmp(3, 2).size())));

    // Everything above needs only our own reader, so without lha the test still passes on those
    // checks.
    if (lha().isEmpty())
        return;
    const auto x = runProcess(lha(), {QStringLiteral("xqw=") + dir.filePath(QStringLiteral("x")), lzh});
    ASSERT_EQ(x.exitCode, 0) << x.err.toStdString();
    QByteArray unpacked;
    // Both outputs of the one run must hold the same data: the skin unpacked by our reader equals
    // the member lha extracted.
    ASSERT_TRUE(reader.Unpack(readFile(out), unpacked));
    EXPECT_TRUE(readFile(dir.filePath(QStringLiteral("x/skin.dat"))) == unpacked);
}

TEST(SkinPackTool, RefusesFoldersTheSkinCouldNotUse)
{
    struct Case {
        const char *name;
        QList<QPair<QString, QByteArray>> files;
        // A fragment expected in the tool's error output, which ties each refusal to its own
        // reason.
        const char *message;
    } cases[] = {
        {"no description", {{"a.bmp", bmp(2, 2)}}, "0 .ini files"},
        {"two descriptions", {{"a.ini", ""}, {"b.ini", ""}}, "2 .ini files"},
        {"names a missing bitmap", {{"a.ini", "[Personality]\nLeft=left.bmp\n"}}, "names left.bmp"},
        {"8-bit bitmap", {{"a.ini", ""}, {"b.bmp", bmp(2, 2, 8)}}, "8 bits per pixel"},
        {"bitmap cut short", {{"a.ini", ""}, {"b.bmp", bmp(4, 4).left(60)}}, "beyond the file"},
        {"not a bitmap", {{"a.ini", ""}, {"b.bmp", "GIF89a"}}, "not a BMP"},
        {"a blank in a name", {{"a.ini", ""}, {"b c.bmp", bmp(1, 1)}}, "printable ASCII"},
        {"two names in one case", {{"a.ini", ""}, {"b.bmp", bmp(1, 1)}, {"B.bmp", bmp(1, 1)}}, "lower case"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The last case needs a file system that tells b.bmp from B.bmp; otherwise the second
        // write would replace the first.
        for (const auto &f : c.files)
            writeFile(dir.filePath(f.first), f.second);
        const QString out = dir.filePath(QStringLiteral("out/x.skn"));
        // The output folder exists beforehand, so a missing folder can't be why no skin is
        // written.
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        const auto r = runProcess(testsupport::toolPath(QStringLiteral("skinpack")), {dir.path(), out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    // A wrong number of arguments exits with 2, distinct from the 1 of a refused folder.
    EXPECT_EQ(runProcess(testsupport::toolPath(QStringLiteral("skinpack")), {QStringLiteral("only-one")}).exitCode, 2);
}
