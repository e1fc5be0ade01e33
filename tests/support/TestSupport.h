#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A file under tests/fixtures/ (files made by other programs, copied into the project).
QString fixturePath(const QString &relative);
QByteArray readFixture(const QString &relative);

// A built command-line tool of tools/ (for example "xlsdump").
QString toolPath(const QString &name);

// Debian's python3 with its modules (olefile, xlrd, xlwt, pyftpdlib).
QString systemPython();

// How long a test waits for a program it starts (LibreOffice, gnumeric, Python with its
// modules, openssl, our own tools) before it gives up with "timed out". The wait ends as soon as
// the program does; the limit only catches a program that hangs. On a machine busy with other
// work a LibreOffice conversion has taken over 240 s, so the limit is far above that, and below
// the test programs' own time limit in ctest (1500 s or more).
constexpr int kPeerTimeoutMs = 1200000;

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program and waits for it to end (at most timeoutMs).
ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QByteArray &input = {}, int timeoutMs = kPeerTimeoutMs);

// Runs a python snippet with the system python; arguments become sys.argv[1:].
ProcessResult runPython(const QString &script, const QStringList &args = {});

// LibreOffice's soffice; empty when it is not installed.
QString sofficePath();
// Runs soffice headless (--headless --norestore) with args, on the LibreOffice profile of this
// test program: made at its first start and reused by the later ones (a start on a new profile
// costs about two seconds more). Each process has its own, since two soffice runs on one profile
// at the same time hand each other their work; and each settings text (written as the new
// profile's user/registrymodifications.xcu, for example to have packages recalculated) its own,
// so a setting never reaches a run that did not ask for it. A run that fails or is killed
// leaves its profile behind (it may be locked or half made): the next run makes a new one.
ProcessResult runSoffice(const QStringList &args, const QByteArray &settingsXcu = {},
                         int timeoutMs = kPeerTimeoutMs);
// Converts the files to the format ("xls", "pdf", ...) into outDir with one soffice call.
ProcessResult convertWithSoffice(const QStringList &files, const QString &format,
                                 const QString &outDir, int timeoutMs = kPeerTimeoutMs);

} // namespace testsupport
