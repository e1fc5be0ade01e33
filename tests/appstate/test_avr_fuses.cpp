// The one reading of AVR fuse and lock texts (a hexadecimal byte, or none), and what each caller
// does with a text that is none: the fuse page stores 0, the summaries are refused whole.
#include "appstate/AvrFuses.h"

#include <gtest/gtest.h>

#include <optional>

TEST(AvrFuseRule, HexByte)
{
    struct Case { const char *text; int value; };  // value -1: no byte
    const Case cases[] = {
        {"0", 0}, {"7", 7}, {"FF", 0xFF}, {"fc", 0xFC}, {"0000000F", 0x0F},
        {"", -1}, {"100", -1}, {"FFFFFFFF", -1}, {"00000000F", -1}, {"G", -1}, {"Z1", -1},
        {" 1", -1}, {"1 ", -1}, {"+1", -1}, {"-1", -1}, {"0x1", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::uint8_t> b = avrfuse::HexByte(QString::fromLatin1(c.text));
        EXPECT_EQ(b ? int(*b) : -1, c.value);
    }
}

// The same bad text in each place: the fuse page stores 0 in its byte, the summaries give no
// bytes and name the text.
TEST(AvrFuseRule, EachCallerChoosesWhatABadTextDoes)
{
    for (const char *bad : {"", "G1", "+1", "-1", "100"}) {
        SCOPED_TRACE(bad);
        const QString t = QString::fromLatin1(bad);
        std::array<std::uint8_t, 4> bytes{0xEE, 0xEE, 0xEE, 0xEE};
        avrfuse::StoreFuses({QStringLiteral("62"), t, QStringLiteral("FF"), QStringLiteral("3C")}, 4, bytes);
        EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x62, 0x00, 0xFF, 0x3C}));

        TAvrFuseBytes out;
        out.Bytes.fill(0xEE);
        QString named;
        EXPECT_FALSE(AvrFuseBytesFromTexts(4, QStringLiteral("FF9962"), QStringLiteral("FF9962"), t, &out, &named));
        EXPECT_EQ(named, t);
        EXPECT_EQ(out.Bytes[0], 0xEE);
        if (t.size() == 2) {
            // A bad pair in either fuse summary refuses both.
            const QString summary = QStringLiteral("FF") + t + QStringLiteral("62");
            EXPECT_FALSE(AvrFuseBytesFromTexts(4, summary, QStringLiteral("FF9962"), QStringLiteral("FF"), &out, &named));
            EXPECT_EQ(named, summary);
            EXPECT_FALSE(AvrFuseBytesFromTexts(3, QStringLiteral("FF9962"), summary, QStringLiteral("FF"), &out, &named));
            EXPECT_EQ(named, summary);
        }
    }
}
