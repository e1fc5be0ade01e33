// Packed skin archives: LZHUF decoding, the member container and member lookup.
#include "Lzh.h"
#include "SkinPack.h"
#include "SkinReader.h"

#include "platform/Dialogs.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace skinpack;
using platform::ScriptedDialogs;

namespace {

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(g.bounded(256));
    return b;
}

// Text with repeats near and far, so matches of every length and many distances occur.
QByteArray textLike(int n, quint32 seed)
{
    static const char *words[] = {"skin", "border", "Left", "=", "frame", "\r\n", "[Personality]",
                                  "      ", "0,0,255", "title", "button", "aaaaaaaaaaaaaaaaaaaa"};
    QRandomGenerator g(seed);
    QByteArray b;
    while (b.size() < n) {
        if (b.size() > 200 && g.bounded(4) == 0) {
            const int from = int(g.bounded(int(b.size()) - 100));
            b += b.mid(from, 3 + int(g.bounded(90)));
        } else {
            b += words[g.bounded(int(std::size(words)))];
        }
    }
    b.truncate(n);
    return b;
}

bool unpack(const QByteArray &packed, QByteArray &out, QString *error = nullptr)
{
    TSkinReader reader;
    const bool ok = reader.Unpack(packed, out);
    if (error)
        *error = reader.lastError();
    return ok;
}

} // namespace

TEST(LzhDecode, RoundTripsAtTheRingAndLookAheadSizes)
{
    for (int n : {0, 1, 2, 3, 59, 60, 61, 4035, 4036, 4037, 4095, 4096, 4097, 9000}) {
        for (int kind = 0; kind < 3; ++kind) {
            const QByteArray data = kind == 0 ? randomBytes(n, quint32(n))
                                  : kind == 1 ? textLike(n, quint32(n))
                                              : QByteArray(n, 'A');
            QByteArray out;
            QString error;
            ASSERT_TRUE(unpack(pack(data), out, &error)) << n << " kind " << kind << ": " << error.toStdString();
            EXPECT_EQ(out, data) << n << " kind " << kind;
        }
    }
}

TEST(LzhDecode, ModelIsRebuiltAfter32768Symbols)
{
    // Literals only, so every byte is one symbol and the frequency model is halved and rebuilt
    // (more than once), with text-like and with flat statistics.
    EncodeOptions literalsOnly;
    literalsOnly.matches = false;
    for (const QByteArray &data : {randomBytes(70000, 7), textLike(70000, 8)}) {
        QByteArray out;
        ASSERT_TRUE(unpack(pack(data, literalsOnly), out));
        EXPECT_EQ(out, data);
    }
    // And with matches: more than 33,000 symbols of mixed literals and matches.
    QByteArray mixed;
    for (int i = 0; i < 600; ++i)
        mixed += textLike(150, quint32(i)) + randomBytes(60, quint32(i));
    ASSERT_GT(tokenize(mixed).size(), 33000u);
    QByteArray out;
    ASSERT_TRUE(unpack(pack(mixed), out));
    EXPECT_EQ(out, mixed);
}

