/*
 * Reads a DVAL record with the DV records that follow it into a list of validations, and writes
 * the list back. Each DV body is split into an option word, four texts, two encoded formulas and
 * the cell areas, and is rebuilt in the same order. Formulas stay as encoded bytes and pass
 * through the owner's formula handler only when their text is read or set. The Modified flag
 * decides whether the option word goes out as read or is composed from the fields.
 */
#include "XLSSheetValidations.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFormulaHandler.h"
#include "XLSPtg.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Count u16, option byte 0 (8-bit) or 1 (16-bit), characters; with text8, count 8-bit
// characters of the file's code page and no option byte.
QString readString(TByteReader &c, const TDataValidation::TText8 &text8)
{
    const int count = c.U16();
    QString s;
    const std::uint8_t option = text8 ? 0 : c.U8();
    if (text8) {
        s = text8(c.Bytes(count));
    } else if (option == 0) {
        const QByteArray b = c.Bytes(count);
        // The cast to an unsigned byte keeps characters above 0x7F from being sign-extended: byte
        // 0xE9 becomes U+00E9.
        for (char ch : b)
            s.append(QChar(static_cast<std::uint8_t>(ch)));
    } else if (option == 1) {
        // The count is in characters, so 3 characters take 6 bytes.
        const QByteArray b = c.Bytes(qsizetype(count) * 2);
        for (int i = 0; i < count; ++i)
            s.append(QChar(Load16(b.constData() + 2 * i)));
    } else {
        throw EXLSError("Unhandled string in DV");
    }
    // A lone zero character stands for an empty text.
    if (s.size() == 1 && s.at(0).unicode() == 0)
        s.clear();
    return s;
}

void put16(QByteArray &d, int v)
{
    char b[2];
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(v), b);
    d.append(b, 2);
}

void put32(QByteArray &d, std::uint32_t v)
{
    char b[4];
    qToLittleEndian<std::uint32_t>(v, b);
    d.append(b, 4);
}

// Count, option byte 1, 16-bit characters; an empty text as one 8-bit zero character.
void putString(QByteArray &d, const QString &s)
{
    if (s.isEmpty()) {
        // Gives the bytes 01 00 00 00, which readString turns back into an empty text.
        put16(d, 1);
        d.append('\0');
        d.append('\0');
        return;
    }
    if (s.size() > 0xFFFF)
        throw EXLSError("Text too long in a data validation");
    // "AB" becomes 02 00, 01, 41 00, 42 00. The count holds 16-bit units, which is why longer
    // texts are refused above.
    put16(d, s.size());
    d.append('\1');
    for (QChar c : s)
        put16(d, c.unicode());
}

} // namespace

TDataValidation::TDataValidation(TDataValidations *owner) : FOwner(owner) {}

// Relative references of the formulas count from the top left cell of the areas.
void TDataValidation::relativeBase(int &col, int &row) const
{
    col = row = 0;
    if (Areas.Count() > 0) {
        const TCellArea b = Areas.GetBounds();
        col = b.Col1i();
        row = b.Row1i();
    }
}

// Decoded afresh on each call, so relative references follow the areas as they are now. Without a
// handler or a formula the text is empty.
QString TDataValidation::Expression1() const
{
    TFormulaHandler *h = FOwner->Formulas();
    if (!h || FFormula1.isEmpty())
        return QString();
    int col = 0, row = 0;
    relativeBase(col, row);
    return h->DecodeFormula(reinterpret_cast<const std::uint8_t *>(FFormula1.constData()),
                            FFormula1.size(), FOwner->SheetIndex, col, row);
}

QString TDataValidation::Expression2() const
{
    TFormulaHandler *h = FOwner->Formulas();
    if (!h || FFormula2.isEmpty())
        return QString();
    int col = 0, row = 0;
    relativeBase(col, row);
    return h->DecodeFormula(reinterpret_cast<const std::uint8_t *>(FFormula2.constData()),
                            FFormula2.size(), FOwner->SheetIndex, col, row);
}

namespace {
QByteArray encodeDV(TFormulaHandler *h, const QString &text)
{
    // An empty text means no formula and needs no handler; any other text does.
    if (text.isEmpty())
        return QByteArray();
    if (!h)
        throw EXLSError("[int] No formula handler");
    // The encoder gets the buffer size as its limit, and the result is cut to the length it
    // returns.
    QByteArray buf(512, '\0');
    const int n =
        h->EncodeFormula(text, ptgClassRef, false, 512, reinterpret_cast<std::uint8_t *>(buf.data()));
    return buf.left(n);
}
} // namespace

