#pragma once
// In-memory chip database sheets for the tests: a generic and an STM8 sheet with every cell the
// loaders read, and a temporary executable folder with a chip folder.
#include "mainwindow/ChipWorkbook.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace chipsheets {

using Sheet = TMemoryChipWorkbook::Sheet;
using Book = TMemoryChipWorkbook::Book;

// A generic sheet of a 64 KiB FLASH chip at 0x08000000 without option words.
inline Sheet &addGenericSheet(Book &book, const QString &name)
{
    Sheet &s = book.add(name);
    const char *hexRows[][2] = {
        {"1", "8000000"}, {"2", "800FFFF"}, {"3", "0"},  {"4", "0"},  {"5", "0"},  {"6", "0"},
        {"7", "0"},       {"8", "0"},       {"9", "0"},  {"10", "0"}, {"23", "0"}, {"24", "0"},
        {"25", "0"},      {"26", "0"},      {"27", "0"}, {"28", "FF"}, {"29", "0"}, {"30", "0"},
        {"32", "0"},      {"37", "0"},      {"38", "0"}, {"42", "0"}, {"43", "0"}, {"44", "0"},
        {"89", "1FFFF800"}};
    for (auto &r : hexRows)
        s.setText(3, QString::fromLatin1(r[0]).toInt(), QString::fromLatin1(r[1]));
    s.setText(3, 31, QString());
    for (int row : {33, 34, 35, 36, 49, 50, 51, 52, 53})
        s.setText(3, row, QStringLiteral("0"));
    s.setText(3, 90, QStringLiteral("0"));
    return s;
}

// One option word row (i counted from 0) pointing at its field rows (first row counted from 1).
inline void setOptionWord(Sheet &s, int i, const QString &offset, int firstRow, int count)
{
    s.setText(1, 91 + i, QStringLiteral("0"));
    s.setText(2, 91 + i, QStringLiteral("1"));
    s.setText(3, 91 + i, offset);
    s.setNumber(4, 91 + i, firstRow);
    s.setNumber(5, 91 + i, count);
}

// A field row: name, default index and code, then the items from column 3.
inline void setField(Sheet &s, int row, const QString &name, int def, int code,
                     const QStringList &items = {})
{
    s.setText(0, row, name);
    s.setNumber(1, row, def);
    s.setNumber(2, row, code);
    for (int k = 0; k < items.size(); ++k)
        s.setText(3 + k, row, items[k]);
}

// A field row with two items (code < 10).
inline void setTwoItemField(Sheet &s, int row, const QString &name, int def, int code,
                            const QString &a, const QString &b)
{
    setField(s, row, name, def, code, {a, b});
}

inline Sheet &addStm8Sheet(Book &book, const QString &name)
{
    Sheet &s = book.add(name);
    s.setText(3, 1, QStringLiteral("8000"));
    s.setText(3, 2, QStringLiteral("9FFF"));
    s.setText(3, 3, QStringLiteral("4000"));
    s.setText(3, 4, QStringLiteral("427F"));
    for (int row = 5; row <= 10; ++row)
        s.setText(3, row, QStringLiteral("0"));
    s.setNumber(3, 11, 0);
    s.setNumber(3, 15, 0);
    return s;
}

// A temporary executable folder with a "chip" folder; registered books are found by path.
class ChipFolder {
public:
    ChipFolder()
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("chip"));
        platform::AppPaths::setExeDirOverride(m_dir.path());
    }
    ~ChipFolder()
    {
        platform::AppPaths::setExeDirOverride(QString());
        TMemoryChipWorkbook::unregisterAll();
    }
    QString exeDir() const { return m_dir.path(); }
    // Places a (placeholder) file and registers the book as its contents.
    QString put(const QString &relative, const Book &book)
    {
        const QString path = QDir(m_dir.path()).filePath(relative);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.close();
        TMemoryChipWorkbook::registerFile(path, book);
        return path;
    }
    QString chip(const QString &fileName, const Book &book)
    {
        return put(QStringLiteral("chip/") + fileName, book);
    }

private:
    QTemporaryDir m_dir;
};

// A settings (project) workbook whose cell (1, 1) holds the model.
inline Book settingsBook(const QString &model)
{
    Book b;
    Sheet &s = b.add(QStringLiteral("Sheet1"));
    if (!model.isEmpty())
        s.setText(1, 1, model);
    return b;
}

} // namespace chipsheets
