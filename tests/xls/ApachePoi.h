#pragma once
// Apache POI (Debian's libapache-poi-java) as a peer: the tests' java programs beside this
// header, run from their source by java's launcher with POI's jars on the class path.
#include "TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace apachepoi {

inline QStringList jars()
{
    return {QStringLiteral("/usr/share/java/poi.jar"), QStringLiteral("/usr/share/java/commons-collections4.jar"),
            QStringLiteral("/usr/share/java/commons-math3.jar"), QStringLiteral("/usr/share/java/commons-codec.jar")};
}

inline QString java() { return QStandardPaths::findExecutable(QStringLiteral("java")); }

// Whether java and the jars are installed.
inline bool installed()
{
    bool haveJars = true;
    for (const QString &j : jars())
        haveJars &= QFile::exists(j);
    return !java().isEmpty() && haveJars;
}

// Runs tests/xls/<program>.java with the arguments.
inline testsupport::ProcessResult run(const QString &program, const QStringList &args,
                                       int timeoutMs = testsupport::kPeerTimeoutMs)
{
    return testsupport::runProcess(java(),
                                   QStringList{QStringLiteral("-cp"), jars().join(u':'),
                                               QStringLiteral(PQRSW_SOURCE_DIR "/tests/xls/") + program + QStringLiteral(".java")} +
                                       args,
                                   {}, timeoutMs);
}

} // namespace apachepoi
