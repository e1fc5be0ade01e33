// Where the program keeps its files (executable folder, chip folder, settings, temporary
// files) and the atomic save.
#include "AppPaths.h"
#include "AtomicSave.h"
#include "CompoundFile.h"
#include "PlatformError.h"
#include "WriteFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Tests path lookup and atomic saving on real temporary folders, checking contents, permission
// bits and the folder listing after each kind of outcome. The folder overrides in AppPaths outlive
// a single test, so ExeDirFixture sets one up and clears both afterwards. The failure tests run
// each entry of saveRoutines through the same sequence: write an old file, make the save fail,
// then check the error text, the old contents and that no extra file remains. Failures come from
// read-only folders, a small tmpfs or savefault, and the tests that need a certain user skip
// themselves otherwise.
bool isRoot()
{
    return ::geteuid() == 0;
}

using testsupport::writeFile;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
    // array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission bits, so a plain 0600 file compares
    // equal to 0600u. A failed stat gives 0, which matches none of the modes expected here.
    return st.st_mode & 07777;
}

// Gives each test its own executable folder, "bin" inside a temporary root. Files placed in root
// but outside "bin" stay writable when a test locks the folder.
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
        // A test may have left the folder read-only. Write permission must be back before root is
        // destroyed, or the files inside could not be removed. TearDown also runs after a failed
        // assertion or a skip.
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
        // Without this a later test would inherit a path to a folder that is about to be deleted.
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
    // With no folder to search, the requested name comes back with its spelling unchanged.
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("STM32.xls")), exe + QStringLiteral("/chip/STM32.xls"));

    ASSERT_TRUE(QDir(exe).mkdir(QStringLiteral("CHIP")));
    writeFile(exe + QStringLiteral("/CHIP/Stm32.XLS"), "x");
    EXPECT_EQ(AppPaths::chipDir(), exe + QStringLiteral("/CHIP"));
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("stm32.xls")), exe + QStringLiteral("/CHIP/Stm32.XLS"));
    // The file does not exist, so only the folder part takes its spelling from the disk: "CHIP" is
    // the real name and "Other.xls" is the name asked for.
    EXPECT_EQ(AppPaths::chipFile(QStringLiteral("Other.xls")), exe + QStringLiteral("/CHIP/Other.xls"));
    // Each part of a relative path is matched separately: "chip" finds "CHIP", then "STM32.xls"
    // finds "Stm32.XLS" inside it.
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("chip/STM32.xls")),
              exe + QStringLiteral("/CHIP/Stm32.XLS"));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("nothing")), QString());
    EXPECT_EQ(AppPaths::findNoCase(exe, QString()), QString());

    // An exact match wins over another spelling.
    ASSERT_TRUE(QDir(exe).mkdir(QStringLiteral("Chip")));
    // "CHIP" and "Chip" now exist side by side, which needs a case-sensitive file system. Each
    // lookup must return its own spelling, not whichever entry is listed first.
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("Chip")), exe + QStringLiteral("/Chip"));
    EXPECT_EQ(AppPaths::findNoCase(exe, QStringLiteral("CHIP")), exe + QStringLiteral("/CHIP"));
}

TEST_F(ExeDirFixture, SettingsFileBesideAWritableExecutableFolder)
{
    EXPECT_EQ(AppPaths::settingsFile(), exe + QStringLiteral("/system32.bck"));
    const QString forced = root.filePath(QStringLiteral("conf"));
    AppPaths::setSettingsDirOverride(forced);
    // The override wins although the executable folder is still writable.
    EXPECT_EQ(AppPaths::settingsFile(), forced + QStringLiteral("/system32.bck"));
}

TEST_F(ExeDirFixture, SettingsFileMovesToTheConfigFolderWhenTheExecutableFolderIsReadOnly)
{
    if (isRoot())
        GTEST_SKIP() << "running as root: every folder is writable, the fallback cannot be seen";
    // This has to come before the permissions change, since afterwards no file can be created in
    // the folder.
    writeFile(exe + QStringLiteral("/system32.bck"), "shipped settings");
    ASSERT_TRUE(QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString config = root.filePath(QStringLiteral("xdg"));
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    // The variable points into the test's root just for the one call below, so the real user
    // configuration is not touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString path = AppPaths::settingsFile();
    qputenv("XDG_CONFIG_HOME", oldXdg);
    EXPECT_EQ(path, config + QStringLiteral("/pqrsw/system32.bck"));
    // Nothing in the test creates this folder; settingsFile has to do it.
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
    // Repeated calls must agree, because callers may ask for the folder more than once.
    EXPECT_EQ(AppPaths::tempDir(), dir);
    ASSERT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_NE(QDir::cleanPath(dir), QDir::cleanPath(QDir::tempPath()));

    QSet<QString> names;
    for (int i = 0; i < 50; ++i) {
        const QString f = AppPaths::newTempFile(QStringLiteral(".hex"));
        EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(dir).absoluteFilePath());
        EXPECT_TRUE(f.endsWith(QStringLiteral(".hex")));
        // The file already exists, empty and readable by its owner alone, when its name is
        // returned. The name is therefore taken and cannot be handed out twice.
        EXPECT_TRUE(QFileInfo(f).isFile());
        EXPECT_EQ(QFileInfo(f).size(), 0);
        EXPECT_EQ(modeOf(f), 0600u);
        names.insert(QFileInfo(f).fileName());
    }
    // The set drops duplicates, so 50 entries from 50 rounds means no name came up twice.
    EXPECT_EQ(names.size(), 50);
    EXPECT_TRUE(QFileInfo(AppPaths::newTempFile()).isFile());
    // A suffix with a slash would put the file outside the private folder, so it is refused with
    // an exception.
    EXPECT_THROW(AppPaths::newTempFile(QStringLiteral("/../escape")), EPlatformError);
}

