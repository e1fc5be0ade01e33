/*
 * Turns a line-based text source of chip models into a workbook with one sheet per model, writes
 * such a workbook to a file, and checks a finished database. The parser collects one model at a
 * time and lays out its cells only when the next model or the end of the text is reached, since
 * counts and row numbers are known only then. The cell positions are a contract with the sheet
 * loader. The check runs that loader over each sheet of a known family and then examines the cells
 * it read and the option fields it found.
 */
#include "ChipDatabase.h"

#include "ChipFamilies.h"
#include "ChipRecordLoader.h"
#include "XlsChipWorkbook.h"

#include "XLSWorkbook.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
#include <optional>

namespace chipdb {

namespace {

using Book = TMemoryChipWorkbook::Book;
using Sheet = TMemoryChipWorkbook::Sheet;

// Where the builder puts the field rows (0-based rows; the word rows hold them 1-based).
constexpr int kGenericFirstFieldRow = 130;
constexpr int kStm8FirstFieldRow = 40;

// A model's sheet name: 1 to 31 characters, none of []:*?/\.
bool isSheetName(const QString &name)
{
    static const QRegularExpression bad(QStringLiteral("[\\[\\]:*?/\\\\]"));
    return !name.isEmpty() && name.size() <= 31 && !bad.match(name).hasMatch();
}

// ---------------------------------------------------------------- source text

struct Token {
    QString text;
    // Keeps a quoted text apart from a bare word with the same characters: a quoted "=" is not
    // dropped as a separator, and a quoted number is refused where a bare one is needed.
    bool quoted = false;
};

struct Item {
    QString text;
    // Empty when the item line gave no value. Whether one is needed depends on the code of the
    // field, which checkItems tests once the model is complete.
    std::optional<std::uint32_t> value;
};

// The line number is kept because the items are checked only when the model is finished, long
// after this line was read.
struct Field {
    int line = 0;
    QString name;
    int code = 0;
    // An index into the items, counted from 0.
    int def = 0;
    std::vector<Item> items;
};

struct Word {
    int line = 0;
    // generic: offset, aux1, aux2, optional PIC bytes; STM8: code, address
    QString offset = QStringLiteral("0"), aux1 = QStringLiteral("0"), aux2 = QStringLiteral("0");
    // An empty text means that no cell is written, unlike offset, aux1 and aux2, which always get
    // a cell with at least "0".
    QString pic, pic7, pic8;
    int stm8Code = 0;
    QString stm8Address;
    std::vector<Field> fields;
};

// A model under construction. Its cells are gathered here first, so that keys may come in free
// order and defaults fill only what was left out.
struct Model {
    int line = 0;
    QString name;
    bool stm8 = false;
    // (col, row) -> text; cells the keys set (defaults are filled in at the end)
    std::map<std::pair<int, int>, QString> text;
    // Kept apart from the texts because these become number cells, and the check tells number
    // cells from text cells.
    std::map<std::pair<int, int>, int> numbers;
    // The keywords seen so far, used to refuse a repeated key and to find a missing required one.
    QSet<QString> keys;
    std::vector<std::array<QString, 3>> fixed;
    std::vector<Word> words;
};

// Serves for one source only: run moves the result out of m_out at its end. The model being read
// stays in m_model, and fields and items attach to its last word and last field.
class Parser {
public:
    Parser(const QString &fileName) : m_file(fileName) {}

    TChipDbSource run(const QString &source)
    {
        const QStringList lines = source.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Counted from 1 for the messages; failures found while reading a line use this
            // number.
            m_line = i + 1;
            QString l = lines[i];
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
            const std::vector<Token> tokens = tokenize(l);
            if (!tokens.empty())
                statement(tokens);
        }
        m_line = lines.size();
        // A model is closed by the next "model" line, and the last one has none. Without this call
        // it would be lost, and a source with a single model would count as empty.
        finishModel();
        if (m_out.FileCode.isEmpty())
            fail(QStringLiteral("the source names no database (\"database CODE\")"));
        if (m_out.Book.sheets.isEmpty())
            fail(QStringLiteral("the database holds no model"));
        return std::move(m_out);
    }

private:
    [[noreturn]] void fail(const QString &message) const { failAt(m_line, message); }
    [[noreturn]] void failAt(int line, const QString &message) const
    {
        // The message reads "file:line: text".
        throw EChipDatabase(QStringLiteral("%1:%2: %3").arg(m_file).arg(line).arg(message));
    }

