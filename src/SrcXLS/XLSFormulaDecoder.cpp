// Token code to text, reference adjustment and shared formulas.
#include "XLSFormulaDecoder.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFormulaFunctions.h"
#include "XLSPtg.h"
#include "XLSUtils.h"
#include "platform/CodePage.h"
#include "platform/PlatformError.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Subtracts n from limit instead of adding it to pos, so a large n read from the data can't
// overflow the sum. With pos 8, n 9 and limit 16 the test is 8 <= 7, which fails.
bool fits(int pos, int n, int limit) { return pos >= 0 && n >= 0 && pos <= limit - n; }

// Size of the token at pos, code byte included; -1 when the code is unknown to the walkers or
// the token does not fit in length.
int tokenSize(const std::uint8_t *code, int pos, int length, bool biff8, bool ext)
{
    // The caller guarantees pos < length; only the bytes after the code are checked here.
    const std::uint8_t c = code[pos];
    int size = -1;
    switch (ptgBase(c)) {
    case ptgStr:
        if (biff8) {
            // The length and option bytes must be inside the code before they are read to work out
            // the full size.
            if (!fits(pos, 3, length))
                return -1;
            // Bit 0 of the option byte marks two-byte characters: five of them take 3 + 5 * 2 = 13
            // bytes, five narrow ones 8.
            size = 3 + code[pos + 1] * ((code[pos + 2] & 1) ? 2 : 1);
        } else {
            if (!fits(pos, 2, length))
                return -1;
            size = 2 + code[pos + 1];
        }
        break;
    case ptgAttr:
        if (!fits(pos, 4, length))
            return -1;
        // A choose attribute carries a jump table with one entry more than its count, so a count
        // of 3 gives 4 + 2 * 4 = 12 bytes. The other attributes have a fixed four bytes.
        size = (code[pos + 1] & attrChoose) ? 4 + 2 * (Load16(code + pos + 2) + 1) : 4;
        break;
    default:   // memory tokens: the sub-expression that follows is ordinary token code
        size = ptgFixedSize(ptgBase(c), biff8, ext);
        break;
    }
    // One last check covers every branch, so a caller that gets a size may read the whole token
    // without further tests.
    return size >= 0 && fits(pos, size, length) ? size : -1;
}

// One array constant's data at pos (limit: end of the readable bytes). Gives its size, and its
// text when text is not null; false when it is malformed or does not fit.
bool readArray(const std::uint8_t *p, int pos, int limit, int &size, QString *text,
               QChar listSep, QString *badElement, bool biff8 = true,
               const QByteArray &codePage = QByteArray())
{
    // The header is one byte for the columns and two for the rows.
    if (!fits(pos, 3, limit))
        return false;
    // Excel 97 stores the column and row counts less one; the versions before it the counts
    // (no columns meaning 256) and texts with an 8-bit length and no option byte.
    const int cols = biff8 ? p[pos] + 1 : p[pos] == 0 ? 256 : p[pos];
    // Only the older layout can yield zero rows here, as the Excel 97 count has one added to it.
    const int rows = Load16(p + pos + 1) + (biff8 ? 1 : 0);
    if (rows == 0)
        return false;
    int q = pos + 3;
    if (text)
        *text = QStringLiteral("{");
    for (int r = 0; r < rows; ++r) {
        if (text && r > 0)
            *text += u';';
        for (int c = 0; c < cols; ++c) {
            // Each element starts with a type byte, tested on its own because the type decides how
            // many more bytes are needed.
            if (!fits(q, 1, limit))
                return false;
            const std::uint8_t type = p[q];
            QString v;
            switch (type) {
            case avEmpty:
                // Empty, number, boolean and error elements all take nine bytes, the type and
                // eight of data, even where just one data byte is used.
                if (!fits(q, 9, limit))
                    return false;
                q += 9;
                break;
            case avNumber:
                if (!fits(q, 9, limit))
                    return false;
                v = FormulaNumberText(LoadF64(p + q + 1));
                q += 9;
                break;
            case avString: {
                if (!biff8) {
                    // The first test must pass before the second one reads the length byte at q +
                    // 1.
                    if (!fits(q, 2, limit) || !fits(q + 2, p[q + 1], limit))
                        return false;
                    if (text) {
                        QString s = FormulaText8(p + q + 2, p[q + 1], codePage);
                        s.replace(u'"', QStringLiteral("\"\""));
                        v = u'"' + s + u'"';
                    }
                    q += 2 + p[q + 1];
                    break;
                }
                if (!fits(q, 4, limit))
                    return false;
                const int n = Load16(p + q + 1);
                const bool wide = p[q + 3] & 1;
                // n comes from 16 bits, so the byte count is at most 131070 and stays well inside
                // an int.
                const int bytes = wide ? 2 * n : n;
                if (!fits(q + 4, bytes, limit))
                    return false;
                if (text) {
                    QString s;
                    for (int k = 0; k < n; ++k)
                        s += wide ? QChar(Load16(p + q + 4 + 2 * k)) : QChar(p[q + 4 + k]);
                    // A quote inside the text is doubled, as formula syntax asks: a"b is written
                    // "a""b".
                    s.replace(u'"', QStringLiteral("\"\""));
                    v = u'"' + s + u'"';
                }
                q += 4 + bytes;
                break;
            }
            case avBoolean:
                if (!fits(q, 9, limit))
                    return false;
                v = (p[q + 1] ? StrTRUE : StrFALSE).toString();
                q += 9;
                break;
            case avError:
                if (!fits(q, 9, limit))
                    return false;
                v = ErrorCodeToText(p[q + 1]);
                q += 9;
                break;
            default:
                // Set only for an unknown element type. A caller can thus tell that from truncated
                // data, where the text stays empty.
                if (badElement)
                    *badElement = QStringLiteral("Bad element ID#%1 in array").arg(type);
                return false;
            }
            if (text) {
                // The separator depends on the column, not on v being filled, so an empty element
                // keeps its place: 1, empty, 2 gives {1,,2} with a comma as separator.
                if (c > 0)
                    *text += listSep;
                *text += v;
            }
        }
    }
    if (text)
        *text += u'}';
    // Set only on success; after a false return size is unchanged and text may hold a half-built
    // constant.
    size = q - pos;
    return true;
}

