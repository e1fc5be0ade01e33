/*
 * Converts nRF5 UICR settings between field values and raw bytes, and renders those bytes as hex
 * text and a sum. The model name selects a group, which decides the offsets that count; the caller
 * passes the matching extended flag to the nRF52 functions. Writers change the caller's bytes in
 * place, while readers start from the current fields and replace what the bytes can supply. No
 * state is kept between calls, and the span's size bounds each access.
 */
#include "NrfUicr.h"

#include <QStringList>
#include <vector>

namespace nrfuicr {

TUicrGroup GroupOf(const QString &model)
{
    if (model.left(5) == QLatin1String("NRF51"))
        return TUicrGroup::Nrf51;
    // The eight-character test separates two close names: NRF52833 is extended, but NRF52832 falls
    // through to Basic52. A name with neither prefix, even an empty one, also counts as extended.
    // Matching is case-sensitive.
    if (model.left(7) == QLatin1String("NRF5284") || model.left(7) == QLatin1String("NRF5282")
        || model.left(8) == QLatin1String("NRF52833") || model.left(5) != QLatin1String("NRF52"))
        return TUicrGroup::Extended52;
    return TUicrGroup::Basic52;
}

namespace {

void put(std::span<std::uint8_t> b, std::size_t i, std::uint8_t v)
{
    if (i < b.size())
        b[i] = v;
}

// -1 lies outside 0..255, so callers can tell a missing byte from any real one.
int get(std::span<const std::uint8_t> b, std::size_t i)
{
    return i < b.size() ? b[i] : -1;
}

// Low byte first: 0x12345678 is stored as 78 56 34 12. If the span ends inside the word, the bytes
// that fit are still written.
void putWord(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, int count)
{
    for (int k = 0; k < count; ++k)
        put(b, at + std::size_t(k), std::uint8_t(v >> (8 * k)));
}

// All or nothing: one missing byte returns the fallback, so a truncated word never yields a
// half-read value.
std::uint32_t getWord(std::span<const std::uint8_t> b, std::size_t at, int count, std::uint32_t fallback)
{
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
        const int x = get(b, at + std::size_t(k));
        if (x < 0)
            return fallback;
        v |= std::uint32_t(x) << (8 * k);
    }
    return v;
}

std::uint8_t itemByte(int item)
{
    return item == 1 ? 0x00 : 0xFF;
}

// A missing byte arrives as -1 and keeps the current item, just like a byte that is neither FF nor
// 00.
int byteItem(int byte, int current)
{
    return byte == 0xFF ? 0 : byte == 0x00 ? 1 : current;
}

// Offsets must stay in ascending order, because UicrText stops at the first one past the end. The
// groups give 24, 16 and 28 bytes.
std::vector<std::size_t> textOffsets(TUicrGroup g)
{
    std::vector<std::size_t> o;
    auto range = [&o](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i <= last; ++i)
            o.push_back(i);
    };
    if (g == TUicrGroup::Nrf51) {
        range(0, 23);
    } else if (g == TUicrGroup::Basic52) {
        range(512, 527);
    } else {
        range(512, 531);
        range(768, 775);
    }
    return o;
}

} // namespace

void Nrf51ToBytes(const TNrf51Fields &f, std::span<std::uint8_t> b)
{
    // This has to precede the field writes, since it overwrites their bytes too.
    for (std::size_t i = 0; i < 24; ++i)
        put(b, i, 0xFF);
    putWord(b, 0, f.Clenr0, 4);
    put(b, 4, itemByte(f.Region0Protect));
    put(b, 5, itemByte(f.AllProtect));
    put(b, 8, itemByte(f.Xtal));
    putWord(b, 16, f.Fwid, 2);
    putWord(b, 20, f.BootloaderAddress, 4);
}

TNrf51Fields Nrf51FromBytes(std::span<const std::uint8_t> b, const TNrf51Fields &current)
{
    TNrf51Fields f = current;
    f.Clenr0 = getWord(b, 0, 4, current.Clenr0);
    f.Region0Protect = byteItem(get(b, 4), current.Region0Protect);
    f.AllProtect = byteItem(get(b, 5), current.AllProtect);
    f.Xtal = byteItem(get(b, 8), current.Xtal);
    f.Fwid = std::uint16_t(getWord(b, 16, 2, current.Fwid));
    f.BootloaderAddress = getWord(b, 20, 4, current.BootloaderAddress);
    return f;
}

