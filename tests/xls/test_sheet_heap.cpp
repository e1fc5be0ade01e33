// The sheets a read makes and what each is made of (settings, row tables, kept records, the
// drawing layer) live in the workbook's heap (TCellHeapObject, TCellHeap::AllocateBlock): blocks
// of every size never overlap, each object goes back to the heap it came from (or to the general
// heap), and a workbook read, edited, written, read again into the same object and cleared keeps
// what was put in it and then holds nothing of its heap. Under AddressSanitizer a freed object's
// room is poisoned, so that a use of a sheet part after its sheet went is reported.
#include "XLSCellHeap.h"
#include "XLSDefaultRecords.h"
#include "XLSSheetColumnsRows.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

TEST(SheetHeap, BlockClassesHoldWhatIsAskedWithLittleWaste)
{
    // (asked, bytes of its block)
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 8},       {8, 8},       {9, 16},      {248, 248},   {249, 256},
        {256, 256},   {257, 320},   {1000, 1024}, {1280, 1280}, {4095, 4096},
        {4096, 4096},
    };
    for (auto [asked, bytes] : cases)
        EXPECT_EQ(TCellHeap::BytesOf(TCellHeap::BlockClassOf(asked)), bytes) << asked;
    EXPECT_LT(TCellHeap::BlockClassOf(TCellHeap::MediumLargest), TCellHeap::AllClasses);
}

// A block of no bytes is a block like any other: two never share an address, and one given back
// is taken again.
TEST(SheetHeap, EmptyBlocksHaveAddressesOfTheirOwn)
{
    TCellHeap heap;
    void *a = heap.AllocateBlock(0);
    void *b = heap.AllocateBlock(0);
    EXPECT_NE(a, b);
    heap.FreeBlock(a, 0);
    void *c = heap.AllocateBlock(0);
    void *d = heap.AllocateBlock(0);
    EXPECT_NE(c, b);
    EXPECT_NE(d, b);
    EXPECT_NE(c, d);
    for (void *p : {b, c, d})
        heap.FreeBlock(p, 0);
    EXPECT_EQ(heap.BlocksLive(), 0u);
}

// Blocks of every class and past the largest one (spans) cut in turn with cells never share a
// byte; given back, they are cut again without a new chunk; nothing goes back to the system while
// a block lives.
TEST(SheetHeap, BlocksNeverOverlapAndFreedOnesAreTakenAgain)
{
    TCellHeap heap;
    const std::size_t sizes[] = {8, 24, 200, 249, 300, 700, 1280, 3000, 4096, 4097, 20000};
    struct Piece {
        unsigned char *at;
        std::size_t bytes;
        unsigned char fill;
    };
    std::vector<Piece> pieces;
    std::vector<void *> cells;
    unsigned char fill = 1;
    const auto cut = [&] {
        for (int round = 0; round < 40; ++round) {
            for (std::size_t bytes : sizes) {
                auto *p = static_cast<unsigned char *>(heap.AllocateBlock(bytes));
                std::memset(p, fill, bytes);
                pieces.push_back({p, bytes, fill++});
                cells.push_back(heap.Allocate(3));
                std::memset(cells.back(), 0xEE, 24);
            }
        }
    };
    cut();
    const std::size_t blocks = std::size(sizes) * 40;
    EXPECT_EQ(heap.BlocksLive() + heap.LiveSpans(), blocks);
    EXPECT_EQ(heap.Live(), blocks);  // the cells only
    for (const Piece &p : pieces)
        for (std::size_t i = 0; i < p.bytes; ++i)
            ASSERT_EQ(p.at[i], p.fill) << p.bytes;

    const std::size_t chunks = heap.ChunkBytes();
    for (const Piece &p : pieces)
        heap.FreeBlock(p.at, p.bytes);
    pieces.clear();
    EXPECT_EQ(heap.BlocksLive(), 0u);
    EXPECT_EQ(heap.LiveSpans(), 0u);
    for (void *c : cells)
        heap.Free(c, 3);
    cells.clear();
    cut();
    EXPECT_EQ(heap.ChunkBytes(), chunks);
    for (void *c : cells)
        heap.Free(c, 3);
    // A block left keeps the chunks.
    for (std::size_t i = 1; i < pieces.size(); ++i)
        heap.FreeBlock(pieces[i].at, pieces[i].bytes);
    heap.ReleaseIfEmpty();
    EXPECT_EQ(heap.ChunkBytes(), chunks);
    heap.FreeBlock(pieces[0].at, pieces[0].bytes);
    heap.ReleaseIfEmpty();
    EXPECT_EQ(heap.ChunkBytes(), 0u);
}

