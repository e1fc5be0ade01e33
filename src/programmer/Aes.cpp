/*
 * Turns 16-byte blocks into AES ciphertext and wraps whole sources into the stream envelope. The
 * lookup tables are computed at compile time, and the key expansion yields one form that both
 * cipher paths read. EncryptAESBlocks is where the path is chosen; the single-block call and both
 * EncryptStream overloads end there. A stream runs through key set-up, size header and then pieces
 * enciphered in place in one buffer, and failures past the key check leave through an exception.
 * The only state kept between calls is the cached processor check.
 */
#include "Aes.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define PQRSW_AES_X86 1
#endif

namespace {

// ---------------------------------------------------------------- tables, made at compile time

constexpr std::uint8_t xtime(std::uint8_t x)
{
    // Doubling in GF(2^8): a bit shifted out of the top is folded back in with 0x1B. So 0x57 gives
    // 0xAE, while 0x80 gives 0x1B.
    return std::uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr std::uint8_t rotl8(std::uint8_t x, int n)
{
    // The shift happens in int, so the cast has to cut the bits above the eighth: 0x81 rotated by
    // 1 is 0x103 before the cast and 0x03 after it.
    return std::uint8_t((x << n) | (x >> (8 - n)));
}

// The substitution box: the multiplicative inverse in GF(2^8) (through powers of the
// generator 3), then the affine map with the constant 0x63.
constexpr std::array<std::uint8_t, 256> makeSbox()
{
    std::array<std::uint8_t, 256> exp{}, log{};
    std::uint8_t x = 1;
    // Powers of 3 run through all 255 nonzero values before they repeat, so each nonzero byte gets
    // exactly one logarithm. log[0] stays unset in meaning, which is why zero is treated apart
    // below.
    for (int i = 0; i < 255; ++i) {
        exp[std::size_t(i)] = x;
        log[x] = std::uint8_t(i);
        x = std::uint8_t(x ^ xtime(x));   // x * 3
    }
    std::array<std::uint8_t, 256> s{};
    for (int v = 0; v < 256; ++v) {
        // The inverse of 3^n is 3^(255 - n). The remainder matters for v = 1, whose logarithm is
        // 0: index 255 was never filled, while 255 % 255 = 0 gives the right inverse, 1. That
        // entry then becomes 0x01 ^ 0x02 ^ 0x04 ^ 0x08 ^ 0x10 ^ 0x63 = 0x7C.
        const std::uint8_t inv = v == 0 ? 0 : exp[std::size_t((255 - log[std::size_t(v)]) % 255)];
        s[std::size_t(v)] = std::uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3)
                                         ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<std::uint8_t, 256> kSbox = makeSbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16,
              "substitution box");

// n must lie in 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. makeTe therefore takes table 0 without calling it.
constexpr std::uint32_t ror32(std::uint32_t v, int n)
{
    return (v >> n) | (v << (32 - n));
}

// Round table n: SubBytes, ShiftRows and MixColumns of one byte, rotated right by 8n bits.
constexpr std::array<std::uint32_t, 256> makeTe(int n)
{
    std::array<std::uint32_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t s = kSbox[std::size_t(v)];
        const std::uint8_t s2 = xtime(s);
        const std::uint8_t s3 = std::uint8_t(s2 ^ s);
        // The bytes are the MixColumns factors 2, 1, 1, 3 applied to the substituted byte, top
        // byte first. For v = 0 the S-box gives 0x63, doubled 0xC6, tripled 0xA5, so kTe0[0] is
        // 0xC66363A5 and kTe1[0] is 0xA5C66363.
        const std::uint32_t w = std::uint32_t(s2) << 24 | std::uint32_t(s) << 16 | std::uint32_t(s) << 8 | s3;
        t[std::size_t(v)] = n == 0 ? w : ror32(w, 8 * n);
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kTe0 = makeTe(0);
constexpr std::array<std::uint32_t, 256> kTe1 = makeTe(1);
constexpr std::array<std::uint32_t, 256> kTe2 = makeTe(2);
constexpr std::array<std::uint32_t, 256> kTe3 = makeTe(3);

inline std::uint32_t loadBe(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void storeBe(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline std::uint32_t subWord(std::uint32_t w)
{
    return std::uint32_t(kSbox[w >> 24]) << 24 | std::uint32_t(kSbox[(w >> 16) & 0xFF]) << 16
           | std::uint32_t(kSbox[(w >> 8) & 0xFF]) << 8 | kSbox[w & 0xFF];
}

// Expands a key of nk 32-bit words, where nk is 4, 6 or 8. That gives 10, 12 or 14 rounds and 44,
// 52 or 60 words; 60 is the full capacity of Words, so a larger nk would write past it.
void expandKey(const std::uint8_t *key, int nk, TAesExpandedKey &out)
{
    out.Rounds = nk + 6;
    const int total = 4 * (out.Rounds + 1);
    out.Words.fill(0);
    for (int i = 0; i < nk; ++i)
        out.Words[std::size_t(i)] = loadBe(key + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t t = out.Words[std::size_t(i - 1)];
        // The first word of each group of nk is rotated by one byte, substituted and mixed with
        // the round constant. The constant doubles in GF(2^8) after each use, so ten uses with a
        // 128-bit key go 0x01 to 0x80, then 0x1B and 0x36.
        if (i % nk == 0) {
            t = subWord((t << 8) | (t >> 24)) ^ (std::uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 8-word keys take this extra substitution, halfway through each group: words 12,
            // 20, 28 and so on.
            t = subWord(t);
        }
        out.Words[std::size_t(i)] = out.Words[std::size_t(i - nk)] ^ t;
    }
}

// ---------------------------------------------------------------- portable path

void encryptBlockTables(const std::uint8_t *in, const TAesExpandedKey &key, std::uint8_t *out)
{
    const std::uint32_t *rk = key.Words.data();
    // The whole block is loaded before anything is stored, which is what lets in and out be the
    // same buffer.
    std::uint32_t s0 = loadBe(in) ^ rk[0];
    std::uint32_t s1 = loadBe(in + 4) ^ rk[1];
    std::uint32_t s2 = loadBe(in + 8) ^ rk[2];
    std::uint32_t s3 = loadBe(in + 12) ^ rk[3];
    for (int r = 1; r < key.Rounds; ++r) {
        rk += 4;
        // ShiftRows is done by the choice of columns: each new column takes its four bytes from
        // four successive old columns. All four results go to t0..t3 first, because each of them
        // still needs every old s value.
        const std::uint32_t t0 = kTe0[s0 >> 24] ^ kTe1[(s1 >> 16) & 0xFF] ^ kTe2[(s2 >> 8) & 0xFF] ^ kTe3[s3 & 0xFF] ^ rk[0];
        const std::uint32_t t1 = kTe0[s1 >> 24] ^ kTe1[(s2 >> 16) & 0xFF] ^ kTe2[(s3 >> 8) & 0xFF] ^ kTe3[s0 & 0xFF] ^ rk[1];
        const std::uint32_t t2 = kTe0[s2 >> 24] ^ kTe1[(s3 >> 16) & 0xFF] ^ kTe2[(s0 >> 8) & 0xFF] ^ kTe3[s1 & 0xFF] ^ rk[2];
        const std::uint32_t t3 = kTe0[s3 >> 24] ^ kTe1[(s0 >> 16) & 0xFF] ^ kTe2[(s1 >> 8) & 0xFF] ^ kTe3[s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round has no MixColumns, so it uses the plain S-box instead of the round tables,
    // with the same column pattern.
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return std::uint32_t(kSbox[a >> 24]) << 24 | std::uint32_t(kSbox[(b >> 16) & 0xFF]) << 16
               | std::uint32_t(kSbox[(c >> 8) & 0xFF]) << 8 | kSbox[d & 0xFF];
    };
    storeBe(out, last(s0, s1, s2, s3) ^ rk[0]);
    storeBe(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    storeBe(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    storeBe(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// ---------------------------------------------------------------- AES instructions

#ifdef PQRSW_AES_X86

bool cpuHasAes()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // AES-NI (ECX bit 25) and SSE2 (EDX bit 26).
    return (c & (1u << 25)) != 0 && (d & (1u << 26)) != 0;
}

// The target attribute lets this one function use AES instructions without enabling them for the
// rest of the code. It must run only after hasAesNi() said yes, since a processor without them
// faults here. The 240 bytes and 15 round keys fit 14 rounds at most.
__attribute__((target("aes,sse2"))) void encryptBlocksAesNi(const std::uint8_t *in, std::uint8_t *out,
                                                            std::size_t blocks, const TAesExpandedKey &key)
{
    // Round keys in byte order: each word's bytes, most significant first.
    alignas(16) std::uint8_t bytes[240];
    const int nr = key.Rounds;
    for (int i = 0; i < 4 * (nr + 1); ++i)
        storeBe(bytes + 4 * i, key.Words[std::size_t(i)]);
    __m128i k[15];
    for (int r = 0; r <= nr; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes + 16 * r));

    std::size_t i = 0;
    // Eight blocks at a time keep the instruction's pipeline full.
    for (; i + 8 <= blocks; i += 8) {
        // All eight blocks are loaded before the first is stored, so enciphering in place works
        // here as well.
        __m128i x[8];
        for (int j = 0; j < 8; ++j)
            x[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * (i + std::size_t(j)))), k[0]);
        for (int r = 1; r < nr; ++r)
            for (int j = 0; j < 8; ++j)
                x[j] = _mm_aesenc_si128(x[j], k[r]);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * (i + std::size_t(j))),
                             _mm_aesenclast_si128(x[j], k[nr]));
    }
    for (; i < blocks; ++i) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i)), k[0]);
        for (int r = 1; r < nr; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), _mm_aesenclast_si128(x, k[nr]));
    }
}

