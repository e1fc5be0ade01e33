// The memory a workbook owns (XLSCellHeap.h): cells, rows, spans for the cell tables and the
// shared strings, cut from chunks of the workbook's own. What is cut never overlaps what else is
// live, room given back is taken again, and a workbook read, edited, written and read again
// keeps every value while its tables and strings live there (under AddressSanitizer the room
// that holds nothing is poisoned, so that a use of a freed span is reported).
#include "XLSCellHeap.h"
#include "XLSCellStorage.h"
#include "XLSSST.h"
#include "XLSWorkbook.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Piece {
    void *at;
    std::size_t bytes;  // as asked for; 0 for a cell-sized object
    std::uint8_t cls;
    unsigned char fill;
};

void fillPiece(const Piece &p, std::size_t size) { std::memset(p.at, p.fill, size); }

bool pieceIntact(const Piece &p, std::size_t size)
{
    const auto *b = static_cast<const unsigned char *>(p.at);
    for (std::size_t i = 0; i < size; ++i)
        if (b[i] != p.fill)
            return false;
    return true;
}

std::size_t pieceSize(const Piece &p)
{
    return p.bytes ? TCellHeap::SpanSize(p.bytes) : std::size_t(p.cls) * TCellHeap::Granule;
}

} // namespace

TEST(BookMemory, SpanSizes)
{
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 1024},         {1024, 1024},       {1025, 2048},
        {8200, 16384},     {(1 << 20) + 1, std::size_t(2) << 20},
        {std::size_t(2) << 20, std::size_t(2) << 20},
        {(std::size_t(2) << 20) + 8, std::size_t(4) << 20},
    };
    for (auto [asked, size] : cases)
        EXPECT_EQ(TCellHeap::SpanSize(asked), size) << asked;
}

// Cells and spans of every kind cut in turn (small chunks, the room they leave, large chunks,
// spans of their own) never share a byte; freed room is taken again before new chunks are.
TEST(BookMemory, PiecesNeverOverlapAndFreedRoomIsTakenAgain)
{
    TCellHeap heap;
    const std::size_t spanBytes[] = {1,     1000,  1024,   3000,   9000, 70000,
                                     200000, 600000, 1u << 20, (2u << 20) + 1, 5u << 20};
    std::vector<Piece> pieces;
    unsigned char fill = 1;
    const auto cut = [&] {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t bytes : spanBytes) {
                pieces.push_back({heap.AllocateSpan(bytes), bytes, 0, fill++});
                fillPiece(pieces.back(), pieceSize(pieces.back()));
                // Cells between the spans: the chunk's room is shared by both.
                for (std::uint8_t cls : {std::uint8_t(1), std::uint8_t(5), std::uint8_t(31)}) {
                    pieces.push_back({heap.Allocate(cls), 0, cls, fill++});
                    fillPiece(pieces.back(), pieceSize(pieces.back()));
                }
            }
        }
    };
    cut();
    EXPECT_EQ(heap.LiveSpans(), std::size(spanBytes) * 3);
    EXPECT_EQ(heap.Live(), std::size(spanBytes) * 3 * 3);
    for (const Piece &p : pieces)
        EXPECT_TRUE(pieceIntact(p, pieceSize(p))) << p.bytes << " " << int(p.cls);

    // Everything given back and cut again in the same order takes no new chunk.
    const std::size_t chunks = heap.ChunkBytes();
    for (const Piece &p : pieces) {
        if (p.bytes)
            heap.FreeSpan(p.at, p.bytes);
        else
            heap.Free(p.at, p.cls);
    }
    EXPECT_EQ(heap.LiveSpans(), 0u);
    EXPECT_EQ(heap.Live(), 0u);
    pieces.clear();
    cut();
    EXPECT_EQ(heap.ChunkBytes(), chunks);
    for (const Piece &p : pieces)
        EXPECT_TRUE(pieceIntact(p, pieceSize(p))) << p.bytes << " " << int(p.cls);

    // Nothing is released while anything lives; with nothing live, everything is.
    heap.ReleaseIfEmpty();
    EXPECT_EQ(heap.ChunkBytes(), chunks);
    for (const Piece &p : pieces) {
        if (p.bytes)
            heap.FreeSpan(p.at, p.bytes);
        else
            heap.Free(p.at, p.cls);
    }
    heap.ReleaseIfEmpty();
    EXPECT_EQ(heap.ChunkBytes(), 0u);
    void *again = heap.AllocateSpan(4096);
    std::memset(again, 7, 4096);
    heap.FreeSpan(again, 4096);
}