    // Splits a line at spaces, quotes and "#". For example, field "A" code=8 # note gives three
    // tokens: field, A (quoted) and code=8. An equals sign does not split a word, so "flash=0"
    // stays a single token, while "flash = 0" gives three.
    std::vector<Token> tokenize(const QString &l) const
    {
        std::vector<Token> out;
        int i = 0;
        const int n = int(l.size());
        while (i < n) {
            const QChar c = l[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            if (c == QLatin1Char('#'))
                break;
            Token t;
            if (c == QLatin1Char('"')) {
                t.quoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    QChar d = l[i++];
                    if (d == QLatin1Char('"')) {
                        closed = true;
                        break;
                    }
                    // Only a quote and a backslash may follow a backslash. A backslash at the end
                    // of the line leaves the text open, and the missing quote is reported below.
                    if (d == QLatin1Char('\\')) {
                        if (i >= n)
                            break;
                        d = l[i++];
                        if (d != QLatin1Char('"') && d != QLatin1Char('\\'))
                            fail(QStringLiteral("unknown escape \\%1 in a quoted text").arg(d));
                    }
                    t.text += d;
                }
                if (!closed)
                    fail(QStringLiteral("quoted text without its closing \""));
            } else {
                while (i < n && !l[i].isSpace() && l[i] != QLatin1Char('"') && l[i] != QLatin1Char('#'))
                    t.text += l[i++];
            }
            out.push_back(t);
        }
        return out;
    }

    // ---- values
    QString hexValue(const Token &t, const QString &what) const
    {
        // At most eight digits, so the number fits 32 bits and the conversion in hexNumber cannot
        // overflow.
        static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{1,8}$"));
        if (t.quoted || !re.match(t.text).hasMatch())
            fail(QStringLiteral("%1: '%2' is not 1 to 8 hexadecimal digits").arg(what, t.text));
        // The text is returned, not the number, so leading zeros survive: "0ff0" becomes "0FF0".
        return t.text.toUpper();
    }
    std::uint32_t hexNumber(const Token &t, const QString &what) const
    {
        return hexValue(t, what).toUInt(nullptr, 16);
    }
    QString plainValue(const Token &t, const QString &what) const
    {
        // Forms that ParseDelphiInt may take are narrowed here: a leading "0x", plus sign or space
        // is refused. "12" and "$1F" pass and are stored as typed.
        if (t.quoted || !ParseDelphiInt(t.text) || t.text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            || t.text.startsWith(QLatin1Char('+')) || t.text.startsWith(QLatin1Char(' ')))
            fail(QStringLiteral("%1: '%2' is not a decimal number or $ with hexadecimal digits")
                     .arg(what, t.text));
        return t.text;
    }
    int intValue(const QString &text, const QString &what, int lo, int hi) const
    {
        bool ok = false;
        const int v = text.toInt(&ok);
        // Both bounds are included. An empty text, such as the value of "code=", fails the
        // conversion and is refused here.
        if (!ok || v < lo || v > hi)
            fail(QStringLiteral("%1: '%2' is not a number from %3 to %4").arg(what, text).arg(lo).arg(hi));
        return v;
    }

    // "key=value" options after the positional arguments.
    QHash<QString, QString> options(const std::vector<Token> &tokens, std::size_t from,
                                    const QStringList &allowed) const
    {
        QHash<QString, QString> out;
        for (std::size_t i = from; i < tokens.size(); ++i) {
            const Token &t = tokens[i];
            // Only the first "=" divides key and value, and one at the start is refused because
            // the key would be empty. An empty value passes here and is left to the value checks
            // of the caller.
            const int eq = int(t.text.indexOf(QLatin1Char('=')));
            if (t.quoted || eq <= 0)
                fail(QStringLiteral("'%1': expected key=value").arg(t.text));
            const QString key = t.text.left(eq);
            if (!allowed.contains(key))
                fail(QStringLiteral("unknown option '%1' (allowed: %2)").arg(key, allowed.join(QLatin1String(", "))));
            if (out.contains(key))
                fail(QStringLiteral("option '%1' given twice").arg(key));
            out.insert(key, t.text.mid(eq + 1));
        }
        return out;
    }

