#pragma once
// What the family walk's oracle knows of a chip without asking the program: the models of a
// chip tool source (memory ranges, option words with their fields, forced bits, STM8 option
// bytes) read by a reader of its own, the option bytes that a list selection stands for, and
// the option image of the parameter block built from them. Everything here is written from
// the datasheet-level rules of the option editor, so that a fault in the program's own
// encoder cannot hide itself.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace walk {

struct Item {
    QString text;
    std::optional<std::uint8_t> value;
};

struct Field {
    QString name;
    int byte = 0;     // option byte number from characters 4-5 of the name
    int code = 0;
    int def = 0;
    std::vector<Item> items;
};

struct Word {
    std::uint32_t offset = 0;
    int mode = 0;  // aux1: complement mode
    int type = 0;  // aux2: word type
};

struct Fixed {
    int byte, bit, state;
};

struct Model {
    QString name;
    std::uint32_t flashStart = 0, flashEnd = 0, eepromStart = 0, eepromEnd = 0, auxStart = 0, auxEnd = 0;
    std::uint8_t blank = 0xFF, optionErased = 0xFF;
    std::uint32_t optionBase = 0;
    std::vector<Word> words;
    std::vector<std::uint32_t> stm8Options;  // addresses of the STM8 option bytes
    std::vector<Field> fields;
    std::vector<Fixed> fixed;
    int pageCount = 0, pageSize = 0;
    std::uint32_t flashSize() const { return flashEnd - flashStart + 1; }
    int optionCount() const { return int(stm8Options.empty() ? words.size() : stm8Options.size()); }
};

inline std::uint32_t hexValue(const QString &t)
{
    return t.toUInt(nullptr, 16);
}

// The models of a chip tool source; unknown keys are passed over.
inline std::vector<Model> readModels(const QString &text)
{
    std::vector<Model> out;
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Comments start at a '#' outside quotes.
        bool inQuote = false;
        for (int i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('"'))
                inQuote = !inQuote;
            else if (line[i] == QLatin1Char('#') && !inQuote) {
                line.truncate(i);
                break;
            }
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString quote = quoted.match(line).captured(1);
        QString rest = line;
        rest.remove(quoted);
        QStringList w = rest.split(QRegularExpression(QStringLiteral("[\\s=]+")), Qt::SkipEmptyParts);
        const QString key = w.value(0);
        if (key == QLatin1String("model")) {
            out.push_back({});
            out.back().name = w.value(1);
            continue;
        }
        if (out.empty())
            continue;
        Model &m = out.back();
        if (key == QLatin1String("flash")) {
            m.flashStart = hexValue(w.value(1));
            m.flashEnd = hexValue(w.value(2));
        } else if (key == QLatin1String("eeprom")) {
            m.eepromStart = hexValue(w.value(1));
            m.eepromEnd = hexValue(w.value(2));
        } else if (key == QLatin1String("aux")) {
            m.auxStart = hexValue(w.value(1));
            m.auxEnd = hexValue(w.value(2));
        } else if (key == QLatin1String("blank")) {
            m.blank = std::uint8_t(hexValue(w.value(1)));
        } else if (key == QLatin1String("option_erased")) {
            m.optionErased = std::uint8_t(hexValue(w.value(1)));
        } else if (key == QLatin1String("option_base")) {
            m.optionBase = hexValue(w.value(1));
        } else if (key == QLatin1String("pages")) {
            m.pageCount = w.value(1).toInt();
            m.pageSize = w.value(2).toInt();
        } else if (key == QLatin1String("fixed")) {
            m.fixed.push_back({w.value(1).toInt(), w.value(2).toInt(), w.value(3).toInt()});
        } else if (key == QLatin1String("word")) {
            Word word;
            word.offset = hexValue(w.value(1));
            for (int i = 2; i + 1 < w.size(); i += 2) {
                if (w[i] == QLatin1String("aux1"))
                    word.mode = int(hexValue(w[i + 1]));
                else if (w[i] == QLatin1String("aux2"))
                    word.type = int(hexValue(w[i + 1]));
            }
            m.words.push_back(word);
        } else if (key == QLatin1String("option")) {
            m.stm8Options.push_back(hexValue(w.value(2)));
        } else if (key == QLatin1String("field")) {
            Field f;
            f.name = quote;
            f.byte = f.name.size() > 4 && f.name[4] == QLatin1Char('.') ? f.name.mid(3, 1).toInt() : f.name.mid(3, 2).toInt();
            for (int i = 1; i + 1 < w.size(); i += 2) {
                if (w[i] == QLatin1String("code"))
                    f.code = w[i + 1].toInt();
                else if (w[i] == QLatin1String("default"))
                    f.def = w[i + 1].toInt();
            }
            m.fields.push_back(f);
        } else if (key == QLatin1String("item") && !m.fields.empty()) {
            Item it;
            it.text = quote;
            if (!w.value(1).isEmpty())
                it.value = std::uint8_t(hexValue(w.value(1)));
            m.fields.back().items.push_back(it);
        }
    }
    return out;
}

