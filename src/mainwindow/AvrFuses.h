#pragma once
// AVR fuse and lock bytes without widgets: the option bytes they occupy by the chip's option
// word count, the fuse page texts and the summary text, and the RC calibration target address.
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace avrfuse {

// The four fuse page texts (two hexadecimal digits each).
struct TFuseTexts {
    QString Low, High, Extended, Lock;
};

// A summary text ("FF9962": extended, high, low) split into the page's fuse texts; the lock
// text is left empty.
TFuseTexts SplitSummary(const QString &summary);
// The summary of the page texts: extended + high + low for 4 or more option words, high + low
// otherwise.
QString JoinSummary(const TFuseTexts &t, int wordCount);

// The page texts stored into the option bytes by the word count (4+: low, high, extended,
// lock; 3: low, high, lock; 2 or less: low, lock). A text that is no hexadecimal number stores
// 0.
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
