// Where the program keeps its files (executable folder, chip folder, settings, temporary
// files) and the atomic save.
#include "AppPaths.h"
#include "AtomicSave.h"
#include "PlatformError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

bool isRoot()
{
    return ::geteuid() == 0;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

struct ExeDirFixture : ::testing::Test {
    QTemporaryDir root;
    QString exe;
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        exe = root.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(exe));
        AppPaths::setExeDirOverride(exe);
    }
    void TearDown() override
    {
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
        AppPaths::setExeDirOverride(QString());
        AppPaths::setSettingsDirOverride(QString());
    }
};

} // namespace

TEST(AppPathsReal, ExeDirIsTheApplicationFolder)
{
    EXPECT_EQ(AppPaths::exeDir(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
}

TEST_F(ExeDirFixture, ChipFolderAndFilesAreFoundWithoutRegardToCase)
{
    EXPECT_EQ(AppPaths::exeDir(), exe);
    // No chip folder yet: the expected place.
    EXPECT_EQ(AppPaths::chipDir(), exe + QStringLiteral("/chip"));
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("STM32.xls")), exe + QStringLiteral("/chip/STM32.xls"));

    ASSERT_TRUE(QDir(exe).mkdir(QStringLiteral("CHIP")));
    writeFile(exe + QStringLiteral("/CHIP/Stm32.XLS"), "x");
    EXPECT_EQ(AppPaths::chipDir(), exe + QStringLiteral("/CHIP"));
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("stm32.xls")), exe + QStringLiteral("/CHIP/Stm32.XLS"));
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("Other.xls")), exe + QStringLiteral("/CHIP/Other.xls"));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("chip/STM32.xls")),
              exe + QStringLiteral("/CHIP/Stm32.XLS"));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("nothing")), QString());
    EXPECT_EQ(AppPaths::findNoCase(exe, QString()), QString());

    // An exact match wins over another spelling.
    ASSERT_TRUE(QDir(exe).mkdir(QStringLiteral("Chip")));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("Chip")), exe + QStringLiteral("/Chip"));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("CHIP")), exe + QStringLiteral("/CHIP"));
}

TEST_F(ExeDirFixture, SettingsFileBesideAWritableExecutableFolder)
{
    EXPECT_EQ(AppPaths::settingsFile(), exe + QStringLiteral("/system32.bck"));
    const QString forced = root.filePath(QStringLiteral("conf"));
    AppPaths::setSettingsDirOverride(forced);
    EXPECT_EQ(AppPaths::settingsFile(), forced + QStringLiteral("/system32.bck"));
}

TEST_F(ExeDirFixture, SettingsFileMovesToTheConfigFolderWhenTheExecutableFolderIsReadOnly)
{
    if (isRoot())
        GTEST_SKIP() << "running as root: every folder is writable, the fallback cannot be seen";
    writeFile(exe + QStringLiteral("/system32.bck"), "shipped settings");
    ASSERT_TRUE(QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString config = root.filePath(QStringLiteral("xdg"));
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString path = AppPaths::settingsFile();
    qputenv("XDG_CONFIG_HOME", oldXdg);
    EXPECT_EQ(path, config + QStringLiteral("/pqrsw/system32.bck"));
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/pqrsw")).isDir());
    // The settings shipped beside the executable carry over.
    EXPECT_EQ(readFile(path), QByteArray("shipped settings"));
    // And the place can be saved to.
    atomicWriteFile(path, "new");
    EXPECT_EQ(readFile(path), QByteArray("new"));
}

TEST(AppPathsTemp, PrivateFolderAndUnpredictableFiles)
{
    const QString dir = AppPaths::tempDir();
    EXPECT_EQ(AppPaths::tempDir(), dir);
    ASSERT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_NE(QDir::cleanPath(dir), QDir::cleanPath(QDir::tempPath()));

    QSet<QString> names;
    for (int i = 0; i < 50; ++i) {
        const QString f = AppPaths::newTempFile(QStringLiteral(".hex"));
        EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(dir).absoluteFilePath());
        EXPECT_TRUE(f.endsWith(QStringLiteral(".hex")));
        EXPECT_TRUE(QFileInfo(f).isFile());
        EXPECT_EQ(QFileInfo(f).size(), 0);
        EXPECT_EQ(modeOf(f), 0600u);
        names.insert(QFileInfo(f).fileName());
    }
    EXPECT_EQ(names.size(), 50);
    EXPECT_TRUE(QFileInfo(AppPaths::newTempFile()).isFile());
    EXPECT_THROW(AppPaths::newTempFile(QStringLiteral("/../escape")), EPlatformError);
}

TEST(AtomicSave, WritesAndReplacesLeavingNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("工程.qzpro328"));
    atomicWriteFile(path, "first");
    EXPECT_EQ(readFile(path), QByteArray("first"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup));
    atomicWriteFile(path, QByteArray(100000, 'z'));
    EXPECT_EQ(readFile(path), QByteArray(100000, 'z'));
    EXPECT_EQ(modeOf(path), 0640u);  // the file keeps its permissions
    atomicWriteFile(path, QByteArray());
    EXPECT_EQ(readFile(path), QByteArray());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("工程.qzpro328")});
}

TEST(AtomicSave, FailureRaisesAnErrorNamingTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/system32.bck"));
    try {
        atomicWriteFile(missing, "data");
        FAIL() << "no error for a missing folder";
    } catch (const EPlatformError &e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A folder where the file should be stays as it was.
    const QString folder = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    EXPECT_THROW(atomicWriteFile(folder, "data"), EPlatformError);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inner")).isDir());
}

TEST(AtomicSave, OldFileIntactWhenTheFolderIsNotWritable)
{
    if (isRoot())
        GTEST_SKIP() << "running as root: a read-only folder is still writable";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sub = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString path = sub + QStringLiteral("/system32.bck");
    writeFile(path, "old settings");
    ASSERT_TRUE(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_THROW(atomicWriteFile(path, "new settings"), EPlatformError);
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readFile(path), QByteArray("old settings"));
    EXPECT_EQ(QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("system32.bck")});
}
