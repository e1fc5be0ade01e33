#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace testsupport {

QString fixturePath(const QString &relative)
{
    return QDir(QStringLiteral(PQRSW_FIXTURES_DIR)).filePath(relative);
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString toolPath(const QString &name)
{
    return QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("tools/") + name + QLatin1Char('/') + name);
}

QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

ProcessResult runProcess(const QString &program, const QStringList &args, const QByteArray &input,
                         int timeoutMs)
{
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult runPython(const QString &script, const QStringList &args)
{
    QStringList a{QStringLiteral("-c"), script};
    a += args;
    return runProcess(systemPython(), a);
}

QString sofficePath()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

ProcessResult convertWithSoffice(const QStringList &files, const QString &format,
                                 const QString &outDir, int timeoutMs)
{
    const QStringList args = QStringList{
        QStringLiteral("-env:UserInstallation=file://") + QDir(outDir).filePath(QStringLiteral("profile")),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
        format, QStringLiteral("--outdir"), outDir} + files;
    return runProcess(sofficePath(), args, {}, timeoutMs);
}

} // namespace testsupport
