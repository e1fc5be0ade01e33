#pragma once
// The skin description: an ini text read in memory the way profile files are read. Section
// and key names compare without regard to case; sections keep the order they first appear
// in; the first of two equal keys counts; a section named twice continues the first.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TSkinIniFile {
public:
    // Text in the system code page, or UTF-8 after a byte-order mark.
    explicit TSkinIniFile(const QByteArray &bytes);

    QStringList ReadSections() const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    // The value (blanks around it removed, one pair of enclosing quotes taken off); the
    // default when the key is missing. An empty value is returned as empty.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // A decimal, "$hex" or "0xhex" 32-bit integer; the default when the key is missing or
    // its value is empty or no such integer.
    int ReadInteger(const QString &section, const QString &key, int def) const;

    // The integer rule of ReadInteger on a text.
    static std::optional<int> toInteger(const QString &text);

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> values;  // key (as written), value
    };
    const Section *find(const QString &section) const;
    const QString *value(const QString &section, const QString &key) const;

    std::vector<Section> m_sections;
};
