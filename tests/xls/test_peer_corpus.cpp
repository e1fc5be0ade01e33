// Workbooks made by LibreOffice, gnumeric (Excel 97 and Excel 95) and python3-xlwt with mixed
// content (tests/xls/peer_corpus.py): we read each to the values python3-xlrd reads, and our
// Excel 97 copy of each is read by xlrd, LibreOffice and gnumeric to the values they read from
// the original. A peer that is not installed is skipped with a printed reason.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

const QString kScript = QStringLiteral(PQRSW_SOURCE_DIR "/tests/xls/peer_corpus.py");

// Prints the "skipped: ..." lines of the script and fails on every other line.
void reportLines(const QByteArray &out, const char *step)
{
    for (const QByteArray &line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith("skipped: "))
            std::cout << "[ SKIPPED  ] " << line.mid(9).toStdString() << '\n';
        else
            ADD_FAILURE() << step << ": " << line.toStdString();
    }
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PeerCorpus, ReadAsXlrdReadsAndCopiesReadByEveryPeerToTheSameValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto made = testsupport::runProcess(testsupport::systemPython(),
                                              {kScript, u"make"_s, dir.path()}, {}, testsupport::kPeerTimeoutMs);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    reportLines(made.out, "making the corpus");

    const QStringList files = QDir(dir.path()).entryList({u"*.xls"_s}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_TRUE(files.contains(u"xlwt-mixed.xls"_s));
    QStringList originals;
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString in = dir.filePath(name);
        const QString copy = dir.filePath(u"copy-"_s + name);
        const auto r = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {in, copy});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        originals.append(in);
        // The copy of the copy is the same file: a write depends on nothing but the workbook.
        const QString again = dir.filePath(u"again-"_s + name);
        const auto a = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {copy, again});
        ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
        EXPECT_TRUE(fileBytes(copy) == fileBytes(again)) << "copy of the copy differs";
    }

    const auto checked = testsupport::runProcess(
        testsupport::systemPython(),
        QStringList{kScript, u"check"_s, testsupport::toolPath(u"xlsdump"_s), dir.path()} + originals,
        {}, testsupport::kPeerTimeoutMs);
    ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    reportLines(checked.out, "checking the copies");
}
