// The hex editor as a byte buffer: loading, single bytes, offsets, progress and events.
#include "CustomHexEditor.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on. As 7 is odd, the values repeat only after
// 256 bytes, so a small shift or a lost byte shows up in a comparison.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

void load(TCustomHexEditor &e, const QByteArray &bytes)
{
    // QBuffer needs a modifiable array. Both locals are gone on return, so the editor must not
    // depend on the stream after loading.
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    buf.seek(buf.size() / 2); // callers pass streams positioned anywhere
    e.LoadFromStream(buf);
}

} // namespace

TEST(HexBuffer, EmptyStreamGivesThreeRowsAndOneChange)
{
    TCustomHexEditor e;
    int changes = 0;
    e.OnChange = [&](IHexBuffer *) { ++changes; };
    load(e, QByteArray());
    EXPECT_EQ(e.GetDataSize(), 0);
    EXPECT_EQ(e.RowCount(), 3);
    // Cell (2, 2) is the first data cell, as two rows and two columns precede the data. That makes
    // three rows even when there are no bytes.
    EXPECT_EQ(e.Col(), 2);
    EXPECT_EQ(e.Row(), 2);
    EXPECT_EQ(e.GetCaretPosition(), 0);
    EXPECT_EQ(changes, 1);
}

TEST(HexBuffer, LoadCopiesWholeStreamAndResetsState)
{
    TCustomHexEditor e;
    load(e, pattern(100));
    // Dirties the editor first, so that the second load has a modified flag, an undo step and a
    // change mark to clear.
    e.ChangeByte(5, 0xEE);
    ASSERT_TRUE(e.Modified());
    ASSERT_TRUE(e.CanUndo());
    const QByteArray data = pattern(1000);
    load(e, data);
    EXPECT_EQ(e.Data(), data);
    EXPECT_FALSE(e.Modified());
    EXPECT_FALSE(e.CanUndo()); // a load leaves nothing to undo
    EXPECT_FALSE(e.HasChanged(5));
}

TEST(HexBuffer, SetDataByteIsSilent)
{
    TCustomHexEditor e;
    load(e, pattern(32));
    // A normal edit leaves an undo record and a mark on byte 1, which the silent write below must
    // not disturb.
    e.ChangeByte(1, 0x55);
    const QByteArray undoBefore = e.UndoStorage().Stream();
    int changes = 0;
    e.OnChange = [&](IHexBuffer *) { ++changes; };
    // Clears the flag set by the edit, so that a true value later could only come from
    // SetDataByte.
    e.SetModified(false);
    e.SetDataByte(10, 0xA5);
    EXPECT_EQ(e.GetDataByte(10), 0xA5);
    EXPECT_FALSE(e.Modified());
    EXPECT_FALSE(e.HasChanged(10));
    EXPECT_TRUE(e.HasChanged(1));
    EXPECT_EQ(e.UndoStorage().Stream(), undoBefore);
    EXPECT_EQ(changes, 0);
}

TEST(HexBuffer, ByteAccessOutsideDataIsRefused)
{
    TCustomHexEditor e;
    load(e, pattern(16));
    // 16 is the first index past the data. The low 32 bits of 1 << 40 are zero, so an index cut to
    // 32 bits would wrongly pass as byte 0.
    for (int64_t index : {int64_t(-1), int64_t(16), int64_t(17), int64_t(1) << 40}) {
        SCOPED_TRACE(index);
        try {
            e.GetDataByte(index);
            FAIL() << "read accepted";
        } catch (const EHexEditor &x) {
            EXPECT_EQ(x.message(), "Data position/length out of data bounds");
        }
        EXPECT_THROW(e.SetDataByte(index, 1), EHexEditor);
    }
    EXPECT_EQ(e.Data(), pattern(16));
    // Without data even index 0 is out of bounds.
    TCustomHexEditor empty;
    EXPECT_THROW(empty.GetDataByte(0), EHexEditor);
}

TEST(HexBuffer, CaretPositionIsClamped)
{
    TCustomHexEditor e;
    load(e, pattern(20));
    EXPECT_EQ(e.GetCaretPosition(), 0);
    // Characters start at column 2 + 32 + 1 = 35, so column 40 is the sixth one. Row 3 is the
    // second data row, which gives 16 + 5 = 21, clamped to the last byte, 19.
    e.MoveCaretToCell(2 * 16 + 3 + 5, 3); // character of byte 21: beyond the data
    EXPECT_EQ(e.GetCaretPosition(), 19);
    // Each byte takes two digit columns from column 2 on, so byte 2 has columns 6 and 7, and both
    // map to the same position.
    e.MoveCaretToCell(7, 2); // second digit of byte 2
    EXPECT_EQ(e.GetCaretPosition(), 2);
}