QString unknownPtg(std::uint8_t c) { return QString::asprintf("Unknown ptg[%.2X]", c); }

// A reference text from BIFF8, BIFF5 or extended fields.
struct RefParts {
    // Row and column count from zero; the flags tell whether the part is written with a dollar
    // sign.
    int col = 0;
    int row = 0;
    bool absCol = false;
    bool absRow = false;
};

QString refText(const RefParts &r, bool ext)
{
    return ext ? ColRowToRefStr2007(r.col, r.row, r.absCol, r.absRow)
               : ColRowToRefStr(r.col, r.row, r.absCol, r.absRow);
}

// An area's text. An Excel 97 (or extended) area over all rows with both rows absolute is
// whole columns (B:B), one over all columns with both columns absolute whole rows (2:3).
QString areaText(const RefParts &a, const RefParts &b, bool biff8, bool ext)
{
    // The older layout skips the short forms and is written as two corners.
    if (biff8 || ext) {
        const int lastRow = ext ? 0xFFFFF : 0xFFFF;
        const int lastCol = ext ? 16383 : 255;
        // Builds the column letters by formatting a reference to row 0 with a relative row, which
        // ends in "1", and cutting that digit off: $B1 becomes $B.
        const auto colText = [ext](const RefParts &r) {
            const QString t = refText(RefParts{r.col, 0, r.absCol, false}, ext);
            return t.left(t.size() - 1);   // without the row "1"
        };
        const auto rowText = [](const RefParts &r) {
            return (r.absRow ? QStringLiteral("$") : QString()) + QString::number(r.row + 1);
        };
        // Rows are tested first, so an area over the whole sheet is written as rows: with the 97
        // limits, $A$1:$IV$65536 becomes $1:$65536.
        if (a.absCol && b.absCol && a.col == 0 && b.col == lastCol)
            return rowText(a) + u':' + rowText(b);
        if (a.absRow && b.absRow && a.row == 0 && b.row == lastRow)
            return colText(a) + u':' + colText(b);
    }
    return refText(a, ext) + u':' + refText(b, ext);
}

// Reads one reference at p (rows and columns of areas are interleaved by the caller through
// the offsets). relative: ptgRefN/ptgAreaN; the relative parts are offsets from (col, row).
RefParts readRef(const std::uint8_t *p, int rowOff, int colOff, bool biff8, bool ext, bool relative,
                 int cellCol, int cellRow)
{
    RefParts r;
    if (ext) {
        const std::uint32_t rw = Load32(p + rowOff);
        const std::uint16_t cl = Load16(p + colOff);
        // In extended code a set top bit means absolute, the reverse of the two older layouts
        // below. The relative argument has no effect on this branch.
        r.absRow = rw & 0x80000000u;
        r.absCol = cl & 0x8000;
        r.row = int(rw & 0x7FFFFFFF);
        r.col = cl & 0x3FFF;
        return r;
    }
    if (biff8) {
        const std::uint16_t rw = Load16(p + rowOff);
        const std::uint16_t cl = Load16(p + colOff);
        // Both flags sit in the column word, and a set bit means relative. The row word is thus
        // free for all 16 bits of the row.
        r.absRow = !(cl & 0x8000);
        r.absCol = !(cl & 0x4000);
        r.row = rw;
        r.col = cl & 0x3FFF;
        if (relative) {
            // The offset is an unsigned 16-bit value and the mask makes it wrap, so it works as a
            // signed one: cell row 5 with 0xFFFE gives 0x10003, masked to row 3.
            if (!r.absRow)
                r.row = (cellRow + rw) & 0xFFFF;
            // The low byte is a signed offset and the result wraps at 256 columns: column 0 with
            // 0xFF is -1, masked to 255.
            if (!r.absCol)
                r.col = (cellCol + std::int8_t(cl & 0xFF)) & 0xFF;
        }
        return r;
    }
    const std::uint16_t rw = Load16(p + rowOff);
    const std::uint8_t cl = p[colOff];
    // Here the flags are in the top two bits of the row word, which leaves 14 bits for the row and
    // a whole byte for the column.
    r.absRow = !(rw & 0x8000);
    r.absCol = !(rw & 0x4000);
    r.row = rw & 0x3FFF;
    r.col = cl;
    if (relative) {
        // Wraps at 16384 rows: cell row 5 with offset 0x3FFE gives 0x4003, masked to row 3.
        if (!r.absRow)
            r.row = (cellRow + (rw & 0x3FFF)) & 0x3FFF;
        if (!r.absCol)
            r.col = (cellCol + std::int8_t(cl)) & 0xFF;
    }
    return r;
}

// Offsets (from the token's data) of row and column fields of a reference or an area's
// corners. data: where the reference fields start.
struct RefLayout {
    // Byte offsets, not values. A single reference repeats its first corner in the second pair.
    int row1, col1, row2, col2;
};

// Both rows of an area come before both columns, so the corners are not stored one after the
// other. Field widths set the offsets: extended rows take four bytes, which puts the columns at 8
// and 10, while the oldest layout has one-byte columns at 4 and 5.
RefLayout refLayout(bool area, bool biff8, bool ext)
{
    if (ext)
        return area ? RefLayout{0, 8, 4, 10} : RefLayout{0, 4, 0, 4};
    if (biff8)
        return area ? RefLayout{0, 4, 2, 6} : RefLayout{0, 2, 0, 2};
    return area ? RefLayout{0, 4, 2, 5} : RefLayout{0, 2, 0, 2};
}

} // namespace

