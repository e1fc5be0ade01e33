#include "XLSReadXML.h"

#include "../XLSError.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw EXLSError(text);
}

// Byte classes: names, and the bytes that end a plain run of text or of an attribute value.
enum : unsigned char { cName = 1, cNameStart = 2, cText = 4, cSpace = 8, cValue = 16 };

struct Classes {
    unsigned char c[256] = {};
    constexpr Classes()
    {
        for (int i = 0; i < 256; ++i) {
            const bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
            if (letter || i == '_' || i == ':' || i >= 0x80)
                c[i] |= cName | cNameStart;
            if ((i >= '0' && i <= '9') || i == '-' || i == '.')
                c[i] |= cName;
            // Plain text: anything but markup, references, line ends to normalise, controls,
            // the "]" of a "]]>" and the lead byte of U+FFFE and U+FFFF.
            if (i >= 0x20 && i != '<' && i != '&' && i != ']' && i != 0xEF)
                c[i] |= cText;
            if (i == '\t' || i == '\n')
                c[i] |= cText;
            // Plain attribute value: no markup, reference, white space to turn into a blank,
            // control or lead byte of U+FFFE and U+FFFF.
            if (i >= 0x20 && i != '<' && i != '&' && i != 0xEF)
                c[i] |= cValue;
            if (i == ' ' || i == '\t' || i == '\n' || i == '\r')
                c[i] |= cSpace;
        }
    }
};
constexpr Classes kClass;

inline bool isSpace(char c)
{
    return kClass.c[static_cast<unsigned char>(c)] & cSpace;
}

bool validChar(std::uint32_t u)
{
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
           (u >= 0x10000 && u <= 0x10FFFF);
}

void appendUtf8(QByteArray &out, std::uint32_t u)
{
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// The line ends in n bytes; they are few in a part, so a search for each is quicker than a
// look at every byte.
qint64 countLines(const char *p, qsizetype n)
{
    qint64 lines = 0;
    for (const char *end = p + n; p < end; ++lines, ++p) {
        p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!p)
            break;
    }
    return lines;
}

// The bytes of a part as the reader takes them: UTF-8. A part in UTF-16 (with a byte order
// mark, or without one and beginning with "<" in either byte order), or declaring another
// encoding Qt decodes, is converted piece by piece; one declaring an encoding Qt does not know
// is refused naming it. UTF-8 is checked as it comes: an overlong form, a surrogate, a code
// point past U+10FFFF, a stray continuation byte or a sequence cut short is no UTF-8, and the
// part is not well-formed.
class TXMLSource {
public:
    TXMLSource(QString name, std::function<TXLSPiece()> source) : FName(std::move(name)), FSource(std::move(source)) {}

    TXLSPiece Next()
    {
        if (FMode == Unknown)
            return First();
        TXLSPiece piece = FSource();
        if (FMode == Convert)
            return Converted(std::move(piece));
        if (piece.isEmpty()) {
            if (FCarried > 0)
                Invalid(FOffset - FCarried);
            return piece;
        }
        CheckUtf8(reinterpret_cast<const unsigned char *>(piece.constData()), piece.size());
        return piece;
    }

private:
    enum Mode { Unknown, Utf8, Convert };

    [[noreturn]] void Invalid(qint64 at) const
    {
        fail(QStringLiteral("XML error in %1, byte %2: not well-formed (invalid UTF-8)").arg(FName).arg(at));
    }