TEST(AtomicSave, WritesAndReplacesLeavingNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("工程.qzpro328"));
    atomicWriteFile(path, "first");
    EXPECT_EQ(readFile(path), QByteArray("first"));
    // Owner read and write plus group read make 0640. A replacement file starts with a mode of its
    // own, so the save has to carry the old one over.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup));
    atomicWriteFile(path, QByteArray(100000, 'z'));
    EXPECT_EQ(readFile(path), QByteArray(100000, 'z'));
    EXPECT_EQ(modeOf(path), 0640u);  // the file keeps its permissions
    // Saving no bytes must leave an empty file, not remove it; readFile would return its marker
    // for a missing one.
    atomicWriteFile(path, QByteArray());
    EXPECT_EQ(readFile(path), QByteArray());
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("工程.qzpro328")});
}

TEST(AtomicSave, FailureRaisesAnErrorNamingTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/system32.bck"));
    // Caught by hand because the message is examined, which EXPECT_THROW does not allow.
    try {
        atomicWriteFile(missing, "data");
        FAIL() << "no error for a missing folder";
    } catch (const EPlatformError &e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A folder where the file should be stays as it was.
    const QString folder = dir.filePath(QStringLiteral("taken"));
    // The inner folder shows whether the contents survived the refused save.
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
    // The file itself stays writable; only creating or renaming entries in the folder is
    // forbidden. A save that overwrote the file in place would succeed here and fail the test.
    ASSERT_TRUE(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_THROW(atomicWriteFile(path, "new settings"), EPlatformError);
    // Restored before the checks so that the temporary folder can be removed at the end.
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readFile(path), QByteArray("old settings"));
    EXPECT_EQ(QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("system32.bck")});
}

namespace {

// Sorted by name, so the result can be compared with a fixed list.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A small tmpfs mounted for one test (root only; the reason is given when it cannot be had).
struct SmallDisk {
    // Members are destroyed after the destructor body, so the mount is gone before this folder is
    // removed.
    QTemporaryDir dir;
    // Empty unless the mount succeeded. Callers test this and show whyNot when it is empty.
    QString path;
    QString whyNot;
    explicit SmallDisk(int kib)
    {
        if (!isRoot()) {
            whyNot = QStringLiteral("not running as root: cannot mount a small tmpfs");
            return;
        }
        const QByteArray target = QFile::encodeName(dir.path());
        // For 256 this gives "size=256k,mode=0700".
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0) {
            whyNot = QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        path = dir.path();
    }
    ~SmallDisk()
    {
        // Only what this object mounted is unmounted. MNT_DETACH takes the mount out of the tree
        // even if something on it is still in use.
        if (!path.isEmpty())
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Fills the disk up to about `room` bytes left.
    void fillLeaving(qint64 room)
    {
        QFile f(path + QStringLiteral("/filler"));
        // Unbuffered, so a full disk shows up in the result of the very write that hits it. A
        // failed assertion here leaves only this function, not the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (f.write(block) == block.size()) {
        }
        f.close();
        const qint64 full = QFileInfo(f.fileName()).size();
        // The lower bound keeps the size from going negative when the filler is smaller than the
        // room asked for.
        ASSERT_TRUE(QFile::resize(f.fileName(), std::max<qint64>(0, full - room)));
    }
};

// Builds a compound document with one stream of the requested size and one of 100 bytes. The file
// comes out larger than streamBytes because the format adds its own structures.
void saveWorkbookLike(const QString &path, qsizetype streamBytes)
{
    platform::cfb::Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = QByteArray(streamBytes, 'w');
    doc.root().createStream(QStringLiteral("small")).data() = QByteArray(100, 's');
    doc.saveToFile(path);
}

// The save routines of this layer, each writing `size` bytes or a little more.
using SaveFn = std::function<void(const QString &, qsizetype)>;
const std::vector<std::pair<const char *, SaveFn>> &saveRoutines()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid in
    // the callers' loops.
    static const std::vector<std::pair<const char *, SaveFn>> routines = {
        {"atomicWriteFile", [](const QString &p, qsizetype n) { atomicWriteFile(p, QByteArray(n, 'n')); }},
        {"compound document", &saveWorkbookLike},
    };
    return routines;
}

} // namespace