#else

bool cpuHasAes()
{
    return false;
}

#endif

bool hasAesNi()
{
    // The processor is asked once, at the first call; the language makes that initialisation of a
    // local static thread-safe.
    static const bool has = cpuHasAes();
    return has;
}

TAesPath resolve(TAesPath path)
{
    // Auto and an AesNi request the processor cannot serve both end on what is available; Portable
    // is kept even where the instructions exist.
    if (path == TAesPath::Auto || (path == TAesPath::AesNi && !hasAesNi()))
        return hasAesNi() ? TAesPath::AesNi : TAesPath::Portable;
    return path;
}

[[noreturn]] void streamError()
{
    throw EEncryptStream("Encrypt stream error.");
}

// Pieces the stream is enciphered in (a multiple of 16).
constexpr std::size_t kChunk = 256 * 1024;

void writeAll(QIODevice *dest, const std::uint8_t *data, std::size_t n)
{
    // A short write counts as a failure too; the bytes already accepted stay in dest.
    if (dest->write(reinterpret_cast<const char *>(data), qint64(n)) != qint64(n))
        streamError();
}

void writeSize(QIODevice *dest, std::uint64_t size)
{
    // Lowest byte first: a size of 300 (0x012C) is written as 2C 01 and six zero bytes. The exact
    // size is needed because the zero padding cannot be told from data.
    std::uint8_t head[8];
    for (int i = 0; i < 8; ++i)
        head[i] = std::uint8_t(size >> (8 * i));
    writeAll(dest, head, 8);
}

