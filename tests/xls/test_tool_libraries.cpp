// The command-line tools that read and write workbooks start with Qt Core alone: the GUI
// libraries, and the dozens they load in turn, stay out of every run's start-up.
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ToolLibraries, WorkbookToolsNeedOnlyQtCore)
{
    const char *tools = std::getenv("PQRSW_TEST_TOOLS");
    ASSERT_NE(tools, nullptr);
    for (const char *tool : {"xlsdump/xlsdump", "xlscopy/xlscopy"}) {
        SCOPED_TRACE(tool);
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QString::fromLocal8Bit(tools) + u'/' + QLatin1String(tool)});
        ASSERT_TRUE(ldd.waitForFinished(30000));
        ASSERT_EQ(ldd.exitCode(), 0) << ldd.readAllStandardError().toStdString();
        const QByteArray libs = ldd.readAllStandardOutput();
        EXPECT_TRUE(libs.contains("libQt6Core.so")) << libs.toStdString();
        for (const char *gui : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Multimedia.so", "libcurl.so"})
            EXPECT_FALSE(libs.contains(gui)) << gui;
    }
}
