#include "XLSReadXML.h"

#include "../XLSError.h"

#include <algorithm>
#include <cstring>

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

} // namespace

TXLSReadXMLStream::TXLSReadXMLStream(QString name, std::function<TXLSPiece()> source)
    : FName(std::move(name)), FSource(std::move(source))
{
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