// Formats with up to 15 significant digits and rewrites exponent notation as plain digits. 1e20
// comes out as a 1 with twenty zeros and 1.5e-7 as 0.00000015. The decimal mark is a point
// whatever the list separator is.
QString FormulaNumberText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("#NUM!");
    // Catches negative zero too, which would otherwise keep its sign.
    if (value == 0)
        return QStringLiteral("0");
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(u'e');
    if (e < 0)
        return text;
    // Write the digits of the exponent form without the exponent.
    const QString mant = text.left(e);
    // The exponent text carries its sign, as in "+20" or "-07", and toInt takes both.
    const int exp = text.mid(e + 1).toInt();
    const bool negative = mant.startsWith(u'-');
    QString digits = mant;
    digits.remove(u'-');
    digits.remove(u'.');
    // mantissa d.ddd: the point stands after the first digit.
    const int point = 1 + exp;
    QString out;
    if (point <= 0) {
        // For 1.5e-7 the digits are 15 and point is -6, so six zeros go between "0." and the
        // digits.
        out = QStringLiteral("0.") + QString(-point, u'0') + digits;
    } else if (point >= digits.size()) {
        out = digits + QString(point - digits.size(), u'0');
    } else {
        out = digits.left(point) + u'.' + digits.mid(point);
    }
    // Zeros are cut only behind a decimal point; without this test 1e20 would shrink to 1.
    if (out.contains(u'.')) {
        while (out.endsWith(u'0'))
            out.chop(1);
        if (out.endsWith(u'.'))
            out.chop(1);
    }
    return negative ? u'-' + out : out;
}

// Rewrites Excel 2.1 token code into the later layout, in which some tokens are one byte longer.
// Jump offsets count bytes, so they are noted during the copy and corrected once every token has
// its new place. The result is the new token code followed by the unchanged bytes that stood
// behind the old one; tokensOut gives the length of the first part and must replace tokens from
// then on.
QByteArray FormulaCodeOfExcel21(const QByteArray &code, int tokens, int &tokensOut)
{
    // A count beyond the buffer is cut down, so the reads below stay inside code.
    tokens = std::clamp(tokens, 0, int(code.size()));
    const auto *p = reinterpret_cast<const std::uint8_t *>(code.constData());
    QByteArray out;
    out.reserve(2 * tokens + 8);
    // One place more than there are bytes, because a jump may lead to the end of the code. -1
    // marks a byte that starts no token.
    std::vector<int> newAt(std::size_t(tokens) + 1, -1);   // the new place of each token start
    struct Jump {
        // An index is kept and not a pointer, since out may move in memory while it grows.
        int at;       // of the 16-bit offset in out
        int oldEnd;   // of the ptgAttr token in code
        int offset;   // as read
        bool skip;    // a skip counts one byte less
    };
    std::vector<Jump> jumps;
    constexpr std::uint8_t attrIf = 0x02, attrSkip = 0x08;
    int pos = 0;
    while (pos < tokens) {
        newAt[std::size_t(pos)] = int(out.size());
        const std::uint8_t c = p[pos];
        const std::uint8_t b = ptgBase(c);
        // Stays -1 for codes from 0x80 up, unknown codes, choose attributes and strings or
        // attributes cut off after the code byte.
        int data = -1;   // the token's bytes after its code in Excel 2.1
        if (c < 0x80) {
            switch (b) {
            case ptgExp: case ptgTbl: data = 3; break;
            case ptgAdd: case ptgSub: case ptgMul: case ptgDiv: case ptgPower: case ptgConcat: case ptgLT:
            case ptgLE: case ptgEQ: case ptgGE: case ptgGT: case ptgNE: case ptgIsect: case ptgUnion:
            case ptgRange: case ptgUplus: case ptgUminus: case ptgPercent: case ptgParen: case ptgMissArg:
                data = 0;
                break;
            case ptgStr: data = pos + 1 < tokens ? 1 + p[pos + 1] : -1; break;
            case ptgAttr: data = pos + 1 < tokens && !(p[pos + 1] & attrChoose) ? 2 : -1; break;
            case ptgErr: case ptgBool: data = 1; break;
            case ptgInt: data = 2; break;
            case ptgNum: data = 8; break;
            case ptgFunc: data = 1; break;
            case ptgFuncVar: data = 2; break;
            case ptgRef: case ptgRefErr: case ptgRefN: data = 3; break;
            case ptgArea: case ptgAreaErr: case ptgAreaN: data = 6; break;
            default: break;
            }
        }
        // Conversion can't go on, as the start of the next token is unknown. The code byte is
        // copied, the rest of the token code is dropped, and the bytes after it are still appended
        // at the end.
        if (data < 0 || !fits(pos + 1, data, tokens)) {
            out.append(char(c));   // read as "Unknown ptg[XX]"
            pos = tokens;
            break;
        }
        const std::uint8_t *d = p + pos + 1;
        out.append(char(c));
        switch (b) {
        case ptgExp: case ptgTbl:
            // The one-byte column gets a high byte of zero, since DecodeFormulaToText reads it as
            // 16 bits.
            out.append(char(d[0])).append(char(d[1])).append(char(d[2])).append('\0');
            break;
        case ptgFunc:
            // The function number grows from one byte to two.
            out.append(char(d[0])).append('\0');
            break;
        case ptgFuncVar:
            // The argument count is copied and only the function number is widened.
            out.append(char(d[0])).append(char(d[1])).append('\0');
            break;
        case ptgAttr:
            out.append(char(d[0]));
            // Only these two kinds hold a jump distance; the second byte of other attributes is
            // copied without correction.
            if (d[0] & (attrIf | attrSkip))
                jumps.push_back({int(out.size()), pos + 3, d[1], bool(d[0] & attrSkip)});
            // The offset goes in as read, with a zero high byte. This stays valid if the
            // correction below finds no usable target.
            out.append(char(d[1])).append('\0');
            break;
        default:
            out.append(reinterpret_cast<const char *>(d), data);
            break;
        }
        pos += 1 + data;
    }
    const int end = std::min(pos, tokens);
    // Marks the end as a known place, which also ends the search in placeOf.
    newAt[std::size_t(end)] = int(out.size());
    // A place inside a token keeps its distance from the token's end.
    const auto placeOf = [&](int old) {
        if (old < 0 || old > end)
            return -1;
        if (newAt[std::size_t(old)] >= 0)
            return newAt[std::size_t(old)];
        int next = old;
        // Runs forward to the next token start, or to the end mark at the latest.
        while (newAt[std::size_t(next)] < 0)
            ++next;
        return newAt[std::size_t(next)] - (next - old);
    };
    for (const Jump &j : jumps) {
        // The target is found in old positions first. Take a two-byte token, an if attribute at 2,
        // a ptgInt at 5 and a skip attribute at 8: the if token ends at 5, and its offset 6 leads
        // to 11.
        const int oldTarget = j.oldEnd + j.offset + (j.skip ? 1 : 0);
        const int newEnd = j.at + 2;
        const int target = placeOf(oldTarget);
        // In that example the if token now ends at 6 and the skip token has grown by a byte, so
        // the target moves to 13 and the offset becomes 7. A skip takes its extra one off again to
        // match how it was read.
        const int offset = target < 0 ? j.offset : target - newEnd - (j.skip ? 1 : 0);
        // A negative distance can't be stored, so the bytes keep the value copied above.
        if (offset >= 0) {
            out[j.at] = char(offset & 0xFF);
            out[j.at + 1] = char((offset >> 8) & 0xFF);
        }
    }
    tokensOut = int(out.size());
    return out + code.mid(tokens);
}

