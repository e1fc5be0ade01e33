// xlscopy on the workbooks other programs made: the Excel 97 copy reads in python3-xlrd to the
// same sheets and cells as the original.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("bad JSON: " + error.errorString().toStdString());
    return doc.object();
}

} // namespace

TEST(XlsCopy, EveryFixtureCopiesToTheSameXlrdDump)
{
    const QDir fixtures(testsupport::fixturePath(u"xls"_s));
    const QStringList files = fixtures.entryList({u"*.xls"_s}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 5);
    QTemporaryDir dir;
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString out = dir.filePath(name);
        const auto copy = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s),
                                                  {fixtures.filePath(name), out});
        ASSERT_EQ(copy.exitCode, 0) << copy.err.toStdString();
        const auto dump = testsupport::runProcess(
            testsupport::systemPython(),
            {QStringLiteral(PQRSW_SOURCE_DIR "/tests/xls/xlrd_dump.py"), out});
        ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
        const QJsonObject got = parse(dump.out);
        QFile f(fixtures.filePath(name + u".expected.json"_s));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject want = parse(f.readAll());

        EXPECT_EQ(got[u"biff_version"_s].toInt(), 80);
        const QJsonArray gotSheets = got[u"sheets"_s].toArray();
        const QJsonArray wantSheets = want[u"sheets"_s].toArray();
        ASSERT_EQ(gotSheets.size(), wantSheets.size());
        for (qsizetype i = 0; i < wantSheets.size(); ++i) {
            const QJsonObject g = gotSheets[i].toObject();
            const QJsonObject w = wantSheets[i].toObject();
            // A single-sheet file of Excel 4.0 and before has no sheet name: xlrd calls it
            // "Sheet 1", the component "Sheet1".
            if (want[u"biff_version"_s].toInt() <= 40)
                EXPECT_EQ(g[u"name"_s].toString(), u"Sheet1"_s);
            else
                EXPECT_EQ(g[u"name"_s], w[u"name"_s]);
            EXPECT_EQ(g[u"merged"_s], w[u"merged"_s]);
            const QJsonArray gc = g[u"cells"_s].toArray();
            const QJsonArray wc = w[u"cells"_s].toArray();
            ASSERT_EQ(gc.size(), wc.size()) << w[u"name"_s].toString().toStdString();
            for (qsizetype k = 0; k < wc.size(); ++k)
                EXPECT_EQ(gc[k], wc[k])
                    << QJsonDocument(wc[k].toArray()).toJson(QJsonDocument::Compact).toStdString();
        }
    }
}

TEST(XlsCopy, UnreadableInputFailsWithoutWritingTheOutput)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(u"broken.xls"_s);
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8));  // a BOF cut short
    }
    const QString out = dir.filePath(u"out.xls"_s);
    const auto r = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {in, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("xlscopy: ")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    const auto usage = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {in});
    EXPECT_EQ(usage.exitCode, 2);
}
