#pragma once
// BIFF formula token code to text; moving the references inside token code; shared formulas.
#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>

// Texts of names and sheets for the decoder.
//  kind 2: index is a REF (EXTERNSHEET) index; nameIndex is -1 for a 3-D reference (the text
//          is the sheet prefix including "!") or the 1-based external name index of ptgNameX;
//  kind 4: index is a sheet index (BIFF5 3-D references, external name items);
//  other:  index is the 1-based index of a defined name.
using TFormulaNameResolver = std::function<QString(int kind, int index, int nameIndex)>;

// Decodes token code. version: the workbook version byte (5 BIFF5, 6 BIFF8, 7 Excel 2007;
// lower for older files). length: bytes of token code; available: bytes readable from code
// (token code plus the data of array constants that follows it), -1 for length. sheetIndex,
// col, row: the cell for relative (shared-formula) tokens, -1 when there is none. codePage:
// the code page of the 8-bit texts (strings, array constants) of code before Excel 97 (the
// iconv name the workbook's CODEPAGE gave), empty for the system code page. Bad code ends the
// text with "Unknown ptg[XX]" and never reads outside the buffer; only a function with too few
// operands raises "Function arguments missing".
QString DecodeFormulaToText(std::uint8_t version, const std::uint8_t *code, int length,
                            QChar listSeparator, const TFormulaNameResolver &resolver,
                            int sheetIndex = -1, int col = -1, int row = -1, int available = -1,
                            const QByteArray &codePage = QByteArray());

// An 8-bit text of token code before Excel 97 (n bytes at p) in the code page given (empty, or
// one iconv does not know: the system code page), as the reader takes the file's cell texts;
// an invalid or cut sequence becomes U+FFFD.
QString FormulaText8(const std::uint8_t *p, int n, const QByteArray &codePage);

// Excel 2.1 token code (its first tokens bytes; constant data may follow) in the layout of
// the later versions up to Excel 95, which the decoder, the evaluator and the writers read:
// 16-bit function numbers, ptgAttr data and ptgExp/ptgTbl columns, the jumps of ptgAttr
// following the tokens' new places. A token whose Excel 2.1 layout this library does not
// take (names, array constants, memory areas, jump tables of CHOOSE) ends the code with its
// code byte alone, which the decoder reads as "Unknown ptg[XX]". tokensOut: the bytes of the
// token code made; the data after the tokens follows it unchanged.
QByteArray FormulaCodeOfExcel21(const QByteArray &code, int tokens, int &tokensOut);

// Number text of the decoder: up to 15 significant digits, "." as the decimal point, never an
// exponent (so that the text encodes again).
QString FormulaNumberText(double value);

// Moves the references of token code in place (relative parts only unless moveAll; rows not
// when keepRows). A reference moved out of the sheet becomes the error form of its token.
// Raises "Unknown ptg[XX] in AdjustCell" on unknown or truncated code.
void AdjustFormulaRefs(bool isBIFF8, std::uint8_t *code, int length, bool moveAll,
                       bool keepRows, int rowDelta, int colDelta);

// Shared formula (SHRFMLA) code made into the code of the cell (col, row), in place.
// Raises "Unknown ptg[XX] in Shared Formula".
void ExpandSharedFormula(bool isBIFF8, std::uint8_t *code, int length, int col, int row);

// Extended code of a shared Excel 2007 formula moved by the distance from the group's first
// cell; absolute parts stay. Raises "Illegal ptg[XX] in Shared 2007 Formula" for relative
// (RefN/AreaN) tokens and "Unknown ptg[XX] in Shared 2007 Formula".
void ExpandSharedFormula2007(std::uint8_t *code, int length, int colDelta, int rowDelta);

// Bytes of constant data (array constants, memory areas) that follow the token code.
// available: bytes readable from code. Raises "Unknown ptg[XX] in Shared Formula" on bad code
// and when the data does not fit.
int FormulaExtraDataSize(const std::uint8_t *code, int length, int available);

// Whether BIFF8 or extended code holds a ptgName of the defined name with this 1-based index.
// Raises "Unknown ptg[XX] in AdjustCell" on unknown or truncated code.
bool FormulaUsesName(const std::uint8_t *code, int length, int nameIndex);
// After the defined name with this 1-based index was removed: ptgName tokens of later names
// move down by one, in place.
void RenumberNameRefs(std::uint8_t *code, int length, int deletedNameIndex);
