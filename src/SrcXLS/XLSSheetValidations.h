#pragma once
// Data validations of a sheet (DVAL with its DV records). Every string count, formula size and
// area count read is checked against the record ("Bad record in file").
#include "XLSCellAreas.h"
#include "XLSDefaultRecords.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TFormulaHandler;

enum TValidationType {
    vtAny, vtInteger, vtNumber, vtList, vtDate, vtTime, vtTextLength, vtCustom
};
enum TValidationStyle { vsStop, vsWarning, vsInfo };
enum TValidationOperator {
    vopBetween, vopNotBetween, vopEqual, vopNotEqual, vopGreater, vopLess, vopGreaterEqual,
    vopLessEqual
};

// TValidationOptions members: 1 allow blank, 2 no drop-down, 4 show the input message,
// 8 show the error message.
using TValidationOptions = int;

class TDataValidations;

class TDataValidation : public TCollectionItemMoveCopy {
public:
    explicit TDataValidation(TDataValidations *owner);
    // What an Excel 97 DV record holds: characters of a title and of a message, and bytes
    // (its areas take 8 each).
    static constexpr int MaxTitle = 32;
    static constexpr int MaxMessage = 255;
    static constexpr int MaxRecord = 8224;

    std::uint32_t OptionWord = 0; // as read
    bool Modified = true;
    TCellAreas Areas;

    TValidationOptions Options() const { return FOptions; }
    void SetOptions(TValidationOptions v) { FOptions = v; Modified = true; }
    const QString &InputTitle() const { return FInputTitle; }
    void SetInputTitle(const QString &v) { FInputTitle = v; Modified = true; }
    const QString &ErrorTitle() const { return FErrorTitle; }
    void SetErrorTitle(const QString &v) { FErrorTitle = v; Modified = true; }
    const QString &InputMsg() const { return FInputMsg; }
    void SetInputMsg(const QString &v) { FInputMsg = v; Modified = true; }
    const QString &ErrorMsg() const { return FErrorMsg; }
    void SetErrorMsg(const QString &v) { FErrorMsg = v; Modified = true; }
    TValidationType ValidationType() const { return FType; }
    void SetValidationType(TValidationType v) { FType = v; Modified = true; }
    TValidationStyle ValidationStyle() const { return FStyle; }
    void SetValidationStyle(TValidationStyle v) { FStyle = v; Modified = true; }
    TValidationOperator ValidationOperator() const { return FOperator; }
    void SetValidationOperator(TValidationOperator v) { FOperator = v; Modified = true; }
    const QByteArray &Formula1Code() const { return FFormula1; }
    const QByteArray &Formula2Code() const { return FFormula2; }
    void SetFormula1Code(const QByteArray &code) { FFormula1 = code; Modified = true; }
    void SetFormula2Code(const QByteArray &code) { FFormula2 = code; Modified = true; }
    // The formulas as text (through the owner's formula handler); relative references
    // count from the top left cell of the areas.
    QString Expression1() const;
    void SetExpression1(const QString &text);
    QString Expression2() const;
    void SetExpression2(const QString &text);

    // The option word written: rebuilt when modified, else as read.
    std::uint32_t BuildOptionWord() const;
    QByteArray RecordData() const;
    // Reads a DV body; raises "Bad record in file" or "Unhandled string in DV". With text8
    // the texts are a 16-bit count and 8-bit characters that text8 makes into text (the
    // layout of a file of Excel 5.0's version), else an Excel 97 string each.
    using TText8 = std::function<QString(const QByteArray &)>;
    void Read(const QByteArray &data, const TText8 &text8 = {});

    bool InArea(int col1, int row1, int col2, int row2) const override;
    bool InRect(int col1, int row1, int col2, int row2) const override;
    void Copy(int dCol, int dRow) override;
    void Move(int dCol, int dRow) override;
    void CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow) override;
    void MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow) override;

private:
    void relativeBase(int &col, int &row) const;
    TDataValidations *FOwner;
    TValidationOptions FOptions = 13;
    QString FInputTitle, FErrorTitle, FInputMsg, FErrorMsg;
    TValidationType FType = vtNumber;
    TValidationStyle FStyle = vsStop;
    TValidationOperator FOperator = vopEqual;
    QByteArray FFormula1, FFormula2;
};

class TDataValidations : public TCollectionMoveCopy {
public:
    explicit TDataValidations(TFormulaHandler *formulas = nullptr);
    int SheetIndex = 0;
    // The 18-byte DVAL body: options u16, x u32, y u32, object id u32, DV count u32.
    std::array<std::uint8_t, 18> DVal{};

    int Count() const { return static_cast<int>(FItems.size()); }
    TDataValidation *Items(int index) const;
    TDataValidation *Add();
    void Delete(int index);
    // Empties the list and restores the DVAL body.
    void Clear();
    TFormulaHandler *Formulas() const { return FFormulas; }
    // Deletes the validations whose areas lie wholly inside the rectangle.
    void DeleteArea(int col1, int row1, int col2, int row2);

    int ItemCount() const override { return Count(); }
    TCollectionItemMoveCopy *Item(int index) override { return Items(index); }

    // DVAL and the DV records it announces ("Excpected record missing: DV").
    void ReadDVal(const QByteArray &data, IXLSRecordReader &reader, const TDataValidation::TText8 &text8 = {});
    // DVAL (with the DV count) and one DV per validation; nothing without validations.
    void WriteAll(const TRecordSink &sink) const;

private:
    TFormulaHandler *FFormulas;
    std::vector<std::unique_ptr<TDataValidation>> FItems;
};
