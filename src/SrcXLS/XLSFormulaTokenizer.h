#pragma once
// Splits formula text into tokens for the formula encoder.
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

enum TXLSTokenType : std::uint8_t {
    ttNone, ttAdd, ttConcat, ttSub, ttMul, ttDiv, ttPercent, ttPower, ttGT, ttGE, ttLT, ttLE,
    ttEQ, ttNE, ttParenL, ttParenR, ttSpace, ttListSep, ttVectL, ttVectR, ttFunc, ttRef,
    ttArea, ttRef3d, ttArea3d, ttRefX, ttAreaX, ttNumber, ttString, ttPath, ttFile, ttName,
    ttNameX, ttSheetName, ttSheetNameX, ttError,
};

// Names of the token kinds, for diagnostics.
extern const char *const XLSTokenTypeNames[ttError + 1];

struct TXLSToken {
    QString Text;
    TXLSTokenType Kind = ttNone;
    // Where a name stands in the formula text as given (Text is in upper case), for names
    // that keep their case; -1 for other tokens.
    int Start = -1;
};

// Error codes reported through the error callback (texts in TEncodeFormula).
enum : int {
    feInvalidConstant = 1,
    feInvalidSymbol = 2,
    feClosingParen = 3,
    feInvalidFunction = 4,
    feMissingQuote = 5,
    feStringTooLong = 6,
    feUnknownName = 7,
    feEnclosingChar = 8,
    feInvalidFilename = 9,
    feTooManyUnary = 10,
    feParentheses = 11,
    feIllegalNumber = 12,
    feIllegalCharInString = 13,
    feBadFilename = 14,
    feInvalid3dName = 15,
    feInvalidName = 16,
    feWrongArgCount = 17,
    feEmptyFormula = 18,
};

class TXLSTokenizer {
public:
    using TErrorEvent = std::function<void(int code, const QString &argument)>;

    // Mode 1: A1 text with BIFF8 limits; 2: A1 text with Excel 2007 limits; 3: OOC text.
    void Tokenize(const QString &text, int mode);
    void Tokenize2007(const QString &text);

    void Clear();
    int Count() const { return int(FTokens.size()); }
    // Token i, or an empty ttNone token past the end.
    const TXLSToken &Token(int i) const;
    bool Error() const { return FError; }
    const QString &FormulaText() const { return FOriginal; }

    TErrorEvent OnError;

    // The reference test of the tokenizer: a cell reference at text[pos] in the given mode
    // (1 and 3: BIFF8 limits, 2: Excel 2007 limits); gives the length of the reference text or
    // 0. With parse, the 0-based column and row and the absolute flags are returned too.
    static int ReferenceLength(const QString &text, int pos, int mode, int *col = nullptr,
                               int *row = nullptr, bool *absCol = nullptr,
                               bool *absRow = nullptr);
    // A whole-column (B:D, $A:$A) or whole-row (2:3, $5:$5) area at text[pos] in the given
    // mode: the length of its text or 0. With parse, columns gives which of the two it is, and
    // first, last and the absolute flags give its 0-based columns or rows as written.
    static int LineLength(const QString &text, int pos, int mode, bool *columns = nullptr,
                          int *first = nullptr, int *last = nullptr, bool *absFirst = nullptr,
                          bool *absLast = nullptr);

private:
    void add(TXLSTokenType kind, const QString &text = {});
    TXLSTokenType lastKind(int back = 0) const;
    void report(int code, const QString &argument);
    void scanReference(int &i, int len);   // at a reference: ttRef/ttArea (3-D forms after sheets)
    void addArea(const QString &text);      // ttArea, or its 3-D form after a sheet
    bool scanName(int &i);
    void scanNumber(int &i);
    void scanString(int &i);
    void scanQuoted(int &i);
    void scanError(int &i);
    void scanOocReference(int &i);
    QString readSheetName(int &i, bool &ok);

    std::vector<TXLSToken> FTokens;
    QString FText;      // working copy, upper-cased outside quotes
    QString FOriginal;  // as given
    bool FError = false;
    int FMode = 1;
    int FBraceDepth = 0;
};
