// Project files from untrusted bytes: the workbook read by the window's workbook component, then
// the whole grid of a project read and checked (data rows decoded where the workbook holds
// them). Bytes that are no compound document are taken as the record stream of an Excel 97
// workbook and wrapped in one first, so that mutations reach the cells directly. A bad file must
// give the workbook's or the project's error, never a crash or a read outside its data.
#include "AllocationLimit.h"
#include "CompoundFile.h"
#include "mainwindow/ProjectState.h"
#include "mainwindow/XlsChipWorkbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    const fuzzlimit::Scope limit(size);
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!platform::cfb::Document::isCompoundData(bytes)) {
        platform::cfb::Document doc;
        doc.root().createStream(QStringLiteral("Workbook")).data() = bytes;
        bytes = doc.toBytes();
    }
    const QString path = dir.filePath(QStringLiteral("fuzz.qzpro328"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    // The layout of the seed: every optional block present, regions with a short last row.
    TProjectLayout layout;
    layout.OptionCount = 32;
    layout.FlashSize = 3000;
    layout.EepromSize = 300;
    layout.OtpromSize = 200;
    layout.OtpAreas = true;
    layout.Cc25 = true;
    try {
        TXlsChipWorkbook book;
        book.Read(path);
        project::TRegionSums sums;
        TProjectState p = project::ReadGrid(book, layout, 0xFF, sums);
        // The sums taken while reading give the verdict of a pass over the completed regions.
        p.Flash.resize(std::size_t(layout.FlashSize), 0xFF);
        p.Eeprom.resize(std::size_t(layout.EepromSize), 0xFF);
        p.Otprom.resize(std::size_t(layout.OtpromSize), 0xFF);
        if (project::IntegrityOk(p, p.Flash, p.Eeprom, p.Otprom) != project::IntegrityOk(p, sums))
            std::abort();
    } catch (const EChipDatabase &) {
    } catch (const EProjectDamaged &) {
    }
    return 0;
}
