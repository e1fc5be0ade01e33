/*
 * Turns MERGEDCELLS record bodies into areas of the list and back, and repeats merges when cells
 * are copied. Reading adds to the areas already held, so several records of one sheet accumulate.
 * Writing cuts the list into as many records as the size limit asks for, and an empty list writes
 * none.
 */
#include "XLSSheetMergedCells.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

void TMergedCells::ReadMergedCells(const QByteArray &data)
{
    if (data.size() < 2)
        throw EXLSError("Bad record in file");
    const int count = Load16(data.constData());
    // Checked before the first AddArea; a count of 3 needs 2 + 24 = 26 bytes. Bytes after the last
    // area are ignored.
    if (2 + 8 * qsizetype(count) > data.size())
        throw EXLSError("Bad record in file");
    for (int i = 0; i < count; ++i) {
        const char *p = data.constData() + 2 + 8 * i;
        const int r1 = Load16(p);
        const int r2 = Load16(p + 2);
        const int c1 = Load16(p + 4);
        const int c2 = Load16(p + 6);
        AddArea(c1, r1, c2, r2);
    }
}

void TMergedCells::WriteMergedCells(const TRecordSink &sink, int maxRecordSize) const
{
    // The default of 8224 gives 8222 / 8 = 1027 areas. The lower bound of 1 keeps the loop step
    // positive, so the loop ends for a tiny limit too.
    const int perRecord = std::max(1, (maxRecordSize - 2) / 8);
    for (int start = 0; start < Count(); start += perRecord) {
        const int n = std::min(perRecord, Count() - start);
        QByteArray d(2 + 8 * n, '\0');
        qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(n), d.data());
        for (int i = 0; i < n; ++i) {
            const TCellArea &a = GetItem(start + i);
            char *p = d.data() + 2 + 8 * i;
            qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(a.Row1), p);
            qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(a.Row2), p + 2);
            qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(a.Col1), p + 4);
            qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(a.Col2), p + 6);
        }
        sink(XLSRec::MERGEDCELLS, d);
    }
}

void TMergedCells::CopyMerged(int col1, int row1, int col2, int row2, int destCol, int destRow,
                              const TXLSSheetLimits &limits)
{
    NormalizeArea(col1, row1, col2, row2);
    const int dCol = destCol - col1;
    const int dRow = destRow - row1;
    // Matches are gathered first because AddArea changes the list being scanned. An area only
    // partly inside the source rectangle is moved whole.
    std::vector<TCellArea> found;
    for (int i = 0; i < Count(); ++i) {
        const TCellArea &a = GetItem(i);
        if (a.Col1i() <= col2 && a.Col2i() >= col1 && a.Row1i() <= row2 && a.Row2i() >= row1)
            found.push_back(a);
    }
    for (const TCellArea &a : found) {
        int c1 = a.Col1i() + dCol, r1 = a.Row1i() + dRow;
        int c2 = a.Col2i() + dCol, r2 = a.Row2i() + dRow;
        if (ClipAreaToSheet(c1, r1, c2, r2, limits))
            AddArea(c1, r1, c2, r2);
    }
}