// Two fixed rows are added to the data rows. Overwrite mode rounds size / bpr up, with at least
// one row; insert mode takes size / bpr rounded down plus one, leaving a cell to append at. So 16
// bytes at 16 per row give 3 rows, or 4 when inserting, while 17 give 4 in both modes.
TEST(HexBuffer, RowCountFollowsSizeAndInsertMode)
{
    struct Case {
        int size, bpr;
        bool insert;
        int rows;
    } cases[] = {
        {0, 16, false, 3},  {0, 16, true, 3},   {1, 16, false, 3},  {16, 16, false, 3},
        {16, 16, true, 4},  {17, 16, false, 4}, {17, 16, true, 4},  {4096, 16, false, 258},
        {10, 3, false, 6},  {9, 3, true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.bpr << "/" << c.insert);
        TCustomHexEditor e;
        e.SetBytesPerRow(c.bpr);
        e.SetInsertMode(c.insert);
        load(e, pattern(c.size));
        EXPECT_EQ(e.RowCount(), c.rows);
    }
}

TEST(HexBuffer, OffsetHandlerShiftsByRegionStart)
{
    TCustomHexEditor e;
    // The handler calls GetOffsetString on its own sender, so that nested call must return the
    // plain formatted number instead of entering the handler again, or it would recurse without
    // end.
    e.OnGetOffsetText = [](IHexBuffer *sender, uint64_t number, QString &text) {
        text = sender->GetOffsetString(number + 0x08000000);
    };
    load(e, pattern(4096));
    EXPECT_EQ(e.GetOffsetString(16), "0x8000010");
    // With a handler installed the minimum width stays at 1, although the same 4096 bytes pad
    // offsets to three digits in the default format.
    EXPECT_EQ(e.ParsedOffsetFormat().MinWidth, 1);
    // chip addresses above 2^31 stay unsigned
    e.OnGetOffsetText = [](IHexBuffer *sender, uint64_t number, QString &text) {
        text = sender->GetOffsetString(number + 0xFFFFFF00u);
    };
    EXPECT_EQ(e.GetOffsetString(0x10), "0xFFFFFF10");
}

TEST(HexBuffer, DefaultFormatWidensToLargestOffset)
{
    TCustomHexEditor e;
    load(e, pattern(4096));
    EXPECT_EQ(e.RowCount(), 258);
    EXPECT_EQ(e.GetOffsetString(0), "0x000");
    EXPECT_EQ(e.GetOffsetString(4080), "0xFF0");
    e.SetOffsetFormat(QString());
    EXPECT_EQ(e.GetOffsetString(4080), "");
}

TEST(HexBuffer, ProgressOfOneChunkReportsHundredOnce)
{
    // 61440 bytes make exactly one chunk. One byte more needs a second, and since 61440 of 61441
    // is 99.998 percent, rounding to nearest would report 100 too early.
    for (int size : {61440, 61441, 3 * 61440}) {
        SCOPED_TRACE(size);
        TCustomHexEditor e;
        std::vector<int> reported;
        e.OnProgress = [&](TCustomHexEditor *, TMPHProgressKind kind, const QString &, uint8_t pct, bool &) {
            EXPECT_EQ(kind, pkLoad);
            reported.push_back(pct);
        };
        load(e, pattern(size));
        // Must be an ASSERT, because back() on an empty vector is undefined.
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), 100);
        EXPECT_EQ(std::count(reported.begin(), reported.end(), 100), 1);
        if (size == 61440)
            EXPECT_EQ(reported.size(), 1u);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    }
}

TEST(HexBuffer, ProgressOfLargeLoadStaysWithinPercent)
{
    // 64 MiB: copied x 100 no longer fits 32 bits
    TCustomHexEditor e;
    QByteArray big(64 << 20, '\x5A');
    std::vector<int> reported;
    e.OnProgress = [&](TCustomHexEditor *, TMPHProgressKind, const QString &, uint8_t pct, bool &) {
        reported.push_back(pct);
    };
    load(e, big);
    EXPECT_EQ(e.GetDataSize(), int64_t(64) << 20);
    ASSERT_GE(reported.size(), 100u);
    // A product wrapped at 32 bits would fall back after about 42.9 million bytes, near 64
    // percent, and break the order.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    // One 61440-byte chunk is under 0.1 percent of the whole, so the first report is 0.
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);
    EXPECT_EQ(e.GetDataByte((int64_t(64) << 20) - 1), 0x5A);
}

