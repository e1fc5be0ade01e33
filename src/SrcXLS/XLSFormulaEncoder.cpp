// Recursive-descent encoder: formula text to BIFF8 token code.
#include "XLSFormulaEncoder.h"

#include "XLSError.h"
#include "XLSFormulaFunctions.h"
#include "XLSPtg.h"
#include "XLSUtils.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns formula text into postfix token code written to a caller's buffer. Encode fills the
// tokenizer and then starts a descent with one method for each precedence level, from comparisons
// down to single operands. Each level emits its operands before its operator. The levels share the
// token position FPos, the output length FLen, the requested operand class FClass and
// FLastTokenPos, the offset of the newest token, which lets the reference operators reclass an
// operand already written. Values of array constants gather in FArrayData and are appended only
// after the last token. FormulaError leaves the descent by an exception, so no level checks a
// result.
constexpr int kMaxDepth = 200;   // nesting of parentheses, functions and operators

// BIFF error code of an error constant's text.
int errorCodeOfText(const QString &text) { return IndexToErrorCode(ErrorTextToCellError(text)); }

// The token code of an operator of the text; every operator written is taken from here.
std::uint8_t operatorCode(TXLSTokenType kind)
{
    // ttAdd and ttSub give the binary codes here. The unary signs, the union and the intersection
    // are written directly by signLevel, unionTail and primary, because the token kind alone
    // cannot tell them apart from the binary signs, a separator or a blank.
    switch (kind) {
    case ttAdd: return ptgAdd;
    case ttConcat: return ptgConcat;
    case ttSub: return ptgSub;
    case ttMul: return ptgMul;
    case ttDiv: return ptgDiv;
    case ttPercent: return ptgPercent;
    case ttPower: return ptgPower;
    case ttGT: return ptgGT;
    case ttGE: return ptgGE;
    case ttLT: return ptgLT;
    case ttLE: return ptgLE;
    case ttEQ: return ptgEQ;
    case ttNE: return ptgNE;
    default:
        throw EXLSError(QStringLiteral("Can not find ptg token %1").arg(int(kind)));
    }
}

} // namespace

TEncodeFormula::TEncodeFormula()
    : FTrueText(StrTRUE.toString().toUpper()), FFalseText(StrFALSE.toString().toUpper())
{
    // Errors found while splitting the text take the same route as parser errors, so a caller sees
    // one kind of report. The callback holds this pointer and is therefore bound to this very
    // object.
    FTokenizer.OnError = [this](int code, const QString &argument) { FormulaError(code, argument); };
}

QString TEncodeFormula::ErrorCodeText(int code)
{
    // Texts without %s ignore the argument passed along. Code 0, which the nesting limits raise,
    // ends in the default text.
    switch (code) {
    case 1: return QStringLiteral("Invalid constant %s");
    case 2: return QStringLiteral("Invalid symbol %s");
    case 3: return QStringLiteral("Closing paranthese missing in function");
    case 4: return QStringLiteral("Invalid function name %s");
    case 5: return QStringLiteral("Missing quote characther in string %s");
    case 6: return QStringLiteral("Strings can have max 255 characthers");
    case 7: return QStringLiteral("Unknown name %s");
    case 8: return QStringLiteral("Enclosing characther %s missing");
    case 9: return QStringLiteral("Invalid filename %s");
    case 10: return QStringLiteral("To many unary operators");
    case 11: return QStringLiteral("Missmatching parantheses");
    case 12: return QStringLiteral("Illegal number");
    case 13: return QStringLiteral("Illegal character in string %s");
    case 14: return QStringLiteral("Bad filename %s");
    case 15: return QStringLiteral("Invalid 3D name %s");
    case 16: return QStringLiteral("Invalid name %s");
    case 17: return QStringLiteral("Wrong number of arguments for function %s");
    case 18: return QStringLiteral("Empty formula");
    default: return QStringLiteral("Error in formula");
    }
}

// Does not return: callers go on as if the bad case were excluded, so a path that came back from
// here would write code from invalid values. With OnError set, the handler gets the message and
// Abort makes Encode return 0; without it, the message travels in an EXLSError.
void TEncodeFormula::FormulaError(int code, const QString &argument)
{
    QString detail = ErrorCodeText(code);
    // The argument goes into the detail before the formula text is joined on, so a "%s" inside the
    // formula itself stays untouched.
    detail.replace(QLatin1StringView("%s"), argument);
    const QString message =
        QStringLiteral("Error in formula %1\r").arg(FTokenizer.FormulaText()) + detail;
    if (OnError) {
        OnError(code, message);
        throw Abort{};
    }
    throw EXLSError(message);
}