    // ---- statements
    void statement(std::vector<Token> tokens)
    {
        // "key = values" and "key values" are the same.
        if (tokens.size() >= 2 && !tokens[1].quoted && tokens[1].text == QLatin1String("="))
            tokens.erase(tokens.begin() + 1);
        if (tokens[0].quoted)
            fail(QStringLiteral("a line begins with a keyword, not with a quoted text"));
        const QString kw = tokens[0].text;
        // Counts the values without the keyword and without a separating "=", so "flash = 0 8000"
        // and "flash 0 8000" both count two.
        const std::size_t argc = tokens.size() - 1;
        auto need = [&](std::size_t n) {
            if (argc != n)
                fail(QStringLiteral("'%1' takes %2 value(s), %3 given").arg(kw).arg(n).arg(argc));
        };

        if (kw == QLatin1String("database")) {
            need(1);
            if (!m_out.FileCode.isEmpty())
                fail(QStringLiteral("the database is named twice"));
            if (m_model)
                fail(QStringLiteral("\"database\" comes before the first model"));
            m_out.FileCode = tokens[1].text;
            // The code must equal the file code of a table row exactly, letter case included.
            bool known = false;
            for (const TChipFamilyRow &r : ChipFamilyTable())
                known = known || m_out.FileCode == QLatin1String(r.FileCode);
            if (!known)
                fail(QStringLiteral("'%1' is the file code of no chip family").arg(m_out.FileCode));
            return;
        }
        if (m_out.FileCode.isEmpty())
            fail(QStringLiteral("the source begins with \"database CODE\""));
        if (kw == QLatin1String("model")) {
            need(1);
            // The previous model must be finished first: this puts its sheet into the book, where
            // startModel looks for names already used.
            finishModel();
            startModel(tokens[1]);
            return;
        }
        if (!m_model)
            fail(QStringLiteral("'%1' outside a model (begin one with \"model NAME\")").arg(kw));
        Model &m = *m_model;

        if (kw == QLatin1String("field")) {
            field(tokens);
            return;
        }
        if (kw == QLatin1String("item")) {
            item(tokens);
            return;
        }
        if (kw == QLatin1String("word") || kw == QLatin1String("option")) {
            word(tokens);
            return;
        }
        if (kw == QLatin1String("fixed")) {
            if (m.stm8)
                fail(QStringLiteral("STM8 models have no fixed option bits"));
            need(3);
            // Fixed bits may be given on several lines, so they are not entered in the set of used
            // keys. They have to precede the first option word, like the other settings of a
            // model.
            if (!m.words.empty())
                fail(QStringLiteral("fixed option bits come before the option words"));
            m.fixed.push_back({plainValue(tokens[1], QStringLiteral("byte index")),
                               plainValue(tokens[2], QStringLiteral("bit number")),
                               plainValue(tokens[3], QStringLiteral("state"))});
            return;
        }

        // From here on only keys with one place per model are left. Each may appear once and must
        // come before the first word, so a setting cannot slip in among the fields.
        if (!m.words.empty())
            fail(QStringLiteral("'%1' comes before the option words of the model").arg(kw));
        if (m.keys.contains(kw))
            fail(QStringLiteral("'%1' given twice in model %2").arg(kw, m.name));
        m.keys.insert(kw);
        // Single settings all go to column 3; only the row differs. Columns and rows count from 0.
        auto hexCell = [&](int row, std::size_t token) {
            m.text[{3, row}] = hexValue(tokens[token], kw);
        };
        auto plainCell = [&](int row, std::size_t token) {
            m.text[{3, row}] = plainValue(tokens[token], kw);
        };
        struct HexKey {
            const char *key;
            int row;
        };
        if (m.stm8) {
            if (kw == QLatin1String("flash") || kw == QLatin1String("eeprom")) {
                need(2);
                // Each pair takes two rows: flash fills rows 1 and 2, eeprom rows 3 and 4.
                const int row = kw == QLatin1String("flash") ? 1 : 3;
                hexCell(row, 1);
                hexCell(row + 1, 2);
            } else if (kw == QLatin1String("params")) {
                need(6);
                for (int k = 0; k < 6; ++k)
                    hexCell(5 + k, std::size_t(1 + k));
            } else if (kw == QLatin1String("param6")) {
                need(1);
                // Stored among the numbers, because this row gets a number cell while the other
                // STM8 settings get text cells.
                m.numbers[{3, 11}] = intValue(tokens[1].text, kw, INT32_MIN, INT32_MAX);
            } else {
                fail(QStringLiteral("unknown key '%1' of an STM8 model").arg(kw));
            }
            return;
        }
        // A pair names its first row and the second value goes one row below, so "eeprom" fills
        // rows 3 and 4. The entries must therefore stay two rows apart.
        static const HexKey pairs[] = {{"flash", 1}, {"eeprom", 3}, {"otprom", 5}, {"aux", 7}, {"pic_range", 9}};
        static const HexKey singles[] = {{"param23", 23}, {"param24", 24}, {"param25", 25}, {"param26", 26},
                                         {"param27", 27}, {"blank", 28},   {"param29", 29}, {"param30", 30},
                                         {"param32", 32}, {"param37", 37}, {"param42", 42}, {"param43", 43},
                                         {"param44", 44}, {"option_base", 89}};
        for (const HexKey &k : pairs)
            if (kw == QLatin1String(k.key)) {
                need(2);
                hexCell(k.row, 1);
                hexCell(k.row + 1, 2);
                return;
            }
        for (const HexKey &k : singles)
            if (kw == QLatin1String(k.key)) {
                need(1);
                hexCell(k.row, 1);
                return;
            }
        if (kw == QLatin1String("option_erased")) {
            // The loader complements the cell: the cell holds the complement of the erased value.
            need(1);
            const std::uint32_t v = hexNumber(tokens[1], kw);
            if (v > 0xFF)
                fail(QStringLiteral("option_erased is one byte"));
            // An erased value of 1F is stored as E0, and FF as 0. The default "0" that finishModel
            // puts in this row therefore stands for an erased value of FF.
            m.text[{3, 38}] = QString::number(~v & 0xFFu, 16).toUpper();
        } else if (kw == QLatin1String("param33")) {
            need(1);
            plainCell(33, 1);
        } else if (kw == QLatin1String("param36")) {
            need(1);
            plainCell(36, 1);
        } else if (kw == QLatin1String("pages")) {
            need(2);
            plainCell(34, 1);
            plainCell(35, 2);
        } else if (kw == QLatin1String("avr_words")) {
            need(5);
            // The five values go to rows 49 to 53, the same rows that get defaults for AVR8 in
            // finishModel.
            for (int k = 0; k < 5; ++k)
                plainCell(49 + k, std::size_t(1 + k));
        } else if (kw == QLatin1String("word_pairs")) {
            need(1);
            if (!tokens[1].quoted)
                fail(QStringLiteral("word_pairs is a quoted text"));
            m.text[{3, 31}] = tokens[1].text;
        } else {
            fail(QStringLiteral("unknown key '%1'").arg(kw));
        }
    }

