// chipdb: builds the program's chip databases from their text sources and checks databases
// against the format the chip record loaders read (docs/chip-database.md).
//
//   chipdb build SOURCE OUTPUT.kfl     parse, check, then write the database
//   chipdb check DATABASE.kfl [CODE]   read the database and list its problems; CODE defaults
//                                      to the X of a file named system_X.kfl
//
// Exit code 0 on success, 1 on an error or a failed check (messages on stderr), 2 on bad
// arguments.
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/XlsChipWorkbook.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>

namespace {

void print(FILE *to, const QString &text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), to);
    std::fputc('\n', to);
}

int usage()
{
    print(stderr, QStringLiteral("usage: chipdb build SOURCE OUTPUT.kfl\n"
                                 "       chipdb check DATABASE.kfl [CODE]"));
    return 2;
}

int report(const QString &what, const QStringList &problems)
{
    for (const QString &p : problems)
        print(stderr, what + QStringLiteral(": ") + p);
    return problems.isEmpty() ? 0 : 1;
}

int build(const QString &sourcePath, const QString &outPath)
{
    QFile f(sourcePath);
    if (!f.open(QIODevice::ReadOnly)) {
        print(stderr, QStringLiteral("chipdb: can not read %1: %2").arg(sourcePath, f.errorString()));
        return 1;
    }
    const QString text = QString::fromUtf8(f.readAll());
    const chipdb::TChipDbSource source = chipdb::ParseChipDbSource(text, sourcePath);
    // The file code of the output name must be the source's, or the program would not find it.
    const QString code = chipdb::DatabaseFileCode(outPath);
    if (code != source.FileCode) {
        print(stderr, QStringLiteral("chipdb: %1 holds database %2; its file is named system_%2.kfl")
                          .arg(sourcePath, source.FileCode));
        return 1;
    }
    TMemoryChipWorkbook book;
    TMemoryChipWorkbook::registerFile(outPath, source.Book);
    book.Read(outPath);
    if (report(sourcePath, chipdb::CheckChipDatabase(book, source.FileCode)) != 0)
        return 1;
    chipdb::WriteChipDatabase(source.Book, outPath);
    return 0;
}

int check(const QString &path, QString code)
{
    if (code.isEmpty())
        code = chipdb::DatabaseFileCode(path);
    if (code.isEmpty()) {
        print(stderr, QStringLiteral("chipdb: %1 is not named system_CODE.kfl; give the CODE").arg(path));
        return 2;
    }
    TXlsChipWorkbook book;
    book.Read(path);
    return report(path, chipdb::CheckChipDatabase(book, code));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == QLatin1String("build"))
            return build(args[1], args[2]);
        if ((args.size() == 2 || args.size() == 3) && args[0] == QLatin1String("check"))
            return check(args[1], args.value(2));
    } catch (const std::exception &e) {
        print(stderr, QStringLiteral("chipdb: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    return usage();
}