// Returns all bytes written, array data included, while FTokenSize keeps the length of the tokens
// alone. Mode 2 writes the extended layout; mode 3 only changes how the text is split and still
// writes the BIFF8 layout. After an error reported through OnError the result is 0, and bytes
// already in buf have no meaning.
int TEncodeFormula::Encode(const QString &text, std::uint8_t cls, int mode, int bufSize,
                           std::uint8_t *buf)
{
    FBuf = buf;
    FBufSize = bufSize;
    FLen = 0;
    FTokenSize = 0;
    FLastTokenPos = -1;
    FLastSheetIndex = -1;
    // Everything from an earlier call is reset here, so one encoder can serve many formulas; array
    // values left over would be appended to the next formula.
    FArrayData.clear();
    FMode = mode;
    FPos = 0;
    FClass = cls;
    try {
        if (text.isEmpty()) {
            FTokenizer.Tokenize(text, mode == 3 ? 1 : mode);   // keeps the text for the message
            FormulaError(feEmptyFormula, QString());
        }
        if (mode == 3)
            FTokenizer.Tokenize2007(text);
        else
            FTokenizer.Tokenize(text, mode);
        if (FTokenizer.Error())
            throw EXLSError("Error in formula");
        // The mark must be the first byte, and it counts in both FTokenSize and the returned
        // length.
        if (mode == 2)
            put8(ptgExtendedMark);
        expression(0);
        // Only the text of a name may have a union outside parentheses; in other formulas a
        // top-level comma is left over and fails the check below as an invalid symbol.
        if (NameText)
            unionTail(0);
        // Nothing may follow the expression but blanks.
        FPos += countSpaces();
        if (tok().Kind != ttNone) {
            if (tok().Kind == ttParenR)
                FormulaError(feParentheses, QString());
            FormulaError(feInvalidSymbol, tok().Text);
        }
        // Taken before the array values are added, because this is the boundary between token code
        // and constant data. For "{1,2;3,4}" it is 8, while the returned length is 47.
        FTokenSize = FLen;
        if (!FArrayData.isEmpty())
            put(FArrayData.constData(), int(FArrayData.size()));
    } catch (const Abort &) {
        // The tokenizer is emptied on each way out, after success as well as after both kinds of
        // failure.
        FTokenizer.Clear();
        return 0;
    } catch (...) {
        FTokenizer.Clear();
        throw;
    }
    FTokenizer.Clear();
    return FLen;
}

// --- output ---------------------------------------------------------------------------------

void TEncodeFormula::put(const void *data, int n)
{
    // Every output byte passes this check before it is copied, so the buffer is never overrun. The
    // exception is thrown directly, so a full buffer raises EXLSError even when OnError is set.
    if (n < 0 || FBuf == nullptr || FLen + n > FBufSize)
        throw EXLSError("Formula buffer overflow.");
    std::memcpy(FBuf + FLen, data, size_t(n));
    FLen += n;
}

void TEncodeFormula::put16(std::uint16_t v)
{
    // The bytes are split by hand, low byte first, so the result does not depend on the byte order
    // of the machine.
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    put(b, 2);
}

void TEncodeFormula::put32(std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    put(b, 4);
}

void TEncodeFormula::putSpaces(int count, std::uint8_t type)
{
    // The count field is one byte, so long runs are split: 300 blanks become two 4-byte tokens
    // with 255 and 45. A count of 0 writes nothing, which lets callers pass their count unchecked.
    while (count > 0) {
        const int n = count > 255 ? 255 : count;
        const std::uint8_t b[4] = {ptgAttr, attrSpace, type, std::uint8_t(n)};
        put(b, 4);
        count -= n;
    }
}

void TEncodeFormula::putOperator(std::uint8_t code, int spaces)
{
    // The blanks go out before FLastTokenPos is taken, so that it points at the operator and not
    // at a space token.
    putSpaces(spaces, attrSpaceBefore);
    FLastTokenPos = FLen;
    put8(code);
}

std::uint8_t TEncodeFormula::classed(std::uint8_t code, std::uint8_t dflt) const
{
    // FClass is the class asked for by the caller of Encode or by the current function argument; 0
    // means no request, and the default of the token applies.
    return ptgInClass(code, FClass != 0 ? FClass : dflt);
}

// --- parser ---------------------------------------------------------------------------------

int TEncodeFormula::countSpaces() const
{
    // Only looks ahead. Callers add the count to FPos once they know that the token after the
    // blanks is theirs; otherwise the blanks stay for an outer level.
    int n = 0;
    while (tok(n).Kind == ttSpace)
        ++n;
    return n;
}

