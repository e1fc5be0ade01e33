#pragma once
// Formula token codes ("ptg" codes) by their usual names, each code once. Excel 97 token code,
// the older Excel 5.0 code and the library's extended code (cells from Excel 2007 files) share
// these codes; they differ only in the layout of some tokens' data.
//
// The tokens from ptgArray (0x20) on carry a class in bits 5 and 6: reference (0x20), value
// (0x40) or array (0x60). They are named here by their reference-class codes: ptgRef is 0x24,
// its value-class form 0x44 is ptgInClass(ptgRef, ptgClassValue), its array-class form 0x64.
// ptgBase turns any classed code into the named one, so that a switch on ptgBase(code) names
// each token once whatever its class.
#include <cstdint>

enum TXLSPtg : std::uint8_t {
    // Tokens without a class.
    ptgExp = 0x01,        // a cell of a shared or array formula: row and column of its first cell
    ptgTbl = 0x02,        // a cell of a data table
    ptgAdd = 0x03,
    ptgSub = 0x04,
    ptgMul = 0x05,
    ptgDiv = 0x06,
    ptgPower = 0x07,
    ptgConcat = 0x08,
    ptgLT = 0x09,
    ptgLE = 0x0A,
    ptgEQ = 0x0B,
    ptgGE = 0x0C,
    ptgGT = 0x0D,
    ptgNE = 0x0E,
    ptgIsect = 0x0F,      // intersection: a blank between two references
    ptgUnion = 0x10,      // the list separator between two references
    ptgRange = 0x11,      // ":" between two references
    ptgUplus = 0x12,
    ptgUminus = 0x13,
    ptgPercent = 0x14,
    ptgParen = 0x15,
    ptgMissArg = 0x16,
    ptgStr = 0x17,
    ptgExtend = 0x18,     // a sub-code (eptg...) and its data follow
    ptgAttr = 0x19,       // an option byte (attr...) and its data follow
    ptgSheet = 0x1A,      // before Excel 5.0: the names that follow are of another sheet
    ptgEndSheet = 0x1B,   // before Excel 5.0: the end of ptgSheet
    ptgErr = 0x1C,
    ptgBool = 0x1D,
    ptgInt = 0x1E,
    ptgNum = 0x1F,

    // Tokens with a class, by their reference-class codes.
    ptgArray = 0x20,      // the constant's values follow the token code
    ptgFunc = 0x21,
    ptgFuncVar = 0x22,
    ptgName = 0x23,
    ptgRef = 0x24,
    ptgArea = 0x25,
    ptgMemArea = 0x26,
    ptgMemErr = 0x27,
    ptgMemNoMem = 0x28,
    ptgMemFunc = 0x29,
    ptgRefErr = 0x2A,
    ptgAreaErr = 0x2B,
    ptgRefN = 0x2C,       // shared formulas and names: relative parts are offsets from the cell
    ptgAreaN = 0x2D,
    ptgNameX = 0x39,
    ptgRef3d = 0x3A,
    ptgArea3d = 0x3B,
    ptgRefErr3d = 0x3C,
    ptgAreaErr3d = 0x3D,
};

// The class bits of a classed token.
enum : std::uint8_t {
    ptgClassRef = 0x20,
    ptgClassValue = 0x40,
    ptgClassArray = 0x60,
};
constexpr std::uint8_t ptgClassMask = 0x60;

// The named (reference-class) code of a token: 0x44 and 0x64 give ptgRef. Codes below 0x20
// have no class and stay as they are.
constexpr std::uint8_t ptgBase(std::uint8_t code)
{
    return code < 0x20 ? code : std::uint8_t((code & 0x1F) | 0x20);
}

// The class bits of a code (0 for the tokens without a class).
constexpr std::uint8_t ptgClass(std::uint8_t code) { return std::uint8_t(code & ptgClassMask); }

// The code with its class bits replaced by cls: ptgInClass(ptgRef, ptgClassValue) is 0x44.
constexpr std::uint8_t ptgInClass(std::uint8_t code, std::uint8_t cls)
{
    return std::uint8_t((code & ~ptgClassMask) | cls);
}

