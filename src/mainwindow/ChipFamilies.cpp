/*
 * Maps a stored model name or a family list text to one row of a fixed table, and from there to
 * the name prefixes and the database file name used for that family. A stored model passes through
 * a prefix search, which yields the family identity and the model text to look up; worksheet names
 * can then be tested against that identity. Apart from the constant table no state is kept, so the
 * functions can be called in any order.
 */
#include "ChipFamilies.h"

const std::vector<TChipFamilyRow> &ChipFamilyTable()
{
    // Row order matters: the family list follows it, and a later matching row overrides an earlier
    // one. No prefix here begins another, so a model matches at most one row; adding one such as
    // "STM" would change that. NM1 has no prefixes and so is never chosen from a model.
    static const std::vector<TChipFamilyRow> table = {
        {"STM32", "STM32 Family", {"STM32"}, 0, "", "", "STM32"},
        {"GD32", "GD32 Family", {"GD32"}, 1, "", "", "GD32"},
        {"STM8", "STM8 Family", {"STM8"}, 2, "", "", "STM8"},
        {"MM32", "MM32 Family", {"MM32"}, 3, "", "", "MM32"},
        {"HK32", "HK32 Family", {"HK32"}, 4, "", "", "HK32"},
        {"BLM32", "BLM32 Family", {"BLM32"}, 5, "", "", "BLM32"},
        {"N76E", "N76/MS51 Family", {"N76E", "MS51", "ML51"}, 6, "MS51", "ML51", "N76E"},
        {"NRF5", "NRF5 Family", {"NRF5"}, 7, "", "", "NRF5"},
        {"CC25", "CC25 Family", {"CC25"}, 8, "", "", "CC25"},
        {"LKS32", "LKS32 Family", {"LKS32"}, 9, "", "", "LKS32"},
        {"CHC63", "CHC63 Family", {"CHC63"}, 10, "", "", "CHC63"},
        {"LPC", "NXP LPC Family", {"LPC"}, 11, "", "", "LPC"},
        {"APM32", "APM32 Family", {"APM32"}, 12, "", "", "APM32"},
        {"NM1", "NM1 Family", {}, -1, "", "", "NM1"},
        {"HC32", "HC32 Family", {"HC32"}, 13, "", "", "HC32"},
        {"AT32", "AT32 Family", {"AT32"}, 14, "", "", "AT32"},
        {"WN70", "WN70 Family", {"WN70"}, 15, "", "", "WN70"},
        {"AC10", "AC10 Family", {"AC10"}, 16, "", "", "AC10"},
        {"CX32", "CX32 Family", {"CX32"}, 17, "", "", "CX32"},
        {"MS16", "MS16/MS17 Family", {"MS16", "MS17"}, 18, "MS17", "", "MSMG"},
        {"MG17", "MG17 Family", {"MG17"}, 19, "", "", "MSMG"},
        {"CS32", "CS32 Family", {"CS32"}, 20, "", "", "CS32"},
        {"AT", "AVR 8bit Family", {"ATmega", "ATtiny", "AT90"}, 21, "AVR8", "", "AVR8"},
        {"HW32", "HW32 Family", {"HW32"}, 22, "", "", "HW32"},
        {"N32", "N32 Family", {"N32"}, 23, "", "", "N32"},
        {"CKS32", "CKS32 Family", {"CKS32"}, 24, "", "", "CKS32"},
        {"PIC", "PIC 8bit Family", {"PIC", "HA"}, 25, "HA", "", "PIC8"},
        {"CH32", "CH32 Family", {"CH32"}, 26, "", "", "CH32"},
        {"RX32", "RX32 Family", {"RX32"}, 27, "", "", "RX32"},
        {"CMS32", "CMS32 Family", {"CMS32"}, 28, "", "", "CMS32"},
        {"FM33", "FM33 Family", {"FM33"}, 29, "", "", "FM33"},
        {"SWM", "SWM Family", {"SWM"}, 0, "", "", "SWM"},
    };
    return table;
}