void TEncodeFormula::expression(int depth)
{
    // Bounds the recursion, and with it the stack, for deeply nested text. Depth grows with
    // parentheses and function arguments; a long chain such as 1+1+1 loops at one depth.
    if (depth > kMaxDepth)
        FormulaError(0, QString());
    concatLevel(depth);
    for (;;) {
        // Blanks before an operator are kept with that operator, those before an operand with the
        // operand. "1 + 2" gives ptgInt 1, a space token, ptgInt 2, a space token, ptgAdd: 15
        // bytes in all.
        const int sp = countSpaces();
        const TXLSTokenType k = tok(sp).Kind;
        if (k != ttEQ && k != ttNE && k != ttLT && k != ttLE && k != ttGT && k != ttGE)
            return;
        FPos += sp + 1;
        concatLevel(depth);
        putOperator(operatorCode(k), sp);
    }
}

void TEncodeFormula::concatLevel(int depth)
{
    additiveLevel(depth);
    for (;;) {
        const int sp = countSpaces();
        if (tok(sp).Kind != ttConcat)
            return;
        FPos += sp + 1;
        additiveLevel(depth);
        putOperator(operatorCode(ttConcat), sp);
    }
}

void TEncodeFormula::additiveLevel(int depth)
{
    multiplicativeLevel(depth);
    for (;;) {
        const int sp = countSpaces();
        const TXLSTokenType k = tok(sp).Kind;
        if (k != ttAdd && k != ttSub)
            return;
        FPos += sp + 1;
        multiplicativeLevel(depth);
        putOperator(operatorCode(k), sp);
    }
}

void TEncodeFormula::multiplicativeLevel(int depth)
{
    powerLevel(depth);
    for (;;) {
        const int sp = countSpaces();
        const TXLSTokenType k = tok(sp).Kind;
        if (k != ttMul && k != ttDiv)
            return;
        // The right operand is read one level deeper and the operator is written at once, which
        // makes equal operators group from the left: 8/4/2 is (8/4)/2 = 1.
        FPos += sp + 1;
        powerLevel(depth);
        putOperator(operatorCode(k), sp);
    }
}

void TEncodeFormula::powerLevel(int depth)
{
    percentLevel(depth);
    for (;;) {
        const int sp = countSpaces();
        if (tok(sp).Kind != ttPower)
            return;
        // Powers group from the left as well, so 2^3^2 is (2^3)^2 = 64. A sign belongs to a deeper
        // level and binds tighter: -2^2 is (-2)^2 = 4.
        FPos += sp + 1;
        percentLevel(depth);
        putOperator(operatorCode(ttPower), sp);
    }
}

void TEncodeFormula::percentLevel(int depth)
{
    signLevel(depth);
    for (;;) {
        const int sp = countSpaces();
        if (tok(sp).Kind != ttPercent)
            return;
        // A postfix operator has no right operand to read, so the loop also takes repeated signs:
        // "5%%" gives ptgInt 5 and two ptgPercent.
        FPos += sp + 1;
        putOperator(operatorCode(ttPercent), sp);
    }
}

void TEncodeFormula::signLevel(int depth)
{
    struct Sign {
        TXLSTokenType kind;
        int spaces;
    };
    // Signs stand before the operand in the text but after it in the code, so they wait here with
    // their blanks until primary has written the operand.
    std::vector<Sign> signs;
    for (;;) {
        const int sp = countSpaces();
        const TXLSTokenType k = tok(sp).Kind;
        if (k != ttAdd && k != ttSub)
            break;
        if (signs.size() >= 255)
            FormulaError(feTooManyUnary, QString());
        signs.push_back({k, sp});
        FPos += sp + 1;
    }
    primary(depth);
    // Written backwards, because the sign nearest to the operand applies first: "-+5" gives ptgInt
    // 5, ptgUplus, ptgUminus.
    for (auto it = signs.rbegin(); it != signs.rend(); ++it)
        putOperator(it->kind == ttAdd ? ptgUplus : ptgUminus, it->spaces);
}

// Blanks between two references are the intersection operator, which binds tighter than any
// other: "A1:C3 B2:D4". Blanks before anything else (an operator, a closing parenthesis, a
// separator, the end), or after a constant, are only blanks.
void TEncodeFormula::primary(int depth)
{
    referencePrimary(depth);
    for (;;) {
        const int sp = countSpaces();
        if (sp == 0 || !startsReference(sp) || lastIsConstant())
            return;
        // The left operand must be reclassed now, while FLastTokenPos still points at it; the next
        // call to referencePrimary moves that position to the right operand.
        toReferenceClass(FLastTokenPos);
        // These blanks are the operator itself, so they are consumed without a space token,
        // whatever their number.
        FPos += sp;
        referencePrimary(depth);
        toReferenceClass(FLastTokenPos);
        FLastTokenPos = FLen;
        put8(ptgIsect);
    }
}

