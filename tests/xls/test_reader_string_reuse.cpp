// A string cell read over a cell of the same string at the same place: the string stays in the
// table with the one use the place has.
#include "XLSCell.h"
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

// Both counts are the number of texts, however many cells use them. Each text follows as a 16-bit
// length, a zero flag byte and its characters, one byte each: "a" becomes 01 00 00 61.
QByteArray sstOf(const QList<QByteArray> &texts)
{
    QByteArray d = le32(std::uint32_t(texts.size())) + le32(std::uint32_t(texts.size()));
    for (const QByteArray &t : texts)
        d += le16(std::uint16_t(t.size())) + QByteArray(1, '\0') + t;
    return rec(0x00FC, d);
}

// The index counts from 0 in the order given to sstOf, so with {"a", "b"} 0 is "a" and 1 is "b".
QByteArray labelSst(int col, int row, int index)
{
    return rec(0x00FD, cellHead(col, row) + le32(std::uint32_t(index)));
}

} // namespace

TEST(ReaderStringReuse, ACellReadAgainWithItsOnlyUseKeepsTheString)
{
    struct Case {
        const char *name;
        QByteArray cells;
        int usesA1, usesB1;  // of the strings the cells A1 ("b") and B1 ("a") hold
    };
    // A1's last record is "b" in each case. In the third, A1 first takes "a", which B1 holds too,
    // so "a" must drop from two uses to one when "b" replaces it. In the last, C1 also holds "b",
    // hence 2.
    const Case cases[] = {
        {"the same string twice", labelSst(0, 0, 1) + labelSst(1, 0, 0) + labelSst(0, 0, 1), 1, 1},
        {"three times", labelSst(1, 0, 0) + labelSst(0, 0, 1) + labelSst(0, 0, 1) + labelSst(0, 0, 1),
         1, 1},
        {"over another string first", labelSst(1, 0, 0) + labelSst(0, 0, 0) + labelSst(0, 0, 1) +
                                          labelSst(0, 0, 1),
         1, 1},
        {"beside another use of it", labelSst(1, 0, 0) + labelSst(2, 0, 1) + labelSst(0, 0, 1) +
                                         labelSst(0, 0, 1),
         2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        platform::cfb::Document doc;
        doc.root().createStream(u"Workbook"_s).data() = book8({u"S"_s}, {c.cells}, sstOf({"a", "b"}));
        const QString path = dir.filePath(u"f.xls"_s);
        doc.saveToFile(path);
        TXLSWorkbook book;
        book.SetFilename(path);
        book.Read();
        TSheet *s = book.Sheets()[0];
        EXPECT_EQ(s->GetAsString(0, 0), u"b"_s);
        EXPECT_EQ(s->GetAsString(1, 0), u"a"_s);
        // Gives -1 for a missing or non-string cell, which no expected count equals; the type is
        // tested before the cast to TStringCell.
        const auto uses = [s](int col) {
            const TCell *cell = s->FindCell(col, 0);
            return cell && cell->CellType() == ctString ? static_cast<const TStringCell *>(cell)->Entry->refCount
                                                        : -1;
        };
        EXPECT_EQ(uses(0), c.usesA1);
        EXPECT_EQ(uses(1), c.usesB1);
    }
}
