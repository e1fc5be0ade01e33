#pragma once
// One-time update files (".once"): an image stream bound to one remote programmer by the
// authorization code read off that programmer, for its own client to import without a network.
//
// The file: P = the image stream followed by a 136-byte tail (the typed code bytes XOR 0xD7,
// the three check positions, the stream CRC most significant byte first, a zero byte); the
// first L bytes of P TEA-enciphered under the file key derived from the code; then all of P in
// the AES envelope (size first, AES-256 ECB) under a fixed key. The keys are fixed in the
// program and the code, so the format hides the image but does not protect it.
#include "ImageStream.h"
#include "TransferCodec.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class QIODevice;

constexpr int kAuthorizationCodeBytes = 128;
constexpr int kAuthorizationCodeDigits = 2 * kAuthorizationCodeBytes;
constexpr std::size_t kOnceTailSize = 136;
constexpr std::uint8_t kOnceTailMask = 0xD7;
// The constant each file-key byte is combined with.
constexpr std::uint8_t kOnceFileKeyMask = 0x6B;

// The TEA key the remote programmer enciphers its code with, and the AES key of the envelope.
extern const char kAuthorizationCodeKey[17];   // "&%plq7093marun%&"
extern const char kOnceFileAesKey[33];         // "%$&!korve+mx88163+tandr_qx7+]{;?"

struct TAuthorizationCode {
    std::array<std::uint8_t, kAuthorizationCodeBytes> Typed{};   // as typed (enciphered)
    std::array<std::uint8_t, kAuthorizationCodeBytes> Plain{};   // deciphered
    QString Model;               // bytes 29.., at most 14 of the length byte 28
    // The remote programmer as its code describes it (its information-sector layout): the
    // channel count of byte 11 (clamped to 1..4) and the key material of bytes 48-79.
    TTargetDevice Device;
    std::array<std::uint8_t, 16> FileKey{};
};

enum class TAuthCodeStatus { Ok, Empty, BadLength, NotHex, BadCrc };

// Reads a pasted code: every blank and line break (CR, LF, U+2028, U+2029...) is dropped, the
// rest must be 256 hexadecimal digits in either case; deciphers it, checks its CRC and takes
// the model, the target device and the file key.
TAuthCodeStatus ParseAuthorizationCode(const QString &text, TAuthorizationCode *out);
// The message of a status ("授权码不能为空!", "授权码错误,请输入128字节的授权码!",
// "授权码校验错误,请检查授权码!"); empty for Ok.
QString AuthorizationCodeMessage(TAuthCodeStatus status);

// The file key: byte i is the 8-bit sum of deciphered bytes 8i..8i+7 XOR kOnceFileKeyMask.
std::array<std::uint8_t, 16> OnceFileKey(const std::uint8_t *plain128);

// L for P of size bytes: the largest multiple of 8 not above (size mod 65536) + 7, modulo
// 65536 (the remote side reads the length as 16 bits).
std::size_t OnceTeaPrefixLength(std::size_t size);

// Turns the stream into P in place: pads the stream with zero bytes to a multiple of 8 when
// the TEA prefix would otherwise run past the end (in codec form, as if they had been composed
// with the stream; the stream CRC then covers them), appends the tail and enciphers the first
// L bytes under the file key.
void SealOnceStream(TImageStream &stream, const TAuthorizationCode &code, const TCheckPositions &positions);

// Writes the file body (the AES envelope of P) to dest; raises EEncryptStream on a failed write.
void WriteOnceFile(std::span<const std::uint8_t> p, QIODevice *dest);

// The name the file is saved under: the chosen name, with ".once" appended unless it already
// ends in ".once" in any letter case.
QString OnceFileName(const QString &chosen);