// Turns 8-bit text into Unicode with the workbook's code page if one is given. A null pointer or a
// count of zero or less gives an empty string. Only EPlatformError leads to the second attempt;
// other exceptions, and those of that attempt, reach the caller.
QString FormulaText8(const std::uint8_t *p, int n, const QByteArray &codePage)
{
    if (p == nullptr || n <= 0)
        return QString();
    const QByteArray raw(reinterpret_cast<const char *>(p), n);
    if (!codePage.isEmpty()) {
        try {
            return platform::codepage::toUnicode(raw, codePage);
        } catch (const EPlatformError &) {
            // a code page iconv does not know: the system's, as for the cell texts
        }
    }
    return platform::codepage::toUnicode(raw);
}

// Turns postfix token code into infix text with a stack of strings: operands push their text,
// operators and functions take theirs off and push the joined one. For 1, 2, + the stack goes from
// "1", "2" to "1+2". Bytes from length up to available hold array constants and memory rectangles.
// Most bad code gives a text that says so, but a function short of arguments throws EXLSError.
QString DecodeFormulaToText(std::uint8_t version, const std::uint8_t *code, int length,
                            QChar listSep, const TFormulaNameResolver &resolver, int sheetIndex,
                            int col, int row, int available, const QByteArray &codePage)
{
    Q_UNUSED(sheetIndex);
    // With length 0 the loop is not entered and the result is "[ERROR]".
    if (code == nullptr || length < 0)
        length = 0;
    if (available < length)
        available = length;
    const bool biff8 = version >= 6;
    const bool old = version < 5;
    bool ext = false;
    const int cellCol = col < 0 ? 0 : col;
    const int cellRow = row < 0 ? 0 : row;
    int arrayPos = length;   // array constants follow the token code

    QStringList stack;
    // Blanks from space attributes wait here until a later token writes them: in front of its
    // text, before "(" or before ")".
    QString lead, beforeParenL, beforeParenR;
    // Reads and clears in one step, so that waiting blanks are written once.
    auto take = [](QString &s) {
        QString t = s;
        s.clear();
        return t;
    };
    // Adds an operand with its leading blanks. Parenthesis blanks still waiting are dropped, as
    // they belonged to an earlier token.
    auto push = [&](const QString &text) {
        stack.push_back(take(lead) + text);
        beforeParenL.clear();
        beforeParenR.clear();
    };
    // Stands in for a lacking operand and lets decoding go on; operands already on the stack stay
    // there.
    auto missing = [&]() { push(QStringLiteral("<Val missing>")); };
    // The fallback serves only when there is no resolver; an empty answer from a resolver is used
    // as it is.
    auto resolve = [&](int kind, int index, int nameIndex, const QString &fallback) {
        return resolver ? resolver(kind, index, nameIndex) : fallback;
    };

    int pos = 0;
    while (pos < length) {
        const std::uint8_t c = code[pos];
        // A zero byte ends the code early, and what is on top of the stack by then is the result.
        if (c == 0)
            break;
        if (c == ptgExtendedMark) {
            // Stays on for the rest of the formula: later references use the extended layout and
            // strings the Excel 97 one.
            ext = true;
            ++pos;
            continue;
        }
        // Must come before tokenSize. In these versions the two codes are passed over as a single
        // byte and add no text.
        if (old && (c == ptgSheet || c == ptgEndSheet)) {
            ++pos;
            continue;
        }
        if (c == ptgExtend) {
            if (!fits(pos, 2, length)) {
                stack.push_back(unknownPtg(c));
                break;
            }
            const std::uint8_t e = code[pos + 1];
            // Counts the bytes after the second code byte; a subtype that is not listed leaves -1
            // and ends the decoding.
            int data = -1;
            switch (e) {
            case eptgElfRwV: case eptgElfColV:
                data = 5;
                break;
            case eptgElfLel: case eptgElfRw: case eptgElfCol: case eptgElfRwS: case eptgElfColS:
            case eptgElfRwSV: case eptgElfColSV: case eptgElfRadicalLel: case eptgSxName:
                data = 4;
                break;
            case eptgElfRadical: case eptgElfRadicalS:
                data = 13;
                break;
            default:
                break;
            }
            if (data < 0) {
                // Error texts go straight onto the stack and the loop ends, so the message is on
                // top and becomes the whole result.
                stack.push_back(QString::asprintf("Unknown eptg[%.2X]", e));
                break;
            }
            if (!fits(pos + 2, data, length)) {
                stack.push_back(unknownPtg(c));
                break;
            }
            // Only these two subtypes add a text; the data of the others is skipped and the stack
            // stays as it was.
            if (e == eptgElfRwV || e == eptgElfColV)
                push(resolve(4, Load16(code + pos + 2), code[pos + 4], QString()));
            pos += 2 + data;
            continue;
        }
        const int size = tokenSize(code, pos, length, biff8 || ext, ext);
        if (size < 0) {
            stack.push_back(unknownPtg(c));
            break;
        }
        const std::uint8_t *d = code + pos + 1;
        const std::uint8_t b = ptgBase(c);
        switch (b) {
        case ptgExp:
            push(QStringLiteral("[Row=%1 Col=%2]").arg(Load16(d)).arg(Load16(d + 2)));
            break;
        case ptgAdd: case ptgSub: case ptgMul: case ptgDiv: case ptgPower: case ptgConcat:
        case ptgLT: case ptgLE: case ptgEQ: case ptgGE: case ptgGT: case ptgNE: case ptgUnion:
        case ptgRange: {
            // By code from ptgAdd to ptgRange; ptgIsect and ptgUnion have texts of their own.
            static const char *const ops[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=",
                                              ">=", ">", "<>", "", "", ":"};
            // The table is indexed by distance from ptgAdd, so it relies on consecutive codes. The
            // two empty entries keep ":" at the place of ptgRange.
            const QString op = b == ptgUnion ? QString(listSep) : QString::fromLatin1(ops[b - ptgAdd]);
            if (b == ptgIsect || stack.size() < 2) {
                missing();
                break;
            }
            // The right operand was pushed last and comes off first; the other way round 5-3 would
            // read 3-5.
            const QString right = stack.takeLast();
            const QString left = stack.takeLast();
            // No parentheses are added for precedence, since ptgParen tokens carry them. Waiting
            // blanks go between the left operand and the operator.
            stack.push_back(left + take(lead) + op + right);
            break;
        }
        case ptgIsect: {   // a blank
            if (stack.size() < 2) {
                missing();
                break;
            }
            const QString right = stack.takeLast();
            const QString left = stack.takeLast();
            stack.push_back(left + take(lead) + u' ' + right);
            break;
        }
        case ptgUplus: case ptgUminus:
            if (stack.isEmpty()) {
                missing();
                break;
            }
            stack.back() = take(lead) + (b == ptgUplus ? u'+' : u'-') + stack.back();
            break;
        case ptgPercent:
            if (stack.isEmpty()) {
                missing();
                break;
            }
            stack.back() += take(lead) + u'%';
            break;
        case ptgParen:
            if (stack.isEmpty()) {
                missing();
                break;
            }
            // The order of the parts is that of the finished text: leading blanks, blanks before
            // "(", the content, blanks before ")".
            stack.back() = take(lead) + take(beforeParenL) + u'(' + stack.back() +
                           take(beforeParenR) + u')';
            break;
        case ptgMissArg:
            // An omitted argument is pushed as an empty text, so it still counts as an operand and
            // shows up as in F(1,,2).
            push(QString());
            break;
        case ptgStr: {
            const int n = d[0];
            QString s;
            if (biff8 || ext) {
                const bool wide = d[1] & 1;
                for (int k = 0; k < n; ++k)
                    s += wide ? QChar(Load16(d + 2 + 2 * k)) : QChar(d[2 + k]);
            } else {
                s = FormulaText8(d + 1, n, codePage);
            }
            s.replace(u'"', QStringLiteral("\"\""));
            push(u'"' + s + u'"');
            break;
        }
        case ptgAttr: {
            const std::uint8_t opt = d[0];
            // A sum over one argument is stored as an attribute without a function token. If,
            // choose and skip attributes only steer the calculation and add no text.
            if (opt & attrSum) {
                if (stack.isEmpty())
                    missing();
                else
                    stack.back() = QStringLiteral("SUM(") + stack.back() + u')';
            } else if (opt & attrSpace) {
                // The third data byte is the number of blanks and the second tells where they go.
                const QString blanks(d[2], u' ');
                if (d[1] == attrSpaceBefore)
                    lead += blanks;
                else if (d[1] == attrSpaceBeforeParenL)
                    beforeParenL += blanks;
                else if (d[1] == attrSpaceBeforeParenR)
                    beforeParenR += blanks;
            }
            break;
        }
        case ptgErr:
            push(ErrorCodeToText(d[0]));
            break;
        case ptgBool:
            push((d[0] ? StrTRUE : StrFALSE).toString());
            break;
        case ptgInt:
            push(QString::number(Load16(d)));
            break;
        case ptgNum:
            push(FormulaNumberText(LoadF64(d)));
            break;
        case ptgArray: {
            int arraySize = 0;
            QString text, bad;
            // Constants are stored in the order of their tokens, so arrayPos has to move past each
            // one before the next is read.
            if (!readArray(code, arrayPos, available, arraySize, &text, listSep, &bad, biff8, codePage)) {
                stack.push_back(bad.isEmpty() ? unknownPtg(c) : bad);
                // Ends the loop; the continue is needed to get past the pos += size below.
                pos = length;
                continue;
            }
            arrayPos += arraySize;
            push(text);
            break;
        }
        case ptgFunc: case ptgFuncVar: {
            int count;
            int number;
            if (b == ptgFunc) {
                number = Load16(d);
                // This token stores no argument count, so the table's minimum is used.
                count = number < ExcelFunctionCount ? ExcelFunctionTable[number].MinArgs : 1;
            } else {
                // Only the low seven bits are the count, and only the low 15 bits of the next word
                // the function number.
                count = d[0] & 0x7F;
                number = Load16(d + 1) & 0x7FFF;
            }
            QString name;
            // The numbers are those of every version's table (Excel 2.1 code has them in the
            // later layout once read).
            const bool known = number < ExcelFunctionCount;
            if (!known) {
                name = QStringLiteral("?<%1>?").arg(number);
                if (b == ptgFunc)
                    count = 1;
            } else {
                name = QString::fromLatin1(ExcelFunctionTable[number].Name);
            }
            // Taking more texts than there are would slice before the start of the stack, so this
            // case is raised to the caller.
            if (count > stack.size())
                throw EXLSError("Function arguments missing");
            // Slicing keeps the arguments in the order in which they were pushed, which is the
            // order in the text.
            QStringList args = stack.mid(stack.size() - count);
            stack.resize(stack.size() - count);
            // A table name that starts with a digit marks the entry for add-in functions. The
            // operands "MYFN", "1", "2" then give MYFN(1,2).
            if (known && b == ptgFuncVar && name.at(0).isDigit() && !args.isEmpty()) {
                name = args.takeFirst();   // add-in function: its name is the first operand
            }
            stack.push_back(take(lead) + name + u'(' + args.join(listSep) + take(beforeParenR) +
                            u')');
            beforeParenL.clear();
            break;
        }
        case ptgName:
            if (old)
                push(QStringLiteral("[NAME]"));
            else
                push(resolve(1, Load16(d), 0, QStringLiteral("[EXTERNNAME]")));
            break;
        case ptgRef: case ptgRefN: case ptgArea: case ptgAreaN: {
            const bool area = b == ptgArea || b == ptgAreaN;
            // Only the N forms use the formula's own cell; the plain forms hold positions already.
            const bool relative = b == ptgRefN || b == ptgAreaN;
            const RefLayout l = refLayout(area, biff8, ext);
            const RefParts r1 = readRef(d, l.row1, l.col1, biff8, ext, relative, cellCol, cellRow);
            if (area)
                push(areaText(r1, readRef(d, l.row2, l.col2, biff8, ext, relative, cellCol, cellRow), biff8, ext));
            else
                push(refText(r1, ext));
            break;
        }
        case ptgRefErr: case ptgAreaErr:
            push(QStringLiteral("#REF!"));
            break;
        case ptgMemArea: case ptgMemErr: case ptgMemNoMem: case ptgMemFunc:
            // These two forms end the decoding with an error text, while the other two go on to
            // the sub-expression.
            if (b == ptgMemErr || b == ptgMemNoMem) {
                stack.push_back(unknownPtg(c));
                pos = length;
                continue;
            }
            if (b == ptgMemArea) {
                // The area's rectangles are kept with the constant data after the code.
                if (!fits(arrayPos, 2, available) ||
                    !fits(arrayPos + 2, 8 * Load16(code + arrayPos), available)) {
                    stack.push_back(unknownPtg(c));
                    pos = length;
                    continue;
                }
                // Without this step a later array constant would be read from the middle of the
                // rectangles. Two of them take 2 + 8 * 2 = 18 bytes.
                arrayPos += 2 + 8 * Load16(code + arrayPos);
            }
            break;   // the sub-expression follows
        case ptgNameX:
            if (old) {
                push(QStringLiteral("[EXTERNNAME]"));
            } else if (biff8 || ext) {
                push(resolve(2, Load16(d), Load16(d + 2), QStringLiteral("[EXTERNNAME X]")));
            } else {
                // In the older layout the first word is signed and the name index stands ten bytes
                // into the data.
                push(resolve(2, std::int16_t(Load16(d)), Load16(d + 10),
                             QStringLiteral("[EXTERNNAME X]")));
            }
            break;
        case ptgRef3d: case ptgArea3d: case ptgRefErr3d: case ptgAreaErr3d: {
            const bool area = b == ptgArea3d || b == ptgAreaErr3d;
            const bool err = b == ptgRefErr3d || b == ptgAreaErr3d;
            QString prefix;
            int refData;
            if (biff8 || ext) {
                // The resolver has to deliver the complete prefix, since no "!" is added on this
                // branch. A name index of -1 shows that only the sheet part is wanted.
                prefix = resolve(2, Load16(d), -1, QStringLiteral("[ExternSheet]"));
                refData = 2;
            } else {
                const int ixals = std::int16_t(Load16(d));
                const int first = Load16(d + 10);
                const int last = Load16(d + 12);
                if (ixals >= 0)   // another workbook (negative: this one)
                    prefix = QStringLiteral("[EXTERN ???]:");
                // 0xFFFF marks a deleted sheet and is never passed to the resolver.
                auto sheet = [&](int s) {
                    return s == 0xFFFF ? QStringLiteral("[DELETED]")
                                       : resolve(4, s, -1, QStringLiteral("[DELETED]"));
                };
                prefix += sheet(first);
                // Sheets 1 to 3 give a prefix with both names joined by a colon; equal numbers
                // give one name.
                if (last != first)
                    prefix += u':' + sheet(last);
                prefix += u'!';
                // The sheet fields take 14 bytes here against 2 in the newer layouts, and the
                // reference follows them.
                refData = 14;
            }
            if (err) {
                push(prefix + QStringLiteral("#REF!"));
                break;
            }
            const RefLayout l = refLayout(area, biff8, ext);
            const std::uint8_t *r = d + refData;
            const RefParts r1 = readRef(r, l.row1, l.col1, biff8, ext, false, 0, 0);
            push(prefix + (area ? areaText(r1, readRef(r, l.row2, l.col2, biff8, ext, false, 0, 0), biff8, ext)
                                : refText(r1, ext)));
            break;
        }
        default:
            stack.push_back(unknownPtg(c));
            pos = length;
            continue;
        }
        pos += size;
    }
    // Only the top text is returned, so anything left below it is ignored.
    return stack.isEmpty() ? QStringLiteral("[ERROR]") : stack.back();
}

