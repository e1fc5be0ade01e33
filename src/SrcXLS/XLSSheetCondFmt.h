#pragma once
// Conditional formats of a sheet (CONDFMT with its CF records).
//
// Sizes read from a file are checked against the record: a CONDFMT or CF too short for what
// it declares raises "Bad record in file". A group whose CF records hold parts the model does
// not take apart (number format, alignment or protection blocks, or bytes beyond the parts)
// is kept as read and written back unchanged.
#include "XLSCellAreas.h"
#include "XLSDefaultRecords.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TFormulaHandler;

enum TConditionOperator {
    coNone, coBetween, coNotBetween, coEqual, coNotEqual, coGreater, coLess, coGreaterEqual,
    coLessEqual
};

enum TXUnderline { xulNone, xulSingle, xulDouble, xulSingleAccount, xulDoubleAccount };

// Font style members (bit flags).
enum TXFontStyle : unsigned { xfsBold = 1, xfsItalic = 2, xfsStrikeOut = 4 };

class TCondFmtFont {
public:
    static constexpr int BlockSize = 118;
    TCondFmtFont();
    std::array<std::uint8_t, BlockSize> Block{};
    bool Changed = false;

    // Twentieths of a point; 0 = not set.
    int Height20() const;
    void SetHeight20(int v);
    unsigned FontStyle() const;
    void SetFontStyle(unsigned style);
    int Escapment() const;
    void SetEscapment(int v);
    TXUnderline Underline() const;
    void SetUnderline(TXUnderline v);
    // Colour index; 64 = automatic.
    int Color() const;
    void SetColor(int v);
};

class TCondFmtBorder {
public:
    std::array<std::uint8_t, 8> Block{};
    // Left, right, top, bottom line present.
    std::array<bool, 4> Lines{};

    int LeftStyle() const;
    void SetLeftStyle(int v);
    int RightStyle() const;
    void SetRightStyle(int v);
    int TopStyle() const;
    void SetTopStyle(int v);
    int BottomStyle() const;
    void SetBottomStyle(int v);
    int LeftColor() const;
    void SetLeftColor(int v);
    int RightColor() const;
    void SetRightColor(int v);
    int TopColor() const;
    void SetTopColor(int v);
    int BottomColor() const;
    void SetBottomColor(int v);
    bool Used() const { return Lines[0] || Lines[1] || Lines[2] || Lines[3]; }

private:
    std::uint32_t word(int i) const;
    void setBits(int word, int shift, int width, int value, int line);
};

class TCondFmtPattern {
public:
    std::array<std::uint8_t, 4> Block{};
    // Pattern, fore colour, back colour present.
    std::array<bool, 3> Flags{};

    int FillPattern() const;
    void SetFillPattern(int v);
    int ForeColor() const;
    void SetForeColor(int v);
    int BackColor() const;
    void SetBackColor(int v);
    bool Used() const { return Flags[0] || Flags[1] || Flags[2]; }
};

class TCondFmtData {
public:
    TCondFmtData();
    // Condition type (1 compare with the cell's value, 2 formula), operator, formula sizes and
    // option flags.
    std::uint8_t CondType = 1;
    std::uint8_t Operator = 3;
    std::uint32_t OptionFlags = 0x003FFFFF;
    std::uint16_t Reserved = 0; // the two bytes after the option flags
    TCondFmtFont FmtFont;
    TCondFmtBorder FmtBorder;
    TCondFmtPattern FmtPattern;
    QByteArray Formula1Code;
    QByteArray Formula2Code;

    bool CompareCell() const { return CondType == 1; }
    void SetCompareCell(bool v) { CondType = v ? 1 : 2; }
    TConditionOperator CompOperator() const { return TConditionOperator(Operator); }
    void SetCompOperator(TConditionOperator v) { Operator = std::uint8_t(v); }
    // A used condition: font changed, a border line or a pattern part.
    bool Used() const { return FmtFont.Changed || FmtBorder.Used() || FmtPattern.Used(); }

    // Reads a CF body; false when it holds parts the model does not keep. Raises "Bad record
    // in file" when it is shorter than its parts.
    bool Read(const QByteArray &data);
    QByteArray RecordData() const;
};

class TConditionalFormats;

class TConditionalFormat : public TCollectionItemMoveCopy {
public:
    explicit TConditionalFormat(TConditionalFormats *owner);
    TCondFmtData Condition1, Condition2, Condition3;
    TCellAreas Areas;

    TCondFmtData &Condition(int i);
    int UsedCount() const;
    // Formula texts (through the owner's formula handler; an empty text removes the code).
    QString Formula1(int condition) const;
    void SetFormula1(int condition, const QString &text);
    QString Formula2(int condition) const;
    void SetFormula2(int condition, const QString &text);
    // Records kept whole when the group could not be taken apart.
    std::vector<TMemoryRecordReader::Rec> RawRecords;

    bool InArea(int col1, int row1, int col2, int row2) const override;
    bool InRect(int col1, int row1, int col2, int row2) const override;
    void Copy(int dCol, int dRow) override;
    void Move(int dCol, int dRow) override;
    void CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow) override;
    void MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow) override;

private:
    TConditionalFormats *FOwner;
};

class TConditionalFormats : public TCollectionMoveCopy {
public:
    // A record holds at most (8224 - 22) / 8 + 1 areas.
    static constexpr int MaxAreas = (8224 - 22) / 8 + 1;

    explicit TConditionalFormats(TFormulaHandler *formulas = nullptr) : FFormulas(formulas) {}
    int SheetIndex = 0;

    int Count() const { return static_cast<int>(FItems.size()); }
    TConditionalFormat *Items(int index) const;
    TConditionalFormat *Add();
    void Delete(int index);
    void Clear() { FItems.clear(); }
    TFormulaHandler *Formulas() const { return FFormulas; }

    int ItemCount() const override { return Count(); }
    TCollectionItemMoveCopy *Item(int index) override { return Items(index); }

    // A CONDFMT record with its CF records, read from reader.
    TConditionalFormat *ReadCondFmt(const QByteArray &data, IXLSRecordReader &reader);
    // CONDFMT and CF records of the formats with a used condition and an area. More areas
    // than one record holds raise "Too many areas in a conditional format".
    void WriteAll(const TRecordSink &sink) const;

private:
    TFormulaHandler *FFormulas;
    std::vector<std::unique_ptr<TConditionalFormat>> FItems;
};
