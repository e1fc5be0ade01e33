// The image description taken from the description memo, and the captions that follow the
// image-number lists.
#include "CodePage.h"
#include "ImageDescription.h"

#include <gtest/gtest.h>

namespace {
QByteArray gbk(const QString &t)
{
    return platform::codepage::fromUnicode(t);
}
} // namespace

TEST(ImageDescription, MemoTextBecomesTheDescription)
{
    const struct {
        const char *name;
        QString memo;
        bool showFileName;
        QByteArray expected;
    } cases[] = {
        {"CR LF pairs only, no file name", QStringLiteral("\r\n\r\n"), false, QByteArray()},
        {"empty memo with the file name", QString(), true, gbk(QStringLiteral(" 烧录文件名:app.hex"))},
        {"lines joined, ends trimmed", QStringLiteral("  第一行\r\n第二行\t\r\n"), false, gbk(QStringLiteral("第一行第二行"))},
        {"file name added after the text", QStringLiteral("镜像"), true, gbk(QStringLiteral("镜像 烧录文件名:app.hex"))},
        // 小 is D0 A1 and 。 is A1 A3 in GBK: both survive whole; the full-width blank goes.
        {"characters holding 0xA1 stay whole", QStringLiteral("小。\u3000、x\u3000"), false, gbk(QStringLiteral("小。、x"))},
        // The window's memo separates its lines with LF: every kind of line break goes.
        {"lone CR, LF and paragraph breaks go too", QStringLiteral("a\rb\nc\u2029d"), false, QByteArray("abcd")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildImageDescription(c.memo, c.showFileName, QStringLiteral("app.hex")), c.expected);
    }
    EXPECT_EQ(gbk(QStringLiteral("小")), QByteArray("\xD0\xA1"));
}

TEST(ImageDescription, CutToTwoHundredBytesOnACharacterBoundary)
{
    const QByteArray ascii = BuildImageDescription(QString(250, QLatin1Char('d')), false, QString());
    EXPECT_EQ(ascii.size(), 200);
    // One ASCII byte first, then double-byte characters: 199 bytes, never half a character.
    const QByteArray mixed = BuildImageDescription(QStringLiteral("a") + QString(150, QChar(0x4E2D)), false, QString());
    EXPECT_EQ(mixed.size(), 199);
    EXPECT_EQ(platform::codepage::toUnicode(mixed), QStringLiteral("a") + QString(99, QChar(0x4E2D)));
    // The file name counts towards the 200 bytes.
    const QByteArray named = BuildImageDescription(QString(195, QLatin1Char('d')), true, QStringLiteral("x.hex"));
    EXPECT_EQ(named.size(), 200);
    EXPECT_TRUE(named.endsWith(QByteArray(" ") + gbk(QStringLiteral("烧录"))));
}

TEST(ImageDescription, ButtonCaptionsFollowTheLists)
{
    EXPECT_EQ(ImageListEntry(0), QStringLiteral("1号镜像"));
    EXPECT_EQ(ImageListEntry(199), QStringLiteral("200号镜像"));
    EXPECT_EQ(ImageListEntry(200), QStringLiteral("全部镜像"));
    EXPECT_EQ(DownloadButtonCaption(ImageListEntry(6)), QStringLiteral("将数据下载到7号镜像位置"));
    EXPECT_EQ(ReadBackButtonCaption(ImageListEntry(199)), QStringLiteral("读取编程器200号镜像配置参数"));
    EXPECT_EQ(DeleteButtonCaption(ImageListEntry(200)), QStringLiteral("删除全部镜像数据"));
}