// The room a small chunk has left when a larger piece needs the next one is not lost: a piece
// that fits it is cut there, not from the new chunk.
TEST(BookMemory, RoomLeftInAChunkIsUsed)
{
    TCellHeap heap;
    auto *first = static_cast<std::byte *>(heap.AllocateSpan(8192));  // 16 KiB chunk, 8 left
    const std::size_t one = heap.ChunkBytes();
    void *big = heap.AllocateSpan(32768);  // the next chunk
    const std::size_t two = heap.ChunkBytes();
    EXPECT_GT(two, one);
    auto *left = static_cast<std::byte *>(heap.AllocateSpan(8192));
    EXPECT_EQ(left, first + 8192);
    EXPECT_EQ(heap.ChunkBytes(), two);
    heap.FreeSpan(left, 8192);
    heap.FreeSpan(big, 32768);
    heap.FreeSpan(first, 8192);
}

// A large span given back (a read's index of its strings) is cut into cells before a new chunk
// is taken: the memory a read gave back is the memory the cells after it fill.
TEST(BookMemory, ALargeSpanGivenBackIsFilledByCells)
{
    TCellHeap heap;
    constexpr std::size_t kSpan = std::size_t(256) << 10;
    void *index = heap.AllocateSpan(kSpan);  // the first chunk is a large one
    const std::size_t chunk = heap.ChunkBytes();
    ASSERT_EQ(chunk, TCellHeap::LargeChunk);
    heap.FreeSpan(index, kSpan);
    // Cells for the chunk's room and most of the span again.
    const std::size_t cell = TCellHeap::Largest;
    const std::size_t count = (chunk - kSpan) / cell + kSpan / cell - 8;
    std::vector<void *> cells;
    for (std::size_t i = 0; i < count; ++i)
        cells.push_back(heap.Allocate(TCellHeap::ClassOf(cell)));
    EXPECT_EQ(heap.ChunkBytes(), chunk);
    for (void *p : cells)
        heap.Free(p, TCellHeap::ClassOf(cell));
}

// A sheet's cell table takes the room its DIMENSIONS record says it needs in one piece of the
// workbook's heap (a workbook of a thousand small sheets would otherwise leave a half-used
// piece behind each), and a sheet that says nothing starts small.
TEST(BookMemory, CellTableOfASmallSheetTakesOnePieceSizedToItsDimensions)
{
    struct Case {
        int cols, rows;          // the sheet's word (SizeHint); 0, 0: none
        int storeCols, storeRows;
        std::size_t blocks, spans;
    };
    const Case cases[] = {
        {3, 40, 3, 40, 1, 0},    // xlwt's 1200 sheets: 40 rows of 3 cells
        {10, 100, 10, 100, 0, 1},  // above 4 KiB: one span
        {0, 0, 1, 1, 1, 0},      // no word, one cell: the first small piece
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        TCellHeap heap;
        TCellStorage storage;
        storage.SetHeap(&heap);
        if (c.cols || c.rows)
            storage.SizeHint(c.cols, c.rows);
        for (int row = 0; row < c.storeRows; ++row)
            for (int col = 0; col < c.storeCols; ++col)
                storage.SetCell(col, row, nullptr);
        EXPECT_EQ(heap.BlocksLive(), c.blocks);
        EXPECT_EQ(heap.LiveSpans(), c.spans);
        storage.Clear();
        EXPECT_EQ(heap.BlocksLive() + heap.LiveSpans(), 0u);
    }
}

// The first blocks of a small sheet are as wide and as long as its DIMENSIONS say, not
// rounded up to powers of two: 40 rows of 3 cells take 40 row blocks of 3 slots and a block of
// 40 rows (1624 bytes, a block of the heap of 1664), so that 40 such sheets fit in the heap's
// first two chunks (16 and 64 KiB). With 4 slots a row and 64 rows (2176 bytes each) they do
// not, and xlwt's 1200 sheets of 40 x 3 cells took 0.6 MB more.
TEST(BookMemory, CellTablesOfSmallSheetsTakeTheirRowsAndColumnsExactly)
{
    struct Case {
        int cols, rows, sheets;
        std::size_t chunkBytes;  // at most
    };
    const Case cases[] = {
        {3, 40, 40, (16 + 64) << 10},
        {1, 3, 150, 16 << 10},  // 16 + 32 + 3 x 16 = 96 bytes each (208 rounded up)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        TCellHeap heap;
        std::vector<std::unique_ptr<TCellStorage>> sheets;
        for (int s = 0; s < c.sheets; ++s) {
            auto &storage = *sheets.emplace_back(std::make_unique<TCellStorage>());
            storage.SetHeap(&heap);
            storage.SizeHint(c.cols, c.rows);
            for (int row = 0; row < c.rows; ++row)
                for (int col = 0; col < c.cols; ++col)
                    storage.SetCell(col, row, nullptr);
        }
        EXPECT_LE(heap.ChunkBytes(), c.chunkBytes);
        for (auto &storage : sheets)
            storage->Clear();
        EXPECT_EQ(heap.BlocksLive() + heap.LiveSpans(), 0u);
    }
}

