#pragma once
// The chip families: the family code (also the first model-name prefix), the family list's text,
// the model-name prefixes that select the family from a stored model, the family list index
// given for such a selection, and the database file code.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct TChipFamilyRow {
    const char *Code;
    const char *ListText;
    std::vector<const char *> Prefixes;  // model-name prefixes (compared over their own length)
    int ListIndex;                       // -1: not selectable from a stored model
    const char *Family2;                 // "" when none
    const char *Family3;
    const char *FileCode;
};

const std::vector<TChipFamilyRow> &ChipFamilyTable();

// The family identity that the choice of a family sets.
struct TFamilyIdentity {
    QString Family, Family2, Family3, DbFileName;
    bool operator==(const TFamilyIdentity &) const = default;
};

// The row whose list text equals text, or nullptr.
const TChipFamilyRow *FamilyByListText(const QString &text);

// The outcome of choosing the family from a stored model name.
struct TFamilyFromModel {
    bool Matched = false;      // some row's prefix matched (the last such row counts)
    TFamilyIdentity Identity;  // the identity after the choice (previous one where no row matched)
    int ListIndex = -1;        // the family list index of the matched row
    QString ListText;          // the family list text of the matched row
    QString Model;             // the model text to look for in the model list
};
// Applies the rules of a stored model: an empty model is "STM32F030x4" of the STM32 family;
// every row is tested in table order and the last one whose prefix matches wins (a row without
// second or third prefix keeps the previous ones); an MM32 model loses its 11th character when
// that is 'n' or 'q', or 'm' while the 5th is 'F'.
TFamilyFromModel FamilyFromStoredModel(const QString &model, const TFamilyIdentity &previous);

// The family list's texts: "SWM Family" first, then, in table order, every other family whose
// database file is present (dbPresent is asked with the file name).
QStringList FamilyListTexts(const std::function<bool(const QString &)> &dbPresent);

// True when a worksheet name belongs to the family (by its first, second or third prefix).
bool SheetMatchesFamily(const QString &sheetName, const TFamilyIdentity &family);

// The database file name of a file code: "system_" + code + ".kfl".
QString ChipDbFileName(const QString &fileCode);

// The fallback model of an empty stored model.
inline QString FallbackChipModel()
{
    return QStringLiteral("STM32F030x4");
}
