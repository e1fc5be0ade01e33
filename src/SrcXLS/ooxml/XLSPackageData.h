#pragma once
// What an Office Open XML package brings that the workbook model does not hold: the elements
// of the workbook, sheet and styles parts that are kept as their XML text (and the places of
// the ones the model fills, as markers), the relationships, and the package itself, so that
// writing the workbook again puts them back where they were.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class TInternalName;

// One child element of a part's root: its XML text, or (empty text) the place where the
// writer puts what the model holds.
struct TXLSKeptElement {
    QString Tag;
    QString Xml;
    bool IsMarker() const { return Xml.isEmpty(); }
};
using TXLSKeptElements = std::vector<TXLSKeptElement>;

struct TXLSRelation {
    QString Id;
    QString Type;
    QString Target;
    QString TargetMode;
    // The last segment of the type ("worksheet", "styles", "calcChain"...).
    QString ShortType() const { return Type.section(QLatin1Char('/'), -1); }
};
using TXLSRelations = std::vector<TXLSRelation>;

// The folder of a part with its closing "/" ("xl/worksheets/" of "xl/worksheets/sheet1.xml"),
// empty for a part at the package's root.
inline QString XLSPartFolder(const QString &part)
{
    return part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
}

// A relationship's target as a part name of the package: from the package's root when it
// starts with "/", else from the folder of the part whose relationship it is; a ".." above the
// root is dropped, so the name never leaves the package.
inline QString XLSResolveTarget(const QString &sourcePart, const QString &target)
{
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : XLSPartFolder(sourcePart) + target;
    QStringList out;
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1StringView("..")) {
            if (!out.isEmpty())
                out.removeLast();
        } else if (!segment.isEmpty() && segment != QLatin1StringView(".")) {
            out << segment;
        }
    }
    return out.join(QLatin1Char('/'));
}

// A sheet read from a package, by the sheet's id (TBasicSheet::ID).
struct TXLSSheetPackage {
    TXLSKeptElements Elements;
    // The part the sheet was read from; its relationships' targets are relative to its folder.
    QString Part;
    TXLSRelations Relations;
    // The name of the part a relationship of the sheet's part names (a sheet that has no part
    // yet is written in xl/worksheets/).
    QString TargetPart(const TXLSRelation &r) const;
    // The namespace declarations of the part's root, other than the two every part gets.
    QString RootNamespaces;
    // The areas of the array formulas read, by the (column, row) of their cell.
    std::map<std::pair<int, int>, QString> ArrayFormulas;
    // A chart sheet, macro sheet or dialog sheet: its part, kept whole with its relationships,
    // and the type of the workbook's relationship to it.
    QString KeptPart;
    QString KeptType;
    // The kept elements (by tag) whose content went into the sheet models for an Excel 97
    // write, and what of them could not.
    QStringList Carried;
    QStringList NotCarried;
    bool CarryDone = false;
    // The 16-bit hash of the sheet protection's password (its PASSWORD record in an Excel 97
    // copy), 0 for none.
    std::uint16_t Password = 0;
};

inline QString TXLSSheetPackage::TargetPart(const TXLSRelation &r) const
{
    return XLSResolveTarget(Part.isEmpty() ? QStringLiteral("xl/worksheets/sheet.xml") : Part, r.Target);
}

class TXLSPackageData {
public:
    void Clear() { *this = TXLSPackageData(); }

    TXLSKeptElements WorkbookElements;
    QString WorkbookNamespaces;
    TXLSRelations Relations;
    // The package's own relationships (_rels/.rels).
    TXLSRelations PackageRelations;
    // colors, dxfs, tableStyles and extLst of the styles part, in their order.
    TXLSKeptElements StyleElements;
    std::map<int, TXLSSheetPackage> Sheets;
    // The worksheet parts read and their relationship parts: the writer makes its own.
    QStringList SheetParts;
    // The formula texts of defined names read from a package (the model keeps token code,
    // which not every text of a package turns into).
    std::map<const TInternalName *, QString> NameFormulas;
    // The r:ids of the links to other workbooks (externalReferences) read, in their order:
    // the formulas' "[n]" names the n-th (its SUPBOOK: the formula handler's PackageLinks).
    QStringList ExternalLinkIds;
    // Values the links keep of other workbooks that an Excel 97 cache has no room for (beyond
    // column IV or row 65,536, texts of more than 255 characters, past 32,767 of a workbook):
    // an Excel 97 copy names them.
    int ExternalValuesLeftOut = 0;
    // What the last package write could not put in the package (for the save's warning).
    QStringList LeftOut;
    // The package read, copied whole: parts the writer does not make come from it.
    QByteArray Package;
    bool HasPackage = false;
    // The workbook's protection went into the Excel 97 globals (all of it: no password hash
    // of a kind Excel 97 does not hold).
    bool WorkbookProtectionCarried = false;
};
