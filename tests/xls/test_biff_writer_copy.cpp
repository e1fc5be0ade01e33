// xlscopy on the workbooks other programs made: the Excel 97 copy, and the copy of that copy,
// read in python3-xlrd to the same sheets and cells as the original.
#include "TestSupport.h"

#include "platform/CompoundFile.h"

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

// Ids of the workbook stream's records, in order.
std::vector<std::uint16_t> recordIds(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open the copy");
    const QByteArray d = platform::cfb::Document::fromBytes(f.readAll())
                             ->root()
                             .stream(QStringLiteral("Workbook"))
                             ->data();
    std::vector<std::uint16_t> ids;
    for (qsizetype at = 0; at + 4 <= d.size();) {
        const auto u16 = [&](qsizetype i) {
            return std::uint16_t(std::uint8_t(d[i]) | (std::uint8_t(d[i + 1]) << 8));
        };
        ids.push_back(u16(at));
        at += 4 + u16(at + 2);
    }
    return ids;
}

} // namespace

TEST(XlsCopy, EveryFixtureCopiedTwiceGivesTheSameXlrdDump)
{
    const QDir fixtures(testsupport::fixturePath(u"xls"_s));
    const QStringList files = fixtures.entryList({u"*.xls"_s}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 5);
    QTemporaryDir dir;
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        // The copy of the copy: what the component wrote, it reads and writes again.
        const QString first = dir.filePath(u"1-"_s + name);
        const QString out = dir.filePath(u"2-"_s + name);
        const auto copy = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s),
                                                  {fixtures.filePath(name), first});
        ASSERT_EQ(copy.exitCode, 0) << copy.err.toStdString();
        const auto again = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s),
                                                   {first, out});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        const auto dump = testsupport::runProcess(
            testsupport::systemPython(),
            {QStringLiteral(PQRSW_SOURCE_DIR "/tests/xls/xlrd_dump.py"), out});
        ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
        const QJsonObject got = parse(dump.out);
        QFile f(fixtures.filePath(name + u".expected.json"_s));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject want = parse(f.readAll());

        EXPECT_EQ(got[u"biff_version"_s].toInt(), 80);
        // Every sub-stream ends with its EOF right before the next BOF: the records a file
        // holds keep their places inside the globals and the sheets.
        const std::vector<std::uint16_t> ids = recordIds(out);
        for (std::size_t i = 0; i + 1 < ids.size(); ++i)
            if (ids[i] == 0x000A)
                EXPECT_EQ(ids[i + 1], 0x0809) << "record " << i + 1;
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
