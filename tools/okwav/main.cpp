// okwav: writes the program's completion chime, a 0.3 s two-tone 16-bit PCM wave, to the file
// named by its argument. Run by the build; the wave becomes the resource ":/okwav".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kSamples = kRate * 3 / 10; // 0.3 s, mono

void put16(std::vector<unsigned char> &out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putTag(std::vector<unsigned char> &out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

// Two notes (A5, then E6), each with a short rise and an exponential fall that reaches silence
// at its end, so neither the start, the change of note nor the end clicks.
double sample(std::uint32_t i)
{
    constexpr std::uint32_t half = kSamples / 2;
    const bool second = i >= half;
    const double freq = second ? 1318.51 : 880.0;
    const std::uint32_t n = second ? i - half : i;
    const std::uint32_t len = second ? kSamples - half : half;
    const double t = double(n) / kRate;
    const double attack = std::min(1.0, double(n) / (0.005 * kRate));
    const double release = std::min(1.0, double(len - n) / (0.010 * kRate));
    const double decay = std::exp(-t * 12.0);
    return 0.5 * attack * release * decay * std::sin(2.0 * std::numbers::pi * freq * t);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: okwav <output.wav>\n");
        return 2;
    }
    constexpr std::uint32_t dataBytes = kSamples * 2;
    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    put32(out, 36 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);           // PCM
    put16(out, 1);           // mono
    put32(out, kRate);
    put32(out, kRate * 2);   // bytes per second
    put16(out, 2);           // block align
    put16(out, 16);          // bits per sample
    putTag(out, "data");
    put32(out, dataBytes);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(sample(i) * 32767.0));
        put16(out, static_cast<std::uint16_t>(v));
    }
    std::FILE *f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
