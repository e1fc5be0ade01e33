/*
 * Converts text between QString and the bytes of a code page with iconv, and shortens encoded
 * bytes without splitting a character. Both directions get their descriptors from converter(),
 * which keeps them per thread, and take a short way for plain ASCII where the code page allows it.
 * Characters that cannot be converted are replaced, not reported; an unknown code page raises
 * EPlatformError. A shared name, guarded by a mutex, holds the system code page. Cutting picks a
 * method by code page, because character boundaries are found differently in each.
 */
#include "CodePage.h"

#include "PlatformError.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::codepage {

namespace {

// Guards the name alone. The descriptors belong to one thread each and need no lock.
std::mutex g_nameMutex;
QByteArray g_systemCodePage = QByteArrayLiteral("GBK");

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// The byte order is named so that iconv neither writes nor expects a byte order mark, and it is
// the machine's own, so QString's memory can be passed directly.
constexpr const char *kUtf16 = "UTF-16LE";
#else
constexpr const char *kUtf16 = "UTF-16BE";
#endif

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The iconv descriptors of one code page, for one thread (a descriptor holds conversion state
// and must not be shared between threads).
struct Converter {
    QByteArray name;
    iconv_t encoder = kNoDescriptor;  // UTF-16 -> code page
    iconv_t decoder = kNoDescriptor;  // code page -> UTF-16
    bool asciiCompatible = false;     // bytes 0x00-0x7F mean ASCII, alone and in any context

    Converter() = default;
    // A copy would close the same descriptors a second time.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter()
    {
        if (encoder != kNoDescriptor)
            iconv_close(encoder);
        if (decoder != kNoDescriptor)
            iconv_close(decoder);
    }
};

struct ThreadCache {
    std::vector<std::unique_ptr<Converter>> entries;
};

// Decodes bytes 0 to 127 in one run and demands the same 128 values back. A code page that gives
// one of them another meaning, or uses one to start a longer sequence, fails and is always
// converted through iconv.
bool probeAsciiCompatible(iconv_t decoder)
{
    char in[128];
    for (int i = 0; i < 128; ++i)
        in[i] = static_cast<char>(i);
    char16_t out[256];
    char *inp = in;
    size_t inLeft = sizeof in;
    char *outp = reinterpret_cast<char *>(out);
    size_t outLeft = sizeof out;
    // A call without buffers puts the descriptor back into its initial state. The users of a
    // descriptor do this first, because an earlier conversion may have stopped halfway.
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    if (iconv(decoder, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    if (sizeof out - outLeft != 128 * sizeof(char16_t))
        return false;
    for (int i = 0; i < 128; ++i)
        if (out[i] != static_cast<char16_t>(i))
            return false;
    return true;
}

// Finds or opens the descriptors for a name in this thread. The reference stays good while the
// list grows, since the entries are held by pointer and do not move. Names are compared exactly,
// so "GBK" and "gbk" get an entry each.
Converter &converter(const QByteArray &codePage)
{
    thread_local ThreadCache cache;
    for (auto &e : cache.entries)
        if (e->name == codePage)
            return *e;

    auto c = std::make_unique<Converter>();
    c->name = codePage;
    c->encoder = iconv_open(codePage.constData(), kUtf16);
    c->decoder = iconv_open(kUtf16, codePage.constData());
    // An empty name is refused even if iconv_open accepts it. On a throw, the destructor closes
    // whichever descriptor did open, and nothing is added to the list.
    if (c->encoder == kNoDescriptor || c->decoder == kNoDescriptor || codePage.isEmpty())
        throw EPlatformError(QStringLiteral("Unknown code page \"%1\"")
                                 .arg(QString::fromLatin1(codePage)));
    c->asciiCompatible = probeAsciiCompatible(c->decoder);
    cache.entries.push_back(std::move(c));
    return *cache.entries.back();
}

bool isAscii(const QString &text)
{
    for (QChar ch : text)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    // char may be signed, which would make bytes from 0x80 up negative and let them pass as ASCII
    // without the cast.
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80)
            return false;
    return true;
}

// Code pages whose characters are one byte, or a lead byte 0x81-0xFE and one trail byte.
bool isGbkFamily(const QByteArray &codePage)
{
    // Case does not matter here. Another alias of the same code page still works, but is cut by
    // the iconv method.
    for (const char *name : {"GBK", "CP936", "MS936", "WINDOWS-936", "GB2312", "EUC-CN", "EUCCN"})
        if (qstricmp(codePage.constData(), name) == 0)
            return true;
    return false;
}

bool isUtf8(const QByteArray &codePage)
{
    return qstricmp(codePage.constData(), "UTF-8") == 0 || qstricmp(codePage.constData(), "UTF8") == 0;
}

bool gbkTrail(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Walks from the start, because a trail byte can look like a lead byte or an ASCII letter, so
// stepping back from the limit could misjudge it. For 41 B0 A1 42 and limit 2, the walk takes 41,
// sees that B0 A1 would end at 3, and returns 1.
qsizetype cutGbk(const QByteArray &bytes, qsizetype limit)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype len = 1;
        // A lead byte without a valid trail byte counts as a single character, so the walk always
        // moves on.
        if (p[pos] >= 0x81 && p[pos] <= 0xFE && pos + 1 < n && gbkTrail(p[pos + 1]))
            len = 2;
        if (pos + len > limit)
            break;
        pos += len;
    }
    return pos;
}

qsizetype cutUtf8(const QByteArray &bytes, qsizetype limit)
{
    // Step back over continuation bytes to the start of the character that crosses the limit.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    // p[limit] is the first byte to be dropped, so limit must be below the size, which cutBytes
    // makes sure of. For 41 E4 B8 AD and limit 3, AD and B8 are continuation bytes, E4 is not, and
    // the cut falls at 1.
    qsizetype pos = limit;
    while (pos > 0 && (p[pos] & 0xC0) == 0x80)
        --pos;
    return pos;
}

// Any other code page: let iconv decode the first limit bytes; an incomplete character at
// the end is where the cut goes.
qsizetype cutGeneric(const QByteArray &bytes, qsizetype limit, Converter &c)
{
    iconv(c.decoder, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.constData());
    // The decoder is shown the first limit bytes and no more, so a character crossing the limit
    // looks incomplete to it.
    size_t inLeft = static_cast<size_t>(limit);
    std::vector<char> scratch(4096);
    while (inLeft > 0) {
        char *out = scratch.data();
        size_t outLeft = scratch.size();
        if (iconv(c.decoder, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        // The scratch buffer is full. Its contents are not needed, so the next pass overwrites it
        // while the input position is kept.
        if (errno == E2BIG)
            continue;
        if (errno == EILSEQ) {  // a stray byte is a character of its own
            ++in;
            --inLeft;
            continue;
        }
        // iconv leaves the input pointer at the start of the incomplete character, which is
        // exactly the number of bytes to keep.
        return static_cast<qsizetype>(in - bytes.constData());  // EINVAL: incomplete at the end
    }
    return limit;
}

} // namespace

QByteArray systemCodePage()
{
    std::lock_guard lock(g_nameMutex);
    return g_systemCodePage;
}

void setSystemCodePage(const QByteArray &name)
{
    // Done before the name is stored, so a failure leaves the previous code page in force.
    converter(name);  // raises for an unknown name
    std::lock_guard lock(g_nameMutex);
    g_systemCodePage = name;
}

QByteArray fromUnicode(const QString &text, const QByteArray &codePage)
{
    // Comes before the test for empty text, so an unknown code page raises even when there is
    // nothing to convert.
    Converter &c = converter(codePage);
    if (text.isEmpty())
        return {};
    if (c.asciiCompatible && isAscii(text))
        return text.toLatin1();

    iconv(c.encoder, nullptr, nullptr, nullptr, nullptr);
    char *in = reinterpret_cast<char *>(const_cast<ushort *>(text.utf16()));
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    // A first guess of two bytes per UTF-16 unit. Code pages that need more, such as UTF-8 with
    // three bytes for a Chinese character, make the buffer grow in the loop.
    QByteArray out(text.size() * 2 + 16, Qt::Uninitialized);
    qsizetype used = 0;

    // At least doubles the buffer, so long texts need few reallocations. The memory may move,
    // which is why the output pointer is computed anew on each pass.
    auto room = [&](qsizetype need) {
        if (out.size() - used < need)
            out.resize(std::max(out.size() * 2, used + need));
    };
    auto put = [&](char ch) {
        room(1);
        out[used++] = ch;
    };

    for (;;) {
        char *outp = out.data() + used;
        size_t outLeft = static_cast<size_t>(out.size() - used);
        // The input is already used up if the last character was replaced or the flush ran out of
        // room; what remains is to write out the shift state.
        const size_t r = inLeft > 0 ? iconv(c.encoder, &in, &inLeft, &outp, &outLeft)
                                    : iconv(c.encoder, nullptr, nullptr, &outp, &outLeft);
        const int err = errno;
        // Updated on errors too, since iconv has already written the characters before the one it
        // stopped at.
        used = outp - out.data();
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Flush the shift state of stateful code pages, then done.
                outp = out.data() + used;
                outLeft = static_cast<size_t>(out.size() - used);
                if (iconv(c.encoder, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1)
                    && errno == E2BIG) {
                    room(16);
                    continue;
                }
                used = outp - out.data();
                break;
            }
            continue;
        }
        if (err == E2BIG) {
            room(static_cast<qsizetype>(inLeft) * 2 + 16);
            continue;
        }
        // A character the code page lacks (EILSEQ), or a lone surrogate: one '?' for it.
        size_t skip = 2;
        // A surrogate pair is one character in four bytes and is skipped whole: U+1F600, stored as
        // D83D DE00, becomes one '?' in GBK instead of two.
        if (inLeft >= 4) {
            ushort hi, lo;
            std::memcpy(&hi, in, 2);
            std::memcpy(&lo, in + 2, 2);
            if (QChar::isHighSurrogate(hi) && QChar::isLowSurrogate(lo))
                skip = 4;
        }
        if (err != EILSEQ && err != EINVAL)
            skip = 2;
        // inLeft is unsigned and would wrap round to a huge value if more were taken off than is
        // left.
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
        put('?');
    }
    out.resize(used);
    return out;
}

QString toUnicode(const QByteArray &bytes, const QByteArray &codePage)
{
    Converter &c = converter(codePage);
    if (bytes.isEmpty())
        return {};
    if (c.asciiCompatible && isAscii(bytes))
        return QString::fromLatin1(bytes);

    iconv(c.decoder, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    // One unit per byte plus a reserve; E2BIG below handles the cases where this is too small.
    QString out(bytes.size() + 8, Qt::Uninitialized);
    qsizetype used = 0;  // in UTF-16 units

    auto room = [&](qsizetype need) {
        if (out.size() - used < need)
            out.resize(std::max(out.size() * 2, used + need));
    };

    while (inLeft > 0) {
        char *outp = reinterpret_cast<char *>(out.data() + used);
        // iconv counts in bytes while QString counts in two-byte units, hence the factor.
        size_t outLeft = static_cast<size_t>(out.size() - used) * 2;
        const size_t r = iconv(c.decoder, &in, &inLeft, &outp, &outLeft);
        const int err = errno;
        used = reinterpret_cast<QChar *>(outp) - out.data();
        if (r != static_cast<size_t>(-1))
            break;
        if (err == E2BIG) {
            room(static_cast<qsizetype>(inLeft) * 2 + 8);
            continue;
        }
        // An invalid byte (EILSEQ) or an incomplete character at the end (EINVAL): U+FFFD for
        // the first byte, then go on with the next one.
        room(1);
        // Only one byte is given up, so a damaged spot does not swallow the text after it. The GBK
        // bytes 41 B0, cut off inside a character, give 'A' and one U+FFFD.
        out[used++] = QChar(QChar::ReplacementCharacter);
        ++in;
        --inLeft;
    }
    out.resize(used);
    return out;
}

QByteArray cutBytes(const QByteArray &bytes, int maxBytes, const QByteArray &codePage)
{
    if (maxBytes <= 0)
        return {};
    // Besides saving work, this guarantees to the methods below that the limit lies inside the
    // bytes.
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype keep;
    // The GBK and UTF-8 rules work on the bytes alone. Just the last branch needs a converter, and
    // it raises for an unknown code page.
    if (isGbkFamily(codePage))
        keep = cutGbk(bytes, maxBytes);
    else if (isUtf8(codePage))
        keep = cutUtf8(bytes, maxBytes);
    else
        keep = cutGeneric(bytes, maxBytes, converter(codePage));
    return bytes.left(keep);
}

QByteArray fromUnicodeCut(const QString &text, int maxBytes, const QByteArray &codePage)
{
    // Encoded first and cut second, because the limit counts encoded bytes and not characters: 'A'
    // and one Chinese character take 3 bytes in GBK, so a limit of 2 leaves 'A'.
    return cutBytes(fromUnicode(text, codePage), maxBytes, codePage);
}

} // namespace platform::codepage
