// Cell areas and merged cells: splitting, clipping, moving, copying, absorbing neighbours, and
// merged areas that change whole or not at all.
#include "XLSCellAreas.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using Areas = std::vector<TCellArea>;

// Arguments go column first, then row, and both corners belong to the area, so A(0, 0, 4, 4)
// covers 25 cells.
TCellArea A(std::uint32_t c1, std::uint32_t r1, std::uint32_t c2, std::uint32_t r2)
{
    return TCellArea{c1, r1, c2, r2};
}

// Copies the areas out in list order, so comparing with an expected vector checks their number and
// order as well as their bounds.
Areas items(const TBaseCellAreas &a)
{
    Areas out;
    for (int i = 0; i < a.Count(); ++i)
        out.push_back(a.GetItem(i));
    return out;
}

// Builds the list by calling AddArea in the given order, which the expected results depend on.
template <class T> T make(const Areas &areas)
{
    T t;
    for (const TCellArea &a : areas)
        t.AddArea(a.Col1i(), a.Row1i(), a.Col2i(), a.Row2i());
    return t;
}

} // namespace

// GoogleTest finds this overload by argument-dependent lookup, which does not search the unnamed
// namespace, so it has to stand outside it. Without it, failures would not show areas as readable
// coordinates.
void PrintTo(const TCellArea &a, std::ostream *os)
{
    *os << "(" << a.Col1 << "," << a.Row1 << "," << a.Col2 << "," << a.Row2 << ")";
}

TEST(CellAreas, BoundsNormalizeIntersect)
{
    TCellAreas a;
    // An empty list gives inverted bounds, with the first corner at the highest 32-bit value and
    // the last at 0, so they cannot be mistaken for a real area.
    EXPECT_EQ(a.GetBounds(), A(0xFFFFFFFF, 0xFFFFFFFF, 0, 0));
    // The corners are given in reverse. Normalize orders columns and rows separately, turning
    // 5,9,2,3 into 2,3,5,9.
    a.AddArea(5, 9, 2, 3);
    a.AddArea(10, 1, 11, 2);
    a.Normalize();
    EXPECT_EQ(items(a), (Areas{A(2, 3, 5, 9), A(10, 1, 11, 2)}));
    // Each edge is taken on its own: column 2 and row 9 come from the first area, row 1 and column
    // 11 from the second.
    EXPECT_EQ(a.GetBounds(), A(2, 1, 11, 9));
    // Only the corner cell (5, 9) is shared, which is enough. The next rectangle spans columns 6
    // to 9, exactly between the two areas.
    EXPECT_TRUE(a.FindIntersecting(5, 9, 7, 12));
    EXPECT_FALSE(a.FindIntersecting(6, 3, 9, 9));
    EXPECT_EQ(a.GetItem(0).Row1i(), 3);
    EXPECT_EQ(a.AreaAt(11, 2), 1);
    EXPECT_EQ(a.AreaAt(12, 2), -1);
    TCellArea out;
    // The overlap runs from the larger first corner to the smaller last corner: max(0,3),
    // max(0,2), min(4,9), min(4,9). In the second call column 5 starts after column 4 ends, so
    // nothing is shared.
    EXPECT_TRUE(TBaseCellAreas::Intersect(A(0, 0, 4, 4), A(3, 2, 9, 9), out));
    EXPECT_EQ(out, A(3, 2, 4, 4));
    EXPECT_FALSE(TBaseCellAreas::Intersect(A(0, 0, 4, 4), A(5, 0, 9, 9), out));
}