    void startModel(const Token &t)
    {
        const QString name = t.text;
        if (!isSheetName(name))
            fail(QStringLiteral("model name '%1' is no sheet name (1 to 31 characters, none of []:*?/\\)")
                     .arg(name));
        // Names that differ only in letter case count as the same, and CheckChipDatabase compares
        // them in the same way.
        for (const Sheet &s : m_out.Book.sheets)
            if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                fail(QStringLiteral("model %1 is defined twice").arg(name));
        m_model.emplace();
        // Messages about a missing key point to the "model" line, as there is no line of their own
        // to name.
        m_model->line = m_line;
        m_model->name = name;
        // Follows from the database code, so all models of one source use the same layout.
        m_model->stm8 = m_out.FileCode == QLatin1String("STM8");
    }

    void word(const std::vector<Token> &tokens)
    {
        Model &m = *m_model;
        const QString kw = tokens[0].text;
        Word w;
        w.line = m_line;
        if (m.stm8) {
            if (kw != QLatin1String("option") || tokens.size() != 3)
                fail(QStringLiteral("an STM8 option is \"option CODE ADDRESS\""));
            w.stm8Code = intValue(tokens[1].text, QStringLiteral("option code"), 0, 255);
            w.stm8Address = hexValue(tokens[2], QStringLiteral("option address"));
            if (m.words.size() >= std::size_t(kMaxStm8Options))
                fail(QStringLiteral("more than %1 STM8 options").arg(kMaxStm8Options));
        } else {
            if (kw != QLatin1String("word") || tokens.size() < 2)
                fail(QStringLiteral("an option word is \"word OFFSET [aux1=HEX] [aux2=HEX] [pic=HEX]\""));
            w.offset = hexValue(tokens[1], QStringLiteral("word offset"));
            QStringList allowed{QStringLiteral("aux1"), QStringLiteral("aux2"), QStringLiteral("pic")};
            // pic7 and pic8 are accepted on the first word only; on a later word they are reported
            // as unknown options.
            if (m.words.empty())
                allowed << QStringLiteral("pic7") << QStringLiteral("pic8");
            const auto o = options(tokens, 2, allowed);
            auto hexOpt = [&](const char *key, QString &into) {
                // An option left out keeps the start text of Word: "0" for aux1 and aux2, empty
                // for the pic texts.
                if (o.contains(QLatin1String(key)))
                    into = hexValue(Token{o.value(QLatin1String(key)), false}, QLatin1String(key));
            };
            hexOpt("aux1", w.aux1);
            hexOpt("aux2", w.aux2);
            hexOpt("pic", w.pic);
            hexOpt("pic7", w.pic7);
            hexOpt("pic8", w.pic8);
            if (m.words.size() >= std::size_t(kMaxOptionWords))
                fail(QStringLiteral("more than %1 option words").arg(kMaxOptionWords));
        }
        // From now on this is the last word, and the field lines that follow attach to it.
        m.words.push_back(w);
    }

