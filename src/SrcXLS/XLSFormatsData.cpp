// Tables of the cell formats: built-in number formats, default XF payloads, style names.
#include "XLSFormats.h"

namespace {
const char *const kBuiltIn[59] = {
    "",                                                      // 0 General
    "0",                                                     // 1
    "0.00",                                                  // 2
    "#,##0",                                                 // 3
    "#,##0.00",                                              // 4
    "_($#,##0_);($#,##0)",                                   // 5
    "_($#,##0_);[Red]($#,##0)",                              // 6
    "_($#,##0.00_);($#,##0.00)",                             // 7
    "_($#,##0.00_);[Red]($#,##0.00)",                        // 8
    "0%",                                                    // 9
    "0.00%",                                                 // 10
    "0.00E+00",                                              // 11
    "# ?/?",                                                 // 12
    "# ?\?/??",                                              // 13
    "m/d/yy",                                                // 14
    "d-mmm-y",                                               // 15
    "d-mmm",                                                 // 16
    "mmmm-yy",                                               // 17
    "h:mm AM/PM",                                            // 18
    "h:mm:ss AM/PM",                                         // 19
    "h:mm",                                                  // 20
    "h:mm:SS",                                               // 21
    "m/d/yy h:mm",                                           // 22
    "", "", "", "", "", "", "", "", "", "", "", "", "", "",  // 23-36
    "_(#,##0_);(#,##0)",                                     // 37
    "_(#,##0_);[Red](#,##0)",                                // 38
    "_(#,##0.00_);(#,##0.00)",                               // 39
    "_(#,##0.00_);[Red](#,##0.00)",                          // 40
    "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",             // 41
    "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",          // 42
    "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)",    // 43
    "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)", // 44
    "mm:ss",                                                 // 45
    "[h]:mm:ss",                                             // 46
    "mm:ss.0",                                               // 47
    "# #0.0E+0",                                             // 48
    "@",                                                     // 49
    "", "", "", "", "", "", "", "", "",                      // 50-58
};
} // namespace

// An index without a text gives an empty string in both cases: a gap such as 30 yields the table's
// empty text, an index outside the table a null QString. Callers that must tell them apart need
// isNull(), not isEmpty().
QString BuiltInNumberFormat(int index)
{
    // The bound repeats the array size and has to change with it; 58 is the last index read, while
    // 59 and -1 never reach the table.
    return index >= 0 && index < 59 ? QString::fromLatin1(kBuiltIn[index]) : QString();
}

// Indexed by the alignment number, so the order is fixed: 2 is "center" and 6 is
// "centerContinuous".
const char *const XLSHorizAlignmentNames[8] = {"general", "left",    "center",           "right",
                                               "fill",    "justify", "centerContinuous", "distributed"};
// The numbering differs from the horizontal one: "center" is 1 here but 2 there, so the two
// numbers can't be exchanged.
const char *const XLSVertAlignmentNames[5] = {"top", "center", "bottom", "justify", "distributed"};
const char *const XLSProtectionNames[2] = {"hidden", "locked"};