TEST(CellAreas, RectangleOperations)
{
    struct Case {
        const char *what;
        Areas before;
        std::function<void(TCellAreas &)> op;
        Areas after;
    };
    // A cut area leaves its list position and its pieces go to the end: full-width strips above
    // and below first, then left and right pieces of the cut rows. Deleting 3..5 from 0..9 thus
    // gives rows 0..2, rows 6..9, columns 0..2 and columns 6..9. Column 16383 is the last on the
    // sheet, so moving 16380..16383 by 2 leaves 16382..16383. The far copy lands on 12..13 and
    // first takes cell (12, 12) out of the area already there.
    const Case cases[] = {
        {"delete the middle: four pieces in order", {A(0, 0, 9, 9)},
         [](TCellAreas &a) { a.DeleteRect(3, 3, 5, 5); },
         {A(0, 0, 9, 2), A(0, 6, 9, 9), A(0, 3, 2, 5), A(6, 3, 9, 5)}},
        {"delete a corner", {A(0, 0, 4, 4), A(20, 20, 21, 21)},
         [](TCellAreas &a) { a.DeleteRect(3, 3, 10, 10); },
         {A(20, 20, 21, 21), A(0, 0, 4, 2), A(0, 3, 2, 4)}},
        {"delete all of it", {A(2, 2, 3, 3)}, [](TCellAreas &a) { a.DeleteRect(0, 0, 9, 9); }, {}},
        {"clip", {A(0, 0, 9, 9), A(20, 0, 21, 1)},
         [](TCellAreas &a) { a.ClipToRect(5, 5, 30, 30); }, {A(5, 5, 9, 9)}},
        {"move and clip to the sheet", {A(0, 0, 3, 3), A(16380, 0, 16383, 0)},
         [](TCellAreas &a) { a.Move(2, 1); }, {A(2, 1, 5, 4), A(16382, 1, 16383, 1)}},
        {"move off the sheet", {A(0, 0, 3, 3)}, [](TCellAreas &a) { a.Move(-4, 0); }, {}},
        {"copy beside: absorbed by stretching", {A(0, 0, 1, 0)},
         [](TCellAreas &a) { a.CopyRect(0, 0, 1, 0, 2, 0); }, {A(0, 0, 3, 0)}},
        {"copy below: absorbed", {A(0, 0, 1, 1)},
         [](TCellAreas &a) { a.CopyRect(0, 0, 1, 1, 0, 2); }, {A(0, 0, 1, 3)}},
        {"copy far: a new area, covered part cut out", {A(0, 0, 1, 1), A(10, 10, 12, 12)},
         [](TCellAreas &a) { a.CopyRect(0, 0, 1, 1, 12, 12); },
         {A(0, 0, 1, 1), A(10, 10, 12, 11), A(10, 12, 11, 12), A(12, 12, 13, 13)}},
        {"copy into an area holding it: nothing changes", {A(0, 0, 1, 1), A(10, 10, 12, 12)},
         [](TCellAreas &a) { a.CopyRect(0, 0, 1, 1, 11, 11); },
         {A(0, 0, 1, 1), A(10, 10, 12, 12)}},
        {"copy into itself", {A(0, 0, 4, 4)}, [](TCellAreas &a) { a.CopyRect(1, 1, 2, 2, 2, 2); },
         {A(0, 0, 4, 4)}},
        {"move away", {A(0, 0, 1, 1)}, [](TCellAreas &a) { a.MoveRect(0, 0, 1, 1, 5, 5); },
         {A(5, 5, 6, 6)}},
        {"move part of an area", {A(0, 0, 3, 0)},
         [](TCellAreas &a) { a.MoveRect(2, 0, 3, 0, 2, 4); }, {A(0, 0, 1, 0), A(2, 4, 3, 4)}},
    };
    for (const Case &t : cases) {
        TCellAreas a = make<TCellAreas>(t.before);
        t.op(a);
        EXPECT_EQ(items(a), t.after) << t.what;
    }
}

TEST(CellAreas, IncludeArea)
{
    struct Case {
        Areas before;
        Areas add;
        bool absorbed;
        Areas after;
    };
    // An area is absorbed when it lies inside the existing one, or when it has the same columns or
    // rows and touches it. Rows 10..12 follow 5..9 directly, while 11..12 leave row 10 uncovered.
    // Columns 10..11 touch 5..9, but rows 2..4 differ from 2..3.
    const Case cases[] = {
        {{A(0, 0, 5, 5)}, {A(1, 1, 2, 2)}, true, {A(0, 0, 5, 5)}},
        {{A(2, 5, 3, 9)}, {A(2, 2, 3, 4)}, true, {A(2, 2, 3, 9)}},    // above, touching
        {{A(2, 5, 3, 9)}, {A(2, 10, 3, 12)}, true, {A(2, 5, 3, 12)}}, // below, touching
        {{A(2, 5, 3, 9)}, {A(2, 11, 3, 12)}, false, {A(2, 5, 3, 9)}}, // gap
        {{A(5, 2, 9, 3)}, {A(3, 2, 4, 3)}, true, {A(3, 2, 9, 3)}},    // left
        {{A(5, 2, 9, 3)}, {A(10, 2, 11, 3)}, true, {A(5, 2, 11, 3)}}, // right
        {{A(5, 2, 9, 3)}, {A(10, 2, 11, 4)}, false, {A(5, 2, 9, 3)}}, // other rows
        {{A(0, 0, 0, 0)}, {A(0, 0, 0, 0)}, true, {A(0, 0, 0, 0)}},
    };
    for (const Case &t : cases) {
        TCellAreas a = make<TCellAreas>(t.before);
        const TCellArea &n = t.add.front();
        EXPECT_EQ(a.IncludeArea(n.Col1i(), n.Row1i(), n.Col2i(), n.Row2i()), t.absorbed);
        EXPECT_EQ(items(a), t.after);
    }
}