    void field(const std::vector<Token> &tokens)
    {
        Model &m = *m_model;
        if (m.words.empty())
            fail(QStringLiteral("a field belongs to an option word: \"%1\" comes first")
                     .arg(m.stm8 ? QLatin1String("option") : QLatin1String("word")));
        if (tokens.size() < 2 || !tokens[1].quoted)
            fail(QStringLiteral("a field is: field \"NAME\" code=N [default=N]"));
        Field f;
        f.line = m_line;
        f.name = tokens[1].text;
        const auto o = options(tokens, 2, {QStringLiteral("code"), QStringLiteral("default")});
        if (!o.contains(QStringLiteral("code")))
            fail(QStringLiteral("field %1 has no code=").arg(f.name));
        f.code = intValue(o.value(QStringLiteral("code")), QStringLiteral("code"), 0, kMaxFieldCode);
        // The default cannot be compared with the items yet, since they come on later lines.
        // CheckChipDatabase tests it against the loaded field.
        f.def = intValue(o.value(QStringLiteral("default"), QStringLiteral("0")), QStringLiteral("default"), 0, 255);
        m.words.back().fields.push_back(f);
    }

    void item(const std::vector<Token> &tokens)
    {
        Model &m = *m_model;
        if (m.words.empty() || m.words.back().fields.empty())
            fail(QStringLiteral("an item belongs to a field"));
        if (tokens.size() < 2 || tokens.size() > 3 || !tokens[1].quoted)
            fail(QStringLiteral("an item is: item \"TEXT\" [HEX value]"));
        Item it;
        it.text = tokens[1].text;
        if (tokens.size() == 3)
            it.value = hexNumber(tokens[2], QStringLiteral("item value"));
        // hexNumber takes up to eight digits, so the one-byte limit needs its own test: FF passes,
        // 100 does not.
        if (it.value && *it.value > 0xFF)
            fail(QStringLiteral("an item value is one byte"));
        m.words.back().fields.back().items.push_back(it);
    }

    // Checks the items of a field against its code; returns whether values go with them.
    bool checkItems(const Field &f, bool stm8) const
    {
        const int n = int(f.items.size());
        // The code decides the number of items. Codes below 10 take two and codes from 10 up take
        // four, without values. Outside STM8, code 80 takes none, while 8 and codes from 81 take
        // up to kMaxValueItems, each with a value. On STM8, code 8 keeps its two items but both
        // need values.
        int want = -1;  // -1: any count, values needed
        bool values = false;
        if (stm8) {
            want = f.code < 10 ? 2 : 4;
            values = f.code == 8;
        } else if (f.code == 80) {
            want = 0;
        } else if (f.code == 8 || f.code >= 81) {
            values = true;
            if (n > kMaxValueItems)
                failAt(f.line, QStringLiteral("field %1: more than %2 items").arg(f.name).arg(kMaxValueItems));
        } else {
            want = f.code < 10 ? 2 : 4;
        }
        if (want >= 0 && n != want)
            failAt(f.line, QStringLiteral("field %1 with code %2 has %3 items, not %4")
                               .arg(f.name)
                               .arg(f.code)
                               .arg(n)
                               .arg(want));
        // Values come with every item of a field or with none, because the row layout has no way
        // to mark a single one as missing.
        for (const Item &it : f.items)
            if (it.value.has_value() != values)
                failAt(f.line, values ? QStringLiteral("field %1: every item of code %2 has a value")
                                            .arg(f.name)
                                            .arg(f.code)
                                      : QStringLiteral("field %1: items of code %2 have no value")
                                            .arg(f.name)
                                            .arg(f.code));
        return values;
    }