namespace {

struct Probe : TCellHeapObject {
    explicit Probe(bool fail, int v = 0) : value(v)
    {
        if (fail)
            throw std::runtime_error("no");
    }
    virtual ~Probe() = default;
    char bytes[300] = {};
    int value;
};

struct LargerProbe : Probe {
    LargerProbe() : Probe(false, 2) {}
    char more[2000] = {};
};

} // namespace

// An object goes back where it came from: its heap (also when deleted through its base), or the
// general heap for one made without a heap or by a plain new; one whose constructor throws gives
// its block back at once.
TEST(SheetHeap, ObjectsGoBackWhereTheyCameFrom)
{
    TCellHeap heap;
    {
        auto a = TCellHeapObject::Make<Probe>(&heap, false, 1);
        std::unique_ptr<Probe> b = TCellHeapObject::Make<LargerProbe>(&heap);
        auto c = TCellHeapObject::Make<Probe>(nullptr, false, 3);
        auto d = std::make_unique<Probe>(false, 4);
        EXPECT_EQ(heap.BlocksLive(), 2u);
        EXPECT_EQ(a->value + b->value + c->value + d->value, 10);
        EXPECT_THROW(TCellHeapObject::Make<Probe>(&heap, true), std::runtime_error);
        EXPECT_EQ(heap.BlocksLive(), 2u);
        b.reset();  // the larger object's block, through the base's pointer
        EXPECT_EQ(heap.BlocksLive(), 1u);
    }
    EXPECT_EQ(heap.BlocksLive(), 0u);
    heap.ReleaseIfEmpty();
    EXPECT_EQ(heap.ChunkBytes(), 0u);
}

// Records made by a storage of a heap live there, the list too; copies into a storage without a
// heap do not, and every one goes back with its storage.
TEST(SheetHeap, RecordsOfASheetStorageLiveInItsHeap)
{
    TCellHeap heap;
    {
        TRecordStorageSheet sheet(&heap);
        const std::size_t atStart = heap.BlocksLive();
        sheet.UpdateDefault(XLSRec::CALCCOUNT, QByteArray("\x05\x00", 2));
        sheet.AddRec(0x0099, QByteArray("kept"));
        sheet.SetPrintGridlines(true);
        sheet.FinishRead();
        EXPECT_GT(heap.BlocksLive(), atStart);
        TBaseRecordStorage plain;
        sheet.CopyTo(plain);
        const std::size_t withCopies = heap.BlocksLive();
        EXPECT_EQ(plain.Count(), sheet.Count());
        EXPECT_EQ(sheet.GetCalcCount(), 5);
        EXPECT_TRUE(sheet.GetPrintGridlines());
        plain.Clear();
        EXPECT_EQ(heap.BlocksLive(), withCopies);
        sheet.Clear();
        EXPECT_EQ(sheet.GetCalcCount(), 100);
    }
    EXPECT_EQ(heap.BlocksLive(), 0u);
}

#ifdef XLS_ARENA_ASAN
TEST(SheetHeap, AFreedObjectIsPoisoned)
{
    TCellHeap heap;
    auto probe = TCellHeapObject::Make<Probe>(&heap, false, 1);
    const char *at = probe->bytes;
    EXPECT_FALSE(__asan_region_is_poisoned(const_cast<char *>(at), sizeof probe->bytes));
    probe.reset();
    EXPECT_TRUE(__asan_address_is_poisoned(at + 8));
    EXPECT_TRUE(__asan_address_is_poisoned(at + 200));
}
#endif