    // The first bytes decide: enough of them for the XML declaration are joined first.
    TXLSPiece First()
    {
        TXLSPiece head = FSource();
        while (head.size() < 512 && !head.View().contains("?>")) {
            TXLSPiece more = FSource();
            if (more.isEmpty())
                break;
            TXLSPiece joined = TXLSPiece::Uninitialized(head.size() + more.size());
            std::memcpy(joined.data(), head.constData(), std::size_t(head.size()));
            std::memcpy(joined.data() + head.size(), more.constData(), std::size_t(more.size()));
            head = std::move(joined);
        }
        const QByteArrayView v = head.View();
        const auto at = [&](qsizetype i) { return i < v.size() ? static_cast<unsigned char>(v[i]) : 0x100u; };
        QStringConverter::Encoding utf16 = QStringConverter::Utf8;
        if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0 && at(2) != 0x100 && at(3) == 0))
            utf16 = QStringConverter::Utf16LE;
        else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) != 0x100))
            utf16 = QStringConverter::Utf16BE;
        if (utf16 != QStringConverter::Utf8) {
            FDecoder = QStringDecoder(utf16);
            FEncoding = QStringLiteral("UTF-16");
            FMode = Convert;
            return Converted(std::move(head));
        }
        const QByteArray declared = Declared(v).toLower();
        if (declared.isEmpty() || declared == "utf-8" || declared == "utf8" || v.startsWith("\xEF\xBB\xBF")) {
            FMode = Utf8;
            if (head.isEmpty())
                return head;
            CheckUtf8(reinterpret_cast<const unsigned char *>(head.constData()), head.size());
            return head;
        }
        FEncoding = QString::fromLatin1(Declared(v));
        FDecoder = QStringDecoder(Declared(v).constData());
        if (!FDecoder.isValid() || declared.startsWith("utf-16") || declared.startsWith("utf-32"))
            fail(QStringLiteral("XML part %1 is in the encoding %2, which this reader does not read").arg(FName, FEncoding));
        FMode = Convert;
        return Converted(std::move(head));
    }

    // The encoding the XML declaration at the start names ("" when none).
    static QByteArray Declared(QByteArrayView v)
    {
        if (!v.startsWith("<?xml"))
            return {};
        const qsizetype end = v.indexOf("?>");
        const QByteArrayView decl = v.first(end < 0 ? v.size() : end);
        const qsizetype e = decl.indexOf("encoding");
        if (e < 0)
            return {};
        qsizetype i = e + 8;
        while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
            ++i;
        if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
            return {};
        const char quote = decl[i];
        const qsizetype close = decl.indexOf(quote, i + 1);
        if (close < 0)
            return {};
        return decl.sliced(i + 1, close - i - 1).toByteArray();
    }

    // A piece in the declared encoding as UTF-8; a high surrogate at its end waits for the next.
    // A piece that gives no character yet (half a unit) is followed by the next: an empty
    // piece is the end.
    TXLSPiece Converted(TXLSPiece piece)
    {
        for (;; piece = FSource()) {
            const bool last = piece.isEmpty();
            QString text = FHigh + FDecoder.decode(piece.View());
            FHigh.clear();
            if (FDecoder.hasError())
                NotInEncoding();
            const qsizetype n = text.size();
            for (qsizetype i = 0; i < n; ++i) {
                const QChar c = text[i];
                if (!c.isSurrogate())
                    continue;
                if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
                    ++i;
                    continue;
                }
                if (c.isHighSurrogate() && i + 1 == n && !last) {
                    FHigh = c;
                    text.chop(1);
                    break;
                }
                NotInEncoding();
            }
            if (!FStarted && text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            if (!text.isEmpty())
                FStarted = true;
            if (last)
                return {};
            if (!text.isEmpty())
                return TXLSPiece::Copy(text.toUtf8());
        }
    }

    [[noreturn]] void NotInEncoding() const
    {
        fail(QStringLiteral("XML error in %1: not well-formed (bytes that are not %2)").arg(FName, FEncoding));
    }

    // Whether the bytes of a sequence after its lead byte c are those of a code point of this
    // length, of the shortest form, no surrogate and at most U+10FFFF.
    static bool SequenceValid(const unsigned char *s, int length)
    {
        const unsigned c = s[0];
        unsigned low = 0x80, high = 0xBF;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
        else if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
        if (s[1] < low || s[1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((s[k] & 0xC0) != 0x80)
                return false;
        return true;
    }

    static int SequenceLength(unsigned c)
    {
        if (c >= 0xC2 && c <= 0xDF)
            return 2;
        if (c >= 0xE0 && c <= 0xEF)
            return 3;
        if (c >= 0xF0 && c <= 0xF4)
            return 4;
        return 0;  // a continuation byte, C0, C1 or F5-FF: no lead byte
    }

    void CheckUtf8(const unsigned char *p, qsizetype n)
    {
        const qint64 base = FOffset;
        FOffset += n;
        qsizetype i = 0;
        if (FCarried > 0) {
            // A sequence begun at the end of the last piece.
            const int length = SequenceLength(FCarry[0]);
            while (FCarried < length && i < n)
                FCarry[FCarried++] = p[i++];
            if (FCarried < length)
                return;
            if (!SequenceValid(FCarry, length))
                Invalid(base - (FCarried - i));
            FCarried = 0;
        }
        for (;;) {
            // Mostly ASCII: 32 bytes at a time.
            while (i + 32 <= n) {
                std::uint64_t w[4];
                std::memcpy(w, p + i, 32);
                if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u)
                    break;
                i += 32;
            }
            while (i < n && p[i] < 0x80)
                ++i;
            if (i >= n)
                return;
            const int length = SequenceLength(p[i]);
            if (length == 0)
                Invalid(base + i);
            if (i + length > n) {
                while (i < n)
                    FCarry[FCarried++] = p[i++];
                return;
            }
            if (!SequenceValid(p + i, length))
                Invalid(base + i);
            i += length;
        }
    }

    QString FName;
    std::function<TXLSPiece()> FSource;
    Mode FMode = Unknown;
    QStringDecoder FDecoder;
    QString FEncoding;
    QString FHigh;
    bool FStarted = false;
    unsigned char FCarry[4] = {};
    int FCarried = 0;
    qint64 FOffset = 0;
};

} // namespace

