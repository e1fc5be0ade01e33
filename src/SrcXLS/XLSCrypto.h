#pragma once
// MD5 (RFC 1321) and RC4, the two primitives of the RC4 document encryption of Excel 97
// workbooks, plus the key derivation of that scheme (password digest, block keys, verifier).
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

using TMD5Digest = std::array<std::uint8_t, 16>;

class TMD5 {
public:
    TMD5() { Reset(); }
    void Reset();
    void Update(const void *data, std::size_t length);
    // Pads, finishes and returns the digest; the object must be Reset before further use.
    TMD5Digest Final();
    // Runs the compression function over one 64-byte block (no padding, no length count).
    void Transform(const std::uint8_t block[64]);
    // The four state words as 16 little-endian bytes (the digest once Final has run).
    TMD5Digest State() const;

    static TMD5Digest Hash(const void *data, std::size_t length);

private:
    std::uint32_t m_state[4];
    std::uint64_t m_count;  // bytes hashed so far
    std::uint8_t m_buffer[64];
};

struct TRC4State {
    std::uint8_t S[256];
    std::uint8_t i = 0;
    std::uint8_t j = 0;
};

void RC4Init(TRC4State &state, const std::uint8_t *key, std::size_t keyLength);
// Exclusive-ors the next keystream bytes into data (encrypts and decrypts alike).
void RC4Crypt(TRC4State &state, std::uint8_t *data, std::size_t length);

// The first 5 bytes of the digest are the document's key base: MD5 of the password's
// UTF-16LE characters (at most the first 31), then MD5 of 16 repetitions of its first
// 5 bytes followed by the 16-byte salt.
TMD5Digest MakeRC4PasswordDigest(const QString &password, const std::uint8_t salt[16]);

// The RC4 key of one 1024-byte block of the workbook stream: the MD5 digest of a single
// hand-built block holding the 5 key-base bytes and the block number (32-bit little-endian).
TMD5Digest MakeRC4BlockKey(const std::uint8_t keyBase[5], std::uint32_t block);