// TRUE and FALSE arrive as names but are constants, so they must not turn the blanks before them
// into an intersection.
bool TEncodeFormula::startsReference(int ahead) const
{
    const TXLSToken &t = tok(ahead);
    switch (t.Kind) {
    case ttRef: case ttArea: case ttPath: case ttFile: case ttNameX: case ttSheetName: case ttSheetNameX:
    case ttFunc: case ttParenL:
        return true;
    case ttName:
        return t.Text != FTrueText && t.Text != FFalseText;
    default:
        return false;
    }
}

bool TEncodeFormula::lastIsConstant() const
{
    // With no token to look at, the answer is true, so that primary does not write an intersection
    // without a left operand.
    if (FLastTokenPos < 0 || FLastTokenPos >= FLen)
        return true;
    const std::uint8_t code = FBuf[FLastTokenPos];
    switch (code) {
    case ptgMissArg: case ptgStr: case ptgErr: case ptgBool: case ptgInt: case ptgNum:
        return true;
    default:
        return ptgIs(code, ptgArray);
    }
}

// An operand of the intersection is a reference, not the value of one: a reference token
// written in the value class takes the reference class (other classes stay as given).
void TEncodeFormula::toReferenceClass(int at)
{
    // The class is part of the token byte, so patching that byte in place is enough; the operand
    // data behind it keeps its size and position.
    if (at < 0 || at >= FLen)
        return;
    const std::uint8_t code = FBuf[at];
    if (ptgClass(code) != ptgClassValue)
        return;
    switch (ptgBase(code)) {
    case ptgName: case ptgRef: case ptgArea: case ptgNameX: case ptgRef3d: case ptgArea3d:
    case ptgRefErr3d: case ptgAreaErr3d:
        FBuf[at] = ptgInClass(code, ptgClassRef);
        return;
    default:
        return;
    }
}

void TEncodeFormula::referencePrimary(int depth)
{
    const int sp = countSpaces();
    FPos += sp;
    // Blanks before a plain operand are handed on, because operand must write them right before
    // its own token.
    if (tok().Kind != ttParenL) {
        operand(sp, depth);
        return;
    }
    ++FPos;
    expression(depth + 1);
    unionTail(depth + 1);
    const int spR = countSpaces();
    FPos += spR;
    if (tok().Kind != ttParenR)
        FormulaError(feParentheses, QString());
    ++FPos;
    // Both blank counts are written only now, after the contents, since ptgParen follows what it
    // encloses; the attribute type tells which parenthesis they belong to.
    putSpaces(sp, attrSpaceBeforeParenL);
    putSpaces(spR, attrSpaceBeforeParenR);
    FLastTokenPos = FLen;
    put8(ptgParen);
}

// The list separator between references where it is no argument separator (inside
// parentheses, and at the top of a name) is the union operator: "(A1,B2:C3)".
void TEncodeFormula::unionTail(int depth)
{
    for (;;) {
        const int sp = countSpaces();
        // Function arguments call expression without this tail, so their commas remain separators.
        // In "SUM((A1,B2),C3)" the inner comma makes a ptgUnion and the outer one starts the
        // second argument. A list separator other than "," is left for the caller.
        if (tok(sp).Kind != ttListSep || tok(sp).Text != u",")
            return;
        toReferenceClass(FLastTokenPos);
        FPos += sp + 1;
        expression(depth);
        toReferenceClass(FLastTokenPos);
        putOperator(ptgUnion, sp);
    }
}