QString ChipDbFileName(const QString &fileCode)
{
    return QStringLiteral("system_") + fileCode + QStringLiteral(".kfl");
}

const TChipFamilyRow *FamilyByListText(const QString &text)
{
    const TChipFamilyRow *found = nullptr;
    for (const TChipFamilyRow &row : ChipFamilyTable())
        if (text == QLatin1String(row.ListText))
            found = &row;
    return found;
}

TFamilyFromModel FamilyFromStoredModel(const QString &stored, const TFamilyIdentity &previous)
{
    TFamilyFromModel out;
    out.Identity = previous;
    // The loop writes these two just for a row that has them. Without the reset, going from the
    // AVR row to a GD32 model would carry "AVR8" along, and ChipLoaderKindFor would still pick the
    // AVR loader.
    out.Identity.Family2.clear();
    out.Identity.Family3.clear();
    QString model = stored;
    if (model.isEmpty()) {
        out.Identity.Family = QStringLiteral("STM32");
        out.Identity.DbFileName = ChipDbFileName(QStringLiteral("STM32"));
        out.ListIndex = 0;
        out.ListText = QStringLiteral("STM32 Family");
        out.Matched = true;
        // The fallback also runs through the loop and matches the STM32 row, which sets the same
        // values again.
        model = FallbackChipModel();
    }
    bool mm32 = false;
    for (const TChipFamilyRow &row : ChipFamilyTable()) {
        bool match = false;
        for (const char *p : row.Prefixes)
            if (model.startsWith(QLatin1String(p)))
                match = true;
        if (!match)
            continue;
        out.Matched = true;
        out.Identity.Family = QLatin1String(row.Code);
        if (*row.Family2 != 0)
            out.Identity.Family2 = QLatin1String(row.Family2);
        if (*row.Family3 != 0)
            out.Identity.Family3 = QLatin1String(row.Family3);
        out.Identity.DbFileName = ChipDbFileName(QLatin1String(row.FileCode));
        out.ListIndex = row.ListIndex;
        out.ListText = QLatin1String(row.ListText);
        mm32 = mm32 || QLatin1String(row.Code) == QLatin1String("MM32");
    }
    if (mm32 && model.size() >= 11) {
        // The size check above makes index 10 valid. 'm' needs the 'F', while 'n' and 'q' suffice
        // alone: "MM32F031C6n" becomes "MM32F031C6". Case counts, so a capital 'N' stays.
        const QChar c5 = model[4], c11 = model[10];
        if ((c5 == QLatin1Char('F') && c11 == QLatin1Char('m')) || c11 == QLatin1Char('n')
            || c11 == QLatin1Char('q'))
            model.remove(10, 1);
    }
    out.Model = model;
    return out;
}

QStringList FamilyListTexts(const std::function<bool(const QString &)> &dbPresent)
{
    const QString first = QStringLiteral("SWM Family");
    QStringList texts{first};
    for (const TChipFamilyRow &row : ChipFamilyTable()) {
        const QString text = QLatin1String(row.ListText);
        // Rows sharing a file code, such as MS16 and MG17 with "system_MSMG.kfl", appear or vanish
        // together.
        if (text != first && dbPresent(ChipDbFileName(QLatin1String(row.FileCode))))
            texts << text;
    }
    return texts;
}

bool SheetMatchesFamily(const QString &sheetName, const TFamilyIdentity &family)
{
    // An empty first prefix matches every sheet, as an empty prefix compares equal.
    if (sheetName.startsWith(family.Family))
        return true;
    // An empty second or third prefix means none and must be skipped, as startsWith with an empty
    // text is true and would let in every sheet.
    if (!family.Family2.isEmpty() && sheetName.startsWith(family.Family2))
        return true;
    if (!family.Family3.isEmpty() && sheetName.startsWith(family.Family3))
        return true;
    return false;
}
