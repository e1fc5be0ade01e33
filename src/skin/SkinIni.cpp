/*
 * Parses the whole ini text once, in the constructor, into sections that each hold their key and
 * value pairs in file order. Later queries only read that store: they scan it from the front
 * through find and value. A missing entry travels as a null pointer, so an empty value stays
 * distinct from an absent key. Numbers are kept as text and converted by toInteger at each
 * ReadInteger call.
 */
#include "SkinIni.h"

#include "platform/CodePage.h"

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s.at(b)))
        ++b;
    while (e > b && isBlank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

} // namespace

TSkinIniFile::TSkinIniFile(const QByteArray &bytes)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else
        text = platform::codepage::toUnicode(bytes);

    // Null until the first header, so entries before it are dropped. It points into m_sections,
    // whose push_back may move the elements, so it is set again right after each push.
    Section *current = nullptr;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text.at(end) != u'\r' && text.at(end) != u'\n')
            ++end;
        const QString line = trimBlanks(text.mid(pos, end - pos));
        pos = end;
        // CR LF counts as one line end; a lone CR or a lone LF ends a line too.
        if (pos < n && text.at(pos) == u'\r')
            ++pos;
        if (pos < n && text.at(pos) == u'\n')
            ++pos;

        // A semicolon starts a comment only as the first non-blank character; further on it stays
        // part of the value.
        if (line.isEmpty() || line.at(0) == u';')
            continue;
        if (line.at(0) == u'[') {
            const qsizetype close = line.indexOf(u']');
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is ignored.
            const QString name = trimBlanks(close < 0 ? line.mid(1) : line.mid(1, close - 1));
            current = nullptr;
            for (Section &s : m_sections) {
                if (s.name.compare(name, Qt::CaseInsensitive) == 0) {
                    current = &s;
                    break;
                }
            }
            if (!current) {
                m_sections.push_back(Section{name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!current || eq < 0)
            continue;
        const QString key = trimBlanks(line.left(eq));
        QString val = trimBlanks(line.mid(eq + 1));
        // The length test keeps a value that is a single quote character from matching itself as a
        // pair. Blanks inside the quotes survive, since trimming came first.
        if (val.size() >= 2 && (val.front() == u'"' || val.front() == u'\'') && val.back() == val.front())
            val = val.mid(1, val.size() - 2);
        current->values.emplace_back(key, val);
    }
}

const TSkinIniFile::Section *TSkinIniFile::find(const QString &section) const
{
    for (const Section &s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

const QString *TSkinIniFile::value(const QString &section, const QString &key) const
{
    const Section *s = find(section);
    if (!s)
        return nullptr;
    for (const auto &kv : s->values) {
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0)
            return &kv.second;
    }
    return nullptr;
}

QStringList TSkinIniFile::ReadSections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        names.append(s.name);
    return names;
}

bool TSkinIniFile::SectionExists(const QString &section) const
{
    return find(section) != nullptr;
}

bool TSkinIniFile::ValueExists(const QString &section, const QString &key) const
{
    return value(section, key) != nullptr;
}

QString TSkinIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const QString *v = value(section, key);
    return v ? *v : def;
}

std::optional<int> TSkinIniFile::toInteger(const QString &text)
{
    const QString t = trimBlanks(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t.at(i) == u'0' && (t.at(i + 1) == u'x' || t.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "$", is not a number.
    if (i >= t.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        // The limit is tested after each digit, so v stays far below the 64-bit range however long
        // the text is.
        v = v * base + d;
        // Hexadecimal may spell the whole 32-bit pattern; decimal must fit the signed range.
        if (v > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL))
            return std::nullopt;
    }
    // "$FFFFFFFF" becomes 4294967295 and then -1 as a signed 32-bit pattern; a minus sign is
    // applied afterwards.
    if (base == 16)
        v = qint64(qint32(quint32(v)));
    if (negative)
        v = -v;
    // The digit loop lets 2147483648 through so that "-2147483648" can be read; without the minus
    // it is refused here.
    if (v > 0x7FFFFFFFLL || v < -0x80000000LL)
        return std::nullopt;
    return int(v);
}

int TSkinIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const QString *v = value(section, key);
    if (!v)
        return def;
    return toInteger(*v).value_or(def);
}
