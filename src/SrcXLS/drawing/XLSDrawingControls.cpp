// Form controls of a sheet's drawing: the OBJ sub-records of list boxes, combo boxes,
// buttons, check boxes, radio buttons and scroll bars taken apart and built again, and the
// sheet's collections of them.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"

#include "../XLSError.h"
#include "../XLSFormulaHandler.h"
#include "../XLSNames.h"
#include "../XLSPtg.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../XLSWorkbookSheet.h"

#include <QtEndian>

using namespace escher;

namespace {

const char *const kObjError = "Error while reading OBJ record";

// Writes a sub-record as a 16-bit id, a 16-bit length and the data. The length is cut to 16 bits,
// so the data must stay below 65536 bytes.
void putSub(QByteArray &out, std::uint16_t ft, const QByteArray &data)
{
    PutU16(out, ft);
    PutU16(out, std::uint16_t(data.size()));
    out += data;
}

// An empty field stands for a sub-record that is absent. Where an empty one has to be written, as
// with the closing 0x00, putSub() is called directly.
void putOptional(QByteArray &out, std::uint16_t ft, const QByteArray &data)
{
    if (!data.isEmpty())
        putSub(out, ft, data);
}

bool isRef(std::uint8_t ptg) { return ptgIs(ptg, ptgRef); }
bool isArea(std::uint8_t ptg) { return ptgIs(ptg, ptgArea); }
bool isArea3d(std::uint8_t ptg) { return ptgIs(ptg, ptgArea3d); }

} // namespace

// ---------------------------------------------------------------------------------------------
// List data

void TObjLBS::Read(const QByteArray &data)
{
    // Stored before parsing, so Data(true) can return the bytes unchanged whatever is made of them
    // below.
    AsRead = data;
    Cursor c(data);
    // The size covers the formula block after this word: token length (2), reserved (4), tokens
    // and padding. An area token of 9 bytes gives 2 + 4 + 9 + 1 = 16. Size 0 means there is no
    // source formula.
    const std::uint16_t size = c.U16(kObjError);
    Tokens.clear();
    FormulaReserved = 0;
    if (size > 0) {
        const qint64 end = c.Pos() + size;
        if (end > c.End())
            throw EXLSError(kObjError);
        // The top bit of the word is not part of the token length.
        const std::uint16_t n = c.U16(kObjError) & 0x7FFF;
        FormulaReserved = c.U32(kObjError);
        Tokens = c.Bytes(n, kObjError);
        // Token bytes that reach beyond the block would be taken from the list fields after it, so
        // this is an error.
        if (c.Pos() > end)
            throw EXLSError(kObjError);
        // Skips to the end of the block by its stated size, whatever amount of padding it holds.
        c.Skip(end - c.Pos(), kObjError);
    }
    Lines = c.U16(kObjError);
    Selection = c.U16(kObjError);
    Flags = c.U16(kObjError);
    IdEdit = c.U16(kObjError);
    Rest.clear();
    Selected.clear();
    // The two kinds differ here: a combo box has three drop-down words, while a list box with
    // either of the flag bits 0x0030 has one selection byte per line, so 10 bytes for 10 lines.
    if (FCombo) {
        DropFlags = c.U16(kObjError);
        DropLines = c.U16(kObjError);
        DropMinWidth = c.U16(kObjError);
    } else if ((Flags & 0x0030) != 0) {
        Selected = c.Bytes(Lines, kObjError);
    }
    // Bytes that are not interpreted are kept, so that Data(false) can append them again.
    Rest = c.Bytes(c.Left(), kObjError);
}

void TObjLBS::SetDefaults()
{
    AsRead.clear();
    Tokens.clear();
    FormulaReserved = 0;
    Lines = 10;
    Selection = 1;
    Flags = 0x0008;
    IdEdit = 0;
    DropFlags = 0;
    DropLines = 10;
    DropMinWidth = 0;
    // The drop data end with a string (empty) and a byte that makes the length even.
    Rest = FCombo ? QByteArray(4, '\0') : QByteArray();
    Selected.clear();
}