TXLSReadXMLStream::TXLSReadXMLStream(QString name, std::function<TXLSPiece()> source)
    : FName(std::move(name))
{
    auto checked = std::make_shared<TXMLSource>(FName, std::move(source));
    FSource = [checked] { return checked->Next(); };
}

void TXLSReadXMLStream::Error(const QString &what) const
{
    const qint64 line = FLines + countLines(FB, std::min(FPos, FN)) + 1;
    fail(QStringLiteral("XML error in %1, line %2: %3").arg(FName).arg(line).arg(what));
}

bool TXLSReadXMLStream::Feed()
{
    if (FEnded)
        return false;
    TXLSPiece more = FSource();
    if (more.isEmpty()) {
        FEnded = true;
        return false;
    }
    if (FN + more.size() - FTokenStart > MaxToken)
        fail(QStringLiteral("XML part %1 has a tag or text longer than %2 bytes").arg(FName).arg(MaxToken));
    if (FHold >= 0 && FBase + FN + more.size() - FHold > MaxKept)
        fail(QStringLiteral("XML part %1 has an element longer than %2 bytes").arg(FName).arg(MaxKept));
    if (FBuf.isEmpty()) {
        FBuf = std::move(more);
    } else if (FN <= kJoin) {
        // The few bytes held (DropRead left them) go in front of the new piece, into the room
        // an expanded piece has there, instead of the piece being copied behind them.
        more.Prepend(FB, FN);
        FBuf = std::move(more);
    } else {
        FBuf.Append(more.constData(), more.size());
    }
    FB = FBuf.constData();
    FN = FBuf.size();
    return true;
}

void TXLSReadXMLStream::NeedMore(qsizetype at)
{
    while (at >= FN)
        if (!Feed())
            fail(QStringLiteral("XML part %1 ends too early").arg(FName));
}

// Drops the bytes read that no caller can ask for any more, when they are many or when few are
// left behind them (so that the next piece is joined to few); only between tokens, as it moves
// the bytes.
void TXLSReadXMLStream::DropRead()
{
    qsizetype from = FPos;
    if (FHold >= 0)
        from = std::min<qsizetype>(from, qsizetype(FHold - FBase));
    if (from <= 0 || (from < (qsizetype(1) << 16) && FN - from > kJoin))
        return;
    FLines += countLines(FB, from);
    FBuf.DropFront(from);
    FB = FBuf.constData();
    FN = FBuf.size();
    FBase += from;
    FPos -= from;
}