TEST(HexBuffer, CancelledLoadLeavesEditorEmpty)
{
    TCustomHexEditor e;
    load(e, pattern(10));
    e.ChangeByte(0, 0xFF);
    int changes = 0;
    // Installed after the first load and the edit, so only the cancelled load is counted.
    e.OnChange = [&](IHexBuffer *) { ++changes; };
    e.OnProgress = [](TCustomHexEditor *, TMPHProgressKind, const QString &, uint8_t pct, bool &cancel) {
        // At 61440 bytes a chunk, four chunks are 49 percent and five are 61, so the cancel comes
        // with part of the data copied. Neither that part nor the old content may remain.
        cancel = pct >= 50;
    };
    try {
        load(e, pattern(500000));
        FAIL() << "load not cancelled";
    } catch (const EHexEditor &x) {
        EXPECT_EQ(x.message(), "Operation Cancelled");
    }
    EXPECT_EQ(e.GetDataSize(), 0);
    EXPECT_FALSE(e.CanUndo());
    EXPECT_FALSE(e.Modified());
    EXPECT_EQ(e.Row(), 2);
    EXPECT_EQ(changes, 1);
}

TEST(HexBuffer, LoadFromFileErrorsAndReadOnlyFlag)
{
    QTemporaryDir dir;
    TCustomHexEditor e;
    load(e, pattern(8));
    const QString missing = dir.filePath("missing.bin");
    try {
        e.LoadFromFile(missing);
        FAIL() << "missing file accepted";
    } catch (const EFOpenError &x) {
        EXPECT_EQ(x.message(), "Cannot open " + missing + ".\r\n(No such file or directory.)");
    }
    // A file that cannot be opened must fail before the current data is dropped, unlike a
    // cancelled load, which ends empty.
    EXPECT_EQ(e.Data(), pattern(8)); // untouched

    const QString path = dir.filePath("data.bin");
    {
        // The enclosing block closes the file, so its bytes are flushed before the editor opens
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pattern(300));
    }
    e.LoadFromFile(path);
    EXPECT_EQ(e.Data(), pattern(300));
    EXPECT_EQ(e.FileName(), path);
    EXPECT_TRUE(e.HasFile());
    EXPECT_FALSE(e.ReadOnlyFile());
    // Root may write to a file whatever its permission bits say, so the read-only checks hold only
    // for other users.
    if (getuid() != 0) {
        QFile::setPermissions(path, QFile::ReadOwner);
        e.LoadFromFile(path);
        EXPECT_TRUE(e.ReadOnlyFile());
        EXPECT_THROW(e.PrepareOverwriteDiskFile(), EFOpenError);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TEST(HexBuffer, BurstOfChangesGivesOneSelectionChanged)
{
    TCustomHexEditor e;
    load(e, pattern(64));
    // Delivers what the load itself queued, so that the counter starts with nothing pending.
    QCoreApplication::processEvents();
    int selChanged = 0;
    e.OnSelectionChanged = [&](TCustomHexEditor *) { ++selChanged; };
    for (int i = 0; i < 10; ++i)
        e.ChangeByte(i, 0xEE);
    EXPECT_EQ(selChanged, 0); // deferred to the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(selChanged, 1);
    // Once the pending notification is delivered, a later change must queue a new one.
    e.ChangeByte(20, 0xEE);
    QCoreApplication::processEvents();
    EXPECT_EQ(selChanged, 2);
}

TEST(HexBuffer, ResetGivesUntitledEmptyEditor)
{
    TCustomHexEditor e;
    EXPECT_EQ(e.FileName(), "Untitled");
    load(e, pattern(10));
    e.ChangeByte(0, 0x99);
    // Shows that the edited data was savable, so that the refusal after the reset means something.
    EXPECT_TRUE(e.CanBeSaved());
    e.ResetEditor();
    EXPECT_EQ(e.GetDataSize(), 0);
    EXPECT_FALSE(e.Modified());
    // With no file behind it the editor reports read-only, while a loaded writable file does not.
    EXPECT_TRUE(e.ReadOnlyFile());
    EXPECT_FALSE(e.HasFile());
    EXPECT_FALSE(e.CanUndo());
    EXPECT_FALSE(e.CanBeSaved());
}