void TDataValidation::SetExpression1(const QString &text)
{
    // Encoding comes first, so if it raises, the old formula and the Modified flag stay as they
    // were.
    FFormula1 = encodeDV(FOwner->Formulas(), text);
    Modified = true;
}

void TDataValidation::SetExpression2(const QString &text)
{
    FFormula2 = encodeDV(FOwner->Formulas(), text);
    Modified = true;
}

std::uint32_t TDataValidation::BuildOptionWord() const
{
    // An unchanged validation returns the word as read, which keeps bits the fields do not model.
    if (!Modified)
        return OptionWord;
    // Type starts at bit 0, style at bit 4 and operator at bit 20: type 3, style 1 and operator 2
    // give 0x200013.
    std::uint32_t w = static_cast<std::uint32_t>(FType) + static_cast<std::uint32_t>(FStyle) * 16 +
                      (static_cast<std::uint32_t>(FOperator) << 20);
    // Set for a list whose first formula begins with a string token. It depends on the formula
    // bytes, so SetExpression1 has to set Modified.
    if (FType == vtList && !FFormula1.isEmpty() && static_cast<std::uint8_t>(FFormula1[0]) == ptgStr)
        w |= 0x0080;
    // The four low bits of FOptions spread to 0x0100, 0x0200, 0x40000 and 0x80000, the reverse of
    // Read: FOptions 5 gives 0x40100.
    if (FOptions & 1)
        w |= 0x0100;
    if (FOptions & 2)
        w |= 0x0200;
    if (FOptions & 4)
        w |= 0x40000;
    if (FOptions & 8)
        w |= 0x80000;
    return w;
}

QByteArray TDataValidation::RecordData() const
{
    QByteArray d;
    put32(d, BuildOptionWord());
    putString(d, FInputTitle);
    putString(d, FErrorTitle);
    putString(d, FInputMsg);
    putString(d, FErrorMsg);
    // The size counts the formula bytes alone, not the zero word after it, which Read skips.
    put16(d, FFormula1.size());
    put16(d, 0);
    d.append(FFormula1);
    put16(d, FFormula2.size());
    put16(d, 0);
    d.append(FFormula2);
    // Room for the area count and 8 bytes per area is checked before they are appended. A
    // validation is never split over records, so too many areas raise.
    if (d.size() + 2 + 8 * qsizetype(Areas.Count()) > MaxRecord)
        throw EXLSError("Too many areas in a data validation");
    put16(d, Areas.Count());
    for (int i = 0; i < Areas.Count(); ++i) {
        const TCellArea &a = Areas.GetItem(i);
        put16(d, int(a.Row1));
        put16(d, int(a.Row2));
        put16(d, int(a.Col1));
        put16(d, int(a.Col2));
    }
    return d;
}

// Fields are taken in sequence from one reader, so the order must match RecordData.
void TDataValidation::Read(const QByteArray &data, const TText8 &text8)
{
    TByteReader c(data);
    OptionWord = c.U32();
    // Values above the last known member are held to it, here vtCustom. OptionWord keeps the
    // original bits, and they are written back while Modified is false.
    FType = static_cast<TValidationType>(std::min<std::uint32_t>(OptionWord & 0x0F, vtCustom));
    FStyle = static_cast<TValidationStyle>(std::min<std::uint32_t>((OptionWord >> 4) & 0x07, vsInfo));
    FOperator = static_cast<TValidationOperator>(
        std::min<std::uint32_t>((OptionWord >> 20) & 0x0F, vopLessEqual));
    FOptions = ((OptionWord & 0x0100) ? 1 : 0) | ((OptionWord & 0x0200) ? 2 : 0) |
               ((OptionWord & 0x40000) ? 4 : 0) | ((OptionWord & 0x80000) ? 8 : 0);
    FInputTitle = readString(c, text8);
    FErrorTitle = readString(c, text8);
    FInputMsg = readString(c, text8);
    FErrorMsg = readString(c, text8);
    const int size1 = c.U16();
    c.U16();
    FFormula1 = c.Bytes(size1);
    const int size2 = c.U16();
    c.U16();
    FFormula2 = c.Bytes(size2);
    int count = c.U16();
    // Such a count is taken as no areas. With 8-bit texts, bytes left over after it then fail the
    // end check below.
    if (count >= 4096)
        count = 0;
    c.Need(8 * qsizetype(count));
    Areas.Clear();
    for (int i = 0; i < count; ++i) {
        const int r1 = c.U16();
        const int r2 = c.U16();
        const int c1 = c.U16();
        const int c2 = c.U16();
        Areas.AddArea(c1, r1, c2, r2);
    }
    // The layout of 8-bit texts is taken only where it reads to the record's end.
    if (text8 && !c.AtEnd())
        throw EXLSError("Bad record in file");
    // The fields now agree with OptionWord, so it can be written back as it is.
    Modified = false;
}