// The option bytes the list selections stand for (one selection per field, in field order).
// Generic rule: start from the erased value, force the fixed bits, then each list in order.
inline std::vector<std::uint8_t> optionBytes(const Model &m, const std::vector<int> &selection)
{
    std::vector<std::uint8_t> b(std::size_t(std::max(m.optionCount(), 1)), m.optionErased);
    const bool stm8 = !m.stm8Options.empty();
    if (stm8)
        std::fill(b.begin(), b.end(), 0);
    else
        for (const Fixed &f : m.fixed)
            if (f.byte < int(b.size()) && f.state <= 1)
                b[std::size_t(f.byte)] = std::uint8_t(f.state ? b[std::size_t(f.byte)] | (1u << f.bit)
                                                              : b[std::size_t(f.byte)] & ~(1u << f.bit));
    for (std::size_t i = 0; i < m.fields.size() && i < selection.size(); ++i) {
        const Field &f = m.fields[i];
        const int sel = selection[i];
        if (f.byte >= int(b.size()) || sel < 0)
            continue;
        std::uint8_t &x = b[std::size_t(f.byte)];
        const int v = f.code;
        if (v >= 10 && v <= 79) {
            const int s = v % 10;
            x = std::uint8_t((x & ~(3u << s)) | (unsigned(sel & 3) << s));
        } else if (stm8 && v == 8) {
            const std::size_t k = sel == 1 ? 1 : 0;
            if (k < f.items.size() && f.items[k].value)
                x = *f.items[k].value;
        } else if (stm8 && v < 10) {
            x = std::uint8_t(sel == 1 ? x | (1u << v) : x & ~(1u << v));
        } else if (v == 8) {
            if (std::size_t(sel) < f.items.size() && f.items[std::size_t(sel)].value)
                x = *f.items[std::size_t(sel)].value;
        } else if (v < 8) {
            x = std::uint8_t(sel == 0 ? x | (1u << v) : x & ~(1u << v));
        } else if (v >= 81) {
            unsigned mask = 0;
            int s = v % 10;
            for (int d = v, n = 0; d > 0 && n < 8; d /= 10, ++n)
                mask |= 1u << (d % 10);
            if (std::size_t(sel) < f.items.size() && f.items[std::size_t(sel)].value)
                x = std::uint8_t((x & ~mask) | (unsigned(*f.items[std::size_t(sel)].value) << s));
        }
    }
    return b;
}

// The grouped option image of the parameter block (4 bytes a group from the word offsets,
// complement bytes by word type and mode) and its length.
inline QByteArray groupedOptionImage(const Model &m, const std::vector<std::uint8_t> &bytes)
{
    QByteArray img(64, char(m.optionErased));
    struct Group {
        std::uint32_t address;
        int type, mode;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < m.words.size() && i < 32; ++i) {
        const Word &w = m.words[i];
        const std::uint32_t a = m.optionBase + w.offset;
        if (i == 0 || w.offset % 4 == 0)
            groups.push_back({i == 0 ? m.optionBase + (w.offset & ~3u) : a, w.type, w.mode});
        else if (a - groups.back().address > 4)
            groups.push_back({m.optionBase + (w.offset & ~3u), w.type, w.mode});
        const std::size_t at = 4 * (groups.size() - 1) + w.offset % 4;
        if (at < 64 && i < bytes.size())
            img[qsizetype(at)] = char(bytes[i]);
    }
    for (std::size_t c = 0; c < groups.size() && c < 16; ++c) {
        char *g = img.data() + 4 * c;
        const char erased = char(m.optionErased);
        if (groups[c].type == 1) {
            g[1] = groups[c].mode == 1 ? char(~g[0]) : erased;
            g[3] = groups[c].mode == 1 ? char(~g[2]) : erased;
        } else if (groups[c].type == 2) {
            g[2] = groups[c].mode == 1 ? char(~g[0]) : erased;
            g[3] = groups[c].mode == 1 ? char(~g[1]) : erased;
        }
    }
    return img.left(qsizetype(4 * std::min<std::size_t>(groups.size(), 16)));
}

// The read-protection words of the families that keep them in the FLASH data.
struct ProtectionWord {
    int offset;
    QByteArray bytes;
};

// LPC code read protection at 0x2FC by level (page item order).
inline QByteArray lpcCrpWord(int level)
{
    static const char *const words[] = {"FFFFFFFF", "7073694E", "78563412", "21436587", "65872143"};
    return level >= 0 && level < 5 ? QByteArray::fromHex(words[level]) : QByteArray();
}

// HC32F4 read protection at 1040..1047 by level, encryption mark at 1048..1051.
inline QByteArray hc32LevelWords(int level)
{
    static const char *const words[] = {"FFFFFFFFFFFFFFFF", "020418AFFFFFFFFF", "FFFFFFFFAE7351A8"};
    return level >= 0 && level < 3 ? QByteArray::fromHex(words[level]) : QByteArray();
}

inline QByteArray hc32EncryptionMark(bool on)
{
    return QByteArray::fromHex(on ? "63787740" : "FFFFFFFF");
}

} // namespace walk
