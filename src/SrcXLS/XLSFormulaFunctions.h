#pragma once
// The built-in worksheet functions of BIFF8 formula code: one row per function number.
#include "XLSPtg.h"

#include <cstdint>

class QString;
class QStringView;

// Argument classes of a function's parameters: the class of the tokens of the argument.
enum : std::uint8_t {
    fcNone = 0,
    fcRef = ptgClassRef,
    fcValue = ptgClassValue,
    fcArray = ptgClassArray,
};

struct TExcelFunctions {
    std::uint8_t MinArgs;   // 255 (with MaxArgs 255): a function the encoder refuses
    std::uint8_t MaxArgs;   // 99: open-ended
    const char *Name;       // upper case
    std::uint8_t ArgClasses[6];
};

constexpr int ExcelFunctionCount = 381;
constexpr std::uint8_t ExcelFunctionOpenEnded = 99;
constexpr std::uint8_t ExcelFunctionRefused = 255;

extern const TExcelFunctions ExcelFunctionTable[ExcelFunctionCount];

// Index of the function with this (upper-case) name, -1 when there is none. Refused rows are
// found too; the caller checks MinArgs.
int FindExcelFunction(const QString &name);

// Functions Excel added after Excel 97 (not its add-ins'). An Excel 97 file calls each through
// the name "_xlfn." + its name; a package names those of Excel 2007 plainly (IFERROR, SUMIFS)
// and the later ones with the prefix too (_xlfn.AGGREGATE). name: upper case, no prefix.
enum class TNewerFunction { None, Excel2007, Later };
TNewerFunction NewerExcelFunction(QStringView name);
// The prefix of those names in files.
inline constexpr char XLSFutureFunctionPrefix[] = "_xlfn.";
// Formula text as a package writes it: "_xlfn." dropped before the functions of Excel 2007
// (outside string constants and quoted sheet names); other text unchanged.
QString PackageFunctionNames(const QString &text);