bool TDataValidation::InArea(int col1, int row1, int col2, int row2) const
{
    return Areas.FindIntersecting(col1, row1, col2, row2);
}

bool TDataValidation::InRect(int col1, int row1, int col2, int row2) const
{
    // Same test as InArea: touching the rectangle is enough, lying wholly inside is not required.
    return Areas.FindIntersecting(col1, row1, col2, row2);
}

void TDataValidation::Copy(int dCol, int dRow)
{
    // Shifts the areas of this validation itself and creates no new one. Setting Modified makes
    // the option word be composed from the fields, while Move keeps the word as read.
    Areas.Move(dCol, dRow);
    Modified = true;
}

void TDataValidation::Move(int dCol, int dRow)
{
    Areas.Move(dCol, dRow);
}

void TDataValidation::CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    // The list takes the destination's top left cell, not an offset: col1 2 with dCol 3 passes
    // column 5.
    Areas.CopyRect(col1, row1, col2, row2, col1 + dCol, row1 + dRow);
}

void TDataValidation::MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    Areas.MoveRect(col1, row1, col2, row2, col1 + dCol, row1 + dRow);
}

// ---------------------------------------------------------------------------------------------

TDataValidations::TDataValidations(TFormulaHandler *formulas) : FFormulas(formulas)
{
    // Also gives DVal its starting bytes, so validations added without any DVAL read can be
    // written.
    Clear();
}

void TDataValidations::Clear()
{
    FItems.clear();
    DVal.fill(0);
    // Must follow the fill, which would zero these four bytes.
    qToLittleEndian<std::uint32_t>(0xFFFFFFFF, DVal.data() + 10);
}

TDataValidation *TDataValidations::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FItems[index].get();
}

TDataValidation *TDataValidations::Add()
{
    // The list owns the validation. The returned pointer stays good while the list grows, because
    // only the unique_ptr moves, and ends with Delete, Clear or a DeleteArea that drops it.
    FItems.push_back(std::make_unique<TDataValidation>(this));
    return FItems.back().get();
}

void TDataValidations::Delete(int index)
{
    // Called only for its range check, which raises before erase could get a bad position.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

void TDataValidations::DeleteArea(int col1, int row1, int col2, int row2)
{
    for (auto &v : FItems)
        v->Areas.DeleteRect(col1, row1, col2, row2);
    // Drops validations left without areas, including one that had none before the call, such as
    // one just added.
    FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                                [](const auto &v) { return v->Areas.Count() == 0; }),
                 FItems.end());
}

void TDataValidations::ReadDVal(const QByteArray &data, IXLSRecordReader &reader, const TDataValidation::TText8 &text8)
{
    if (data.size() < 18)
        throw EXLSError("Bad record in file");
    // All 18 bytes are kept so that WriteAll can repeat the fields not interpreted here.
    std::copy(data.constBegin(), data.constBegin() + 18, reinterpret_cast<char *>(DVal.data()));
    const std::uint32_t count = Load32(DVal.data() + 14);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Peeking leaves a record of another kind unread when this raises. Validations read before
        // that stay in the list.
        if (reader.PeekRecId() != XLSRec::DV)
            throw EXLSError("Excpected record missing: DV");
        std::uint16_t id;
        QByteArray dv;
        reader.ReadRecord(id, dv);
        auto v = std::make_unique<TDataValidation>(this);
        v->Read(dv, text8);
        // Added only after Read succeeds, so a bad DV never leaves a half-filled item.
        FItems.push_back(std::move(v));
    }
}

void TDataValidations::WriteAll(const TRecordSink &sink) const
{
    if (FItems.empty())
        return;
    // The count is set in a copy: the method is const, and the count in DVal may be out of date
    // after Add or Delete.
    std::array<std::uint8_t, 18> dval = DVal;
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(FItems.size()), dval.data() + 14);
    sink(XLSRec::DVAL, QByteArray(reinterpret_cast<const char *>(dval.data()), 18));
    for (const auto &v : FItems)
        sink(XLSRec::DV, v->RecordData());
}
