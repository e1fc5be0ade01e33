// The size of each token the token code walkers step over, in the Excel 97, Excel 5.0 and
// extended layouts, and the data sizes of ptgExtend's sub-codes: a token given a wrong size
// makes the token after it misread.
#include "XLSError.h"
#include "XLSFormulaDecoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

namespace {

std::vector<std::uint8_t> hex(const QByteArray &text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

QByteArray hexOf(const std::uint8_t *p, size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n)).toHex(' ');
}

} // namespace

TEST(FormulaTokenSizes, WalkersStepOverEachToken)
{
    // A code and its sizes (code byte included) in the Excel 97, Excel 5.0 and extended
    // layouts; the classed tokens are taken in one class or another.
    struct Case {
        std::uint8_t code;
        int biff8, biff5, ext;
    };
    const Case cases[] = {
        {0x01, 5, 5, 5},      // ptgExp
        {0x03, 1, 1, 1},      // the operators, ptgParen and ptgMissArg
        {0x04, 1, 1, 1}, {0x05, 1, 1, 1}, {0x06, 1, 1, 1}, {0x07, 1, 1, 1}, {0x08, 1, 1, 1},
        {0x09, 1, 1, 1}, {0x0A, 1, 1, 1}, {0x0B, 1, 1, 1}, {0x0C, 1, 1, 1}, {0x0D, 1, 1, 1},
        {0x0E, 1, 1, 1}, {0x0F, 1, 1, 1}, {0x10, 1, 1, 1}, {0x11, 1, 1, 1}, {0x12, 1, 1, 1},
        {0x13, 1, 1, 1}, {0x14, 1, 1, 1}, {0x15, 1, 1, 1}, {0x16, 1, 1, 1},
        {0x1C, 2, 2, 2},      // ptgErr
        {0x1D, 2, 2, 2},      // ptgBool
        {0x1E, 3, 3, 3},      // ptgInt
        {0x1F, 9, 9, 9},      // ptgNum
        {0x40, 8, 8, 8},      // ptgArray (its values follow the token code)
        {0x41, 3, 3, 3},      // ptgFunc
        {0x22, 4, 4, 4},      // ptgFuncVar
        {0x43, 5, 15, 5},     // ptgName
        {0x24, 5, 4, 7},      // ptgRef
        {0x65, 9, 7, 13},     // ptgArea
        {0x26, 7, 7, 7},      // ptgMemArea, without the sub-expression that follows
        {0x47, 7, 7, 7},      // ptgMemErr
        {0x68, 7, 7, 7},      // ptgMemNoMem
        {0x29, 3, 3, 3},      // ptgMemFunc
        {0x4A, 5, 4, 7},      // ptgRefErr
        {0x2B, 9, 7, 13},     // ptgAreaErr
        {0x4C, 5, 4, 7},      // ptgRefN
        {0x6D, 9, 7, 13},     // ptgAreaN
        {0x39, 7, 25, 7},     // ptgNameX
        {0x5A, 7, 18, 9},     // ptgRef3d
        {0x3B, 11, 21, 15},   // ptgArea3d
        {0x7C, 7, 18, 9},     // ptgRefErr3d
        {0x3D, 11, 21, 15},   // ptgAreaErr3d
    };
    // After the token a relative reference to A1, which the walk moves to B2 when it finds it.
    struct Layout {
        const char *name;
        bool biff8;
        const char *lead, *ref, *moved;
        int Case::*size;
    };
    const Layout layouts[] = {
        {"Excel 97", true, "", "44 0000 00C0", "44 0100 01C0", &Case::biff8},
        {"Excel 5.0", false, "", "44 00C0 00", "44 01C0 01", &Case::biff5},
        {"extended", true, "FE", "44 00000000 0000", "44 01000000 0100", &Case::ext},
    };
    for (const Layout &l : layouts) {
        for (const Case &c : cases) {
            std::vector<std::uint8_t> code = hex(l.lead);
            code.push_back(c.code);
            code.resize(code.size() + size_t(c.*l.size - 1));
            const std::vector<std::uint8_t> ref = hex(l.ref), moved = hex(l.moved);
            code.insert(code.end(), ref.begin(), ref.end());
            try {
                AdjustFormulaRefs(l.biff8, code.data(), int(code.size()), false, false, 1, 1);
            } catch (const EXLSError &e) {
                ADD_FAILURE() << l.name << " code " << int(c.code) << ": " << e.message().toStdString();
                continue;
            }
            EXPECT_EQ(hexOf(code.data() + code.size() - moved.size(), moved.size()),
                      hexOf(moved.data(), moved.size()))
                << l.name << " code " << int(c.code);
        }
    }
}

TEST(FormulaTokenSizes, ExtendSubCodesStepOverTheirData)
{
    // A sub-code of ptgExtend and the size of its data; a number follows, which is the text
    // when the data was stepped over.
    struct Case {
        std::uint8_t sub;
        int data;   // -1: unknown
    };
    const Case cases[] = {
        {0x01, 4}, {0x02, 4}, {0x03, 4}, {0x04, -1}, {0x05, -1}, {0x06, 5}, {0x07, 5},
        {0x08, -1}, {0x09, -1}, {0x0A, 13}, {0x0B, 13}, {0x0C, 4}, {0x0D, 4}, {0x0E, 4},
        {0x0F, 4}, {0x10, 4}, {0x11, -1}, {0x1C, -1}, {0x1D, 4}, {0x1E, -1},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> code = {0x18, c.sub};
        code.resize(code.size() + size_t(c.data < 0 ? 4 : c.data));
        code.insert(code.end(), {0x1E, 0x05, 0x00});
        const QString text = DecodeFormulaToText(6, code.data(), int(code.size()), u',', {});
        const QString expected =
            c.data < 0 ? QString::asprintf("Unknown eptg[%.2X]", c.sub) : QStringLiteral("5");
        EXPECT_EQ(text.toStdString(), expected.toStdString()) << int(c.sub);
    }
}
