// Chip database sheets: a well-formed sheet with two option words, changed cell by cell by the
// input, read with every loader and checked; or (input beginning with 'S') a chipdb text
// source. A sheet outside the format must give EChipDatabase, never a crash.
//
// Input after the first byte (family choice): records [col u8][row u16 LE][kind u8][len u8]
// [len bytes]; kind bit 0 set = a number cell (int32 from the bytes), clear = a text cell
// (the bytes as Latin-1), kind 0xFF = remove the cell.
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/ChipRecordLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Book = TMemoryChipWorkbook::Book;
using Sheet = TMemoryChipWorkbook::Sheet;

Book baseBook()
{
    Book b;
    Sheet &s = b.add(QStringLiteral("STM32F030x4"));
    for (int row : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 23, 24, 25, 26, 27, 28, 29, 30, 32, 37, 38, 42, 43, 44, 89})
        s.setText(3, row, QStringLiteral("0"));
    s.setText(3, 1, QStringLiteral("8000000"));
    s.setText(3, 2, QStringLiteral("8003FFF"));
    s.setText(3, 28, QStringLiteral("FF"));
    for (int row : {33, 34, 35, 36, 49, 50, 51, 52, 53})
        s.setText(3, row, QStringLiteral("1"));
    s.setText(1, 69, QStringLiteral("1"));
    s.setText(0, 70, QStringLiteral("1"));
    s.setText(1, 70, QStringLiteral("3"));
    s.setText(2, 70, QStringLiteral("1"));
    s.setText(3, 90, QStringLiteral("2"));
    for (int i = 0; i < 2; ++i) {
        s.setText(1, 91 + i, QStringLiteral("0"));
        s.setText(2, 91 + i, QStringLiteral("0"));
        s.setText(3, 91 + i, QString::number(2 * i));
        s.setNumber(4, 91 + i, 131 + 2 * i);
        s.setNumber(5, 91 + i, 2);
    }
    // fields: code 1, code 8 with two values, code 21, code 80
    const int codes[] = {1, 8, 21, 80};
    for (int j = 0; j < 4; ++j) {
        const int row = 130 + j;
        s.setText(0, row, QStringLiteral("OPT%1.F%2").arg(j / 2).arg(j));
        s.setNumber(1, row, 0);
        s.setNumber(2, row, codes[j]);
        if (codes[j] == 8) {
            s.setNumber(3, row, 2);
            s.setText(4, row, QStringLiteral("a"));
            s.setText(5, row, QStringLiteral("b"));
            s.setText(6, row, QStringLiteral("AA"));
            s.setText(7, row, QStringLiteral("55"));
        } else {
            for (int c = 3; c <= 6; ++c)
                s.setText(c, row, QStringLiteral("x"));
        }
    }
    // The same cells also make an STM8 sheet readable: counts at (3, 11) and (3, 15).
    s.setNumber(3, 11, 0);
    s.setNumber(3, 15, 0);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 'S') {
        try {
            chipdb::ParseChipDbSource(QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1)),
                                      QStringLiteral("fuzz.chip"));
        } catch (const EChipDatabase &) {
        }
        return 0;
    }
    static const char *const families[][3] = {{"STM32", "", "STM32"}, {"STM8", "", "STM8"},
                                              {"NRF5", "", "NRF5"},   {"CC25", "", "CC25"},
                                              {"PIC", "HA", "PIC8"},  {"AT", "AVR8", "AVR8"},
                                              {"HC32", "", "HC32"},   {"N76E", "MS51", "N76E"}};
    const auto &family = families[data[0] % 8];
    Book book = baseBook();
    Sheet &s = book.sheets[0];
    if (data[0] / 8 % 2)
        s.name = QStringLiteral("HC32F460");
    std::size_t i = 1;
    while (i + 5 <= size) {
        const int col = data[i];
        const int row = data[i + 1] | (data[i + 2] << 8);
        const int kind = data[i + 3];
        std::size_t len = data[i + 4];
        i += 5;
        len = std::min(len, size - i);
        const quint64 key = (quint64(col) << 32) | quint32(row);
        if (kind == 0xFF) {
            s.cells.remove(key);
        } else if (kind & 1) {
            std::int32_t v = 0;
            std::memcpy(&v, data + i, std::min<std::size_t>(len, 4));
            s.setNumber(col, row, kind & 2 ? v / 7.0 : double(v));
        } else {
            s.setText(col, row, QString::fromLatin1(reinterpret_cast<const char *>(data + i), int(len)));
        }
        i += len;
    }
    TMemoryChipWorkbook::registerFile(QStringLiteral("/fuzz/system_X.kfl"), book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/fuzz/system_X.kfl"));
    for (TChipLoaderKind kind : {TChipLoaderKind::Generic, TChipLoaderKind::Avr8, TChipLoaderKind::Hc32f4,
                                 TChipLoaderKind::Stm8}) {
        try {
            ReadChipSheet(wb, 0, kind, QLatin1String(family[0]));
        } catch (const EChipDatabase &) {
        }
    }
    chipdb::CheckChipDatabase(wb, QLatin1String(family[2]));
    return 0;
}