// Enciphers n bytes of a piece in place (n a multiple of 16, or the last piece, which is then
// padded up to one with zero bytes; buffer has room for it) and writes them.
void encryptPiece(std::uint8_t *buffer, std::size_t n, const TAesExpandedKey &key, TAesPath path,
                  QIODevice *dest)
{
    // For n = 20 this is 32, so 12 zero bytes are added; a multiple of 16 gains none. Only a
    // stream's last piece can need padding, as kChunk is itself a multiple of 16.
    const std::size_t padded = (n + 15) / 16 * 16;
    std::memset(buffer + n, 0, padded - n);
    EncryptAESBlocks(buffer, buffer, padded / 16, key, path);
    writeAll(dest, buffer, padded);
}

} // namespace

void ExpandAESKey128(const std::uint8_t *key16, TAesExpandedKey &expanded)
{
    expandKey(key16, 4, expanded);
}

void ExpandAESKey192(const std::uint8_t *key24, TAesExpandedKey &expanded)
{
    expandKey(key24, 6, expanded);
}

void ExpandAESKey256(const std::uint8_t *key32, TAesExpandedKey &expanded)
{
    expandKey(key32, 8, expanded);
}

bool AesPathAvailable(TAesPath path)
{
    return path != TAesPath::AesNi || hasAesNi();
}

