#pragma once
// Rectangular cell areas that follow the cells when rectangles of cells are copied, moved or
// deleted: plain areas (TCellAreas), merged cells (TSolidCellAreas), and the base of the
// sheet's object collections that follow cells (TCollectionMoveCopy).
//
// Rectangles are given as (c1, r1, c2, r2), both corners included. The rectangle operations
// take the source rectangle and the destination's top-left cell.
#include <QList>
#include <cstdint>
#include <memory>
#include <vector>

struct TCellArea {
    std::uint32_t Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;

    int Col1i() const { return int(Col1); }
    int Row1i() const { return int(Row1); }
    int Col2i() const { return int(Col2); }
    int Row2i() const { return int(Row2); }
    bool operator==(const TCellArea &) const = default;
};

class TBaseCellAreas {
public:
    virtual ~TBaseCellAreas() = default;

    int Count() const { return int(FItems.size()); }
    // References stay valid until the list changes.
    TCellArea &GetItem(int index) { return FItems.at(std::size_t(index)); }
    const TCellArea &GetItem(int index) const { return FItems.at(std::size_t(index)); }
    TCellArea &Add();
    TCellArea &AddArea(int col1, int row1, int col2, int row2);
    void Delete(int index);
    void Clear() { FItems.clear(); }

    // Swaps the corners of every area whose first column or row is the larger.
    void Normalize();
    // The smallest rectangle holding every area; with none: first column and row 0xFFFFFFFF,
    // last column and row 0.
    TCellArea GetBounds() const;
    bool FindIntersecting(int col1, int row1, int col2, int row2) const;
    // Index of the first area holding the cell, -1 when none.
    int AreaAt(int col, int row) const;
    // out = the overlap of a and b; false when it is empty.
    static bool Intersect(const TCellArea &a, const TCellArea &b, TCellArea &out);

    virtual void CopyRect(int col1, int row1, int col2, int row2, int destCol, int destRow) = 0;
    virtual void DeleteRect(int col1, int row1, int col2, int row2) = 0;
    virtual void ClipToRect(int col1, int row1, int col2, int row2) = 0;
    virtual void Move(int dCol, int dRow) = 0;
    virtual void MoveRect(int col1, int row1, int col2, int row2, int destCol, int destRow) = 0;

protected:
    std::vector<TCellArea> FItems;
};

class TCellAreas : public TBaseCellAreas {
public:
    // True (and nothing changes) when an area holds the new one; an area of the same columns
    // (rows) that the new one continues above or below (left or right) is stretched to take
    // it in. False when no area absorbs it.
    bool IncludeArea(int col1, int row1, int col2, int row2);

    void CopyRect(int col1, int row1, int col2, int row2, int destCol, int destRow) override;
    void DeleteRect(int col1, int row1, int col2, int row2) override;
    void ClipToRect(int col1, int row1, int col2, int row2) override;
    void Move(int dCol, int dRow) override;
    void MoveRect(int col1, int row1, int col2, int row2, int destCol, int destRow) override;

    // The pieces of area outside r: the rows above r, the rows below, then within the rows
    // shared with r the columns left of r and right of r.
    static std::vector<TCellArea> SplitOutside(const TCellArea &area, const TCellArea &r);

private:
    void copyOrMove(int col1, int row1, int col2, int row2, int destCol, int destRow, bool move);
};

// Merged cells: an area is changed whole or not at all ("Can not change part of a merged
// cell"); a failing operation leaves every area as it was.
class TSolidCellAreas : public TBaseCellAreas {
public:
    void CopyRect(int, int, int, int, int, int) override {}
    void DeleteRect(int col1, int row1, int col2, int row2) override;
    void ClipToRect(int, int, int, int) override {}
    void Move(int dCol, int dRow) override;
    void MoveRect(int col1, int row1, int col2, int row2, int destCol, int destRow) override;
};

// An object of a sheet that follows the cells (conditional formats, validations).
class TCollectionItemMoveCopy {
public:
    virtual ~TCollectionItemMoveCopy() = default;
    // Whether the object lies in the rectangle.
    virtual bool InArea(int col1, int row1, int col2, int row2) const = 0;
    // Whether it lies in the rectangle given as source of a rectangle operation.
    virtual bool InRect(int col1, int row1, int col2, int row2) const = 0;
    virtual void Copy(int dCol, int dRow) = 0;
    virtual void Move(int dCol, int dRow) = 0;
    // The part inside the rectangle copied or moved by the offset.
    virtual void CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow) = 0;
    virtual void MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow) = 0;
};

class TCollectionMoveCopy {
public:
    virtual ~TCollectionMoveCopy() = default;
    virtual int ItemCount() const = 0;
    virtual TCollectionItemMoveCopy *Item(int index) = 0;

    void CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow);
    void MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow);
    // The items that lie in the rectangle.
    QList<TCollectionItemMoveCopy *> ItemsInRect(int col1, int row1, int col2, int row2);
};
