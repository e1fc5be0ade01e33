#pragma once
// Saving a file that holds user data: the bytes go to a new temporary file in the same folder,
// every write is checked, the file is synced to the disk and closed (each checked as well), and
// only then does it replace the old file by a rename. Any failure (a full disk, a quota, an I/O
// error) removes the temporary file, leaves the old file as it was and is reported with the
// system's reason ("No space left on device") and the file's name.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstddef>

namespace platform {

// A save in progress, for writers that produce their bytes piece by piece. Nothing reaches
// the target name before commit(); destroying an uncommitted save removes its temporary file.
// The calls do not throw: each returns false after a failure, and errorString() tells why.
class AtomicFile {
public:
    explicit AtomicFile(const QString &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file (mode of the old file, else the default for new files).
    bool open();
    bool write(const void *data, std::size_t size);
    bool write(const QByteArray &data) { return write(data.constData(), std::size_t(data.size())); }
    // Syncs, closes and renames; false (old file intact) when any of them fails.
    bool commit();
    // Drops the temporary file; the old file stays.
    void cancel();

    const QString &fileName() const { return m_path; }
    // "Cannot write file \"<name>\": <reason>" after a failure.
    const QString &errorString() const { return m_error; }

private:
    bool fail(const char *what, int error);

    QString m_path;     // the name asked for
    QString m_target;   // where the data goes (a symbolic link's target)
    QString m_temp;
    int m_fd = -1;
    std::size_t m_written = 0;
    bool m_failed = false;
    QString m_error;
};

// The same as a write-only device, for writers that write to a QIODevice. open(WriteOnly)
// creates the temporary file; commit() syncs, closes and renames; a device closed or destroyed
// without commit() leaves the old file. A failed write returns -1 with the reason in
// errorString().
class AtomicSaveDevice : public QIODevice {
public:
    explicit AtomicSaveDevice(const QString &path) : m_file(path) {}
    bool open(OpenMode mode) override;
    bool commit();
    void close() override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    AtomicFile m_file;
};

// Saves a whole file; raises EPlatformError with errorString() when anything fails.
void atomicWriteFile(const QString &path, const QByteArray &data);

// Fault injection for tests: the next save that reaches the given step fails there with the
// given errno (once). Steps: writing after afterBytes bytes, syncing, closing, renaming.
namespace savefault {
enum class Step { Write, Sync, Close, Rename };
void inject(Step step, int error, std::size_t afterBytes = 0);
void clear();
} // namespace savefault

} // namespace platform
