// Formula text to tokens.
#include "XLSFormulaTokenizer.h"

#include "XLSError.h"
#include "XLSUtils.h"


// Turns formula text into a flat list of tokens in one pass from left to right. Tokenize keeps the
// given text in FOriginal and an upper-cased copy in FText, then picks a branch by the current
// character. The scan methods take the index by reference and move it past what they turned into
// tokens. Kinds depend on the neighbours: a "!" or "(" re-labels the token before it, and a
// reference looks back at the last token to choose its form. Bad input ends the pass in one of two
// ways: report sets FError and stops the loop, or an EXLSError is thrown.
const char *const XLSTokenTypeNames[ttError + 1] = {
    "ttNone", "ttAdd", "ttConcat", "ttSub", "ttMul", "ttDiv", "ttPercent", "ttPower", "ttGT",
    "ttGE", "ttLT", "ttLE", "ttEQ", "ttNE", "ttParenL", "ttParenR", "ttSpace", "ttListSep",
    "ttVectL", "ttVectR", "ttFunc", "ttRef", "ttArea", "ttRef3d", "ttArea3d", "ttRefX",
    "ttAreaX", "ttNumber", "ttString", "ttPath", "ttFile", "ttName", "ttNameX", "ttSheetName",
    "ttSheetNameX", "ttError",
};