// --- walkers -------------------------------------------------------------------------------

namespace {

// Moves one reference or area in place; false when a moved part leaves the sheet.
struct MoveRules {
    // Moves absolute parts as well as relative ones. keepRows is stronger: with it set, rows stay
    // put even under moveAll.
    bool moveAll;
    bool keepRows;
    int rowDelta;
    int colDelta;
};

bool moveRef(std::uint8_t *p, bool area, bool biff8, bool ext, const MoveRules &m)
{
    const RefLayout l = refLayout(area, biff8, ext);
    const int corners = area ? 2 : 1;
    const int rowOffs[2] = {l.row1, l.row2};
    const int colOffs[2] = {l.col1, l.col2};
    const int lastCol = ext ? 16383 : 255;
    const int lastRow = ext ? 0xFFFFF : biff8 ? 65535 : 16383;
    std::uint32_t newRow[2] = {}, newCol[2] = {};
    // The first pass only computes and checks. Nothing is written until all corners pass, so a
    // false return leaves the token's bytes as they were.
    for (int k = 0; k < corners; ++k) {
        const RefParts r = readRef(p, rowOffs[k], colOffs[k], biff8, ext, false, 0, 0);
        // 64-bit values, because an extended row can be as large as 0x7FFFFFFF and adding the
        // delta would overflow an int.
        qint64 row = r.row, col = r.col;
        if (!m.keepRows && (m.moveAll || !r.absRow))
            row += m.rowDelta;
        if (m.moveAll || !r.absCol)
            col += m.colDelta;
        if (row < 0 || row > lastRow || col < 0 || col > lastCol)
            return false;
        newRow[k] = std::uint32_t(row);
        newCol[k] = std::uint32_t(col);
    }
    for (int k = 0; k < corners; ++k) {
        std::uint8_t *rp = p + rowOffs[k];
        std::uint8_t *cp = p + colOffs[k];
        if (ext) {
            // The flag bits are kept in each layout, so a relative reference stays relative after
            // the move.
            Store32(rp, (Load32(rp) & 0x80000000u) | newRow[k]);
            Store16(cp, (Load16(cp) & 0xC000) | newCol[k]);
        } else if (biff8) {
            // An Excel 97 row fills its word and can be overwritten whole; the flags are in the
            // column word.
            Store16(rp, newRow[k]);
            Store16(cp, (Load16(cp) & 0xC000) | newCol[k]);
        } else {
            // The oldest layout keeps the flags in the row word, while the column byte has none to
            // preserve.
            Store16(rp, (Load16(rp) & 0xC000) | newRow[k]);
            *cp = std::uint8_t(newCol[k]);
        }
    }
    return true;
}

// Walks token code; calls visit(pos, base code, size, ext) for each token. Raises
// message.arg(code) for unknown or truncated code.
template <typename Visit>
void walk(const std::uint8_t *code, int length, bool biff8, bool ext, const char *message,
          Visit visit)
{
    int pos = 0;
    while (pos < length) {
        const std::uint8_t c = code[pos];
        if (c == ptgExtendedMark) {
            ext = true;
            ++pos;
            continue;
        }
        const int size = tokenSize(code, pos, length, biff8 || ext, ext);
        // Unlike the decoder, the walk gives up with an exception. Changes that visit made to
        // earlier tokens remain in the code.
        if (size < 0)
            throw EXLSError(QString::asprintf(message, c));
        // The size is taken before the call, so visit may replace the code byte without upsetting
        // the walk.
        visit(pos, ptgBase(c), ext);
        pos += size;
    }
}

} // namespace