    // Checks the model held in m_model, lays it out as a sheet and closes it. Without an open
    // model it does nothing, so the first "model" line may call it too. The field rows are written
    // on the way; settings and word rows are gathered in the maps and written at the end.
    void finishModel()
    {
        if (!m_model)
            return;
        Model &m = *m_model;
        Sheet &s = m_out.Book.add(m.name);
        auto setDefault = [&](int row, const QString &v) {
            // Fills only cells the source left out, so an explicit value wins whatever the order
            // of the keys.
            if (!m.text.count({3, row}))
                m.text[{3, row}] = v;
        };
        auto requireKey = [&](const char *key) {
            if (!m.keys.contains(QLatin1String(key)))
                failAt(m.line, QStringLiteral("model %1 has no '%2'").arg(m.name, QLatin1String(key)));
        };
        requireKey("flash");
        const QString zero = QStringLiteral("0");
        // Runs on across all words of the model, so the field rows of one word follow directly on
        // those of the word before.
        int fieldRow = m.stm8 ? kStm8FirstFieldRow : kGenericFirstFieldRow;
        auto writeField = [&](const Field &f, bool stm8) {
            const bool values = checkItems(f, stm8);
            s.setText(0, fieldRow, f.name);
            s.setNumber(1, fieldRow, f.def);
            s.setNumber(2, fieldRow, f.code);
            const int n = int(f.items.size());
            auto valueText = [&](int k) {
                return QString::number(*f.items[std::size_t(k)].value, 16).toUpper();
            };
            // The count comes first, then all texts, then all values. With three items, column 3
            // holds 3, columns 4 to 6 the texts and columns 7 to 9 the values.
            if (values && !stm8) {
                s.setNumber(3, fieldRow, n);
                for (int k = 0; k < n; ++k) {
                    s.setText(4 + k, fieldRow, f.items[std::size_t(k)].text);
                    s.setText(4 + n + k, fieldRow, valueText(k));
                }
            } else {
                // Without a count cell the texts begin one column earlier, at column 3. For STM8
                // code 8 the two texts fill columns 3 and 4, and the values columns 5 and 6.
                for (int k = 0; k < n; ++k)
                    s.setText(3 + k, fieldRow, f.items[std::size_t(k)].text);
                // STM8 code 8: the byte values follow the two items.
                if (values)
                    for (int k = 0; k < n; ++k)
                        s.setText(5 + k, fieldRow, valueText(k));
            }
            ++fieldRow;
        };

        if (m.stm8) {
            for (int row = 3; row <= 10; ++row)
                setDefault(row, zero);
            if (!m.numbers.count({3, 11}))
                m.numbers[{3, 11}] = 0;
            // Row 15 holds the number of options, and the options themselves start in the row
            // below it.
            m.numbers[{3, 15}] = int(m.words.size());
            for (std::size_t i = 0; i < m.words.size(); ++i) {
                const Word &w = m.words[i];
                const int row = 16 + int(i);
                // The first field row of an STM8 option is one byte.
                if (fieldRow + 1 > 255 && !w.fields.empty())
                    failAt(w.line, QStringLiteral("the field rows of the STM8 options pass row 255"));
                m.numbers[{2, row}] = w.stm8Code;
                m.text[{3, row}] = w.stm8Address;
                // Word rows name the first field row counted from 1: the first option points to 41
                // for row 40. It must be taken before the fields are written, because writeField
                // moves fieldRow on.
                m.numbers[{4, row}] = fieldRow + 1;
                m.numbers[{5, row}] = int(w.fields.size());
                for (const Field &f : w.fields)
                    writeField(f, true);
            }
        } else {
            requireKey("blank");
            // Rows 1, 2 and 28 are not listed because flash and blank are required keys. Row 31 is
            // left out too, so without word_pairs it gets no cell.
            for (int row : {3, 4, 5, 6, 7, 8, 9, 10, 23, 24, 25, 26, 27, 29, 30, 32, 37, 38, 42, 43, 44, 89})
                setDefault(row, zero);
            for (int row : {33, 34, 35, 36})
                setDefault(row, zero);
            if (m_out.FileCode == QLatin1String("AVR8"))
                for (int row = 49; row <= 53; ++row)
                    setDefault(row, zero);
            const int nFixed = int(m.fixed.size());
            if (nFixed > kMaxFixedBits)
                failAt(m.line, QStringLiteral("more than %1 fixed option bits").arg(kMaxFixedBits));
            if (nFixed > 0) {
                // With no fixed bits the count cell is not written either.
                s.setText(1, 69, QString::number(nFixed));
                for (int e = 0; e < nFixed; ++e) {
                    // Up to 16 entries stand below each other from row 70. Beyond that, blocks of
                    // 16 stand side by side, four columns apart: of 20 entries, number 17 (from 0)
                    // goes to row 71, column 4. Three of the four columns are filled.
                    const int row = nFixed <= 16 ? 70 + e : 70 + e % 16;
                    const int col = nFixed <= 16 ? 0 : 4 * (e / 16);
                    for (int k = 0; k < 3; ++k)
                        s.setText(col + k, row, m.fixed[std::size_t(e)][std::size_t(k)]);
                }
            }
            // This count is a text cell, whereas the STM8 count in row 15 is a number cell.
            m.text[{3, 90}] = QString::number(m.words.size());
            int total = 0;
            for (std::size_t i = 0; i < m.words.size(); ++i) {
                const Word &w = m.words[i];
                const int row = 91 + int(i);
                m.text[{1, row}] = w.aux1;
                m.text[{2, row}] = w.aux2;
                m.text[{3, row}] = w.offset;
                m.numbers[{4, row}] = fieldRow + 1;
                m.numbers[{5, row}] = int(w.fields.size());
                if (!w.pic.isEmpty())
                    m.text[{6, row}] = w.pic;
                if (!w.pic7.isEmpty())
                    m.text[{7, row}] = w.pic7;
                if (!w.pic8.isEmpty())
                    m.text[{8, row}] = w.pic8;
                // Adds up the fields of all words so far. The limits are tested before this word's
                // fields are written: 255 for one word, kMaxOptionFields for the whole model.
                total += int(w.fields.size());
                if (w.fields.size() > 255 || total > kMaxOptionFields)
                    failAt(w.line, QStringLiteral("more than %1 option fields").arg(kMaxOptionFields));
                for (const Field &f : w.fields)
                    writeField(f, false);
            }
        }
        for (const auto &[pos, v] : m.text)
            s.setText(pos.first, pos.second, v);
        for (const auto &[pos, v] : m.numbers)
            s.setNumber(pos.first, pos.second, v);
        // Closes the model, so that a key without a new "model" line is refused and a second call
        // does nothing.
        m_model.reset();
    }

