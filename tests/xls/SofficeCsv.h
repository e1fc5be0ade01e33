#pragma once
// LibreOffice's calculation of workbooks, for the tests that compare values with it: the files
// converted to CSV (their first sheets) by one headless soffice call.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace sofficecsv {

// Converts the files into folder/csv/<name>.csv with one soffice run (on the test program's
// profile, testsupport::runSoffice). With recalculatePackages the profile has LibreOffice
// calculate a package's formulas on opening (it shows their stored values otherwise); an Excel 97
// file's formulas it calculates either way.
inline testsupport::ProcessResult convert(const QString &folder, const QStringList &files, bool recalculatePackages = false)
{
    static const QByteArray recalculate =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\">"
        "<value>0</value></prop></item></oor:items>\n";
    return testsupport::runSoffice(QStringList{QStringLiteral("--convert-to"), QStringLiteral("csv"), QStringLiteral("--outdir"),
                                               QDir(folder).filePath(QStringLiteral("csv"))} +
                                       files,
                                   recalculatePackages ? recalculate : QByteArray());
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
