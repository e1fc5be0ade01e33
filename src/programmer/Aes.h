#pragma once
// AES (the Rijndael cipher with 128-bit blocks) for enciphering, with 128-, 192- and 256-bit
// keys, and the stream envelope of the one-time files: the source size as 8 bytes, then the
// source in ECB blocks, the last one zero-padded. Only enciphering exists; nothing in the
// program deciphers.
//
// Two implementations give the same bytes: a portable one on round tables, and one on the
// processor's AES instructions, chosen at run time when the processor has them.
#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

class QIODevice;

// The expanded key: 4 x (rounds + 1) 32-bit words, each word its four key bytes in order (the
// first byte most significant), as the standard lists them.
struct TAesExpandedKey {
    std::array<std::uint32_t, 60> Words{};
    int Rounds = 0;   // 10, 12 or 14
};

void ExpandAESKey128(const std::uint8_t *key16, TAesExpandedKey &expanded);
void ExpandAESKey192(const std::uint8_t *key24, TAesExpandedKey &expanded);
void ExpandAESKey256(const std::uint8_t *key32, TAesExpandedKey &expanded);

enum class TAesPath {
    Auto,      // the processor's instructions when it has them, else the tables
    Portable,  // the round tables
    AesNi,     // the processor's AES instructions
};

// True when the path can run here (Portable and Auto always can).
bool AesPathAvailable(TAesPath path);

// One 16-byte block; in and out may be the same.
void EncryptAESBlock(const std::uint8_t *in, const TAesExpandedKey &key, std::uint8_t *out,
                     TAesPath path = TAesPath::Auto);
// blocks consecutive blocks in ECB; in and out may be the same buffer. An unavailable path
// runs on the tables.
void EncryptAESBlocks(const std::uint8_t *in, std::uint8_t *out, std::size_t blocks,
                      const TAesExpandedKey &key, TAesPath path = TAesPath::Auto);

// The key-size selector of EncryptStream.
constexpr std::uint8_t kAesKey128 = 0;
constexpr std::uint8_t kAesKey192 = 1;
constexpr std::uint8_t kAesKey256 = 2;

// The key buffer of a selector: the key size in bytes, zero-filled, with the first bytes of
// the key string copied in (a longer string is cut). False for a selector other than 0, 1, 2.
bool AesKeyFromString(const QByteArray &keyString, std::uint8_t keySize, TAesExpandedKey &expanded);

// Raised by EncryptStream with the fixed texts "Dest stream not created." and
// "Encrypt stream error.".
class EEncryptStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the source's size (unsigned 64-bit, little-endian) and then the source enciphered in
// ECB blocks under the key string, the last partial block filled up with zero bytes, at dest's
// current position. The source device is read from its start.
// Returns false, writing nothing, for a key-size selector other than 0, 1 or 2. Raises
// EEncryptStream("Dest stream not created.") for a null dest and
// EEncryptStream("Encrypt stream error.") when a read or write fails (dest then holds what was
// written before).
bool EncryptStream(QIODevice *source, const QByteArray &key, QIODevice *dest, std::uint8_t keySize,
                   TAesPath path = TAesPath::Auto);
// The same from bytes in memory.
bool EncryptStream(std::span<const std::uint8_t> source, const QByteArray &key, QIODevice *dest,
                   std::uint8_t keySize, TAesPath path = TAesPath::Auto);
