#pragma once
// Office Open XML (.xlsx, .xlsm, .zip) reader and writer of the workbook component.
//
// Packages are not handled yet: reading and writing raise EXLSError with the message
// "Office Open XML workbooks are not supported" and leave the component and the destination
// untouched.
#include <QIODevice>

class TXLSWorkbook;

class TXLSRead2007XML {
public:
    explicit TXLSRead2007XML(TXLSWorkbook *owner) : FOwner(owner) {}
    // Fills the cleared component from the package in source; scratch is working space.
    void Read(QIODevice &source, QIODevice *scratch);

private:
    [[maybe_unused]] TXLSWorkbook *FOwner;
};

class TXLSWrite2007XML {
public:
    explicit TXLSWrite2007XML(TXLSWorkbook *owner) : FOwner(owner) {}
    // Writes the component as a package to destination.
    void Write(QIODevice &destination, QIODevice *scratch);

private:
    [[maybe_unused]] TXLSWorkbook *FOwner;
};