namespace {

constexpr QChar kListSep = u',';
constexpr QChar kDecimalSep = u'.';
constexpr QChar kArrayRowSep = u';';

bool isLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isUpper(QChar c) { return c >= u'A' && c <= u'Z'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Characters that may follow a cell reference.
bool endsReference(QChar c)
{
    static const QString chars = QStringLiteral(" \",;!#$%&')*+-/:<=>[]^{}");
    return isDigit(c) || chars.contains(c);
}

// Characters that end a name.
bool endsName(QChar c)
{
    // Colon, dollar sign and dot are absent, so a run such as Sheet1:Sheet3 is read as a single
    // name.
    static const QString chars = QStringLiteral(" \",;!#%&'()*+-/<=>?[\\]^{}");
    return c.unicode() < 0x20 || chars.contains(c);
}

// Characters that end a number.
bool endsNumber(QChar c)
{
    static const QString chars = QStringLiteral("/ %)*+-<=>^&,;}");
    // A character outside this set does not end the number but spoils it: for 12A scanNumber
    // reports an illegal number.
    return chars.contains(c);
}

} // namespace

// OnError, FMode and the text of the last formula survive, so FormulaText still answers after a
// Clear.
void TXLSTokenizer::Clear()
{
    FTokens.clear();
    FError = false;
    FBraceDepth = 0;
}

const TXLSToken &TXLSTokenizer::Token(int i) const
{
    static const TXLSToken none;
    // Negative and too large indexes both give the shared empty token, so a caller may look ahead
    // or back without a range check. The reference to a real token holds only until the list
    // changes.
    if (i < 0 || i >= int(FTokens.size()))
        return none;
    return FTokens[size_t(i)];
}

// Start keeps its default of -1 here; scanName fills it in afterwards.
void TXLSTokenizer::add(TXLSTokenType kind, const QString &text) { FTokens.push_back({text, kind}); }

TXLSTokenType TXLSTokenizer::lastKind(int back) const
{
    // back counts from the end, 0 being the last token. Spaces are tokens too, so a space between
    // two parts hides the first from this test.
    const int i = int(FTokens.size()) - 1 - back;
    return i >= 0 ? FTokens[size_t(i)].Kind : ttNone;
}

void TXLSTokenizer::report(int code, const QString &argument)
{
    // Set before the callback runs, so that the loop in Tokenize stops even when no callback is
    // installed.
    FError = true;
    if (OnError)
        OnError(code, argument);
}

// Expects upper-case text, since lower-case letters are not taken as a column. The output pointers
// are written only when the whole reference is accepted, so a result of 0 leaves them untouched.
int TXLSTokenizer::ReferenceLength(const QString &text, int pos, int mode, int *col, int *row,
                                   bool *absCol, bool *absRow)
{
    const int len = int(text.size());
    int i = pos;
    const bool ac = i < len && text[i] == u'$';
    if (ac)
        ++i;
    int c = 0;
    int letters = 0;
    if (mode == 2) {
        while (i < len && isUpper(text[i]) && letters < 3) {
            // Letters count as digits from 1 to 26. XFD gives 24, then 24 * 26 + 6 = 630, then 630
            // * 26 + 4 = 16384, which is the last column, 16383 from 0.
            c = c * 26 + (text[i].unicode() - 'A' + 1);
            ++i;
            ++letters;
        }
        if (letters == 0 || c - 1 > 16383)
            return 0;
    } else {
        if (i >= len || !isUpper(text[i]))
            return 0;
        const QChar first = text[i++];
        c = first.unicode() - 'A' + 1;
        letters = 1;
        // With BIFF8 limits the last column is IV (9 * 26 + 22 = 256, so 255 from 0), hence a
        // second letter is read only after A to I. IW gets through here and fails the range test
        // below.
        if (first <= u'I' && i < len && isUpper(text[i])) {
            c = c * 26 + (text[i].unicode() - 'A' + 1);
            ++i;
            ++letters;
        }
        if (c - 1 > 255)
            return 0;
    }
    // One more letter means a longer word, such as ABCD1 in mode 2 or JA1 in mode 1, and not a
    // cell.
    if (i < len && isUpper(text[i]))
        return 0;
    const bool ar = i < len && text[i] == u'$';
    if (ar)
        ++i;
    qint64 r = 0;
    int digits = 0;
    while (i < len && isDigit(text[i])) {
        // The value stops growing once it reaches 100000000, while the digits are still consumed.
        // That is far above either row limit, so a very long number is refused without
        // overflowing.
        if (r < 100000000)
            r = r * 10 + (text[i].unicode() - '0');
        ++i;
        ++digits;
    }
    const qint64 lastRow = mode == 2 ? 1048576 : 65536;
    // Refuses a column without a row as well as row 0, because rows in the text start at 1.
    if (digits == 0 || r < 1 || r > lastRow)
        return 0;
    // Here LOG10( fails in mode 2: LOG is a valid column and 10 a valid row, but "(" may not
    // follow a reference, so the text goes on to become a function name.
    if (i < len && !endsReference(text[i]))
        return 0;
    if (col)
        *col = c - 1;
    if (row)
        *row = int(r - 1);
    if (absCol)
        *absCol = ac;
    if (absRow)
        *absRow = ar;
    // The dollar signs are part of the length: $B$3 gives 4, with column 1, row 2 and both flags
    // set.
    return i - pos;
}

int TXLSTokenizer::LineLength(const QString &text, int pos, int mode, bool *columns, int *first,
                              int *last, bool *absFirst, bool *absLast)
{
    const int len = int(text.size());
    const bool wide = mode == 2;
    // One side: an optional "$", then letters (a column) or digits (a row).
    auto side = [&](int &i, bool wantColumns, int &value, bool &abs) {
        // The index moves even when a side is refused, which does no harm because both calls then
        // give up with 0.
        abs = i < len && text[i] == u'$';
        if (abs)
            ++i;
        const int start = i;
        qint64 v = 0;
        if (wantColumns) {
            while (i < len && isUpper(text[i]) && i - start < 3)
                v = v * 26 + (text[i++].unicode() - 'A' + 1);
            // Needs one to three letters; a fourth one or a column beyond the limit of the mode
            // refuses the side.
            if (i == start || (i < len && isUpper(text[i])) || v - 1 > (wide ? 16383 : 255))
                return false;
        } else {
            while (i < len && isDigit(text[i])) {
                if (v < 100000000)
                    v = v * 10 + (text[i].unicode() - '0');
                ++i;
            }
            if (i == start || v < 1 || v > (wide ? 1048576 : 65536))
                return false;
        }
        value = int(v - 1);
        return true;
    };
    int i = pos;
    // Looks past a leading "$" to decide between columns and rows. The choice then holds for both
    // sides, so a mix such as A:3 is refused.
    const int at = i < len && text[i] == u'$' ? i + 1 : i;
    if (at >= len || !(isUpper(text[at]) || isDigit(text[at])))
        return 0;
    const bool cols = isUpper(text[at]);
    int v1 = 0, v2 = 0;
    bool a1 = false, a2 = false;
    if (!side(i, cols, v1, a1) || i >= len || text[i] != u':')
        return 0;
    ++i;
    if (!side(i, cols, v2, a2))
        return 0;
    // What follows may not go on with the reference (a cell's row, a name, another range).
    if (i < len && (!endsReference(text[i]) || isDigit(text[i]) || text[i] == u'$' || text[i] == u':' ||
                    text[i] == u'!'))
        return 0;
    // The two ends are not sorted: $B:D gives 1 and 3, while D:B gives 3 and 1.
    if (columns)
        *columns = cols;
    if (first)
        *first = v1;
    if (last)
        *last = v2;
    if (absFirst)
        *absFirst = a1;
    if (absLast)
        *absLast = a2;
    return i - pos;
}

// Mode 3 expects references in brackets, such as [.A1] or [Sheet1.A1], and checks them against the
// BIFF8 limits.
void TXLSTokenizer::Tokenize2007(const QString &text) { Tokenize(text, 3); }

void TXLSTokenizer::Tokenize(const QString &text, int mode)
{
    Clear();
    FMode = mode;
    FOriginal = text;
    FText = text;
    // Upper-case everything outside quotes.
    QChar quote;
    // One character replaces one character, so an index into FText is valid in FOriginal too; the
    // error arguments and Start rely on this. A doubled quote closes and reopens the quoted part
    // at once, and the other kind of quote inside it has no effect.
    for (qsizetype k = 0; k < FText.size(); ++k) {
        const QChar c = FText[k];
        if (quote.isNull()) {
            if (c == u'"' || c == u'\'')
                quote = c;
            else if (c >= u'a' && c <= u'z')
                FText[k] = QChar(c.unicode() - 32);
        } else if (c == quote) {
            quote = QChar();
        }
    }

    const int len = int(FText.size());
    int i = 0;
    // After a report the tokens found so far stay in the list, so Error has to be checked before
    // they are used.
    while (i < len && !FError) {
        const QChar c = FText[i];
        switch (c.unicode()) {
        case ' ':
            add(ttSpace, QStringLiteral(" "));
            ++i;
            break;
        case '!': {
            // No token is added for "!"; it only changes the one before it. A sheet whose name
            // looks like a cell, as in AB1!C2, was first read as a reference and becomes a sheet
            // name here.
            const TXLSTokenType k = lastKind();
            if (k == ttRef || k == ttArea || k == ttName) {
                // In [Book.xls]Sheet1!A1 the token before the name is ttFile, so the sheet belongs
                // to another workbook and A1 will become ttRefX.
                FTokens.back().Kind = lastKind(1) == ttFile ? ttSheetNameX : ttSheetName;
            } else if (k == ttFile) {
                // [1]!Name, [Book.xls]!Name: a defined name of another workbook.
                FTokens.back().Kind = ttPath;
                // For [1]!Total the file token "1" turns into the path "[1]", and scanName then
                // marks the name after it as ttNameX.
                FTokens.back().Text = u'[' + FTokens.back().Text + u']';
            } else if (k != ttPath)
                report(feInvalid3dName, QString());
            ++i;
            break;
        }
        case '"':
            scanString(i);
            break;
        case '#':
            scanError(i);
            break;
        case '%': add(ttPercent, QStringLiteral("%")); ++i; break;
        case '&': add(ttConcat, QStringLiteral("&")); ++i; break;
        case '*': add(ttMul, QStringLiteral("*")); ++i; break;
        case '+': add(ttAdd, QStringLiteral("+")); ++i; break;
        case '-': add(ttSub, QStringLiteral("-")); ++i; break;
        case '/': add(ttDiv, QStringLiteral("/")); ++i; break;
        case '^': add(ttPower, QStringLiteral("^")); ++i; break;
        case '=': add(ttEQ, QStringLiteral("=")); ++i; break;
        case '<':
            // The two-character operators are tried first, otherwise <= would come out as two
            // tokens.
            if (i + 1 < len && FText[i + 1] == u'=') {
                add(ttLE, QStringLiteral("<="));
                i += 2;
            } else if (i + 1 < len && FText[i + 1] == u'>') {
                add(ttNE, QStringLiteral("<>"));
                i += 2;
            } else {
                add(ttLT, QStringLiteral("<"));
                ++i;
            }
            break;
        case '>':
            if (i + 1 < len && FText[i + 1] == u'=') {
                add(ttGE, QStringLiteral(">="));
                i += 2;
            } else {
                add(ttGT, QStringLiteral(">"));
                ++i;
            }
            break;
        case '\'':
            if (lastKind() == ttName)
                ++i;   // closing quote of a sheet name after a path
            else
                scanQuoted(i);
            break;
        case '(':
            // A function call has no ttParenL: its ttFunc token stands for the opening
            // parenthesis, while the closing one still gives ttParenR. With a space before "(" the
            // last token is ttSpace, and a plain parenthesis is added.
            if (lastKind() == ttName)
                FTokens.back().Kind = ttFunc;
            else
                add(ttParenL, QStringLiteral("("));
            ++i;
            break;
        case ')':
            add(ttParenR, QStringLiteral(")"));
            ++i;
            break;
        case '[':
            if (mode == 3) {
                scanOocReference(i);
            } else {
                const int close = int(FText.indexOf(u']', i + 1));
                if (close < 0 || close == i + 1) {
                    report(feBadFilename, FOriginal.mid(i));
                } else {
                    // Cut from FOriginal because brackets do not protect the text from
                    // upper-casing, and the file name has to keep its case.
                    add(ttFile, FOriginal.mid(i + 1, close - i - 1));
                    i = close + 1;
                }
            }
            break;
        case ']':
            // The "[" branch consumes its closing bracket, so one met here has no partner. This
            // throws and leaves FError unset; a caller has to expect both kinds of failure.
            if (mode == 3)
                throw EXLSError("Unexpected character \"]\" in OOC formula");
            throw EXLSError("Invalid name");
        case '{':
            add(ttVectL, QStringLiteral("{"));
            ++FBraceDepth;
            ++i;
            break;
        case '}':
            add(ttVectR, QStringLiteral("}"));
            --FBraceDepth;
            ++i;
            break;
        default:
            if (mode != 3 && (isDigit(c) || c == u'$' || isLetter(c)) &&
                ReferenceLength(FText, i, mode) == 0) {
                // Tried before the number branch because 2:3 starts with a digit and scanNumber
                // would report the colon. The break below leaves the switch, not the loop.
                if (const int n = LineLength(FText, i, mode)) {
                    addArea(FText.mid(i, n));
                    i += n;
                    break;
                }
            }
            if (isDigit(c)) {
                scanNumber(i);
            } else if (c == u'$' || c == u'_' || isLetter(c)) {
                // Outside brackets mode 3 knows no cell references, so a bare A1 becomes a name
                // there.
                if (mode != 3 && ReferenceLength(FText, i, mode) > 0) {
                    scanReference(i, len);
                } else if (c == u'$' && (i + 1 >= len || endsName(FText[i + 1]))) {
                    report(feInvalidName, QString());
                } else if (c == u'$' && mode != 3) {
                    report(feInvalidName, QString());
                } else {
                    scanName(i);
                }
            } else if (c == kListSep) {
                add(ttListSep, QString(c));
                ++i;
            } else if (c == kArrayRowSep) {
                // The row separator counts only inside braces. It shares the kind ttListSep with
                // the comma, so only the token's text tells rows from columns.
                if (FBraceDepth > 0) {
                    add(ttListSep, QString(c));
                    ++i;
                } else {
                    report(feInvalidSymbol, QString(c));
                }
            } else if (c == kDecimalSep) {
                throw EXLSError("Illegal use of decimal separator");
            } else if (!scanName(i)) {
                // Characters without a branch of their own come to scanName, so a name may start
                // with a non-Latin letter. A "?", a backslash or a tab cannot start one and ends
                // here.
                throw EXLSError("Invalid name");
            }
            break;
        }
    }
}

void TXLSTokenizer::scanReference(int &i, int len)
{
    // The caller has already found a reference at i, so the length is above 0.
    const int n = ReferenceLength(FText, i, FMode);
    QString text = FText.mid(i, n);
    i += n;
    bool area = false;
    if (i < len && FText[i] == u':') {
        const int m = ReferenceLength(FText, i + 1, FMode);
        // The colon is taken only when a full reference follows it, which makes A1:B2 one token.
        // Otherwise i stays on the colon and the first cell stands alone.
        if (m > 0) {
            text += u':' + FText.mid(i + 1, m);
            i += 1 + m;
            area = true;
        }
    }
    if (area) {
        addArea(text);
        return;
    }
    TXLSTokenType kind = ttRef;
    // Only a sheet token directly before counts: Sheet1!A1 gives ttSheetName and then ttRef3d.
    if (lastKind() == ttSheetName)
        kind = ttRef3d;
    else if (lastKind() == ttSheetNameX)
        kind = ttRefX;
    add(kind, text);
}

void TXLSTokenizer::addArea(const QString &text)
{
    TXLSTokenType kind = ttArea;
    if (lastKind() == ttSheetName)
        kind = ttArea3d;
    else if (lastKind() == ttSheetNameX)
        kind = ttAreaX;
    add(kind, text);
}

bool TXLSTokenizer::scanName(int &i)
{
    const int start = i;
    const int len = int(FText.size());
    while (i < len) {
        const QChar c = FText[i];
        // A dot may stand inside a name but not begin it. When nothing is read, i and the token
        // list are unchanged and the result is false.
        if (endsName(c) || (c == u'.' && i == start))
            break;
        ++i;
    }
    if (i == start)
        return false;
    add(lastKind() == ttPath ? ttNameX : ttName, FText.mid(start, i - start));
    // Text holds the upper-cased name; this index lets a reader fetch the original spelling from
    // FormulaText.
    FTokens.back().Start = start;
    return true;
}

void TXLSTokenizer::scanNumber(int &i)
{
    const int start = i;
    const int len = int(FText.size());
    bool point = false;
    while (i < len) {
        const QChar c = FText[i];
        if (isDigit(c)) {
            ++i;
        } else if (c == kDecimalSep && !point) {
            // Only one point is accepted, so 1.2.3 is reported, while 5. passes as it stands. A
            // sign is not part of the number but a token of its own.
            point = true;
            ++i;
        } else if (endsNumber(c)) {
            break;
        } else {
            report(feIllegalNumber, QString());
            return;
        }
    }
    add(ttNumber, FText.mid(start, i - start));
}

void TXLSTokenizer::scanString(int &i)
{
    // A doubled quote inside the string stands for one quote character.
    const int len = int(FText.size());
    QString s;
    int k = i + 1;
    for (;;) {
        if (k >= len) {
            report(feMissingQuote, FOriginal);
            return;
        }
        if (FText[k] == u'"') {
            // For the text "a""b" the token is a"b without the outer quotes. An empty pair of
            // quotes gives an empty ttString token.
            if (k + 1 < len && FText[k + 1] == u'"') {
                s += u'"';
                k += 2;
                continue;
            }
            break;
        }
        s += FText[k++];
    }
    add(ttString, s);
    i = k + 1;
}

void TXLSTokenizer::scanError(int &i)
{
    // The error constants of the error-text table (entry 0 is no error).
    for (int k = 1; k < XLSErrorTextCount; ++k) {
        const QStringView t = XLSErrorTexts[size_t(k)];
        // FText is upper case at this place, so #n/a is found as #N/A. The first entry that the
        // rest of the text starts with wins.
        if (QStringView(FText).mid(i).startsWith(t)) {
            add(ttError, t.toString());
            i += int(t.size());
            return;
        }
    }
    // Not an error constant: report the run of characters that looked like one.
    int k = i + 1;
    // This run serves only the message: #foo+1 reports #foo in its original case, and i does not
    // move.
    while (k < FText.size() && (isUpper(FText[k]) || FText[k] == u'!' || FText[k] == u'/' ||
                                FText[k] == u'?' || isDigit(FText[k])))
        ++k;
    report(feInvalidSymbol, FOriginal.mid(i, k - i));
}

void TXLSTokenizer::scanQuoted(int &i)
{
    const int len = int(FText.size());
    // Find the closing quote (a doubled quote is one quote character of the name).
    QString content;
    int k = i + 1;
    for (;;) {
        if (k >= len) {
            report(feEnclosingChar, QStringLiteral("'"));
            return;
        }
        if (FText[k] == u'\'') {
            if (k + 1 < len && FText[k + 1] == u'\'') {
                content += u'\'';
                k += 2;
                continue;
            }
            break;
        }
        content += FText[k++];
    }
    // A sheet of another workbook: 'C:\d\[Book.xls]Sheet 1', '[Book.xls]Sheet 1', '[1]Sheet 1'.
    const int bracket = FMode != 3 ? int(content.indexOf(u'[')) : -1;
    const int closing = bracket >= 0 ? int(content.indexOf(u']', bracket + 1)) : -1;
    // Both the file name and the sheet name must be non-empty, and a missing bracket (-1) fails
    // the test too. '[1]Sheet 1' gives an empty path, file "1" and name "Sheet 1"; the path token
    // is added even when empty, so the three come together.
    if (closing > bracket + 1 && closing + 1 < content.size()) {
        add(ttPath, content.left(bracket));
        add(ttFile, content.mid(bracket + 1, closing - bracket - 1));
        add(ttName, content.mid(closing + 1));   // made the sheet's token by the "!" after it
        i = k + 1;
        return;
    }
    // A quoted drive path without brackets is a workbook of its own; a name after its "!" becomes
    // ttNameX. The length test also keeps the two index reads in range.
    if (FMode != 3 && content.size() >= 7 && content[1] == u':' && content[2] == u'\\') {
        add(ttPath, content);
        i = k + 1;
        return;
    }
    static const QString bad = QStringLiteral("*/?[\\]");
    for (int p = 0; p < content.size(); ++p) {
        if (bad.contains(content[p])) {
            // The argument runs from the opening quote through the refused character: for 'a*b' p
            // is 1 and three characters, 'a*, are passed.
            report(feIllegalCharInString, FOriginal.mid(i, p + 2));
            return;
        }
    }
    // Quoted text was not upper-cased, so the name needs no Start to recover its case.
    add(ttName, content);
    i = k + 1;
}

// Reads an optional "$" and a quoted or bare sheet name, and leaves i on the character after it,
// where the caller expects the dot. An unclosed quote or an empty name leaves ok false.
QString TXLSTokenizer::readSheetName(int &i, bool &ok)
{
    const int len = int(FText.size());
    ok = false;
    if (i < len && FText[i] == u'$')
        ++i;
    QString name;
    if (i < len && FText[i] == u'\'') {
        int k = i + 1;
        for (;;) {
            if (k >= len)
                return {};
            if (FText[k] == u'\'') {
                if (k + 1 < len && FText[k + 1] == u'\'') {
                    name += u'\'';
                    k += 2;
                    continue;
                }
                break;
            }
            name += FText[k++];
        }
        i = k + 1;
    } else {
        while (i < len && FText[i] != u'.' && FText[i] != u']' && FText[i] != u':')
            name += FText[i++];
    }
    ok = !name.isEmpty();
    return name;
}

void TXLSTokenizer::scanOocReference(int &i)
{
    const int len = int(FText.size());
    const int open = i;
    ++i;
    QString sheet;
    bool hasSheet = false;
    // A dot right after the bracket means that no sheet is given, as in [.A1].
    if (i < len && FText[i] != u'.') {
        bool ok = false;
        sheet = readSheetName(i, ok);
        if (!ok) {
            report(feInvalid3dName, FOriginal.mid(open));
            return;
        }
        hasSheet = true;
    }
    auto readRef = [&](QString &out) -> bool {
        if (i >= len || FText[i] != u'.')
            return false;
        ++i;
        const int n = ReferenceLength(FText, i, 1);
        if (n == 0)
            return false;
        out = FText.mid(i, n);
        i += n;
        return true;
    };
    QString ref;
    if (!readRef(ref)) {
        report(feInvalidName, FOriginal.mid(open));
        return;
    }
    bool area = false;
    if (i < len && FText[i] == u':') {
        ++i;
        if (i < len && FText[i] != u'.') {
            bool ok = false;
            const QString second = readSheetName(i, ok);
            // Case is ignored because a bare name was upper-cased and a quoted one was not. The
            // second sheet may be left out, as in [Sheet1.A1:.B2], but must equal the first when
            // given; after [.A1: any sheet is refused.
            if (!ok || second.compare(sheet, Qt::CaseInsensitive) != 0) {
                report(feInvalid3dName, FOriginal.mid(open));
                return;
            }
        }
        QString ref2;
        if (!readRef(ref2)) {
            report(feInvalidName, FOriginal.mid(open));
            return;
        }
        ref += u':' + ref2;
        area = true;
    }
    if (i >= len || FText[i] != u']') {
        report(feEnclosingChar, QStringLiteral("]"));
        return;
    }
    ++i;
    if (hasSheet) {
        // Tokens are added only after the closing bracket was seen, so a refused reference leaves
        // nothing behind. The pair has the same kinds as for Sheet1!A1, whatever the mode.
        add(ttSheetName, sheet);
        add(area ? ttArea3d : ttRef3d, ref);
    } else {
        add(area ? ttArea : ttRef, ref);
    }
}