void TEncodeFormula::operand(int spaces, int depth)
{
    const TXLSToken &t = tok();
    switch (t.Kind) {
    case ttFunc:
        function(spaces, depth);
        return;
    case ttRef:
    case ttArea:
    case ttPath:
    case ttFile:
    case ttName:
    case ttNameX:
    case ttSheetName:
    case ttSheetNameX: {
        // Tried first, since a sheet, path or file token has meaning only together with the tokens
        // after it. When it declines, plain cells, areas and names continue below, and the other
        // kinds end as an invalid 3D name.
        if (reference3d(spaces))
            return;
        if (t.Kind == ttRef || t.Kind == ttArea) {
            putSpaces(spaces, attrSpaceBefore);
            FLastTokenPos = FLen;
            if (t.Kind == ttRef)
                put8(classed(ptgRef, ptgClassValue));
            else
                put8(classed(ptgArea, ptgClassValue));
            putRefData(t.Text, t.Kind == ttArea);
            ++FPos;
            return;
        }
        // Must come before the name lookup, otherwise the Booleans would be searched among the
        // defined names.
        if (t.Kind == ttName && (t.Text == FTrueText || t.Text == FFalseText)) {
            putSpaces(spaces, attrSpaceBefore);
            FLastTokenPos = FLen;
            put8(ptgBool);
            put8(t.Text == FTrueText ? 1 : 0);
            ++FPos;
            return;
        }
        if (t.Kind == ttName) {
            // The callback gives a 0-based index and the token stores it 1-based, so 0xFFFE is the
            // largest that fits 16 bits. Without a callback each name is unknown.
            const int index = OnLookupName ? OnLookupName(t.Text) : -1;
            if (index < 0 || index > 0xFFFE)
                FormulaError(feUnknownName, t.Text);
            putSpaces(spaces, attrSpaceBefore);
            FLastTokenPos = FLen;
            put8(classed(ptgName, ptgClassValue));
            put16(std::uint16_t(index + 1));
            put16(0);
            ++FPos;
            return;
        }
        FormulaError(feInvalid3dName, t.Text);
        return;
    }
    case ttString: {
        if (t.Text.size() > 255)
            FormulaError(feStringTooLong, QString());
        putSpaces(spaces, attrSpaceBefore);
        FLastTokenPos = FLen;
        put8(ptgStr);
        put8(std::uint8_t(t.Text.size()));
        if (t.Text.isEmpty()) {
            put8(0);
        } else {
            // Flag 1 announces 16-bit characters, used for any text that is not empty: "ab" takes
            // 7 bytes, namely code, length 2, flag and four bytes of text.
            put8(1);
            for (QChar c : t.Text)
                put16(c.unicode());
        }
        ++FPos;
        return;
    }
    case ttError: {
        putSpaces(spaces, attrSpaceBefore);
        FLastTokenPos = FLen;
        put8(ptgErr);
        put8(std::uint8_t(errorCodeOfText(t.Text)));
        ++FPos;
        return;
    }
    case ttVectL:
        arrayConstant(spaces);
        return;
    // Catches whatever cannot start an operand as well: for "1+" the token after the plus is no
    // number, and number reports an invalid constant.
    default:
        number(spaces);
        return;
    }
}

void TEncodeFormula::number(int spaces)
{
    const TXLSToken &t = tok();
    bool ok = false;
    const double v = t.Kind == ttNumber ? t.Text.toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(v))
        FormulaError(feInvalidConstant, t.Text);
    putSpaces(spaces, attrSpaceBefore);
    FLastTokenPos = FLen;
    // Whole numbers from 0 to 65535 take the 3-byte ptgInt; 65536 or 0.5 need the 9-byte ptgNum.
    // Negative values do not occur here, because signLevel has already taken the sign.
    if (v >= 0 && v <= 65535 && v == std::floor(v)) {
        put8(ptgInt);
        put16(std::uint16_t(v));
    } else {
        put8(ptgNum);
        put(&v, 8);   // little-endian IEEE double
    }
    ++FPos;
}

void TEncodeFormula::putRefData(const QString &text, bool area)
{
    const int refMode = FMode == 2 ? 2 : 1;
    int col[2] = {0, 0}, row[2] = {0, 0};
    bool ac[2] = {false, false}, ar[2] = {false, false};
    int pos = 0;
    const int parts = area ? 2 : 1;
    bool columns = false;
    int first = 0, last = 0;
    bool absFirst = false, absLast = false;
    // Tried first for areas, because text such as "C:C" has no cell on either side for
    // ReferenceLength to read.
    if (area && TXLSTokenizer::LineLength(text, 0, refMode, &columns, &first, &last, &absFirst, &absLast) > 0) {
        // Whole columns are an area over all rows, whole rows one over all columns; the side
        // not written is absolute, so that moving or copying the formula keeps it whole.
        int *written = columns ? col : row, *other = columns ? row : col;
        bool *writtenAbs = columns ? ac : ar, *otherAbs = columns ? ar : ac;
        written[0] = first;
        written[1] = last;
        writtenAbs[0] = absFirst;
        writtenAbs[1] = absLast;
        other[0] = 0;
        // The last row or column of the sheet in the layout being written. In BIFF8 "C:C" becomes
        // rows 0 and 0xFFFF and twice the column word 0x4002: column 2 with only the column
        // relative.
        other[1] = columns ? (refMode == 2 ? 0xFFFFF : 0xFFFF) : (refMode == 2 ? 16383 : 255);
        otherAbs[0] = otherAbs[1] = true;
    } else {
        for (int p = 0; p < parts; ++p) {
            // Continues where the first corner ended: in "A1:C3" the first call takes 2
            // characters, so the second starts at position 3.
            const int n = TXLSTokenizer::ReferenceLength(text, pos, refMode, &col[p], &row[p], &ac[p],
                                                         &ar[p]);
            if (n == 0)
                FormulaError(feInvalidName, text);
            pos += n + 1;   // past ":"
        }
    }
    if (FMode == 2) {
        // All rows come before all columns. In the extended layout a set top bit means absolute,
        // and each row and column carries its own: $B$3 is 0x80000002 and 0x8001.
        for (int p = 0; p < parts; ++p)
            put32(std::uint32_t(row[p]) | (ar[p] ? 0x80000000u : 0));
        for (int p = 0; p < parts; ++p)
            put16(std::uint16_t(col[p] | (ac[p] ? 0x8000 : 0)));
    } else {
        for (int p = 0; p < parts; ++p)
            put16(std::uint16_t(row[p]));
        // BIFF8 works the other way round: a set bit means relative, and both bits sit in the
        // column word, 0x8000 for the row and 0x4000 for the column. B3 is row 2 with 0xC001, $B$3
        // is row 2 with 0x0001.
        for (int p = 0; p < parts; ++p)
            put16(std::uint16_t(col[p] | (ar[p] ? 0 : 0x8000) | (ac[p] ? 0 : 0x4000)));
    }
}