// Returns the bytes as read, or builds them from the fields in the order in which Read() takes
// them. Changes to the fields show up only with asRead false.
QByteArray TObjLBS::Data(bool asRead) const
{
    if (asRead)
        return AsRead;
    QByteArray out;
    if (Tokens.isEmpty()) {
        PutU16(out, 0);
    } else {
        // The 7 is the length word (2), the reserved value (4) and the pad byte (1). Area tokens
        // of 9 or 11 bytes are odd in length, so the single pad byte makes the block even: 16 or
        // 18.
        PutU16(out, std::uint16_t(Tokens.size() + 7));
        PutU16(out, std::uint16_t(Tokens.size()));
        PutU32(out, FormulaReserved);
        out += Tokens;
        PutU8(out, 0);
    }
    for (std::uint16_t v : {Lines, Selection, Flags, IdEdit})
        PutU16(out, v);
    if (FCombo) {
        for (std::uint16_t v : {DropFlags, DropLines, DropMinWidth})
            PutU16(out, v);
    } else {
        out += Selected;
    }
    return out + Rest;
}

// Decodes the source formula if it starts with an area token, with or without a sheet; an empty or
// different formula throws.
void TObjLBS::GetSourceArea(int &col1, int &row1, int &col2, int &row2) const
{
    if (Tokens.isEmpty())
        throw EXLSError("No source area assigned");
    const auto ptg = std::uint8_t(Tokens.at(0));
    qsizetype at = 0;
    // An area token is one id byte and four 16-bit values, 9 bytes in all. The 3-D form has two
    // more bytes after the id, so its values start at 3 and it needs 11.
    if (isArea(ptg) && Tokens.size() >= 9)
        at = 1;
    else if (isArea3d(ptg) && Tokens.size() >= 11)
        at = 3;
    else
        throw EXLSError("Unknown LBS formula.");
    row1 = Load16(Tokens, at);
    row2 = Load16(Tokens, at + 2);
    // The two top bits of a column word are flags and not part of the column: 0xC002 gives column
    // 2.
    col1 = Load16(Tokens, at + 4) & 0x3FFF;
    col2 = Load16(Tokens, at + 6) & 0x3FFF;
}

