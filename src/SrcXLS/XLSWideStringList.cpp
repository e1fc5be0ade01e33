/*
 * Keeps an ordered list of texts, each with an integer, and converts it to and from text with line
 * ends. Adding, replacing and clearing all end in Changed, which calls OnChange unless an update
 * is running; EndUpdate itself sends no event for changes made meanwhile. SetText is built from
 * Clear and Add, so outside an update it raises one event for the clearing and one per line.
 */
#include "XLSWideStringList.h"

#include "XLSError.h"

namespace {

bool isLineEnd(char16_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x2028 || c == 0x2029;
}

// Removes leading and trailing characters up to and including the blank.
QString trimBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    // The bound b < e makes a text of nothing but blanks come out empty.
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b).toString();
}

} // namespace

TXLSWideStringList::TXLSWideStringList() = default;

TXLSWideStringList::~TXLSWideStringList() = default;

void TXLSWideStringList::Changed()
{
    if (!FUpdating && OnChange)
        OnChange(this);
}

QString TXLSWideStringList::Strings(int i) const
{
    if (i < 0 || i >= Count())
        return QString();
    return FItems[size_t(i)].Text;
}

int TXLSWideStringList::Values(int i) const
{
    if (i < 0 || i >= Count())
        return 0;
    return FItems[size_t(i)].Value;
}

int TXLSWideStringList::Add(const QString &Text)
{
    return AddValue(Text, 0);
}

int TXLSWideStringList::AddValue(const QString &Text, int Value)
{
    FItems.push_back(TItem{Text, Value});
    Changed();
    return Count() - 1;
}

// Replacing keeps the item's integer value; appending gives the new item the value 0.
void TXLSWideStringList::SetString(int i, const QString &Text)
{
    if (i >= 0 && i < Count()) {
        FItems[size_t(i)].Text = Text;
        Changed();
    } else if (i == Count()) {
        Add(Text);
    } else {
        throw EXLSError("Index out of range");
    }
}

void TXLSWideStringList::Clear()
{
    FItems.clear();
    Changed();
}

QString TXLSWideStringList::ConcatText() const
{
    QString s;
    for (const TItem &item : FItems)
        s += item.Text;
    return s;
}

QString TXLSWideStringList::GetText() const
{
    QString s;
    for (const TItem &item : FItems) {
        s += item.Text;
        s += QLatin1String("\r\n");
    }
    return s;
}

void TXLSWideStringList::SetText(QStringView Text)
{
    Clear();
    const qsizetype n = Text.size();
    qsizetype i = 0;
    // A line end at the very end adds no empty item, so the output of GetText reads back as the
    // same items when their texts hold no line ends.
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !isLineEnd(Text[i].unicode()))
            ++i;
        Add(Text.mid(start, i - start).toString());
        if (i < n) {
            ++i; // the line end
            if (i < n && (Text[i] == u'\r' || Text[i] == u'\n'))
                ++i;
        }
    }
}

void TXLSWideStringList::AddAfterBlank(const QString &Text)
{
    const qsizetype blank = Text.indexOf(u' ');
    // "1 abc" adds "abc". A text that starts with a blank has it at index 0 and is added whole,
    // untrimmed.
    if (blank >= 1)
        Add(trimBlanks(QStringView(Text).mid(blank + 1)));
    else
        Add(Text);
}

QString TXLSWideStringList::GetTextPrefixed(const QString &Prefix) const
{
    QString s;
    for (const TItem &item : FItems) {
        s += Prefix;
        s += u' ';
        s += item.Text;
        s += QLatin1String("\r\n");
    }
    return s;
}

TXLSValueWideStringList::TXLSValueWideStringList() : FNameValueSeparator(u'=') {}
