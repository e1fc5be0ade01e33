#pragma once
// LibreOffice's calculation of workbooks, for the tests that compare values with it: the files
// converted to CSV (their first sheets) by one headless soffice call, with a profile of its own.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace sofficecsv {

// Converts the files into folder/csv/<name>.csv with the profile folder/profile. With
// recalculatePackages the profile has LibreOffice calculate a package's formulas on opening (it
// shows their stored values otherwise); an Excel 97 file's formulas it calculates either way.
inline testsupport::ProcessResult convert(const QString &folder, const QStringList &files, bool recalculatePackages = false)
{
    const QDir dir(folder);
    QDir().mkpath(dir.filePath(QStringLiteral("profile/user")));
    if (recalculatePackages) {
        QFile xcu(dir.filePath(QStringLiteral("profile/user/registrymodifications.xcu")));
        if (!xcu.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "can not write " << xcu.fileName().toStdString();
            return {};
        }
        xcu.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                  "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\">"
                  "<value>0</value></prop></item></oor:items>\n");
    }
    return testsupport::runProcess(QStringLiteral("soffice"),
                                   QStringList{QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                                               QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("csv"),
                                               QStringLiteral("--outdir"), dir.filePath(QStringLiteral("csv"))} +
                                       files,
                                   {}, testsupport::kPeerTimeoutMs);
}

// The lines of folder/csv/<name>.csv; false when convert made no such file.
inline bool lines(const QString &folder, const QString &name, QStringList &out)
{
    QFile csv(QDir(folder).filePath(QStringLiteral("csv/") + name + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly))
        return false;
    out = QString::fromUtf8(csv.readAll()).split(u'\n');
    return true;
}

} // namespace sofficecsv