    QString m_file;
    int m_line = 0;
    TChipDbSource m_out;
    std::optional<Model> m_model;
};

// ---------------------------------------------------------------- check

// The option byte number a field name carries (characters 4 and 5): a digit followed by ".",
// or two digits; nullopt when the name carries none.
std::optional<int> optionByteOfName(const QString &name)
{
    // The upper bound keeps out digits of other scripts, which isDigit accepts as well but which
    // would give a wrong number when '0' is subtracted.
    if (name.size() < 4 || !name[3].isDigit() || name[3].unicode() > u'9')
        return std::nullopt;
    const int d4 = name[3].unicode() - u'0';
    if (name.size() >= 5 && name[4] == QLatin1Char('.'))
        return d4;
    if (name.size() < 5 || !name[4].isDigit() || name[4].unicode() > u'9')
        return std::nullopt;
    // "ABC12" gives 12 and "ABC3." gives 3, while "ABC3" alone ends too early and gives nothing.
    return d4 * 10 + (name[4].unicode() - u'0');
}

const char *formName(TChipCellForm f)
{
    switch (f) {
    case TChipCellForm::Hex: return "十六进制";
    case TChipCellForm::Plain: return "数值";
    case TChipCellForm::Text: return "文本";
    case TChipCellForm::Number: return "数字";
    }
    return "";
}

} // namespace

// A new parser for each call, so no state carries over from one source to the next. Errors in the
// source arrive as EChipDatabase with file name and line.
TChipDbSource ParseChipDbSource(const QString &text, const QString &fileName)
{
    return Parser(fileName).run(text);
}