TEST(MergedCells, ChangeWholeOrNotAtAll)
{
    struct Case {
        const char *what;
        Areas before;
        std::function<void(TSolidCellAreas &)> op;
        Areas after;  // empty with fails: the list must stay as before
        // When this is false, an empty after means that the list must really end up empty.
        bool fails;
    };
    // A deletion may only leave one rectangle or nothing; a split or an L shape raises. In the
    // later-failure case the first area could shrink to row 1, but the second would become an L,
    // so neither may change. MoveRect shifts by target minus source corner, here 5 and 1, taking
    // (2, 2) to (7, 3). In the invalid case only the first corner lies in the source; moved by 5,
    // its column 7 would pass the last column 4, and the area is dropped without an error.
    const Case cases[] = {
        {"delete exactly", {A(2, 2, 4, 4), A(8, 8, 9, 9)},
         [](TSolidCellAreas &a) { a.DeleteRect(2, 2, 4, 4); }, {A(8, 8, 9, 9)}, false},
        {"delete the middle column", {A(2, 2, 4, 4)},
         [](TSolidCellAreas &a) { a.DeleteRect(3, 0, 3, 100); }, {}, true},
        {"delete the left column: shrinks", {A(2, 2, 4, 4)},
         [](TSolidCellAreas &a) { a.DeleteRect(2, 0, 2, 100); }, {A(3, 2, 4, 4)}, false},
        {"delete the top rows", {A(2, 2, 4, 4)},
         [](TSolidCellAreas &a) { a.DeleteRect(0, 0, 10, 3); }, {A(2, 4, 4, 4)}, false},
        {"delete a corner", {A(2, 2, 4, 4)},
         [](TSolidCellAreas &a) { a.DeleteRect(4, 4, 9, 9); }, {}, true},
        {"a later failure keeps the earlier areas", {A(0, 0, 1, 1), A(5, 0, 7, 1)},
         [](TSolidCellAreas &a) { a.DeleteRect(0, 0, 6, 0); }, {}, true},
        {"move a rectangle holding the area", {A(2, 2, 3, 3), A(20, 20, 21, 21)},
         [](TSolidCellAreas &a) { a.MoveRect(0, 0, 10, 10, 5, 1); },
         {A(7, 3, 8, 4), A(20, 20, 21, 21)}, false},
        {"source corner strictly inside an area", {A(2, 2, 6, 6)},
         [](TSolidCellAreas &a) { a.MoveRect(4, 4, 10, 10, 0, 0); }, {}, true},
        {"source corner on the border is fine", {A(2, 2, 6, 6)},
         [](TSolidCellAreas &a) { a.MoveRect(2, 2, 6, 6, 3, 2); }, {A(3, 2, 7, 6)}, false},
        {"an area that turns invalid goes", {A(2, 2, 4, 2)},
         [](TSolidCellAreas &a) { a.MoveRect(0, 0, 2, 5, 5, 0); }, {}, false},
        {"Move", {A(0, 0, 1, 1)}, [](TSolidCellAreas &a) { a.Move(1, 1); }, {}, true},
        {"copy and clip do nothing", {A(0, 0, 1, 1)},
         [](TSolidCellAreas &a) {
             // The copy source holds the whole area and the clip rectangle misses it, so either
             // call would show in the result if it had an effect.
             a.CopyRect(0, 0, 5, 5, 10, 10);
             a.ClipToRect(4, 4, 5, 5);
         },
         {A(0, 0, 1, 1)}, false},
    };
    for (const Case &t : cases) {
        TSolidCellAreas a = make<TSolidCellAreas>(t.before);
        if (t.fails) {
            EXPECT_THROW(t.op(a), EXLSError) << t.what;
            // Checking the type of the error is not enough: the list must also equal its state
            // before the call.
            EXPECT_EQ(items(a), t.before) << t.what;
        } else {
            t.op(a);
            EXPECT_EQ(items(a), t.after) << t.what;
        }
    }
    TSolidCellAreas m;
    m.AddArea(3, 0, 5, 0);
    try {
        m.DeleteRect(4, 0, 4, 0);
        // FAIL returns from the test, so the Move check below runs only if the deletion raised.
        FAIL();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), u"Can not change part of a merged cell");
    }
    try {
        m.Move(0, 1);
        FAIL();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), u"TSolidCellAreas.Move not implemented");
    }
}