bool TXLSReadXMLStream::PrefixDeclared(const char *prefix, qsizetype n, bool *marked) const
{
    if (n == 3 && std::memcmp(prefix, "xml", 3) == 0)
        return true;
    const Decl *d = FDecls.constData();
    qsizetype found = -1;
    if (FDecls.size() <= kDeclsScanned) {
        for (qsizetype i = FDecls.size() - 1; i >= 0; --i)
            if (d[i].prefix.size() == n && std::memcmp(d[i].prefix.constData(), prefix, size_t(n)) == 0) {
                found = i;
                break;
            }
    } else {
        found = FDeclOf.value(QByteArray::fromRawData(prefix, n), -1);
    }
    if (found < 0)
        return false;
    if (marked)
        *marked = !FMarkedNs.isEmpty() && d[found].uri == FMarkedNs;
    return true;
}

void TXLSReadXMLStream::PopDeclarations()
{
    qsizetype n = FDecls.size();
    while (n > 0 && FDecls.constData()[n - 1].depth > FDepth) {
        --n;
        const Decl &d = FDecls.constData()[n];
        if (d.hidden >= 0)
            FDeclOf.insert(d.prefix, d.hidden);
        else
            FDeclOf.remove(d.prefix);
    }
    FDecls.resize(n);
    FDeclTop = n > 0 ? FDecls.constData()[n - 1].depth : 0;
}

void TXLSReadXMLStream::EndEmpty()
{
    FEmpty = false;
    if (FDeclTop > FDepth)
        PopDeclarations();
}

QList<std::pair<QByteArray, QByteArray>> TXLSReadXMLStream::Declarations() const
{
    const int depth = FDepth + (FEmpty ? 1 : 0);
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const Decl &d : FDecls)
        if (d.depth == depth)
            out.append({d.prefix, d.uri});
    return out;
}

qsizetype TXLSReadXMLStream::SkipSpace(qsizetype p)
{
    if (p < FN && !isSpace(FB[p]))
        return p;
    for (;;) {
        const char *b = FB;
        const qsizetype n = FN;
        while (p < n && (kClass.c[static_cast<unsigned char>(b[p])] & cSpace))
            ++p;
        if (p < n)
            return p;
        Need(p);
    }
}

qsizetype TXLSReadXMLStream::ParseName(qsizetype p)
{
    Need(p);
    if (!(kClass.c[static_cast<unsigned char>(FB[p])] & cNameStart))
        Error(QStringLiteral("Expected a name."));
    const qsizetype start = p;
    FColon = -1;
    for (++p;;) {
        const char *b = FB;
        const qsizetype n = FN;
        for (; p < n; ++p) {
            const char c = b[p];
            if (!(kClass.c[static_cast<unsigned char>(c)] & cName))
                break;
            if (c == ':')
                FColon = FColon < 0 ? p - start : qsizetype(-2);  // -2: more than one
        }
        if (p < n)
            break;
        Need(p);
    }
    if (FB[start] == ':' || FB[p - 1] == ':')
        FColon = -2;
    return p;
}

// A reference at p ("&"): its character appended to out (when given); the index after it.
qsizetype TXLSReadXMLStream::ParseReference(qsizetype p, QByteArray *out)
{
    qsizetype q = p + 1;
    Need(q);
    std::uint32_t u = 0;
    if (FB[q] == '#') {
        ++q;
        Need(q);
        const bool hex = FB[q] == 'x';
        if (hex)
            ++q;
        const qsizetype digits = q;
        for (;; ++q) {
            Need(q);
            const char c = FB[q];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && (c | 32) >= 'a' && (c | 32) <= 'f')
                d = (c | 32) - 'a' + 10;
            if (d < 0)
                break;
            u = u * (hex ? 16 : 10) + std::uint32_t(d);
            if (u > 0x10FFFF)
                Error(QStringLiteral("Invalid character reference."));
        }
        if (q == digits || FB[q] != ';' || !validChar(u))
            Error(QStringLiteral("Invalid character reference."));
        if (out)
            appendUtf8(*out, u);
        return q + 1;
    }
    const qsizetype name = q;
    q = ParseName(q);
    Need(q);
    if (FB[q] != ';')
        Error(QStringLiteral("Expected ';' after an entity name."));
    const QByteArrayView n(FB + name, q - name);
    char c = 0;
    if (n == "amp")
        c = '&';
    else if (n == "lt")
        c = '<';
    else if (n == "gt")
        c = '>';
    else if (n == "quot")
        c = '"';
    else if (n == "apos")
        c = '\'';
    else
        Error(QStringLiteral("Entity '%1' not declared.").arg(QString::fromUtf8(n.first(std::min<qsizetype>(n.size(), 40)))));
    if (out)
        *out += c;
    return q + 1;
}

