// The code-page helper: GBK round trips, unmappable and invalid input, cuts on character
// boundaries, other code pages and use from several threads.
#include "CodePage.h"
#include "PlatformError.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

} // namespace

TEST(CodePage, DefaultIsGbkAndChineseTextRoundTrips)
{
    EXPECT_EQ(codepage::systemCodePage(), QByteArray("GBK"));
    struct Case {
        const char *utf8;
        const char *gbk;
    };
    const Case cases[] = {
        {"文件丢失!", "cec4bcfeb6aacaa721"},
        {"号镜像", "bac5beb5cff1"},
        {"12号镜像", "3132bac5beb5cff1"},
        {"ASCII only", "4153434949206f6e6c79"},
        {"", ""},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.utf8);
        EXPECT_EQ(codepage::fromUnicode(text), hex(c.gbk)) << c.utf8;
        EXPECT_EQ(codepage::toUnicode(hex(c.gbk)), text) << c.utf8;
    }

    // Long text (the output buffer has to grow), with a NUL kept in the middle.
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += i % 7 ? QStringLiteral("镜") : QStringLiteral("a");
    big[100] = QChar(0);
    const QByteArray bytes = codepage::fromUnicode(big);
    EXPECT_EQ(codepage::toUnicode(bytes), big);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarksWithoutLosingTheRest)
{
    struct Case {
        QString text;
        const char *gbk;
    };
    const Case cases[] = {
        {QString::fromUtf8("A한B"), "413f42"},                // Hangul is not in GBK
        {QString::fromUtf8("x😀文"), "783fcec4"},             // a surrogate pair is one '?'
        {QString(QChar(0xD800)) + QStringLiteral("z"), "3f7a"},  // lone surrogate
        {QStringLiteral("end") + QChar(0xD83D), "656e643f"},  // lone high surrogate at the end
        {QString::fromUtf8("한한한"), "3f3f3f"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codepage::fromUnicode(c.text), hex(c.gbk)) << c.gbk;
}

TEST(CodePage, InvalidBytesDecodeToReplacementCharacters)
{
    const QChar bad(QChar::ReplacementCharacter);
    struct Case {
        const char *bytes;
        QString text;
    };
    const Case cases[] = {
        {"81", QString(bad)},                                              // lead byte at the end
        {"41ff42", QStringLiteral("A") + bad + QStringLiteral("B")},
        {"812078", QString(bad) + QStringLiteral(" x")},                  // lead byte, bad trail
        {"cec481", QString::fromUtf8("文") + bad},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codepage::toUnicode(hex(c.bytes)), c.text) << c.bytes;
}

TEST(CodePage, GbkCutsNeverSplitACharacter)
{
    // "a文b件" = 61 cec4 62 bcfe
    const QByteArray mixed = hex("61cec462bcfe");
    const QByteArray chinese = codepage::fromUnicode(QString::fromUtf8("文件丢失"));  // 8 bytes
    const QByteArray ascii("abcdef");
    struct Case {
        QByteArray in;
        int limit;
        const char *out;
    };
    const Case cases[] = {
        {ascii, 3, "616263"},
        {ascii, 6, "616263646566"},
        {ascii, 100, "616263646566"},
        {ascii, 0, ""},
        {ascii, -1, ""},
        {chinese, 1, ""},
        {chinese, 2, "cec4"},
        {chinese, 3, "cec4"},
        {chinese, 7, "cec4bcfeb6aa"},
        {chinese, 8, "cec4bcfeb6aacaa7"},
        {mixed, 1, "61"},
        {mixed, 2, "61"},
        {mixed, 3, "61cec4"},
        {mixed, 4, "61cec462"},
        {mixed, 5, "61cec462"},
        {mixed, 6, "61cec462bcfe"},
        {mixed, -100, ""},
        // A trail byte in the ASCII range (0x40-0x7E) is still part of its character.
        {hex("d641d641"), 3, "d641"},
        // A lead byte whose next byte cannot be a trail is a single (invalid) byte.
        {hex("812041"), 1, "81"},
        {hex("812041"), 2, "8120"},
        // A lead byte as the last byte of the data.
        {hex("4181"), 1, "41"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codepage::cutBytes(c.in, c.limit), hex(c.out))
            << c.in.toHex().constData() << " limit " << c.limit;

    // The cut result always decodes without a replacement character.
    const QString text = QString::fromUtf8("A文件B丢失C镜像");
    const QByteArray all = codepage::fromUnicode(text);
    for (int n = 0; n <= all.size(); ++n) {
        const QByteArray cut = codepage::fromUnicodeCut(text, n);
        EXPECT_LE(cut.size(), n);
        EXPECT_GE(cut.size(), n - 1);
        EXPECT_TRUE(text.startsWith(codepage::toUnicode(cut))) << n;
    }
}

TEST(CodePage, OtherCodePages)
{
    // Single byte.
    EXPECT_EQ(codepage::fromUnicode(QString::fromUtf8("café"), "CP1252"), hex("636166e9"));
    EXPECT_EQ(codepage::toUnicode(hex("636166e9"), "CP1252"), QString::fromUtf8("café"));
    EXPECT_EQ(codepage::fromUnicode(QString::fromUtf8("文"), "CP1252"), QByteArray("?"));
    EXPECT_EQ(codepage::cutBytes(hex("636166e9"), 3, "CP1252"), QByteArray("caf"));

    // UTF-8 cuts stop before a partial sequence.
    const QByteArray utf8 = QString::fromUtf8("a文b").toUtf8();  // 61 e69687 62
    EXPECT_EQ(codepage::cutBytes(utf8, 1, "UTF-8"), QByteArray("a"));
    EXPECT_EQ(codepage::cutBytes(utf8, 3, "UTF-8"), QByteArray("a"));
    EXPECT_EQ(codepage::cutBytes(utf8, 4, "UTF-8"), utf8.left(4));

    // Shift_JIS through the general path: 0x83 0x5C is one character although 0x5C is '\'.
    const QByteArray sjis = hex("6183" "5c62");  // "aソb"
    EXPECT_EQ(codepage::toUnicode(sjis, "SHIFT_JIS"), QString::fromUtf8("aソb"));
    EXPECT_EQ(codepage::cutBytes(sjis, 2, "SHIFT_JIS"), QByteArray("a"));
    EXPECT_EQ(codepage::cutBytes(sjis, 3, "SHIFT_JIS"), hex("61835c"));
    EXPECT_EQ(codepage::cutBytes(hex("ff835c"), 2, "SHIFT_JIS"), hex("ff"));  // stray byte
}

TEST(CodePage, UnknownCodePageIsAnErrorAndLeavesTheSettingAlone)
{
    EXPECT_THROW(codepage::fromUnicode(QStringLiteral("x"), "NO-SUCH-CODEPAGE"), EPlatformError);
    EXPECT_THROW(codepage::setSystemCodePage("NO-SUCH-CODEPAGE"), EPlatformError);
    EXPECT_THROW(codepage::setSystemCodePage(""), EPlatformError);
    EXPECT_EQ(codepage::systemCodePage(), QByteArray("GBK"));

    codepage::setSystemCodePage("BIG5");
    EXPECT_EQ(codepage::fromUnicode(QString::fromUtf8("文")), hex("a4e5"));
    codepage::setSystemCodePage("GBK");
    EXPECT_EQ(codepage::fromUnicode(QString::fromUtf8("文")), hex("cec4"));
}

TEST(CodePage, ConcurrentConversionsAgree)
{
    const QString text = QString::fromUtf8("文件丢失! 号镜像 A한B");
    const QByteArray expected = codepage::fromUnicode(text);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const QByteArray b = codepage::fromUnicode(text);
                if (b != expected || codepage::toUnicode(b) != QString::fromUtf8("文件丢失! 号镜像 A?B"))
                    ++mismatches;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