// Recognises the token sequence by looking ahead and moves FPos only on success, so after false
// the operand can still be read another way.
bool TEncodeFormula::reference3d(int spaces)
{
    const TXLSToken &t = tok();
    QString path, file, sheet, name;
    bool isSheet = true;
    int consumed = 0;
    if (t.Kind == ttSheetName) {
        const TXLSTokenType k = tok(1).Kind;
        if (k != ttRef3d && k != ttArea3d && !(k == ttError && tok(1).Text == u"#REF!"))
            return false;
        sheet = t.Text;
        name = tok(1).Text;
        consumed = 2;
    } else if (t.Kind == ttFile && tok(1).Kind == ttSheetNameX && (tok(2).Kind == ttRefX || tok(2).Kind == ttAreaX)) {
        // [Book.xls]Sheet1!A1 or a package's [1]Sheet1!A1: the sheet's name as written.
        file = t.Text;
        // The name is cut from the formula text at the token's start position; the token's own
        // text serves only when no position is known.
        sheet = tok(1).Start >= 0 ? FTokenizer.FormulaText().mid(tok(1).Start, tok(1).Text.size()) : tok(1).Text;
        name = tok(2).Text;
        consumed = 3;
    } else if (t.Kind == ttPath) {
        if (tok(1).Kind == ttFile && tok(2).Kind == ttSheetNameX &&
            (tok(3).Kind == ttRefX || tok(3).Kind == ttAreaX)) {
            path = t.Text;
            file = tok(1).Text;
            sheet = tok(2).Start >= 0 ? FTokenizer.FormulaText().mid(tok(2).Start, tok(2).Text.size()) : tok(2).Text;
            name = tok(3).Text;
            consumed = 4;
        } else if (tok(1).Kind == ttNameX) {
            path = t.Text;
            name = tok(1).Text;
            isSheet = false;
            consumed = 2;
        } else {
            return false;
        }
    } else {
        return false;
    }
    int sheetIndex = -1;
    int refIndex = -1;
    // The callback turns the texts into indexes. Both start at -1, so a missing callback or an
    // unresolved reference ends in false.
    if (OnLookupReference)
        OnLookupReference(path, file, sheetIndex, refIndex, isSheet, name, sheet);
    if (sheetIndex < 0 || refIndex < 0 || refIndex > 0xFFFF)
        return false;
    const TXLSToken &last = tok(consumed - 1);
    putSpaces(spaces, attrSpaceBefore);
    FLastTokenPos = FLen;
    // For an external name sheetIndex carries the 0-based index of the name, not of a sheet, and
    // is stored 1-based. FLastSheetIndex is therefore left alone here.
    if (!isSheet) {
        if (sheetIndex > 0xFFFE)
            return false;
        put8(classed(ptgNameX, ptgClassValue));
        put16(std::uint16_t(refIndex));
        put16(std::uint16_t(sheetIndex + 1));
        put16(0);
    } else if (last.Kind == ttError) {
        // Sheet1!#REF!: a reference to a deleted cell of that sheet.
        put8(classed(ptgRefErr3d, ptgClassValue));
        put16(std::uint16_t(refIndex));
        // The zeros fill the space of a row and column, 6 bytes in the extended layout and 4 in
        // BIFF8, so the token is as long as a ptgRef3d.
        if (FMode == 2) {
            put32(0);
            put16(0);
        } else {
            put16(0);
            put16(0);
        }
        FLastSheetIndex = sheetIndex;
    } else {
        const bool area = last.Kind == ttArea3d || last.Kind == ttAreaX;
        put8(area ? classed(ptgArea3d, ptgClassRef) : classed(ptgRef3d, ptgClassValue));
        put16(std::uint16_t(refIndex));
        putRefData(last.Text, area);
        FLastSheetIndex = sheetIndex;
    }
    FPos += consumed;
    return true;
}

