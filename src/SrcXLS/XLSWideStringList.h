#pragma once
// A list of (wide string, integer value) items with a change event.
#include <QString>
#include <QStringView>
#include <functional>
#include <vector>

class TXLSWideStringList {
public:
    using TNotifyEvent = std::function<void(TXLSWideStringList *)>;

    TXLSWideStringList();
    virtual ~TXLSWideStringList();

    int Count() const { return int(FItems.size()); }
    // The text of item i; empty for a missing item.
    QString Strings(int i) const;
    // The value of item i; 0 for a missing item.
    int Values(int i) const;

    // Adds an item (value 0 for Add); returns its index.
    int Add(const QString &Text);
    int AddValue(const QString &Text, int Value);
    // 0 <= i < Count replaces the text, i == Count appends; else raises "Index out of range".
    void SetString(int i, const QString &Text);
    void Clear();

    // All texts joined without separator.
    QString ConcatText() const;
    // Each text followed by CR LF.
    QString GetText() const;
    // Clear, then one item per line. A line ends at LF, VT, FF, CR, U+2028 or U+2029; a CR or
    // LF directly after the ending character belongs to the same line end.
    void SetText(QStringView Text);
    // When the text has a blank at position 2 or later, adds the part after the first blank,
    // trimmed; else adds the text.
    void AddAfterBlank(const QString &Text);
    // Each item as Prefix + " " + text + CR LF.
    QString GetTextPrefixed(const QString &Prefix) const;

    // Called after every change unless updating.
    TNotifyEvent OnChange;
    void BeginUpdate() { FUpdating = true; }
    void EndUpdate() { FUpdating = false; }
    bool Updating() const { return FUpdating; }

protected:
    void Changed();

private:
    struct TItem {
        QString Text;
        int Value = 0;
    };
    std::vector<TItem> FItems;
    bool FUpdating = false;
};

class TXLSValueWideStringList : public TXLSWideStringList {
public:
    TXLSValueWideStringList();

    // The character between a name and its value.
    QChar NameValueSeparator() const { return FNameValueSeparator; }

private:
    QChar FNameValueSeparator;
};