// The token kind of kind with the class (and any other high bit) of the code like: a token
// changed into another in place keeps its class.
constexpr std::uint8_t ptgSameClass(std::uint8_t kind, std::uint8_t like)
{
    return std::uint8_t((like & 0xE0) | (kind & 0x1F));
}

// Whether code is the token kind (one of the names above) in any of its classes.
constexpr bool ptgIs(std::uint8_t code, std::uint8_t kind) { return code < 0x80 && ptgBase(code) == kind; }

// The first byte of the library's extended code: no token but a mark that the references
// after it have 32-bit rows and 16-bit columns (cells from Excel 2007 files).
constexpr std::uint8_t ptgExtendedMark = 0xFE;

// Option bits of ptgAttr (the byte after the code).
enum : std::uint8_t {
    attrChoose = 0x04,    // a jump table of u16 count + 1 entries follows the u16 count
    attrSum = 0x10,       // SUM of the one operand on the stack
    attrSpace = 0x40,     // blanks: a kind (attrSpaceBefore...) and a count follow
};

// Where the blanks of ptgAttr space stand.
enum : std::uint8_t {
    attrSpaceBefore = 0x00,         // before the next token
    attrSpaceBeforeParenL = 0x02,   // before the "(" of the next ptgParen
    attrSpaceBeforeParenR = 0x04,   // before the ")" of the next ptgParen or function
};

// Sub-codes of ptgExtend.
enum : std::uint8_t {
    eptgElfLel = 0x01,
    eptgElfRw = 0x02,
    eptgElfCol = 0x03,
    eptgElfRwV = 0x06,
    eptgElfColV = 0x07,
    eptgElfRadical = 0x0A,
    eptgElfRadicalS = 0x0B,
    eptgElfRwS = 0x0C,
    eptgElfColS = 0x0D,
    eptgElfRwSV = 0x0E,
    eptgElfColSV = 0x0F,
    eptgElfRadicalLel = 0x10,
    eptgSxName = 0x1D,
};

// Type bytes of the values of an array constant (ptgArray's data after the token code).
enum : std::uint8_t {
    avEmpty = 0x00,
    avNumber = 0x01,
    avString = 0x02,
    avBoolean = 0x04,
    avError = 0x10,
};

// Size, code byte included, of a token whose code gives its size (base: ptgBase of the code),
// in the Excel 97 or Excel 5.0 layout (biff8), or in the extended one (ext, with biff8 set);
// -1 for the tokens of variable size (ptgStr, ptgExtend, ptgAttr) and for unknown codes.
// ptgMemArea, ptgMemErr, ptgMemNoMem and ptgMemFunc are given without the sub-expression
// that follows them.
constexpr int ptgFixedSize(std::uint8_t base, bool biff8, bool ext)
{
    switch (base) {
    case ptgExp: return 5;
    case ptgAdd: case ptgSub: case ptgMul: case ptgDiv: case ptgPower: case ptgConcat: case ptgLT:
    case ptgLE: case ptgEQ: case ptgGE: case ptgGT: case ptgNE: case ptgIsect: case ptgUnion:
    case ptgRange: case ptgUplus: case ptgUminus: case ptgPercent: case ptgParen: case ptgMissArg:
        return 1;
    case ptgErr: case ptgBool: return 2;
    case ptgInt: return 3;
    case ptgNum: return 9;
    case ptgArray: return 8;
    case ptgFunc: return 3;
    case ptgFuncVar: return 4;
    case ptgName: return biff8 ? 5 : 15;
    case ptgRef: case ptgRefErr: case ptgRefN: return ext ? 7 : biff8 ? 5 : 4;
    case ptgArea: case ptgAreaErr: case ptgAreaN: return ext ? 13 : biff8 ? 9 : 7;
    case ptgMemArea: case ptgMemErr: case ptgMemNoMem: return 7;
    case ptgMemFunc: return 3;
    case ptgNameX: return biff8 ? 7 : 25;
    case ptgRef3d: case ptgRefErr3d: return ext ? 9 : biff8 ? 7 : 18;
    case ptgArea3d: case ptgAreaErr3d: return ext ? 15 : biff8 ? 11 : 21;
    default: return -1;
    }
}