void TEncodeFormula::function(int spaces, int depth)
{
    if (depth > kMaxDepth)
        FormulaError(0, QString());
    const QString name = tok().Text;
    int index = FindExcelFunction(name);
    // An unknown function is called as Excel calls add-ins: the external name (in the case it
    // was written in) first, then the arguments, then function 255 with one argument more. A
    // function Excel added later goes the same way through a defined name of the workbook.
    int addInRef = -1, addInName = -1;
    bool addIn = false;
    // The extended layout skips this route, so there an unknown function is an error at once.
    if (index < 0 && OnAddInFunction && FMode != 2) {
        const QString written = tok().Start >= 0 ? FTokenizer.FormulaText().mid(tok().Start, name.size()) : name;
        if (OnAddInFunction(written, addInRef, addInName) && addInRef >= -1 && addInRef <= 0xFFFF && addInName >= 0 &&
            addInName < 0xFFFF) {
            putSpaces(spaces, attrSpaceBefore);
            // The blanks now stand before the name token, which comes first in the code; clearing
            // the count keeps them from being written again before the function token.
            spaces = 0;
            FLastTokenPos = FLen;
            // A reference index of -1 selects a defined name of the workbook, and 0 or more an
            // external name. The name index is 0-based and stored plus one.
            if (addInRef >= 0) {
                put8(ptgNameX);
                put16(std::uint16_t(addInRef));
            } else {
                put8(ptgName);
            }
            put16(std::uint16_t(addInName + 1));
            put16(0);
            index = 255;
            addIn = true;
        }
    }
    if (!addIn && (index < 0 || ExcelFunctionTable[index].MinArgs == ExcelFunctionRefused))
        FormulaError(feInvalidFunction, name);
    const TExcelFunctions &f = ExcelFunctionTable[index];
    ++FPos;   // the "(" made no token of its own
    int args = 0;
    int spR = 0;
    int sp = countSpaces();
    // Handled apart from the loop so that "PI()" has no argument at all, not one missing argument.
    if (tok(sp).Kind == ttParenR) {
        spR = sp;
        FPos += sp + 1;
    } else {
        for (;;) {
            if (tok().Kind == ttNone)
                FormulaError(feClosingParen, QString());
            // Set anew for each argument, because a nested call leaves FClass at 0. The table
            // describes the first six arguments only.
            if (addIn)
                FClass = ptgClassRef;   // add-in arguments are references where they can be
            else if (args < 6 && f.ArgClasses[args] != 0)
                FClass = f.ArgClasses[args];
            sp = countSpaces();
            const TXLSTokenType k = tok(sp).Kind;
            // Nothing between two separators is still an argument and is counted: "IF(A1,,2)"
            // gives a reference, ptgMissArg and ptgInt 2, so three arguments.
            if (k == ttListSep || k == ttParenR) {
                FPos += sp;
                putSpaces(sp, attrSpaceBefore);
                FLastTokenPos = FLen;
                put8(ptgMissArg);
            } else {
                expression(depth + 1);
            }
            ++args;
            sp = countSpaces();
            const TXLSToken &next = tok(sp);
            if (next.Kind == ttListSep && next.Text == u",") {
                FPos += sp + 1;
                continue;
            }
            if (next.Kind == ttParenR) {
                spR = sp;
                FPos += sp + 1;
                break;
            }
            if (next.Kind == ttNone)
                FormulaError(feClosingParen, QString());
            FormulaError(feInvalidSymbol, next.Text);
        }
    }
    const bool fixed = !addIn && f.MinArgs == f.MaxArgs;
    // With the name counted, an add-in call with arguments 1 and 2 ends in ptgFuncVar with count 3
    // and function 255.
    if (addIn)
        ++args;   // the name counts as the first argument
    // A variable count is stored in 7 bits; the table's ranges of variable functions are
    // not all exact, so only the fixed counts are enforced.
    if (fixed ? args != f.MinArgs : args > 0x7F)
        FormulaError(feWrongArgCount, name);
    putSpaces(spaces, attrSpaceBefore);
    putSpaces(spR, attrSpaceBeforeParenR);
    FLastTokenPos = FLen;
    // ptgFunc carries no argument count, so it may be used only where the table fixes the number;
    // otherwise ptgFuncVar stores the count in front of the function index.
    if (fixed) {
        put8(ptgInClass(ptgFunc, ptgClassValue));
        put16(std::uint16_t(index));
    } else {
        put8(ptgInClass(ptgFuncVar, ptgClassValue));
        put8(std::uint8_t(args));
        put16(std::uint16_t(index));
    }
    // The class of the last argument must not reach operands after the call; from here on classed
    // falls back to its defaults.
    FClass = 0;
}

