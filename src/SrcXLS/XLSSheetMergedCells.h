#pragma once
// Merged cells of a sheet (MERGEDCELLS records).
#include "XLSCellAreas.h"
#include "XLSDefaultRecords.h"
#include "XLSUtils.h"

#include <QByteArray>

class TMergedCells : public TSolidCellAreas {
public:
    // A MERGEDCELLS record: count u16, then first row, last row, first column, last column
    // (u16 each) per area. A count that does not fit the record raises "Bad record in file"
    // and adds nothing.
    void ReadMergedCells(const QByteArray &data);
    // MERGEDCELLS records of all areas, at most (maxRecordSize - 2) / 8 areas in each.
    void WriteMergedCells(const TRecordSink &sink, int maxRecordSize = 8224) const;
    // For a copy of cells: every area meeting the source rectangle is added again moved by the
    // offset to the destination cell, when it still lies in the sheet after clipping.
    void CopyMerged(int col1, int row1, int col2, int row2, int destCol, int destRow,
                    const TXLSSheetLimits &limits = XLSSheetLimits2007);
};