// Shifts the references of a formula in place without changing its length. One that would leave
// the sheet turns into the matching error token, as a copied formula shows #REF!. Tokens of the N
// forms are not touched, because they hold offsets and not positions.
void AdjustFormulaRefs(bool isBIFF8, std::uint8_t *code, int length, bool moveAll, bool keepRows,
                       int rowDelta, int colDelta)
{
    if (code == nullptr || length <= 0)
        return;
    const MoveRules m{moveAll, keepRows, rowDelta, colDelta};
    walk(code, length, isBIFF8, false, "Unknown ptg[%.2X] in AdjustCell",
         [&](int pos, std::uint8_t b, bool ext) {
             const bool biff8 = isBIFF8 || ext;
             switch (b) {
             case ptgRef: case ptgArea:
                 if (!moveRef(code + pos + 1, b == ptgArea, biff8, ext, m))
                     code[pos] = ptgSameClass(b == ptgRef ? ptgRefErr : ptgAreaErr, code[pos]);
                 break;
             case ptgRef3d: case ptgArea3d:
                 // Skips the code byte and the sheet fields, with the same 2 and 14 bytes as in
                 // DecodeFormulaToText.
                 if (!moveRef(code + pos + 1 + (biff8 ? 2 : 14), b == ptgArea3d, biff8, ext, m))
                     code[pos] = ptgSameClass(b == ptgRef3d ? ptgRefErr3d : ptgAreaErr3d, code[pos]);
                 break;
             default:
                 break;
             }
         });
}