void TEncodeFormula::arrayConstant(int spaces)
{
    const QString start = tok().Text;
    ++FPos;   // "{"
    QByteArray values;
    int cols = -1;
    int col = 0;
    int rows = 0;
    auto putValue = [&](std::uint8_t type, const void *data, int n) {
        values.append(char(type));
        values.append(static_cast<const char *>(data), n);
    };
    for (;;) {
        FPos += countSpaces();
        // One value: an optionally signed number, a string, a Boolean or an error constant.
        double sign = 1;
        bool signed_ = false;
        // Several signs fold into one factor, so "--5" is 5. A sign must be followed directly by a
        // number; before a string, a Boolean, an error or a blank it is an invalid constant.
        while (tok().Kind == ttAdd || tok().Kind == ttSub) {
            if (tok().Kind == ttSub)
                sign = -sign;
            signed_ = true;
            ++FPos;
        }
        const TXLSToken &t = tok();
        if (t.Kind == ttNumber) {
            bool ok = false;
            const double v = sign * t.Text.toDouble(&ok);
            if (!ok)
                FormulaError(feInvalidConstant, t.Text);
            putValue(avNumber, &v, 8);
        } else if (signed_) {
            FormulaError(feInvalidConstant, t.Text);
        } else if (t.Kind == ttString) {
            if (t.Text.size() > 255)
                FormulaError(feStringTooLong, QString());
            // One character above 0xFF makes the whole string 16-bit; otherwise each takes one
            // byte. "ab" fills 6 bytes: type, 16-bit count, flag and two characters.
            bool wide = false;
            for (QChar c : t.Text)
                wide = wide || c.unicode() > 0xFF;
            values.append(char(avString));
            const auto n = std::uint16_t(t.Text.size());
            values.append(char(n & 0xFF));
            values.append(char(n >> 8));
            values.append(char(wide ? 1 : 0));
            for (QChar c : t.Text) {
                values.append(char(c.unicode() & 0xFF));
                if (wide)
                    values.append(char(c.unicode() >> 8));
            }
        } else if (t.Kind == ttName && (t.Text == FTrueText || t.Text == FFalseText)) {
            // Booleans and errors fill the same 8 bytes as a number, with the value in the first
            // byte and zeros behind it.
            const std::uint8_t b[8] = {std::uint8_t(t.Text == FTrueText ? 1 : 0)};
            putValue(avBoolean, b, 8);
        } else if (t.Kind == ttError) {
            const std::uint8_t b[8] = {std::uint8_t(errorCodeOfText(t.Text))};
            putValue(avError, b, 8);
        } else {
            FormulaError(feInvalidConstant, t.Text);
        }
        ++FPos;
        ++col;
        FPos += countSpaces();
        const TXLSToken &sep = tok();
        if (sep.Kind == ttListSep && sep.Text == u",") {
            ++FPos;
            continue;
        }
        // The closing brace ends a row just as ";" does, so the last row is checked and counted
        // too. The first row sets the width: "{1,2;3}" fails because its second row has one value.
        if ((sep.Kind == ttListSep && sep.Text == u";") || sep.Kind == ttVectR) {
            if (cols < 0)
                cols = col;
            else if (cols != col)
                FormulaError(feInvalidConstant, start);
            col = 0;
            ++rows;
            ++FPos;
            if (sep.Kind == ttVectR)
                break;
            continue;
        }
        FormulaError(feEnclosingChar, QStringLiteral("}"));
    }
    // Sizes are stored minus one, so 256 columns just fit one byte and 65536 rows just fit 16
    // bits.
    if (cols > 256 || rows > 65536)
        FormulaError(feInvalidConstant, start);
    putSpaces(spaces, attrSpaceBefore);
    FLastTokenPos = FLen;
    put8(classed(ptgArray, ptgClassValue));
    const std::uint8_t reserved[7] = {};
    put(reserved, 7);
    // The token itself holds only 7 reserved bytes. Sizes and values go to FArrayData in the order
    // the ptgArray tokens are written, which is what links each token to its data. "{1,2;3,4}"
    // adds 1, 1, 0 and four 9-byte values, 39 bytes.
    FArrayData.append(char(cols - 1));
    FArrayData.append(char((rows - 1) & 0xFF));
    FArrayData.append(char((rows - 1) >> 8));
    FArrayData.append(values);
}