// Checks the byte at p, one that is not plain text outside markup.
void TXLSReadXMLStream::CheckChar(qsizetype p)
{
    const unsigned char c = static_cast<unsigned char>(FB[p]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        Error(QStringLiteral("Invalid XML character."));
    if (c == 0xEF) {
        Need(p + 2);
        if (static_cast<unsigned char>(FB[p + 1]) == 0xBF && (static_cast<unsigned char>(FB[p + 2]) & 0xFE) == 0xBE)
            Error(QStringLiteral("Invalid XML character."));
    }
}

// Character data from p up to the next "<" (whose index is returned). While plain is true the
// text needs no decoding (it is the bytes as they stand); once a reference or a line end to
// normalise is met, the decoded text so far goes to out (when given) and plain turns false.
qsizetype TXLSReadXMLStream::ScanText(qsizetype p, QByteArray *out, bool &plain)
{
    qsizetype run = p;  // start of the bytes not yet appended to out
    for (;;) {
        const qsizetype n = FN;
        const char *b = FB;
        while (p < n && (kClass.c[static_cast<unsigned char>(b[p])] & cText))
            ++p;
        if (p >= n) {
            Need(p);
            continue;
        }
        const char c = FB[p];
        if (c == '<') {
            if (out && !plain)
                out->append(FB + run, p - run);
            return p;
        }
        if (c == '&' || c == '\r') {
            if (out) {
                out->append(FB + run, p - run);
                plain = false;
            }
            if (c == '&') {
                p = ParseReference(p, out);
            } else {
                // A line end of CR LF or CR alone is one LF.
                Need(p + 1);
                if (FB[p + 1] != '\n' && out)
                    *out += '\n';
                ++p;
            }
            run = p;
            continue;
        }
        if (c == ']') {
            Need(p + 2);
            if (FB[p + 1] == ']' && FB[p + 2] == '>')
                Error(QStringLiteral("Sequence ']]>' not allowed in content."));
            ++p;
            continue;
        }
        CheckChar(p);
        ++p;
    }
}

// A comment, processing instruction, CDATA section (its text appended to out when given) or
// document type declaration at p ("<!" or "<?"); the index after it.
qsizetype TXLSReadXMLStream::SkipSpecial(qsizetype p, QByteArray *out)
{
    Need(p + 1);
    const auto until = [&](qsizetype q, const char *end) {
        const qsizetype len = qsizetype(std::strlen(end));
        for (;; ++q) {
            Need(q + len - 1);
            if (std::memcmp(FB + q, end, size_t(len)) == 0)
                return q;
            const unsigned char c = static_cast<unsigned char>(FB[q]);
            if (c < 0x20 || c == 0xEF)
                CheckChar(q);
        }
    };
    if (FB[p + 1] == '?') {
        const qsizetype name = p + 2;
        const qsizetype q = ParseName(name);
        const QByteArrayView target(FB + name, q - name);
        if (target.size() == 3 && (target[0] | 32) == 'x' && (target[1] | 32) == 'm' && (target[2] | 32) == 'l' &&
            (target != "xml" || FBase + p != FDocStart))
            Error(QStringLiteral("XML declaration not at start of document."));
        Need(q);
        if (!isSpace(FB[q]) && FB[q] != '?')
            Error(QStringLiteral("Expected whitespace after a processing instruction's target."));
        return until(q, "?>") + 2;
    }
    Need(p + 3);
    if (FB[p + 2] == '-' && FB[p + 3] == '-') {
        // A comment may not hold "--".
        const qsizetype end = until(p + 4, "--");
        Need(end + 2);
        if (FB[end + 2] != '>')
            Error(QStringLiteral("Invalid comment: '--' inside."));
        return end + 3;
    }
    Need(p + 8);
    if (std::memcmp(FB + p + 2, "[CDATA[", 7) == 0) {
        if (FDepth == 0)
            Error(QStringLiteral("CDATA section outside the root element."));
        const qsizetype from = p + 9;
        const qsizetype end = until(from, "]]>");
        if (out) {
            // Line ends normalised as in text.
            for (qsizetype i = from; i < end; ++i) {
                if (FB[i] == '\r') {
                    if (i + 1 >= end || FB[i + 1] != '\n')
                        *out += '\n';
                } else {
                    *out += FB[i];
                }
            }
        }
        return end + 3;
    }
    if (std::memcmp(FB + p + 2, "DOCTYPE", 7) == 0)
        fail(QStringLiteral("XML part %1 has a document type declaration").arg(FName));
    Error(QStringLiteral("Unexpected markup '<!'."));
}

// The start tag at p ("<" and a name): its name and attributes taken, its namespace
// declarations in scope, the element opened unless it is empty; the index after the tag.
qsizetype TXLSReadXMLStream::ParseStartTag(qsizetype p)
{
    TXMLAttributes &a = FAttrs;
    a.FStore.clear();
    a.FItems.clear();
    const qsizetype nameAt = p + 1;
    qsizetype q = ParseName(nameAt);
    const qsizetype elementColon = FColon;
    a.FStore.append(FB + nameAt, q - nameAt);
    a.FElementLen = int(q - nameAt);
    const int depth = FDepth + 1;
    for (;;) {
        const qsizetype r = SkipSpace(q);
        const char c = FB[r];
        if (c == '>') {
            q = r + 1;
            FEmpty = false;
            break;
        }
        if (c == '/') {
            Need(r + 1);
            if (FB[r + 1] != '>')
                Error(QStringLiteral("Expected '>' after '/'."));
            q = r + 2;
            FEmpty = true;
            break;
        }
        if (r == q)
            Error(QStringLiteral("Expected whitespace between attributes."));
        const qsizetype n = ParseName(r);
        const int colon = int(FColon);
        qsizetype s = SkipSpace(n);
        if (FB[s] != '=')
            Error(QStringLiteral("Expected '=' after an attribute name."));
        s = SkipSpace(s + 1);
        const char quote = FB[s];
        if (quote != '"' && quote != '\'')
            Error(QStringLiteral("Expected a quoted attribute value."));
        TXMLAttributes::Item item{int(a.FStore.size()), int(n - r), 0, 0, colon, false};
        a.FStore.append(FB + r, n - r);
        item.value = int(a.FStore.size());
        // The value, references decoded and each white space character a blank.
        qsizetype v = s + 1;
        for (;;) {
            qsizetype run = v;
            const qsizetype n = FN;
            const char *bytes = FB;
            while (run < n && (kClass.c[static_cast<unsigned char>(bytes[run])] & cValue) && bytes[run] != quote)
                ++run;
            a.FStore.append(bytes + v, run - v);
            v = run;
            if (v >= n) {
                Need(v);
                continue;
            }
            const char b = FB[v];
            if (b == quote)
                break;
            if (b == '<')
                Error(QStringLiteral("'<' in an attribute value."));
            if (b == '&') {
                QByteArray ch;
                v = ParseReference(v, &ch);
                a.FStore.append(ch.constData(), ch.size());
                continue;
            }
            if (b == '\r') {
                Need(v + 1);
                if (FB[v + 1] == '\n')
                    ++v;
                a.FStore.append(' ');
            } else if (b == '\t' || b == '\n') {
                a.FStore.append(' ');
            } else {
                CheckChar(v);
                a.FStore.append(b);
            }
            ++v;
        }
        q = v + 1;
        item.valueLen = int(a.FStore.size() - item.value);
        const char *nameBytes = a.FStore.constData() + item.name;
        if (item.nameLen >= 5 && std::memcmp(nameBytes, "xmlns", 5) == 0 && (colon == 5 || item.nameLen == 5)) {
            const QByteArrayView name(nameBytes, item.nameLen);
            const QByteArray prefix = name.sliced(name.size() > 5 ? 6 : 5).toByteArray();
            const QByteArray uri(a.FStore.constData() + item.value, item.valueLen);
            if (!prefix.isEmpty() && uri.isEmpty())
                Error(QStringLiteral("Namespace prefix '%1' bound to an empty URI.").arg(QString::fromUtf8(prefix)));
            const qsizetype hidden = FDeclOf.value(prefix, -1);
            if (hidden >= 0 && FDecls.constData()[hidden].depth == depth)
                Error(QStringLiteral("Attribute '%1' redefined.").arg(QString::fromUtf8(name)));
            FDeclOf.insert(prefix, FDecls.size());
            FDecls.append({prefix, uri, depth, hidden});
            FDeclTop = depth;
            a.FStore.truncate(item.name);
            continue;
        }
        a.FItems.append(item);
    }
    // Prefixes must be declared; names unique.
    const char *element = a.FStore.constData();
    const qsizetype elementLen = a.FElementLen;
    if (elementColon != -1 &&
        (elementColon < 0 || (elementColon == 5 && std::memcmp(element, "xmlns", 5) == 0) ||
         !PrefixDeclared(element, elementColon, nullptr)))
        Error(QStringLiteral("Namespace prefix '%1' not declared").arg(QString::fromUtf8(element, elementLen)));
    const int count = int(a.FItems.size());
    for (int i = 0; i < count; ++i) {
        TXMLAttributes::Item &item = a.FItems[i];
        if (item.colon != -1 &&
            (item.colon < 0 || !PrefixDeclared(a.FStore.constData() + item.name, item.colon, &item.marked)))
            Error(QStringLiteral("Namespace prefix '%1' not declared").arg(QString::fromUtf8(a.Name(i))));
    }
    if (count > 1 && count <= 16) {
        const char *store = a.FStore.constData();
        for (int i = 1; i < count; ++i)
            for (int j = 0; j < i; ++j) {
                const TXMLAttributes::Item &x = a.FItems[i], &y = a.FItems[j];
                if (x.nameLen == y.nameLen && store[x.name] == store[y.name] &&
                    std::memcmp(store + x.name, store + y.name, size_t(x.nameLen)) == 0)
                    Error(QStringLiteral("Attribute '%1' redefined.").arg(QString::fromUtf8(a.Name(i))));
            }
    } else if (count > 16) {
        std::vector<QByteArrayView> names;
        names.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            names.push_back(a.Name(i));
        std::sort(names.begin(), names.end(), [](QByteArrayView x, QByteArrayView y) { return x.compare(y) < 0; });
        const auto dup = std::adjacent_find(names.begin(), names.end());
        if (dup != names.end())
            Error(QStringLiteral("Attribute '%1' redefined.").arg(QString::fromUtf8(*dup)));
    }
    FTag = elementColon < 0 ? QByteArrayView(element, elementLen)
                            : QByteArrayView(element + elementColon + 1, elementLen - elementColon - 1);
    if (!FEmpty) {
        if (FDepth >= MaxDepth)
            fail(QStringLiteral("XML part %1 nests elements deeper than %2 levels").arg(FName).arg(MaxDepth));
        FNames.append(element, elementLen);
        FNameEnds.push_back(int(FNames.size()));
        ++FDepth;
    }
    return q;
}

// The end tag at p ("</"), which must close the open element; the index after it.
qsizetype TXLSReadXMLStream::ParseEndTag(qsizetype p)
{
    const qsizetype nameAt = p + 2;
    const qsizetype q = ParseName(nameAt);
    const qsizetype r = SkipSpace(q);
    if (FB[r] != '>')
        Error(QStringLiteral("Expected '>' to end a tag."));
    if (FDepth == 0)
        Error(QStringLiteral("XML level < 0"));
    const int from = FNameEnds.size() > 1 ? FNameEnds[FNameEnds.size() - 2] : 0;
    const qsizetype length = FNameEnds.back() - from;
    if (length != q - nameAt || !xmlSameBytes(FNames.constData() + from, FB + nameAt, length))
        Error(QStringLiteral("Opening and ending tag mismatch."));
    FNames.truncate(from);
    FNameEnds.pop_back();
    --FDepth;
    if (FDeclTop > FDepth)
        PopDeclarations();
    return r + 1;
}

// Moves past text, comments and processing instructions to the next start or end tag and
// reads it.
TXLSReadXMLStream::Markup TXLSReadXMLStream::ReadMarkup()
{
    if (FPos >= (qsizetype(1) << 16) || FN - FPos <= kJoin)
        DropRead();
    if (!FRootSeen && FBase == 0 && FPos == 0) {
        // A byte order mark before the document.
        while (FN < 3 && Feed()) {
        }
        if (FBuf.View().startsWith("\xEF\xBB\xBF"))
            FPos = FDocStart = 3;
    }
    for (;;) {
        FTokenStart = FPos;
        qsizetype p = FPos;
        if (FDepth != 0) {
            // Mostly the next tag follows at once.
            if (p >= FN || FB[p] != '<') {
                bool plain = true;
                p = ScanText(p, nullptr, plain);
            }
        } else {
            // Outside the root element only white space.
            for (;; ++p) {
                if (p >= FN && !Feed()) {
                    if (!FRootSeen)
                        fail(QStringLiteral("XML part %1 ends too early").arg(FName));
                    FPos = p;
                    return mEof;
                }
                if (!isSpace(FB[p]))
                    break;
            }
            if (FB[p] != '<') {
                FPos = p;
                Error(FRootSeen ? QStringLiteral("Extra content at end of document.")
                                : QStringLiteral("Start tag expected."));
            }
        }
        FTokenStart = p;
        Need(p + 1);
        const char c = FB[p + 1];
        if (c == '/') {
            FPos = ParseEndTag(p);
            return mEnd;
        }
        if (c == '!' || c == '?') {
            FPos = SkipSpecial(p, nullptr);
            continue;
        }
        if (FDepth == 0 && FRootSeen) {
            FPos = p;
            Error(QStringLiteral("Extra content at end of document."));
        }
        FStartAt = FBase + p;
        FPos = ParseStartTag(p);
        FRootSeen = true;
        return mStart;
    }
}

bool TXLSReadXMLStream::NextChild()
{
    FHold = -1;
    if (FEmpty) {
        EndEmpty();
        return false;
    }
    if (FDepth == 0 && FRootSeen)
        return false;  // the root element has ended
    return ReadMarkup() == mStart;
}

void TXLSReadXMLStream::SkipRest()
{
    if (FEmpty) {
        EndEmpty();
        return;
    }
    const int depth = FDepth - 1;
    while (FDepth > depth) {
        if (ReadMarkup() == mStart && FEmpty)
            EndEmpty();
    }
}

void TXLSReadXMLStream::Skip()
{
    FHold = -1;
    SkipRest();
}

QByteArray TXLSReadXMLStream::Keep()
{
    const qint64 start = FStartAt;
    FHold = start;
    SkipRest();
    const QByteArray out = FBuf.View().sliced(qsizetype(start - FBase), qsizetype(FBase + FPos - start)).toByteArray();
    FHold = -1;
    return out;
}

QByteArrayView TXLSReadXMLStream::Text()
{
    FHold = -1;
    if (FEmpty) {
        EndEmpty();
        return {};
    }
    if (FPos >= (qsizetype(1) << 16) || FN - FPos <= kJoin)
        DropRead();
    if (!FText.isEmpty())
        FText.clear();
    bool plain = true;
    const qsizetype from = FPos;
    qsizetype p = FPos;
    for (;;) {
        FTokenStart = p;
        p = ScanText(p, &FText, plain);
        if (FText.size() > MaxToken)
            fail(QStringLiteral("XML part %1 has a tag or text longer than %2 bytes").arg(FName).arg(MaxToken));
        Need(p + 1);
        const char c = FB[p + 1];
        if (c == '/') {
            const qsizetype end = p;
            FPos = ParseEndTag(p);
            if (plain)
                return QByteArrayView(FB + from, end - from);
            return FText;
        }
        if (c != '!' && c != '?') {
            FPos = p;
            Error(QStringLiteral("Expected character data."));
        }
        if (plain) {
            FText.append(FB + from, p - from);
            plain = false;
        }
        p = SkipSpecial(p, &FText);
    }
}