void EncryptAESBlock(const std::uint8_t *in, const TAesExpandedKey &key, std::uint8_t *out, TAesPath path)
{
    EncryptAESBlocks(in, out, 1, key, path);
}

void EncryptAESBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t blocks,
                      const TAesExpandedKey &key, TAesPath path)
{
    // A key that was never expanded has Rounds 0; the call then returns without touching out.
    if (blocks == 0 || key.Rounds == 0)
        return;
#ifdef PQRSW_AES_X86
    if (resolve(path) == TAesPath::AesNi) {
        encryptBlocksAesNi(in, out, blocks, key);
        return;
    }
#endif
    for (std::size_t i = 0; i < blocks; ++i)
        encryptBlockTables(in + 16 * i, key, out + 16 * i);
}

bool AesKeyFromString(const QByteArray &keyString, std::uint8_t keySize, TAesExpandedKey &expanded)
{
    if (keySize > kAesKey256)
        return false;
    // Selectors 0, 1 and 2 give 16, 24 and 32 bytes.
    const std::size_t bytes = 16 + 8 * std::size_t(keySize);
    std::uint8_t key[32] = {};
    // The zeros of key stay behind a short string: 5 bytes under selector 0 leave 11 zero bytes in
    // the key.
    std::memcpy(key, keyString.constData(), std::min<std::size_t>(bytes, std::size_t(keyString.size())));
    switch (keySize) {
    case kAesKey128: ExpandAESKey128(key, expanded); break;
    case kAesKey192: ExpandAESKey192(key, expanded); break;
    default: ExpandAESKey256(key, expanded); break;
    }
    return true;
}

bool EncryptStream(QIODevice *source, const QByteArray &key, QIODevice *dest, std::uint8_t keySize,
                   TAesPath path)
{
    // The order of the checks counts: dest first, then the key selector, then the source, and all
    // of them before the size is written, so a refused call leaves dest unchanged.
    if (dest == nullptr)
        throw EEncryptStream("Dest stream not created.");
    TAesExpandedKey expanded;
    if (!AesKeyFromString(key, keySize, expanded))
        return false;
    // The size must be known before the data and reading begins at position 0, so a sequential
    // device is refused.
    if (source == nullptr || !source->isOpen() || source->isSequential() || !source->seek(0))
        streamError();
    const qint64 size = source->size();
    writeSize(dest, std::uint64_t(size));
    std::vector<std::uint8_t> buffer(kChunk);
    qint64 left = size;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<qint64>(left, qint64(kChunk)));
        // The size is already in the header, so a source that delivers less than promised ends in
        // the exception. An empty source never gets here: its envelope is the 8 size bytes alone.
        if (source->read(reinterpret_cast<char *>(buffer.data()), qint64(want)) != qint64(want))
            streamError();
        encryptPiece(buffer.data(), want, expanded, path, dest);
        left -= qint64(want);
    }
    return true;
}

bool EncryptStream(std::span<const std::uint8_t> source, const QByteArray &key, QIODevice *dest,
                   std::uint8_t keySize, TAesPath path)
{
    if (dest == nullptr)
        throw EEncryptStream("Dest stream not created.");
    TAesExpandedKey expanded;
    if (!AesKeyFromString(key, keySize, expanded))
        return false;
    writeSize(dest, source.size());
    // The copy is needed because encryptPiece works in place and the source is const. A 20-byte
    // source gets a 32-byte buffer, with room for the padding; large sources share one buffer of
    // kChunk.
    std::vector<std::uint8_t> buffer(std::min(kChunk, (source.size() + 15) / 16 * 16));
    for (std::size_t at = 0; at < source.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, source.size() - at);
        std::memcpy(buffer.data(), source.data() + at, n);
        encryptPiece(buffer.data(), n, expanded, path, dest);
    }
    return true;
}
