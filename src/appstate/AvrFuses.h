#pragma once
// AVR8 fuse and lock bytes from their texts, and back, without widgets. The texts are met in two
// places: the summaries of the option view (AVR_FuseEdit1, AVR_FuseEdit2: hexadecimal byte
// pairs read from the end, the last two digits the low fuse; AVR_LockEdit1: one byte) and the
// fuse page's four two-digit edits. Every text is read by one rule, HexByte; the caller decides
// what a text that is no hexadecimal byte does: a summary is refused whole (the download and
// the import raise the conversion error, the main tab's figures keep the bytes of before), a
// fuse page edit stores 0.
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace avrfuse {

// A text of 1 to 8 hexadecimal digits (0-9, A-F, a-f; nothing else, no spaces) read as one
// byte; nullopt for any other text or a value above FF.
std::optional<std::uint8_t> HexByte(const QString &text);

// The four fuse page texts (two hexadecimal digits each).
struct TFuseTexts {
    QString Low, High, Extended, Lock;
};

// A summary text ("FF9962": extended, high, low) split into the page's fuse texts: "00000000"
// put in front and the last 8 characters kept, digits 7-8 the low fuse, 5-6 the high fuse,
// 3-4 the extended fuse. The lock text is left empty.
TFuseTexts SplitSummary(const QString &summary);
// The summary of the page texts: extended + high + low for 4 or more option words, high + low
// otherwise.
QString JoinSummary(const TFuseTexts &t, int wordCount);

// The page texts stored into the option bytes by the word count (4+: low, high, extended,
// lock; 3: low, high, lock; 2 or less: low, lock), each read by HexByte after its spaces at
// either end are cut; a text that is no hexadecimal byte stores 0.
void StoreFuses(const TFuseTexts &t, int wordCount, std::span<std::uint8_t> optionBytes);
// The page texts the option bytes give (the bytes a word count has no place for show "00").
TFuseTexts FusesFromBytes(std::span<const std::uint8_t> optionBytes, int wordCount);

// Typing updates the option bytes only once the four texts hold at least 7 characters.
bool TextsComplete(const TFuseTexts &t);
// A single digit gets a leading "0".
QString PadFuse(const QString &text);

// The RC target address: nullopt when the text is even (or no number); else the even address
// (signed, rounded toward zero) as 8 hexadecimal digits.
std::optional<QString> EvenRcAddress(const QString &text);

} // namespace avrfuse

// The bytes the summaries give.
struct TAvrFuseBytes {
    // The chip record's option image: low, high and (option-word count above 3) extended fuse.
    std::array<std::uint8_t, 3> Values{};
    int ValueCount = 2;
    // gOptionBytes 0..: low, high, [extended,] lock.
    std::array<std::uint8_t, 4> Bytes{};
    int ByteCount = 3;
};

// The summaries read: every byte pair of the two fuse texts (as SplitSummary cuts them, the
// first pair included) and the lock text (its spaces at either end cut) must be hexadecimal
// bytes. False with *badText set to the first text that is not; nothing is returned then.
bool AvrFuseBytesFromTexts(int optionWordCount, const QString &fuse1, const QString &fuse2,
                           const QString &lock, TAvrFuseBytes *out, QString *badText);