void WriteChipDatabase(const TMemoryChipWorkbook::Book &book, const QString &path)
{
    try {
        TXLSWorkbook wb;
        wb.Clear();
        for (int i = 0; i < book.sheets.size(); ++i) {
            const Sheet &src = book.sheets[i];
            // The first sheet takes over sheet 0 of the cleared workbook and only the later ones
            // are added, so no extra sheet is left in front.
            TSheet *sheet = i == 0 ? wb.GetSheet(0) : wb.Sheets().Add();
            sheet->SetName(src.name);
            // In (row, column) order, so the same source always gives the same file.
            std::vector<std::pair<quint64, QVariant>> cells;
            // A cell key holds the column in its upper 32 bits and the row in its lower 32.
            // Swapping the halves makes a plain number sort go by row first: column 3, row 1 turns
            // from 0x300000001 into 0x100000003.
            for (auto it = src.cells.constBegin(); it != src.cells.constEnd(); ++it)
                cells.emplace_back(((it.key() & 0xFFFFFFFFu) << 32) | (it.key() >> 32), it.value());
            std::sort(cells.begin(), cells.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
            for (const auto &[k, v] : cells) {
                const int row = int(k >> 32), col = int(k & 0xFFFFFFFFu);
                // The stored type decides the kind of cell, and so keeps the difference between
                // text and number that the check relies on.
                if (v.typeId() == QMetaType::Double)
                    sheet->SetAsInteger(col, row, std::int32_t(v.toDouble()));
                else
                    sheet->SetAsString(col, row, v.toString());
            }
        }
        wb.SetFilename(path);
        wb.Write();
    } catch (...) {
        // Called inside the handler, while the caught exception is still the current one.
        RethrowAsChipDatabase();
    }
}

// Takes the code from the file name alone: "system_AVR8.kfl" gives "AVR8". The fixed parts match
// in any letter case, and a name of another form gives an empty text.
QString DatabaseFileCode(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    static const QRegularExpression re(QStringLiteral("^system_(.+)\\.kfl$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Collects problems instead of stopping at the first, so one run covers all sheets; an empty list
// means none was found. Only an unknown file code ends it at once, since without a family row the
// sheets cannot be assigned.
QStringList CheckChipDatabase(const IChipWorkbook &book, const QString &fileCode)
{
    QStringList problems;
    std::vector<const TChipFamilyRow *> rows;
    // Several family rows may share one database file, so all rows with this code are gathered and
    // each sheet is matched against them.
    for (const TChipFamilyRow &r : ChipFamilyTable())
        if (fileCode == QLatin1String(r.FileCode))
            rows.push_back(&r);
    if (rows.empty()) {
        problems << QStringLiteral("'%1' 不是任何芯片系列的数据库代码").arg(fileCode);
        return problems;
    }
    if (book.SheetCount() == 0)
        problems << QStringLiteral("数据库中没有工作表");

    QSet<QString> seen;
    for (int i = 0; i < book.SheetCount(); ++i) {
        const QString name = book.SheetName(i);
        const QString where = QStringLiteral("工作表 \"%1\": ").arg(name);
        if (!isSheetName(name))
            problems << where + QStringLiteral("名称不是有效的工作表名");
        if (seen.contains(name.toLower()))
            problems << where + QStringLiteral("与前面的工作表重名");
        seen.insert(name.toLower());

        const TChipFamilyRow *row = nullptr;
        for (const TChipFamilyRow *r : rows) {
            const TFamilyIdentity id{QLatin1String(r->Code), QLatin1String(r->Family2),
                                     QLatin1String(r->Family3), ChipDbFileName(fileCode)};
            // The first matching row wins, so the order of the family table decides when a name
            // fits more than one.
            if (SheetMatchesFamily(name, id)) {
                row = r;
                break;
            }
        }
        if (row == nullptr) {
            problems << where + QStringLiteral("不以本数据库芯片系列的前缀开头, 不会出现在型号列表中");
            continue;
        }
        const TChipLoaderKind kind =
            ChipLoaderKindFor(QLatin1String(row->Code), QLatin1String(row->Family2), name);
        // The loader records here each cell it reads and the form it expects, so the cell check
        // below follows the loader without a list of positions of its own.
        std::vector<TChipCellRead> trace;
        TLoadedChip chip;
        try {
            chip = ReadChipSheet(book, i, kind, QLatin1String(row->Code), &trace);
        } catch (const EChipDatabase &e) {
            // A sheet that cannot be loaded gives this one problem and no cell or field checks;
            // the next sheet is still examined.
            problems << e.message();
            continue;
        }
        for (const TChipCellRead &c : trace) {
            const TChipCellKind k = book.CellKind(i, c.Col, c.Row);
            bool ok = true;
            // A hexadecimal value must be a text cell, and a plain value may be text or number. A
            // text may also be missing, but a number cell must be present as a number.
            switch (c.Form) {
            case TChipCellForm::Hex:
                ok = k == TChipCellKind::Text;
                break;
            case TChipCellForm::Plain:
                ok = k == TChipCellKind::Text || k == TChipCellKind::Number;
                break;
            case TChipCellForm::Text:
                ok = k == TChipCellKind::Text || k == TChipCellKind::None;
                break;
            case TChipCellForm::Number:
                ok = k == TChipCellKind::Number;
                break;
            }
            if (!ok)
                problems << where
                                + QStringLiteral("单元格 %1 应为%2单元格")
                                      .arg(CellName(c.Col, c.Row), QString::fromUtf8(formName(c.Form)));
        }
        // Option byte numbers count from 0 and must stay below this: four option words allow 0 to
        // 3. STM8 sheets are held to the fixed kMaxOptionWords instead of the word count.
        const int bytesInUse = kind == TChipLoaderKind::Stm8 ? kMaxOptionWords : chip.Model.Chip.OptionWordCount;
        for (const TOptionFieldSpec &f : chip.Fields) {
            const QString at = where + QStringLiteral("字段 \"%1\" (第 %2 行): ").arg(f.Name).arg(f.Row + 1);
            // Code 80 is left out because such a field has no items, so no default could lie
            // within them.
            if (f.Code != 80 && (f.DefaultIndex < 0 || f.DefaultIndex >= f.Items.size()))
                problems << at + QStringLiteral("默认选项 %1 不在 %2 个选项之中").arg(f.DefaultIndex).arg(f.Items.size());
            const auto n = optionByteOfName(f.Name);
            if (!n)
                problems << at + QStringLiteral("名称的第 4-5 个字符不是配置字节序号");
            else if (*n >= bytesInUse)
                problems << at + QStringLiteral("配置字节序号 %1 超出 %2 个配置字").arg(*n).arg(bytesInUse);
        }
    }
    return problems;
}

} // namespace chipdb