#ifdef XLS_ARENA_ASAN
TEST(BookMemory, RoomThatHoldsNothingIsPoisoned)
{
    TCellHeap heap;
    auto *span = static_cast<char *>(heap.AllocateSpan(2048));
    EXPECT_FALSE(__asan_region_is_poisoned(span, 2048));
    EXPECT_TRUE(__asan_address_is_poisoned(span + 2048));  // room not cut yet
    heap.FreeSpan(span, 2048);
    EXPECT_TRUE(__asan_address_is_poisoned(span + 8));
    EXPECT_TRUE(__asan_address_is_poisoned(span + 2047));

    // A cell table's blocks: the room of its chunk not cut yet is poisoned too. Its first
    // chunk (1 KiB) is a block of the heap.
    TCellStorage storage;
    storage.SetHeap(&heap);
    storage.SetCell(0, 0, nullptr);
    EXPECT_EQ(heap.BlocksLive(), 1u);
    storage.Clear();
    EXPECT_EQ(heap.BlocksLive(), 0u);
}
#endif

// A workbook read from each format, edited (cells replaced, added far out so that the tables'
// blocks grow, sheets cleared), written, and read again into the same object: every value is
// where it was put, the tables and strings live in the workbook's heap, and a workbook
// cleared keeps none of it.
TEST(BookMemory, WorkbookReadEditedWrittenAndReadAgainKeepsItsCells)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString &ext : {u".xls"_s, u".xlsx"_s}) {
        SCOPED_TRACE(ext.toStdString());
        // The expected cells, by sheet: (col, row) -> text or number as text.
        std::vector<std::map<std::pair<int, int>, QString>> want(12);
        {
            TXLSWorkbook wb;
            for (int s = 1; s < int(want.size()); ++s)
                wb.Sheets().Add();
            for (int s = 0; s < int(want.size()); ++s) {
                TSheet *sheet = wb.GetSheet(s);
                for (int row = 0; row < 60; ++row) {
                    for (int col = 0; col < 6; ++col) {
                        if (col % 2) {
                            const QString text = u"t%1-%2"_s.arg(s).arg((row * 7 + col) % 50);
                            sheet->SetAsString(col, row, text);
                            want[s][{col, row}] = text;
                        } else {
                            sheet->SetAsInteger(col, row, s * 10000 + row * 10 + col);
                            want[s][{col, row}] = QString::number(s * 10000 + row * 10 + col);
                        }
                    }
                }
            }
            wb.SetFilename(dir.filePath(u"first"_s + ext));
            if (ext == u".xlsx")
                wb.SetVersion(xvExcel2007);
            wb.Write();
        }
        TXLSWorkbook wb;
        TCellHeap &heap = wb.CellFormats()->CellHeap();
        const auto check = [&] {
            ASSERT_EQ(wb.Sheets().Count(), int(want.size()));
            for (int s = 0; s < int(want.size()); ++s) {
                TSheet *sheet = wb.GetSheet(s);
                EXPECT_EQ(sheet->Cells().CellCount(), qsizetype(want[s].size())) << s;
                for (const auto &[at, text] : want[s])
                    ASSERT_EQ(sheet->GetAsString(at.first, at.second), text)
                        << s << " " << at.first << " " << at.second;
            }
        };
        wb.SetFilename(dir.filePath(u"first"_s + ext));
        wb.Read();
        check();
        EXPECT_GT(heap.LiveSpans(), 0u);  // the cell tables (and the strings' pools)

        // Edits after the read: replaced values, new strings, cells far out, sheets cleared.
        for (int s = 0; s < int(want.size()); s += 3) {
            wb.GetSheet(s)->Clear();
            want[s].clear();
        }
        for (int s = 1; s < int(want.size()); s += 3) {
            TSheet *sheet = wb.GetSheet(s);
            for (int row = 0; row < 60; row += 2) {
                sheet->SetAsString(1, row, u"new %1"_s.arg(row));
                want[s][{1, row}] = u"new %1"_s.arg(row);
            }
            for (int k = 0; k < 40; ++k) {
                const int col = 200 + k % 50, row = 1000 + k * 997 % 60000;
                sheet->SetAsInteger(col, row, k);
                want[s][{col, row}] = QString::number(k);
            }
        }
        for (int s = 0; s < int(want.size()); s += 3) {
            TSheet *sheet = wb.GetSheet(s);
            for (int row = 0; row < 30; ++row) {
                sheet->SetAsString(row % 5, row * 3, u"again %1"_s.arg(row));
                want[s][{row % 5, row * 3}] = u"again %1"_s.arg(row);
            }
        }
        check();
        wb.SetFilename(dir.filePath(u"second"_s + ext));
        wb.Write();
        // Read again into the same workbook: the memory of the first read is taken again.
        wb.Read();
        check();
        wb.Clear();
        EXPECT_EQ(heap.LiveSpans(), 0u);
        EXPECT_EQ(heap.Live(), 0u);
        EXPECT_EQ(heap.ChunkBytes(), 0u);
    }
}