// Makes a shared formula into an ordinary one for the cell at (col, row), counted from zero, by
// turning offsets into positions. The work is done in place, so the caller passes a fresh copy of
// the shared code for each cell. Results wrap around the sheet's edges as in readRef and don't
// become error tokens.
void ExpandSharedFormula(bool isBIFF8, std::uint8_t *code, int length, int col, int row)
{
    if (code == nullptr || length <= 0)
        return;
    walk(code, length, isBIFF8, false, "Unknown ptg[%.2X] in Shared Formula",
         [&](int pos, std::uint8_t b, bool ext) {
             // Extended references are left alone; ExpandSharedFormula2007 handles that layout.
             if ((b != ptgRefN && b != ptgAreaN) || ext)
                 return;
             const bool area = b == ptgAreaN;
             std::uint8_t *d = code + pos + 1;
             const RefLayout l = refLayout(area, isBIFF8, false);
             const int rowOffs[2] = {l.row1, l.row2};
             const int colOffs[2] = {l.col1, l.col2};
             for (int k = 0; k < (area ? 2 : 1); ++k) {
                 const RefParts r =
                     readRef(d, rowOffs[k], colOffs[k], isBIFF8, false, true, col, row);
                 std::uint8_t *rp = d + rowOffs[k];
                 std::uint8_t *cp = d + colOffs[k];
                 if (isBIFF8) {
                     Store16(rp, std::uint32_t(r.row));
                     // The top two bits hold the relative flags and must survive, or the expanded
                     // reference would turn absolute.
                     Store16(cp, (Load16(cp) & 0xC000) | std::uint32_t(r.col));
                 } else {
                     // For cell row 5 and a stored 0xFFFE the row is 3, and with the flags kept
                     // the word becomes 0xC003.
                     Store16(rp, (Load16(rp) & 0xC000) | std::uint32_t(r.row));
                     *cp = std::uint8_t(r.col);
                 }
             }
             // The N form and the plain form share one field layout, so changing the code byte
             // completes the conversion.
             code[pos] = ptgSameClass(area ? ptgArea : ptgRef, code[pos]);
         });
}