TEST(LzhDecode, MatchesReplayTheRing)
{
    struct Case {
        const char *what;
        std::vector<Token> tokens;
        QByteArray expected;
    };
    QByteArray far = randomBytes(4100, 3);
    std::vector<Token> farTokens;
    for (char c : far)
        farTokens.push_back(Token::lit(static_cast<unsigned char>(c)));
    farTokens.push_back(Token::match(4096, 60));  // the oldest byte the ring holds
    QByteArray farExpected = far + far.mid(4100 - 4096, 60);

    const std::vector<Case> cases = {
        {"length 60 at distance 1", {Token::lit('A'), Token::match(1, 60)}, QByteArray(61, 'A')},
        {"overlapping copy", {Token::lit('a'), Token::lit('b'), Token::match(2, 7)}, "ababababa"},
        {"into the space prefill", {Token::lit('x'), Token::match(40, 10)}, "x" + QByteArray(10, ' ')},
        {"prefill then new bytes", {Token::lit('x'), Token::match(3, 4)}, "x  x "},
        {"farthest distance", farTokens, farExpected},
    };
    for (const Case &c : cases) {
        QByteArray out;
        ASSERT_TRUE(unpack(packTokens(c.tokens, std::uint32_t(c.expected.size())), out)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(LzhDecode, EveryDistanceAndLength)
{
    // Each of the 4096 positions (all 64 upper-bit codes) and each length 3..60, replayed
    // against a plain model of the ring.
    QByteArray expected = randomBytes(4096, 11);
    std::vector<Token> tokens;
    for (char c : expected)
        tokens.push_back(Token::lit(static_cast<unsigned char>(c)));
    int len = 3;
    for (int d = 1; d <= 4096; ++d) {
        tokens.push_back(Token::match(d, len));
        for (int k = 0; k < len; ++k)
            expected.append(expected.at(expected.size() - d));
        len = len == 60 ? 3 : len + 1;
    }
    QByteArray out;
    ASSERT_TRUE(unpack(packTokens(tokens, std::uint32_t(expected.size())), out));
    EXPECT_EQ(out, expected);
}

TEST(LzhDecode, OutputStopsAtTheStatedSize)
{
    // The last match reaches 59 bytes beyond the stated size: only the stated size is kept.
    QByteArray out;
    ASSERT_TRUE(unpack(packTokens({Token::lit('z'), Token::match(1, 60)}, 2), out));
    EXPECT_EQ(out, "zz");
}

TEST(LzhDecode, DamagedPackedStreams)
{
    const QByteArray data = randomBytes(5000, 21);
    const QByteArray packed = pack(data, EncodeOptions{false});
    struct Case {
        const char *what;
        QByteArray packed;
    };
    QByteArray huge = packed;
    huge.replace(0, 4, u32(TSkinReader::kMaxUnpackedSize + 1));
    QByteArray longer = packed;
    longer.replace(0, 4, u32(5200));
    const std::vector<Case> cases = {
        {"no size word", QByteArray("\x10\0\0", 3)},
        {"size but no stream", u32(100)},
        {"cut in half", packed.left(packed.size() / 2)},
        {"cut by 8 bytes", packed.left(packed.size() - 8)},
        {"stated size above the limit", huge},
        {"stated size beyond the stream", longer},
    };
    for (const Case &c : cases) {
        QByteArray out = "stale";
        QString error;
        EXPECT_FALSE(unpack(c.packed, out, &error)) << c.what;
        EXPECT_TRUE(out.isEmpty()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // The stream as written ends within the decoder's read-ahead: that is no damage.
    QByteArray out;
    ASSERT_TRUE(unpack(packed, out));
    EXPECT_EQ(out, data);
    // Bytes after the stream are ignored.
    ASSERT_TRUE(unpack(packed + QByteArray(10, '\xAB'), out));
    EXPECT_EQ(out, data);
}

TEST(LzhDecode, ZeroSizeNeedsNoStream)
{
    QByteArray out = "stale";
    ASSERT_TRUE(unpack(u32(0), out));
    EXPECT_TRUE(out.isEmpty());
}

TEST(SkinReader, LoadsMembersInOrder)
{
    ScriptedDialogs dialogs;
    platform::ScopedDialogs scope(dialogs);
    const Members members = {
        {"Skin.INI", "[TitlebarSkin]\r\nSkinName=Test\r\n"},
        {"empty.bmp", ""},
        {"Left.bmp", "LEFT-DATA"},
        {"empty2.bmp", ""},
        {"left.bmp", "second copy"},
        {"right.bmp", QByteArray(5000, 'R')},
    };
    TSkinReader reader;
    ASSERT_TRUE(reader.LoadFromStream(packMembers(members))) << reader.lastError().toStdString();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(reader.names(), QStringList({"skin.ini", "empty.bmp", "left.bmp", "empty2.bmp", "left.bmp", "right.bmp"}));
    EXPECT_EQ(reader.memberSize(1), 0u);
    EXPECT_EQ(reader.header().size(), 16);

    struct Lookup {
        const char *name;
        QByteArray expected;
    };
    const std::vector<Lookup> exact = {
        {"LEFT.BMP", "LEFT-DATA"},        // any case; the first of two equal names
        {"left.bmp", "LEFT-DATA"},
        {"empty.bmp", ""},                // a zero-size member takes no bytes
        {"right.bmp", QByteArray(5000, 'R')},
        {"skin.ini", members[0].second},
        {"left", ""},                     // whole names only
        {"missing.bmp", ""},
    };
    for (const Lookup &l : exact) {
        QByteArray dest = "stale";
        reader.ExtractFile(l.name, dest);
        EXPECT_EQ(dest, l.expected) << l.name;
    }

    struct Match {
        const char *text;
        bool found;
        const char *fullName;
        QByteArray expected;
    };
    const std::vector<Match> matches = {
        {".ini", true, "skin.ini", members[0].second},
        {".INI", false, "unchanged", ""},  // stored names are lower case, the text is not
        {"ft.b", true, "left.bmp", "LEFT-DATA"},
        {"empty", true, "empty.bmp", ""},
        {"", false, "unchanged", ""},
    };
    for (const Match &m : matches) {
        QByteArray dest = "stale";
        QString fullName = "unchanged";
        reader.ExtractFirstMatch(m.text, dest, fullName);
        EXPECT_EQ(fullName, QString(m.fullName)) << m.text;
        EXPECT_EQ(dest, m.expected) << m.text;
    }
}

TEST(SkinReader, NameListLineBreaks)
{
    // Names are split at CR LF, CR or LF; a break at the end opens no further name; an empty
    // line is a member with an empty name.
    QByteArray list = "a.ini\rb.bmp\n\r\nc.bmp";
    QByteArray c = u32(20000) + u32(std::uint32_t(list.size())) + u32(0) + u32(0) + list;
    for (int s : {1, 2, 0, 3})
        c += u32(std::uint32_t(s));
    c += "IBBCCC";
    TSkinReader reader;
    ASSERT_TRUE(reader.LoadFromStream(pack(c))) << reader.lastError().toStdString();
    EXPECT_EQ(reader.names(), QStringList({"a.ini", "b.bmp", "", "c.bmp"}));
    QByteArray dest;
    reader.ExtractFile("C.BMP", dest);
    EXPECT_EQ(dest, "CCC");
}

TEST(SkinReader, ManyMembers)
{
    // More names than a fixed table of 1001 would hold.
    Members members;
    for (int i = 0; i < 1500; ++i)
        members.append({"m" + QByteArray::number(i) + ".bmp", QByteArray::number(i)});
    TSkinReader reader;
    ASSERT_TRUE(reader.LoadFromStream(packMembers(members)));
    ASSERT_EQ(reader.memberCount(), 1500);
    QByteArray dest;
    reader.ExtractFile("m1499.bmp", dest);
    EXPECT_EQ(dest, "1499");
}

TEST(SkinReader, OtherVersionsAreRefusedWithAMessage)
{
    for (const QByteArray &unpacked : {container({{"a.ini", "x"}}, 19999), QByteArray(), QByteArray("\x20\x4E", 2)}) {
        ScriptedDialogs dialogs;
        platform::ScopedDialogs scope(dialogs);
        TSkinReader reader;
        EXPECT_FALSE(reader.LoadFromStream(pack(unpacked)));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, QString("This is Older Skin File\rPlease update to new version !"));
        EXPECT_EQ(dialogs.shown[0].icon, platform::MsgIcon::None);
        EXPECT_EQ(reader.memberCount(), 0);
        QByteArray dest = "stale";
        reader.ExtractFile("a.ini", dest);
        EXPECT_TRUE(dest.isEmpty());
    }
}

TEST(SkinReader, DamagedContainersAreRefused)
{
    const QByteArray good = container({{"a.ini", "INI"}, {"b.bmp", "BMP"}});
    auto withU32 = [&](int offset, std::uint32_t v) {
        QByteArray c = good;
        c.replace(offset, 4, u32(v));
        return c;
    };
    const int sizesAt = 16 + 14;  // "a.ini\r\nb.bmp\r\n"
    struct Case {
        const char *what;
        QByteArray unpacked;
    };
    const std::vector<Case> cases = {
        {"header cut short", good.left(10)},
        {"name list beyond the end", withU32(4, std::uint32_t(good.size()))},
        {"name list length near 4 GiB", withU32(4, 0xFFFFFFF0u)},
        {"size table cut", good.left(sizesAt + 6)},
        {"member beyond the end", withU32(sizesAt + 4, 4)},
        {"member size near 4 GiB", withU32(sizesAt, 0xFFFFFFFFu)},
        {"sizes overflowing 32 bits together", withU32(sizesAt + 4, 0xFFFFFFFEu)},
    };
    for (const Case &c : cases) {
        ScriptedDialogs dialogs;
        platform::ScopedDialogs scope(dialogs);
        TSkinReader reader;
        EXPECT_FALSE(reader.LoadFromStream(pack(c.unpacked))) << c.what;
        EXPECT_FALSE(reader.lastError().isEmpty()) << c.what;
        EXPECT_TRUE(dialogs.shown.empty()) << c.what;
        EXPECT_EQ(reader.memberCount(), 0) << c.what;
    }
    // Spare bytes after the last member are allowed.
    TSkinReader reader;
    EXPECT_TRUE(reader.LoadFromStream(pack(good + "spare")));
}

TEST(LzhModel, TreeStaysOrderedAndLinkedThroughUpdatesAndRebuilds)
{
    // The adaptive tree must keep its nodes in frequency order, each inner node the sum of
    // its two children at an even position and its odd neighbour, and the parent links
    // matching, through many updates and several rebuilds.
    using namespace lzh;
    HuffModel m;
    m.StartHuff();
    QRandomGenerator g(5);
    auto check = [&](int step) {
        for (int i = 0; i + 1 < T; ++i)
            ASSERT_LE(m.freq[i], m.freq[i + 1]) << "order at " << i << " step " << step;
        for (int j = 0; j < T; ++j) {
            const int s = m.son[j];
            if (s >= T) {
                ASSERT_EQ(m.prnt[s], j) << "leaf link, step " << step;
            } else {
                ASSERT_EQ(s % 2, 0) << "step " << step;
                ASSERT_LT(s + 1, j) << "children precede their parent, step " << step;
                ASSERT_EQ(m.prnt[s], j);
                ASSERT_EQ(m.prnt[s + 1], j);
                ASSERT_EQ(m.freq[j], m.freq[s] + m.freq[s + 1]) << "sum at " << j << " step " << step;
            }
        }
        ASSERT_EQ(m.prnt[R], 0);
        ASSERT_EQ(m.freq[T], 0xFFFF);
    };
    check(0);
    for (int step = 1; step <= 100000; ++step) {
        // Skewed statistics, so the tree reshapes a lot.
        const int c = g.bounded(4) == 0 ? int(g.bounded(N_CHAR)) : int(g.bounded(8));
        m.UpdateTree(c);
        if (step % 9973 == 0 || step == 32767 || step == 32768 || step == 32769)
            check(step);
        ASSERT_LE(m.freq[R], MAX_FREQ);
    }
}
