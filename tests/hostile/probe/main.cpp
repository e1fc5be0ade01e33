// hostile_probe MODE FILE: reads one input the way the product does, in a process of its own, so
// that the hostile-input test can measure its time and peak memory. Prints "ok <facts>" and
// exits 0, or prints "error: <message>" and exits 1.
//   book FILE       reads the workbook (the reader chosen by the extension); what the read
//                   left out follows the facts
//   cells FILE      reads the workbook and counts the cells of its sheets
//   pictures FILE   reads the workbook, then asks for every picture of its store
//   zip FILE        opens the archive and expands every entry into nothing
//   png FILE        decodes the image
//   killed FILE     reads the workbook, then is killed (what a killed read leaves behind)
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "drawing/XLSPng.h"
#include "ooxml/XLSZip.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// Counts what is written and keeps nothing.
class NullDevice : public QIODevice {
public:
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        written += len;
        return len;
    }
};

QString run(const QString &mode, const QString &file)
{
    if (mode == QLatin1String("cells")) {
        TXLSWorkbook book;
        book.SetFilename(file);
        book.Read();
        qsizetype cells = 0;
        for (int i = 0; i < book.Sheets().Count(); ++i)
            cells += book.Sheets()[i]->Cells().CellCount();
        return QStringLiteral("sheets=%1 cells=%2").arg(book.Sheets().Count()).arg(cells);
    }
    if (mode == QLatin1String("book") || mode == QLatin1String("pictures") || mode == QLatin1String("killed")) {
        TXLSWorkbook book;
        book.SetFilename(file);
        book.Read();
        if (mode == QLatin1String("killed"))
            std::raise(SIGKILL);
        QString facts = QStringLiteral("sheets=%1").arg(book.Sheets().Count());
        if (!book.ReadLeftOut.isEmpty())
            facts += QStringLiteral(" left out: ") + book.ReadLeftOut.join(QStringLiteral("; "));
        if (mode == QLatin1String("pictures")) {
            qint64 bytes = 0;
            for (int i = 0; i < book.MSOPictures().Count(); ++i)
                bytes += book.MSOPictures().GetPicture(i)->GetData().size();
            facts += QStringLiteral(" pictures=%1 bytes=%2").arg(book.MSOPictures().Count()).arg(bytes);
        }
        return facts;
    }
    if (mode == QLatin1String("zip")) {
        TXLSZip zip;
        zip.Open(file);
        NullDevice sink;
        sink.open(QIODevice::WriteOnly);
        for (int i = 0; i < zip.Entries().Count(); ++i)
            zip.ExtractToStream(i, sink);
        return QStringLiteral("entries=%1 bytes=%2").arg(zip.Entries().Count()).arg(sink.written);
    }
    if (mode == QLatin1String("png")) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open the image");
        TPNGObject png;
        png.LoadFromStream(f);
        return QStringLiteral("size=%1x%2").arg(png.GetWidth()).arg(png.GetHeight());
    }
    throw std::runtime_error("unknown mode");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_probe book|cells|pictures|zip|png FILE\n");
        return 2;
    }
    try {
        const QString facts = run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        std::printf("ok %s\n", facts.toUtf8().constData());
        return 0;
    } catch (const std::exception &e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
}