// Here shared code holds ordinary references, so the relative parts move by the given distance and
// absolute ones stay. Mind the argument order: columns come before rows, the reverse of
// AdjustFormulaRefs.
void ExpandSharedFormula2007(std::uint8_t *code, int length, int colDelta, int rowDelta)
{
    if (code == nullptr || length <= 0)
        return;
    const MoveRules m{false, false, rowDelta, colDelta};
    // Starts in extended mode, so the code needs no ptgExtendedMark in front.
    walk(code, length, true, true, "Unknown ptg[%.2X] in Shared 2007 Formula",
         [&](int pos, std::uint8_t b, bool ext) {
             switch (b) {
             case ptgRefN: case ptgAreaN:
                 throw EXLSError(
                     QString::asprintf("Illegal ptg[%.2X] in Shared 2007 Formula", code[pos]));
             case ptgRef: case ptgArea:
                 if (!moveRef(code + pos + 1, b == ptgArea, true, ext, m))
                     code[pos] = ptgSameClass(b == ptgRef ? ptgRefErr : ptgAreaErr, code[pos]);
                 break;
             case ptgRef3d: case ptgArea3d:
                 // Three bytes are the code byte and the two-byte sheet index.
                 if (!moveRef(code + pos + 3, b == ptgArea3d, true, ext, m))
                     code[pos] = ptgSameClass(b == ptgRef3d ? ptgRefErr3d : ptgAreaErr3d, code[pos]);
                 break;
             default:
                 break;
             }
         });
}

// Measures the constant data behind Excel 97 token code by walking the tokens and adding up what
// each array or memory area owns. An array of two numbers takes 3 + 2 * 9 = 21 bytes and a memory
// area with two rectangles 18, together 39. Data that is malformed or reaches past available
// raises EXLSError.
int FormulaExtraDataSize(const std::uint8_t *code, int length, int available)
{
    if (code == nullptr || length <= 0)
        return 0;
    if (available < length)
        available = length;
    int extra = 0;
    walk(code, length, true, false, "Unknown ptg[%.2X] in Shared Formula",
         [&](int pos, std::uint8_t b, bool) {
             if (b == ptgArray) {
                 int size = 0;
                 // Without a text pointer the elements are only checked and measured. The next
                 // block starts at length + extra, so the tokens have to be visited in order.
                 if (!readArray(code, length + extra, available, size, nullptr, u',', nullptr))
                     throw EXLSError(
                         QString::asprintf("Unknown ptg[%.2X] in Shared Formula", code[pos]));
                 extra += size;
             } else if (b == ptgMemArea) {
                 // A memory area's rectangles: a count and 8 bytes per rectangle.
                 const int at = length + extra;
                 if (!fits(at, 2, available) || !fits(at + 2, 8 * Load16(code + at), available))
                     throw EXLSError(
                         QString::asprintf("Unknown ptg[%.2X] in Shared Formula", code[pos]));
                 extra += 2 + 8 * Load16(code + at);
             }
         });
    return extra;
}

// Looks for ptgName tokens only; names reached through ptgNameX are not compared. The walk goes on
// after a match, so bad code further on still raises an exception.
bool FormulaUsesName(const std::uint8_t *code, int length, int nameIndex)
{
    bool used = false;
    if (code == nullptr || length <= 0)
        return false;
    walk(code, length, true, false, "Unknown ptg[%.2X] in AdjustCell",
         [&](int pos, std::uint8_t b, bool) {
             if (b == ptgName && Load16(code + pos + 1) == nameIndex)
                 used = true;
         });
    return used;
}

// Closes the gap in the numbering after a name is deleted: with 3 deleted, 5 becomes 4 and 2
// stays. Call it once per deletion, as a second call would shift the numbers again.
void RenumberNameRefs(std::uint8_t *code, int length, int deletedNameIndex)
{
    if (code == nullptr || length <= 0)
        return;
    walk(code, length, true, false, "Unknown ptg[%.2X] in AdjustCell",
         [&](int pos, std::uint8_t b, bool) {
             if (b != ptgName)
                 return;
             const int index = Load16(code + pos + 1);
             // A reference to the deleted index itself keeps its number, so FormulaUsesName has to
             // be asked before the renumbering.
             if (index > deletedNameIndex)
                 Store16(code + pos + 1, std::uint32_t(index - 1));
         });
}
