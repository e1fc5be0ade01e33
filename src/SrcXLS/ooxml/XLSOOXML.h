#pragma once
// Office Open XML (.xlsx, .xlsm, .zip) reader and writer of the workbook component.
//
// The reader takes a package from untrusted bytes: every index, count and size it finds
// (style, font, fill, border and shared-string indexes, sheet-local names, shared formulas,
// cell references, column ranges, row heights and column widths) is checked against the model
// before use, and a bad one raises EXLSError with a clear text. No part is expanded beyond
// MaxPartSize. Sheets are found through the workbook's relationships (by their r:id), with the
// numbered part names as the fallback, and no more sheets are read than workbook.xml declares.
//
// Elements the model does not hold are kept as their XML text, with the package itself, in the
// workbook's package data; the writer puts them back in their places and copies the parts it
// does not make.
#include <QIODevice>
#include <QString>

class TXLSWorkbook;

class TXLSRead2007XML {
public:
    explicit TXLSRead2007XML(TXLSWorkbook *owner) : FOwner(owner) {}
    // Fills the cleared component from the package in source (seekable); the bytes of the
    // package are kept for the writer when keep is true (source is then read whole, once).
    //
    // It runs on the calling thread, which alone changes the workbook and uses source. The
    // threads it starts are joined before it returns, also when it raises:
    //  - from SheetsAheadFrom bytes of package on, one thread reads the sheets' parts into
    //    batches of cell values and calls while the calling thread makes the cells, rows,
    //    columns and merged areas of the batches before; the reading thread changes only the
    //    reader's own state and the package data kept for the writer (which the calling thread
    //    does not use meanwhile);
    //  - a part of 128 KiB or more compressed is taken from source at once and expanded on a
    //    thread of its own a few 64 KiB pieces ahead of its XML reader; that thread uses the
    //    compressed bytes and the inflater only, never source.
    // So at most three threads work at once. No file is mapped and no signal handler,
    // allocator setting or other process-wide state is changed.
    void Read(QIODevice &source, bool keep = true);
    // The largest part expanded, in bytes.
    qint64 MaxPartSize = qint64(512) << 20;
    // From this size of package on, the sheets' parts are read on a thread of their own while
    // the cells they describe are made.
    qint64 SheetsAheadFrom = qint64(256) << 10;

private:
    TXLSWorkbook *FOwner;
};

class TXLSWrite2007XML {
public:
    explicit TXLSWrite2007XML(TXLSWorkbook *owner) : FOwner(owner) {}
    // Writes the component as a package to destination (seekable, empty). The parts of the
    // package read before (the component's package data) are copied first.
    void Write(QIODevice &destination);

private:
    TXLSWorkbook *FOwner;
};

// Escapes for XML text and attribute values: markup characters as entities, characters XML
// can not hold (controls, lone surrogates, U+FFFE/U+FFFF) and a literal "_xHHHH_" as _xHHHH_.
QString XLSEscapeXML(const QString &text);
// A number as the shortest text that reads back the same, "." whatever the locale.
QString XLSNumberText(double v);
// The reverse of the _xHHHH_ escapes (entities are decoded by the XML reader).
QString XLSDecodeXMLEscapes(const QString &text);

// Reads the package fileName into the workbook; writes the workbook as a package to fileName.
void XLSRead2007File(TXLSWorkbook &workbook, const QString &fileName);
void XLSWrite2007File(TXLSWorkbook &workbook, const QString &fileName);