// A workbook of many sheets with row formats, kept records, print settings and notes (a drawing
// layer each), read, edited (cells, rows, settings, notes, sheets cleared, copied and added),
// written and read again into the same object: everything is where it was put; its sheets'
// objects were in its heap, and a workbook cleared keeps no block of it.
TEST(SheetHeap, WorkbookOfManySheetsReadEditedWrittenAndReadAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kSheets = 40;
    const auto fillSheet = [](TSheet *sheet, int s) {
        for (int row = 0; row < 12; ++row) {
            sheet->SetAsInteger(0, row, s * 100 + row);
            sheet->SetAsString(1, row, u"s%1 r%2"_s.arg(s).arg(row));
        }
        sheet->Rows().Add(3)->SetHeight(400 + s);
        sheet->Records().SetPrintGridlines(s % 2 == 1);
        sheet->Records().SetCalcCount(10 + s);
        if (s % 3 == 0)
            sheet->DrawingObjects().Notes().Add(2, 2, u"note %1"_s.arg(s), u"a"_s);
    };
    const auto checkSheet = [](TSheet *sheet, int s) {
        SCOPED_TRACE(s);
        for (int row = 0; row < 12; ++row) {
            EXPECT_EQ(sheet->GetAsInteger(0, row), s * 100 + row);
            EXPECT_EQ(sheet->GetAsString(1, row), u"s%1 r%2"_s.arg(s).arg(row));
        }
        ASSERT_NE(sheet->Rows().FindRow(3), nullptr);
        EXPECT_EQ(sheet->Rows().FindRow(3)->Height(), 400 + s);
        EXPECT_EQ(sheet->Records().GetPrintGridlines(), s % 2 == 1);
        if (s % 3 == 0) {
            ASSERT_EQ(sheet->DrawingObjects().Notes().Count(), 1);
            EXPECT_EQ(sheet->DrawingObjects().Notes().GetItem(0)->Text(), u"note %1"_s.arg(s));
        }
    };
    {
        TXLSWorkbook wb;
        for (int s = 1; s < kSheets; ++s)
            wb.Sheets().Add();
        for (int s = 0; s < kSheets; ++s)
            fillSheet(wb.GetSheet(s), s);
        wb.SetFilename(dir.filePath(u"first.xls"_s));
        wb.Write();
    }
    TXLSWorkbook wb;
    TCellHeap &heap = wb.CellFormats()->CellHeap();
    wb.SetFilename(dir.filePath(u"first.xls"_s));
    wb.Read();
    ASSERT_EQ(wb.Sheets().Count(), kSheets);
    for (int s = 0; s < kSheets; ++s)
        checkSheet(wb.GetSheet(s), s);
    // Each sheet's objects, rows, records and notes.
    EXPECT_GT(heap.BlocksLive(), std::size_t(kSheets) * 8);

    // Edits: sheets cleared and filled again as another, a sheet copied over another, sheets
    // added; the parts made again after a clear come from the heap as well.
    for (int s = 0; s < kSheets; s += 4) {
        wb.GetSheet(s)->Clear();
        fillSheet(wb.GetSheet(s), s);
    }
    wb.GetSheet(1)->Assign(*wb.GetSheet(5));
    wb.GetSheet(1)->Rows().Add(3)->SetHeight(401);
    wb.GetSheet(1)->Records().SetPrintGridlines(true);
    for (int s = kSheets; s < kSheets + 5; ++s)
        fillSheet(wb.Sheets().Add(), s);
    const auto checkAll = [&] {
        ASSERT_EQ(wb.Sheets().Count(), kSheets + 5);
        for (int s = 0; s < kSheets + 5; ++s) {
            if (s == 1) {
                EXPECT_EQ(wb.GetSheet(1)->GetAsInteger(0, 4), 504);
                continue;
            }
            checkSheet(wb.GetSheet(s), s);
        }
    };
    checkAll();
    wb.SetFilename(dir.filePath(u"second.xls"_s));
    wb.Write();
    wb.Read();
    checkAll();
    wb.Clear();
    EXPECT_EQ(heap.BlocksLive(), 0u);
    EXPECT_EQ(heap.LiveSpans(), 0u);
    EXPECT_EQ(heap.Live(), 0u);
    EXPECT_EQ(heap.ChunkBytes(), 0u);
    // The sheet a cleared workbook keeps works as any other.
    wb.GetSheet(0)->SetAsString(0, 0, u"after"_s);
    wb.GetSheet(0)->Records().SetPrintGridlines(true);
    EXPECT_EQ(wb.GetSheet(0)->GetAsString(0, 0), u"after"_s);
}