// Unlike the nRF51 writer, this one edits existing bytes: bits outside the fields keep their
// values, so the span should already hold the UICR contents.
void Nrf52ToBytes(const TNrf52Fields &f, bool extended, std::span<std::uint8_t> b)
{
    for (int k = 0; k < 2; ++k) {
        const std::size_t at = 512 + 4 * std::size_t(k);
        if (at >= b.size())
            break;
        // Both branches below settle the top three bits. For pin 21 the low byte becomes 0x15 when
        // connected and 0xF5 when not; bit 31 of the word, in byte at + 3, is cleared or set to
        // match. The two middle bytes stay untouched.
        std::uint8_t low = std::uint8_t((b[at] & 0xE0) | (f.ResetPin[k] & 0x1F));
        if (f.Connected[k]) {
            low &= 0x1F;
            if (at + 3 < b.size())
                b[at + 3] &= 0x7F;
        } else {
            low |= 0xE0;
            if (at + 3 < b.size())
                b[at + 3] |= 0x80;
        }
        b[at] = low;
    }
    put(b, 520, itemByte(f.Approtect));
    if (524 < b.size())
        b[524] = std::uint8_t((b[524] & 0xFE) | (f.NfcPins & 1));
    if (!extended)
        return;
    put(b, 528, itemByte(f.CpuTrace));
    put(b, 529, itemByte(f.CpuBreakpoints));
    if (768 < b.size())
        b[768] = std::uint8_t((b[768] & 0xFE) | (f.ExtSupply & 1));
    // Only the low three bits change: 0xFF with item 5 becomes 0xFD.
    if (772 < b.size())
        b[772] = std::uint8_t((b[772] & 0xF8) | (f.RegOut0 & 7));
}

TNrf52Fields Nrf52FromBytes(std::span<const std::uint8_t> b, bool extended, const TNrf52Fields &current)
{
    TNrf52Fields f = current;
    for (int k = 0; k < 2; ++k) {
        const std::size_t at = 512 + 4 * std::size_t(k);
        if (const int pin = get(b, at); pin >= 0)
            f.ResetPin[k] = pin & 31;
        // A clear top bit means connected. An erased word therefore reads as pin 31, not
        // connected.
        if (const int top = get(b, at + 3); top >= 0)
            f.Connected[k] = (top & 0x80) == 0;
    }
    f.Approtect = byteItem(get(b, 520), current.Approtect);
    if (const int x = get(b, 524); x >= 0)
        f.NfcPins = x & 1;
    // For basic models the four extended fields keep the values of current.
    if (!extended)
        return f;
    f.CpuTrace = byteItem(get(b, 528), current.CpuTrace);
    f.CpuBreakpoints = byteItem(get(b, 529), current.CpuBreakpoints);
    if (const int x = get(b, 768); x >= 0)
        f.ExtSupply = x & 1;
    if (const int x = get(b, 772); x >= 0)
        f.RegOut0 = x & 7;
    return f;
}

QString UicrText(std::span<const std::uint8_t> b, TUicrGroup g)
{
    QString text;
    bool first = true;
    for (std::size_t i : textOffsets(g)) {
        if (i >= b.size())
            break;
        // The extended form keeps a blank after byte 531 before the bytes from 768.
        if (!first)
            text += QLatin1Char(' ');
        first = false;
        text += QStringLiteral("%1").arg(b[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// A plain sum without truncation to a byte: 24 erased nRF51 bytes give 24 * 255 = 6120. Skipping
// absent offsets covers the same bytes as the text.
std::uint32_t UicrSum(std::span<const std::uint8_t> b, TUicrGroup g)
{
    std::uint32_t sum = 0;
    for (std::size_t i : textOffsets(g))
        if (i < b.size())
            sum += b[i];
    return sum;
}

} // namespace nrfuicr