// Writes the area as a plain token of 9 bytes and returns whether a byte had to change. Any other
// formula, a 3-D area included, is replaced.
bool TObjLBS::SetSourceArea(int col1, int row1, int col2, int row2)
{
    bool changed = false;
    if (Tokens.size() != 9 || std::uint8_t(Tokens.at(0)) != ptgArea) {
        Tokens = QByteArray(9, '\0');
        Tokens[0] = char(ptgArea);
        changed = true;
    }
    const int v[4] = {row1, row2, col1, col2};
    // The stored column word is compared with its flag bits, so 0xC002 differs from column 2 and
    // is rewritten as 2.
    for (int i = 0; i < 4; ++i)
        if (Load16(Tokens, 1 + 2 * i) != v[i]) {
            Store16(Tokens, 1 + 2 * i, v[i]);
            changed = true;
        }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Cell links and macros

void TControlCellLink::FromFormula(const QByteArray &body)
{
    // Link is either empty or holds the tokens plus one pad byte, so a 5-byte cell token makes it
    // 6 bytes long. A body that is too short or states too great a length leaves it empty and does
    // not throw.
    Link.clear();
    if (body.size() < 6)
        return;
    const int n = Load16(body, 0) & 0x7FFF;
    if (n == 0 || 6 + n > body.size())
        return;
    Link = body.mid(6, n);
    Link.append('\0'); // the pad byte
}

// Needs a link that is not empty: the pad byte is left out of the length, and for an empty link
// that subtraction would give -1, stored as 0xFFFF. A 6-byte link states length 5 and gives 12
// bytes.
QByteArray TControlCellLink::Formula() const
{
    QByteArray out;
    PutU16(out, std::uint16_t(Link.size() - 1));
    PutU32(out, 0);
    out += Link;
    return out;
}

void TControlCellLink::Get(int &col, int &row) const
{
    if (Link.size() < 5 || !isRef(std::uint8_t(Link.at(0))))
        throw EXLSError("Unknown SBS formula.");
    row = Load16(Link, 1);
    col = Load16(Link, 3) & 0x3FFF;
}

// Returns false if the link already points to the cell. An existing cell token keeps its id byte
// and gets a new row and column; anything else is replaced by a fresh token.
bool TControlCellLink::Set(int col, int row)
{
    if (Link.size() != 6 || !isRef(std::uint8_t(Link.at(0)))) {
        Link = QByteArray(6, '\0');
        Link[0] = char(ptgRef);
        Store16(Link, 1, row);
        Store16(Link, 3, col);
        return true;
    }
    // The column is compared with its flag bits here, unlike in Get(), so a link with such bits
    // set is rewritten without them.
    if (Load16(Link, 1) == row && Load16(Link, 3) == col)
        return false;
    Store16(Link, 1, row);
    Store16(Link, 3, col);
    return true;
}

namespace controlmacro {

// The macro is a length (2 bytes), a reserved value (4), the token id at 6, the sheet entry at 7
// and the name index at 9, hence the minimum of 11 bytes. Name indexes count from 1, so 0 can mean
// that no name is referred to.
int NameIndex(const QByteArray &macro)
{
    if (macro.size() < 11)
        return 0;
    const auto ptg = std::uint8_t(macro.at(6));
    if (!ptgIs(ptg, ptgNameX))
        return 0;
    return Load16(macro, 9);
}

// Does not test the token itself. Callers have to make sure through NameIndex() that the bytes at
// 9 are a name index.
void AdjustNameIndex(QByteArray &macro, int delta)
{
    if (macro.size() >= 11)
        Store16(macro, 9, Load16(macro, 9) + delta);
}

// Builds the 14 bytes that NameIndex() reads: length 7 for the token (1 + 2 + 2 + 2), four
// reserved bytes, the token and a pad byte. The name index counts from 1.
QByteArray ForName(int nameIndex, int externSheet)
{
    QByteArray out;
    PutU16(out, 7);
    PutU32(out, 0);
    PutU8(out, ptgNameX);
    PutU16(out, std::uint16_t(externSheet));
    PutU16(out, std::uint16_t(nameIndex));
    PutU16(out, 0);
    PutU8(out, 0);
    return out;
}

QByteArray ForMacro(TFormulaHandler *names, const QString &name, int sheetCount)
{
    if (!names)
        throw EXLSError(QStringLiteral("Can not find Name ") + name);
    TInternalNames &list = names->InternalNames();
    // One macro on several shapes shares its defined name.
    int index = list.FindName(name);
    if (index < 0) {
        TInternalName *n = list.Add();
        n->SetName(name);
        n->SetVBMacro(true);
        // This relies on Add() appending the name at the end of the list.
        index = list.Count() - 1;
    }
    const int entry = names->ExternalNames().GetSelfExtSheet(0, sheetCount);
    // The list counts from 0 and the token from 1, so the first name is stored as 1.
    return ForName(index + 1, entry);
}

} // namespace controlmacro

// ---------------------------------------------------------------------------------------------
// OBJ records of controls

void TShapeOutsideMso::ParseObj(const std::vector<TObjSubRecord> &subs)
{
    // The sub-records are kept in their order as well as decoded, because rebuildFromSubs() uses
    // them as the template for writing.
    Subs = subs;
    for (const TObjSubRecord &r : subs)
        if (!parseCommon(r))
            unknown(r.Ft, "LBS");
}

// Handles the sub-records shared by the controls. False means that the caller has to deal with the
// id or reject it.
bool TShapeOutsideMso::parseCommon(const TObjSubRecord &r)
{
    switch (r.Ft) {
    case 0x00:
        return true;
    case 0x15:
        // The three words need 6 bytes, and rebuildFromSubs() later writes into the same 6 without
        // testing again.
        if (r.Data.size() < 6)
            throw EXLSError(kObjError);
        ObjectType = Load16(r.Data, 0);
        ObjectId = Load16(r.Data, 2);
        Options = Load16(r.Data, 4);
        return true;
    case 0x04:
        Macro = r.Data;
        return true;
    default:
        return false;
    }
}

void TShapeOutsideMso::unknown(std::uint16_t ft, const char *what) const
{
    throw EXLSError(QStringLiteral("Unknown record %1 in OBJ %2")
                        .arg(QString::number(ft, 16).rightJustified(4, u'0').toUpper(),
                             QLatin1String(what)));
}

// Writes the record again from the sub-records as read, replacing no more than the three words of
// 0x15 and the macro. The others keep their place and their bytes.
QByteArray TShapeOutsideMso::rebuildFromSubs() const
{
    QByteArray out;
    bool macroDone = false;
    for (const TObjSubRecord &r : Subs) {
        switch (r.Ft) {
        case 0x15: {
            QByteArray d = r.Data;
            Store16(d, 0, ObjectType);
            Store16(d, 2, ObjectId);
            Store16(d, 4, Options);
            putSub(out, 0x15, d);
            if (!Macro.isEmpty() && !macroDone) {
                // A macro given to a control that had none has no place of its own, so it goes
                // directly after 0x15. If a 0x04 exists anywhere in the list, the macro waits for
                // that place.
                bool later = false;
                for (const TObjSubRecord &m : Subs)
                    later |= m.Ft == 0x04;
                if (!later) {
                    putSub(out, 0x04, Macro);
                    macroDone = true;
                }
            }
            break;
        }
        case 0x04:
            // An emptied macro makes its sub-record disappear, and after the first 0x04 any
            // further one is dropped.
            if (!Macro.isEmpty() && !macroDone)
                putSub(out, 0x04, Macro);
            macroDone = true;
            break;
        default:
            putSub(out, r.Ft, r.Data);
            break;
        }
    }
    return out;
}

QByteArray TShapeOutsideMso::cmoRecord() const
{
    QByteArray d;
    PutU16(d, ObjectType);
    PutU16(d, ObjectId);
    PutU16(d, Options);
    // The three words and 12 zero bytes make 18 bytes of data, 22 with the id and length.
    d += QByteArray(12, '\0');
    QByteArray out;
    putSub(out, 0x15, d);
    return out;
}

void TShapeControlButton::ParseObj(const std::vector<TObjSubRecord> &subs)
{
    Subs = subs;
    for (const TObjSubRecord &r : subs)
        if (!parseCommon(r))
            unknown(r.Ft, "LBS");
}

QByteArray TShapeControlButton::BuildObj() const
{
    // Stored sub-records mean that the control was parsed, and then their order counts. Only a
    // newly created control is assembled from its fields.
    if (!Subs.empty())
        return rebuildFromSubs();
    QByteArray out = cmoRecord();
    putOptional(out, 0x04, Macro);
    putSub(out, 0x00, QByteArray());
    return out;
}

void TShapeControlCheckBox::ParseObj(const std::vector<TObjSubRecord> &subs)
{
    Subs = subs;
    Cbls.clear();
    for (const TObjSubRecord &r : subs) {
        // The order matters for derived controls: parseOwn() gets its turn before the switch, so a
        // radio button can take 0x0B and 0x11, which would otherwise end in unknown().
        if (parseCommon(r) || parseOwn(r))
            continue;
        switch (r.Ft) {
        case 0x0A:
            // LibreOffice writes the check data under this id, too: the first is the one.
            if (Cbls.isEmpty())
                Cbls = r.Data;
            break;
        case 0x12: CblsData = r.Data; break;
        case 0x14:
            // The formula is kept twice: these raw bytes are what BuildObj() writes for a new
            // control, while CellLink is the decoded form from which DestCell() reads.
            CblsFmla = r.Data;
            CellLink.FromFormula(r.Data);
            break;
        default: unknown(r.Ft, ownName());
        }
    }
}

QByteArray TShapeControlCheckBox::BuildObj() const
{
    if (!Subs.empty())
        return rebuildFromSubs();
    QByteArray out = cmoRecord();
    putOptional(out, 0x0A, Cbls);
    putOptional(out, 0x04, Macro);
    putOptional(out, 0x14, CblsFmla);
    putOptional(out, 0x12, CblsData);
    putSub(out, 0x00, QByteArray());
    return out;
}

// False hands the id back to TShapeControlCheckBox::ParseObj(), which knows the sub-records that
// both controls share.
bool TShapeControlRadioButton::parseOwn(const TObjSubRecord &r)
{
    if (r.Ft == 0x0B)
        Rbo = r.Data;
    else if (r.Ft == 0x11)
        RboData = r.Data;
    else
        return false;
    return true;
}

QByteArray TShapeControlRadioButton::BuildObj() const
{
    if (!Subs.empty())
        return rebuildFromSubs();
    QByteArray out = cmoRecord();
    putOptional(out, 0x0A, Cbls);
    putOptional(out, 0x0B, Rbo);
    putOptional(out, 0x04, Macro);
    putOptional(out, 0x14, CblsFmla);
    putOptional(out, 0x12, CblsData);
    putOptional(out, 0x11, RboData);
    putSub(out, 0x00, QByteArray());
    return out;
}

TShapeControlListBox::TShapeControlListBox(bool combo)
    : TShapeOutsideMso(combo ? 5 : 3), Combo(combo), Lbs(combo)
{
    ObjectType = combo ? 20 : 18;
    Options = 0x2011;
    // Reserved, value 0, minimum 0, maximum 4, increment 1, page 5, horizontal 0, width 16,
    // flags 1.
    Sbs = QByteArray(4, '\0');
    // Four zero bytes and eight words make the 20 bytes that BuildObj() expects.
    for (int v : {0, 0, 4, 1, 5, 0, 16, 1})
        PutU16(Sbs, std::uint16_t(v));
    CellLink.Set(1, 1);
    Lbs.SetDefaults();
    // A new control has no record yet; with this set, the next TControlItem::changed() builds it.
    Changed = true;
}

void TShapeControlListBox::ParseObj(const std::vector<TObjSubRecord> &subs)
{
    // Subs is not filled here, unlike in the other controls, so BuildObj() always assembles a list
    // or combo box from its fields.
    Sbs.clear();
    SbsFmla.clear();
    CellLink = TControlCellLink();
    for (const TObjSubRecord &r : subs) {
        if (parseCommon(r))
            continue;
        switch (r.Ft) {
        case 0x0C:
            Sbs = r.Data;
            break;
        case 0x0E:
            SbsFmla = r.Data;
            CellLink.FromFormula(r.Data);
            break;
        case 0x13:
            Lbs.Read(r.Data);
            break;
        default:
            unknown(r.Ft, "LBS");
        }
        // For a list box the list data come last and what follows is not looked at. BuildObj()
        // matches this by writing the closing 0x00 for a combo box alone.
        if (r.Ft == 0x13 && !Combo)
            break;
    }
    // With this option bit the link is not used. The auto-filter options 0x2101 contain it,
    // whereas the default 0x2011 does not and keeps its link.
    if (Options & 0x0100)
        CellLink = TControlCellLink();
    // Reading is no change, so TControlItem::changed() leaves ObjData as it is until a setter says
    // otherwise.
    Changed = false;
}

QByteArray TShapeControlListBox::BuildObj() const
{
    QByteArray out = cmoRecord();
    // Brought to exactly 20 bytes: shorter data are filled with zeros, longer data are cut.
    putSub(out, 0x0C, Sbs.leftJustified(20, '\0', true));
    putOptional(out, 0x04, Macro);
    // A control without a cell link (an auto-filter's drop-down) has no link formula.
    if (!CellLink.IsEmpty())
        putSub(out, 0x0E, CellLink.Formula());
    PutU16(out, 0x13);
    // The length word is this fixed value and not the size of the list data, which is why putSub()
    // can not be used here.
    PutU16(out, 0x1FDE);
    out += Lbs.Data(false);
    if (Combo)
        putSub(out, 0x00, QByteArray());
    return out;
}

// Works in one direction: the link and the former options are overwritten, so there is nothing to
// return to and false throws.
void TShapeControlListBox::SetAutofilter(bool value)
{
    if (!value)
        throw EXLSError("An autofilter combo box can not be changed to a normal.");
    Options = 0x2101;
    Lbs.Flags = 0x0301;
    Lbs.DropFlags = 10;
    Lbs.DropLines = 8;
    CellLink = TControlCellLink();
    Changed = true;
}

void TShapeControlScrollBar::ParseObj(const std::vector<TObjSubRecord> &subs)
{
    Subs = subs;
    Sbs.clear();
    for (const TObjSubRecord &r : subs) {
        if (parseCommon(r))
            continue;
        switch (r.Ft) {
        case 0x0C: Sbs = r.Data; break;
        case 0x0E:
            SbsFmla = r.Data;
            CellLink.FromFormula(r.Data);
            break;
        default: unknown(r.Ft, "CBLS");
        }
    }
}

QByteArray TShapeControlScrollBar::BuildObj() const
{
    if (!Subs.empty())
        return rebuildFromSubs();
    QByteArray out = cmoRecord();
    putOptional(out, 0x0C, Sbs);
    putOptional(out, 0x04, Macro);
    putOptional(out, 0x0E, SbsFmla);
    putSub(out, 0x00, QByteArray());
    return out;
}

// The numbers are the object types found in the OBJ record. Any other type gives null, and the
// caller has to cope with a shape without a control.
std::unique_ptr<TShapeOutsideMso> MakeControlObject(int objectType)
{
    switch (objectType) {
    case 7: return std::make_unique<TShapeControlButton>();
    case 11: return std::make_unique<TShapeControlCheckBox>();
    case 12: return std::make_unique<TShapeControlRadioButton>();
    case 17: return std::make_unique<TShapeControlScrollBar>();
    case 18: return std::make_unique<TShapeControlListBox>(false);
    case 20: return std::make_unique<TShapeControlComboBox>();
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// The sheet's controls

TShapeOutsideMso *TControlItem::changingControl() const
{
    // Starts a change: it throws if the OBJ record was not taken apart, and marks the drawing as
    // modified before the caller touches anything. The caller must finish with changed().
    TShape *s = Shape();
    if (!s->Control)
        throw EXLSError(QStringLiteral("The control can not be changed: ") + s->ControlError);
    FDrawing->MarkModified();
    return s->Control.get();
}

// Ends a change by building ObjData again from the control. It does nothing while Changed is
// false, so a setter that found the value already in place leaves the record bytes alone.
void TControlItem::changed() const
{
    TShape *s = Shape();
    if (s->Control && s->Control->Changed)
        s->ObjData = s->Control->BuildObj();
}

TShapeControlListBox *TControlListBox::box() const
{
    auto *b = dynamic_cast<TShapeControlListBox *>(Control());
    if (!b)
        throw EXLSError(QStringLiteral("The control can not be changed: ") + Shape()->ControlError);
    return b;
}

// Throws if the list has no source area, whereas DestCell() returns an empty string for a missing
// link.
QString TControlListBox::SourceArea() const
{
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    box()->Lbs.GetSourceArea(c1, r1, c2, r2);
    return AreaToRefStr(c1, r1, c2, r2, true, true, true, true);
}

void TControlListBox::SetSourceArea(const QString &area)
{
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    // The text is parsed before the control is fetched, so an invalid area changes nothing. Spaces
    // around it and lower case are accepted, as in " a1:b3 ".
    if (!RefStrToArea(area.trimmed().toUpper(), c1, r1, c2, r2))
        throw EXLSError("Invalid area reference");
    // Called for its type test alone: it throws before the drawing is marked as modified, and the
    // static_cast below depends on it.
    box();
    auto *b = static_cast<TShapeControlListBox *>(changingControl());
    b->SetSourceArea(c1, r1, c2, r2);
    changed();
}

QString TControlListBox::DestCell() const
{
    const TShapeControlListBox *b = box();
    if (b->CellLink.IsEmpty())
        return QString();
    int col = 0, row = 0;
    b->GetCellLink(col, row);
    return ColRowToRefStr(col, row, true, true);
}

void TControlListBox::SetDestCell(const QString &cell)
{
    int col = 0, row = 0;
    bool absCol = false, absRow = false;
    if (!RefStrToColRow(cell.trimmed().toUpper(), col, row, absCol, absRow))
        throw EXLSError("Invalid cell reference");
    // The same type test ahead of the cast as in SetSourceArea().
    box();
    auto *b = static_cast<TShapeControlListBox *>(changingControl());
    b->SetCellLink(col, row);
    changed();
}

bool TControlComboBox::Autofilter() const
{
    return box()->IsAutofilter();
}

void TControlText::SetText(const QString &text)
{
    FDrawing->SetShapeText(Shape(), text);
}

QString TControlTextMacro::MacroName() const
{
    const TShapeOutsideMso *c = Control();
    const int index = c ? controlmacro::NameIndex(c->Macro) : 0;
    // The index counts from 1, so Count() itself is still valid and index 3 reads entry 2. An
    // index beyond the list gives an empty name and no error.
    if (index <= 0 || !FNames || index > FNames->InternalNames().Count())
        return QString();
    return FNames->InternalNames().GetItem(index - 1)->GetName();
}

void TControlTextMacro::SetMacroName(const QString &name)
{
    // Tested ahead of changingControl(), so that this failure does not mark the drawing as
    // modified.
    if (!FNames)
        throw EXLSError(QStringLiteral("Can not find Name ") + name);
    TShapeOutsideMso *c = changingControl();
    c->Macro = controlmacro::ForMacro(FNames, name, SheetCount ? SheetCount() : 1);
    // Without this, changed() would skip the build and the new macro would stay out of ObjData.
    c->Changed = true;
    Shape()->SetMacroFlags();
    changed();
}

void TShape::SetMacroFlags()
{
    for (auto [id, value] : {std::pair{0x01BF, 0x00010001u}, std::pair{0x03BF, 0x00080008u}}) {
        // A negative value is taken to mean that the property is absent. Telling the cases apart
        // keeps a repeated call from adding the same property twice.
        if (Properties.GetValue(id) >= 0)
            Properties.SetValue(id, value);
        else
            Properties.AddValue(id, value);
    }
    Properties.UpdateInstance();
}

namespace {

// No link gives an empty string, but a link that is something other than a single cell makes Get()
// throw.
QString linkedCell(const TControlCellLink &link)
{
    if (link.IsEmpty())
        return QString();
    int col = 0, row = 0;
    link.Get(col, row);
    return ColRowToRefStr(col, row, true, true);
}

} // namespace

QString TControlCheckBox::DestCell() const
{
    const auto *c = dynamic_cast<const TShapeControlCheckBox *>(Control());
    return c ? linkedCell(c->CellLink) : QString();
}

QString TControlRadioButton::DestCell() const
{
    const auto *c = dynamic_cast<const TShapeControlRadioButton *>(Control());
    return c ? linkedCell(c->CellLink) : QString();
}

void TControlComboBoxes::DeleteAutofilters()
{
    // Runs from the end because Delete() moves the later items down: after deleting item 1 of 3,
    // the old item 2 has already been looked at.
    for (int i = Count() - 1; i >= 0; --i) {
        const TShape *s = FDrawing ? FDrawing->FindShape(GetItem(i)->SpId()) : nullptr;
        // An item whose shape is not found or whose control was not taken apart gives null here
        // and is kept.
        const auto *b = s ? dynamic_cast<const TShapeControlListBox *>(s->Control.get()) : nullptr;
        if (b && b->IsAutofilter())
            Delete(i);
    }
}

TControlObjects::TControlObjects(void *sheet, TXFonts *, TFormulaHandler *names,
                                 TEscherDrawing *drawing)
    : FDrawing(drawing)
{
    // Passed on as a function and not as a number, so the sheets are counted when a macro is
    // assigned. Without a sheet or workbook the answer is 1.
    std::function<int()> sheetCount = [sheet] {
        const TXLSWorkbook *book = sheet ? static_cast<TSheet *>(sheet)->Workbook() : nullptr;
        return book ? book->Sheets().Count() : 1;
    };
    auto setUp = [&](auto &list, const QString &prefix) {
        list.FDrawing = drawing;
        list.FNames = names;
        list.FPrefix = prefix;
        list.FSheetCount = sheetCount;
    };
    setUp(FListBoxes, QStringLiteral("ListBox "));
    setUp(FComboBoxes, QStringLiteral("ComboBox "));
    setUp(FButtons, QStringLiteral("Button "));
    setUp(FCheckBoxes, QStringLiteral("CheckBox "));
    setUp(FRadioButtons, QStringLiteral("RadioButton "));
    if (drawing) {
        // The drawing's other collections are filed first.
        auto filed = drawing->OnShapeFiled;
        drawing->OnShapeFiled = [this, filed](TShape *s) {
            if (filed)
                filed(s);
            FileShape(s);
        };
        auto removed = drawing->OnShapeRemoved;
        drawing->OnShapeRemoved = [this, removed](std::uint32_t id) {
            if (removed)
                removed(id);
            // The id does not tell what kind of control the shape was, so every list is told.
            FListBoxes.ShapeRemoved(id);
            FComboBoxes.ShapeRemoved(id);
            FButtons.ShapeRemoved(id);
            FCheckBoxes.ShapeRemoved(id);
            FRadioButtons.ShapeRemoved(id);
        };
    }
}

void TControlObjects::Clear()
{
    FListBoxes.Forget();
    FComboBoxes.Forget();
    FButtons.Forget();
    FCheckBoxes.Forget();
    FRadioButtons.Forget();
}

void TControlObjects::FileShape(TShape *shape)
{
    // A shape counts only if the drawing finds this very object under its id and it has an OBJ
    // record.
    if (!FDrawing || FDrawing->FindShape(shape->ShapeId) != shape || !shape->HasObj)
        return;
    const std::uint32_t id = shape->ShapeId;
    // Makes filing repeatable: a shape that is already in one of the lists is not added a second
    // time.
    if (FListBoxes.HasShape(id) || FComboBoxes.HasShape(id) || FButtons.HasShape(id) ||
        FCheckBoxes.HasShape(id) || FRadioButtons.HasShape(id))
        return;
    // There is no list for scroll bars (17): MakeControlObject() creates the control, but it falls
    // to the default here.
    switch (shape->ObjectType) {
    case 18: FListBoxes.AddFromShape(shape); break;
    case 20: FComboBoxes.AddFromShape(shape); break;
    case 7: FButtons.AddFromShape(shape); break;
    case 11: FCheckBoxes.AddFromShape(shape); break;
    case 12: FRadioButtons.AddFromShape(shape); break;
    default: break;
    }
}

namespace {

// Calls f with the stored macro bytes themselves, so f may change them in place. A parsed control
// offers its Macro field if it is not empty; a shape without one offers its 0x04 sub-records.
template <class F> void forEachMacro(TEscherDrawing *drawing, F f)
{
    if (!drawing)
        return;
    for (int i = 0; i < drawing->Count(); ++i) {
        TShape *s = drawing->GetShape(i);
        if (s->Control && !s->Control->Macro.isEmpty())
            f(*s, s->Control->Macro);
        else if (!s->Control)
            for (TObjSubRecord &r : s->ObjSubRecords)
                if (r.Ft == 0x04)
                    f(*s, r.Data);
    }
}

} // namespace

// Meant to run before a name is removed: the exception stops the removal while a macro still
// refers to the name. The index counts from 1, as in the macro.
void TControlObjects::CheckNameDeleted(int nameIndex) const
{
    forEachMacro(FDrawing, [&](TShape &, const QByteArray &macro) {
        if (controlmacro::NameIndex(macro) == nameIndex)
            throw EXLSError("Name is in use");
    });
}

void TControlObjects::NameDeleted(int nameIndex)
{
    // A drawing that can not be changed keeps its controls as read.
    if (!FDrawing || !FDrawing->CanWriteShapes())
        return;
    forEachMacro(FDrawing, [&](TShape &s, QByteArray &macro) {
        // Closes the gap that the removed name leaves. With name 3 removed, indexes 1 to 3 stay
        // and 5 becomes 4. Macros without a name give 0 and are passed over here too.
        if (controlmacro::NameIndex(macro) <= nameIndex)
            return;
        // Placed after the test, so a drawing in which no index moves is not marked as modified.
        FDrawing->MarkModified();
        if (!s.Control) {
            // A shape's own macro (a text, picture or other shape).
            controlmacro::AdjustNameIndex(macro, -1);
            // The sub-records are the source here and ObjData is derived from them, so it has to
            // be built again after the change.
            s.ObjData = ObjRecordData(s.ObjSubRecords);
            return;
        }
        if (auto *b = dynamic_cast<TShapeControlListBox *>(s.Control.get()))
            b->AdjustNameIndex(-1);
        else if (auto *t = dynamic_cast<TShapeOutsideMsoBaseTextMacro *>(s.Control.get()))
            t->AdjustNameIndex(-1);
        else
            controlmacro::AdjustNameIndex(s.Control->Macro, -1);
        // This path does not go through TControlItem, so it sets the flag and rebuilds ObjData
        // itself.
        s.Control->Changed = true;
        s.ObjData = s.Control->BuildObj();
    });
}
