#pragma once
// Formula text to BIFF8 formula token code.
#include "XLSFormulaTokenizer.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class TEncodeFormula {
public:
    // code: one of the fe* codes; message: the full error text.
    using TErrorEvent = std::function<void(int code, const QString &message)>;
    // Index of a defined name (0-based), below 0 when unknown.
    using TLookupNameEvent = std::function<int(const QString &name)>;
    // 3-D and external references. With isSheet set, sheetIndex receives the sheet's index
    // (below 0: not found) and refIndex the EXTERNSHEET index; with isSheet clear (external
    // names), sheetIndex receives the 0-based index of the external name. name is the
    // reference text or the external name, sheet the sheet name.
    using TLookupReferenceEvent =
        std::function<void(const QString &path, const QString &file, int &sheetIndex,
                           int &refIndex, bool isSheet, const QString &name, const QString &sheet)>;

    TEncodeFormula();

    // Encodes text (without a leading "=") into buf. cls: operand class of the top level
    // (0, or ptgClassRef for data validations); mode 1 (A1, BIFF8), 2 (A1, Excel 2007
    // extended code beginning with ptgExtendedMark) or 3 (OOC text, BIFF8). Returns the number of bytes written: the
    // token code followed by the data of array constants; TokenSize() gives the token code
    // alone. Errors raise EXLSError unless OnError is set (then 0 is returned).
    int Encode(const QString &text, std::uint8_t cls, int mode, int bufSize, std::uint8_t *buf);
    int TokenSize() const { return FTokenSize; }
    int LastSheetIndex() const { return FLastSheetIndex; }

    void FormulaError(int code, const QString &argument);
    static QString ErrorCodeText(int code);

    // A function this format does not know (a future function, an add-in's): gives the
    // EXTERNSHEET entry and the 0-based external name of the add-in call, or refIndex -1 and
    // the 0-based defined name the call goes through (a function Excel added later); false
    // to refuse.
    using TAddInEvent = std::function<bool(const QString &name, int &refIndex, int &nameIndex)>;

    // True while a name's text is encoded: its references may be a union at the top level
    // ("Sheet1!$A$1,Sheet1!$B$2"), where in a cell's formula the separator ends the formula.
    bool NameText = false;
    // NameText set for the scope's life (and what it was put back after it, raise or not).
    struct TNameTextScope {
        explicit TNameTextScope(TEncodeFormula &e) : E(e), Was(e.NameText) { e.NameText = true; }
        ~TNameTextScope() { E.NameText = Was; }
        TNameTextScope(const TNameTextScope &) = delete;
        TNameTextScope &operator=(const TNameTextScope &) = delete;
        TEncodeFormula &E;
        bool Was;
    };

    TErrorEvent OnError;
    TAddInEvent OnAddInFunction;
    TLookupNameEvent OnLookupName;
    TLookupReferenceEvent OnLookupReference;

private:
    struct Abort {};

    const TXLSToken &tok(int ahead = 0) const { return FTokenizer.Token(FPos + ahead); }
    int countSpaces() const;
    void expression(int depth);
    void concatLevel(int depth);
    void additiveLevel(int depth);
    void multiplicativeLevel(int depth);
    void powerLevel(int depth);
    void percentLevel(int depth);
    void signLevel(int depth);
    void primary(int depth);
    void referencePrimary(int depth);
    void unionTail(int depth);
    bool startsReference(int ahead) const;
    bool lastIsConstant() const;
    void toReferenceClass(int at);
    void operand(int spaces, int depth);
    void function(int spaces, int depth);
    bool reference3d(int spaces);
    void arrayConstant(int spaces);
    void number(int spaces);

    void put(const void *data, int n);
    void put8(std::uint8_t v) { put(&v, 1); }
    void put16(std::uint16_t v);
    void put32(std::uint32_t v);
    void putSpaces(int count, std::uint8_t type);
    void putOperator(std::uint8_t code, int spaces);
    // The token code in the class asked for by the function argument being parsed, or else
    // in the class dflt.
    std::uint8_t classed(std::uint8_t code, std::uint8_t dflt) const;
    void putRefData(const QString &text, bool area);

    TXLSTokenizer FTokenizer;
    QString FTrueText;
    QString FFalseText;
    std::uint8_t *FBuf = nullptr;
    int FBufSize = 0;
    int FLen = 0;
    int FTokenSize = 0;
    int FLastSheetIndex = -1;
    std::uint8_t FClass = 0;
    int FLastTokenPos = -1;
    int FMode = 1;
    int FPos = 0;
    QByteArray FArrayData;
};
