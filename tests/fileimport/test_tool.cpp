// The datafile command-line tool: imports as the 32-bit families do, writes through the writers.
#include "RecordText.h"
#include "TestFiles.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testfiles::readFile;

namespace {

testsupport::ProcessResult tool(const QStringList &args)
{
    return testsupport::runProcess(testsupport::toolPath("datafile"), args);
}

} // namespace

TEST(DatafileTool, ImportsFixtureAndWritesBack)
{
    QTemporaryDir dir;
    const QByteArray image = testsupport::readFixture("hex/image.bin");
    auto r = tool({"import", "--flash", "08000000:0801FFFF", "--eeprom", "08080000:080803FF",
                   testsupport::fixturePath("hex/image.hex"), dir.filePath("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(readFile(dir.filePath("out.flash.bin")) == image);
    EXPECT_TRUE(r.out.startsWith("FLASH used=70001 checksum=0x")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("EEPROM used=0 checksum=0x0\n")) << r.out.constData();
    EXPECT_TRUE(readFile(dir.filePath("out.eeprom.bin")).isEmpty());

    // Written as S-records from an odd start, read back as the same bytes.
    const QString bin = dir.filePath("odd.bin");
    {
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image.left(1001));
    }
    for (const char *format : {"hex", "srec"}) {
        SCOPED_TRACE(format);
        const QString out = dir.filePath(QStringLiteral("odd.") + (QString(format) == "hex" ? "hex" : "s19"));
        r = tool({"write", "--format", format, "--start", "0000FFF8", bin, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        r = tool({"import", "--flash", "0000FFF8:00010FFF", out, dir.filePath("back")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(readFile(dir.filePath("back.flash.bin")) == image.left(1001));
    }
}

TEST(DatafileTool, MergedRawFilesAndMessages)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin"), b = dir.filePath("b.bin"), bad = dir.filePath("bad.hex"),
                  zz = dir.filePath("zz.hex");
    for (const auto &[path, data] : {std::pair{a, QByteArray(16, 'a')}, std::pair{b, QByteArray(16, 'b')},
                                     std::pair{bad, rectext::hex(0, 0, "x") + rectext::hex(0, 1, "y", 1)},
                                     std::pair{zz, rectext::hex(0, 0, "x") + ":01000100ZZ00\r\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    auto r = tool({"import", "--flash", "0:FF", "--blank", "00", "--merged", "--start", "20", a, b, dir.filePath("m")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Both placed at 0x20 (the same answer for each file): the second over the first.
    EXPECT_EQ(readFile(dir.filePath("m.flash.bin")), QByteArray(0x20, '\0') + QByteArray(16, 'b'));

    // A failed import exits 1, with what was read before the failure written.
    r = tool({"import", "--flash", "0:FF", bad, dir.filePath("x")});
    ASSERT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("message: 文件Check Sum错误,第2行错误!\n").toUtf8())) << r.out.constData();
    EXPECT_EQ(readFile(dir.filePath("x.flash.bin")), QByteArray("x"));
    // A field that is no number: the line's format error, what was read before it kept.
    r = tool({"import", "--flash", "0:FF", zz, dir.filePath("z")});
    ASSERT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_EQ(r.out, QStringLiteral("message: 你所打开的文件不符合Intel的Hex文件格式,第2行不符合!\nFLASH used=1 checksum=0x78\n")
                         .toUtf8());
    EXPECT_EQ(readFile(dir.filePath("z.flash.bin")), QByteArray("x"));

    r = tool({"import", "--flash", "0:FF", dir.filePath("none.hex"), dir.filePath("x")});
    EXPECT_EQ(r.exitCode, 1);
    r = tool({"import", "--flash", "0:FF"});
    EXPECT_EQ(r.exitCode, 2);
}

// Writing needs none of the GUI libraries (nor the dozens they load in turn): they stay out of
// every write's start-up. The import, which shows the program's dialogs, still works (above).
TEST(DatafileTool, WriteStartsWithQtCoreAlone)
{
    const auto r = testsupport::runProcess(QStringLiteral("ldd"), {testsupport::toolPath("datafile")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("libQt6Core.so")) << r.out.constData();
    for (const char *gui : {"libQt6Gui.so", "libQt6Widgets.so"})
        EXPECT_FALSE(r.out.contains(gui)) << gui;
}

// A missing or unreadable input is an error, and no output is made.
TEST(DatafileTool, WriteRefusesMissingInput)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.hex");
    for (const QString &in : {dir.filePath("none.bin"), dir.path()}) {
        const auto r = tool({"write", "--format", "hex", "--start", "0", in, out});
        EXPECT_EQ(r.exitCode, 1) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith("datafile: cannot open")) << r.err.constData();
        EXPECT_FALSE(QFile::exists(out));
    }
}