TEST(AtomicSave, FullDiskKeepsTheOldFileAndGivesTheSystemsReason)
{
    for (const auto &[name, save] : saveRoutines()) {
        SCOPED_TRACE(name);
        // A fresh disk for each routine, unmounted at the end of the round, so nothing carries
        // over to the next one.
        SmallDisk disk(256);
        if (disk.path.isEmpty())
            GTEST_SKIP() << disk.whyNot.toStdString();
        const QString path = disk.path + QStringLiteral("/system32.bck");
        writeFile(path, "old contents");
        // Larger than the whole disk: the writes themselves fail.
        try {
            // 512 KiB is twice the size of the disk, so it could not fit even with the old file
            // gone.
            save(path, 512 * 1024);
            // Records the failure without leaving the test, so the checks on the old file still
            // run.
            ADD_FAILURE() << "a save larger than the disk reported success";
        } catch (const EPlatformError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.what();
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
        EXPECT_EQ(readFile(path), QByteArray("old contents"));
        EXPECT_EQ(entriesOf(disk.path), QStringList{QStringLiteral("system32.bck")});

        // A small save onto a disk with a few bytes left: only the last flush can fail.
        disk.fillLeaving(1024);
        try {
            save(path, 6000);
            ADD_FAILURE() << "a save onto a full disk reported success";
        } catch (const EPlatformError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.what();
        }
        EXPECT_EQ(readFile(path), QByteArray("old contents"));
        // The extra parentheses keep the comma in the list from splitting the macro's arguments.
        EXPECT_EQ(entriesOf(disk.path), (QStringList{QStringLiteral("filler"), QStringLiteral("system32.bck")}));

        // Once there is room again the same save goes through.
        ASSERT_TRUE(QFile::remove(disk.path + QStringLiteral("/filler")));
        // Success here also shows that the two failed saves left nothing that blocks a later one.
        save(path, 6000);
        // Only a lower bound, because the compound document adds its own structures to the 6000
        // bytes.
        EXPECT_GE(QFileInfo(path).size(), 6000);
    }
}

TEST(AtomicSave, InjectedFailureAtEveryStepKeepsTheOldFile)
{
    using savefault::Step;
    struct Case {
        Step step;
        int error;
        // The saves below write at least 20000 bytes, so thresholds of 3000 and 5000 fall inside
        // the data.
        std::size_t afterBytes;
        const char *reason;
    };
    // The texts are the system's own messages for these error numbers, so an error that reported
    // only the failed step would not pass.
    const Case cases[] = {
        {Step::Write, ENOSPC, 0, "No space left on device"},
        {Step::Write, EDQUOT, 3000, "Disk quota exceeded"},
        {Step::Write, EIO, 5000, "Input/output error"},
        {Step::Sync, ENOSPC, 0, "No space left on device"},
        {Step::Close, EIO, 0, "Input/output error"},
        {Step::Rename, EXDEV, 0, "Invalid cross-device link"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("key.key32"));
    for (const auto &[name, save] : saveRoutines()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + ", step " + std::to_string(int(c.step)) + " after " +
                         std::to_string(c.afterBytes));
            // All rounds share one path, so the starting contents are set again each time.
            writeFile(path, "old contents");
            savefault::inject(c.step, c.error, c.afterBytes);
            try {
                save(path, 20000);
                ADD_FAILURE() << "the injected failure was not reported";
            } catch (const EPlatformError &e) {
                EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << e.what();
                EXPECT_TRUE(e.message().contains(path)) << e.what();
            }
            // The injected fault is not tied to any object here, so it is cleared explicitly
            // before it can reach a later save.
            savefault::clear();
            EXPECT_EQ(readFile(path), QByteArray("old contents"));
            // This matters most for the rename step, where the new data has already been written
            // in full when the failure comes.
            EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("key.key32")});
        }
    }
}

TEST(AtomicSave, StreamedSaveAndSymbolicLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real.hex"));
    const QString link = dir.filePath(QStringLiteral("link.hex"));
    writeFile(real, "old");
    ASSERT_TRUE(QFile::link(real, link));
    {
        // Opened through the link, while the checks read the real file.
        AtomicFile f(link);
        ASSERT_TRUE(f.open());
        ASSERT_TRUE(f.write("new ", 4));
        ASSERT_TRUE(f.write(QByteArray("data")));
        EXPECT_EQ(readFile(real), QByteArray("old"));  // nothing before commit
        ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
    }
    EXPECT_EQ(readFile(real), QByteArray("new data"));
    // Renaming the new file over the link's own path would have replaced the link with a plain
    // file. The save has to replace the file it points to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    {
        AtomicFile f(real);
        ASSERT_TRUE(f.open());
        ASSERT_TRUE(f.write("dropped", 7));
    }  // destroyed without commit
    EXPECT_EQ(readFile(real), QByteArray("new data"));
    // Neither the committed nor the abandoned save may leave a temporary file behind.
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("link.hex"), QStringLiteral("real.hex")}));
}
