#pragma once
// Hyperlinks of a sheet (HLINK and HLINKTOOLTIP records).
//
// Every count and length of an HLINK record is checked against the record. A link whose parts
// do not fill its record exactly (an unknown moniker, counts that run past the end, data the
// model does not hold) is kept as read and written back unchanged.
#include "XLSDefaultRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum THyperlinkType { hltUnknown, hltURL, hltFile, hltUNC, hltWorkbook };
enum THyperlinkEncoding { hleUnknown, hleURL, hleFile, hleUNC, hleWorkbook };

class THyperlinks;

class THyperlink {
public:
    explicit THyperlink(THyperlinks *owner) : FOwner(owner) {}

    THyperlinkType HyperlinkType = hltUnknown;
    THyperlinkEncoding HyperlinkEncoding = hleUnknown;
    int Col1 = 0, Col2 = 0, Row1 = 0, Row2 = 0;
    std::uint32_t Options = 0;

    const QString &Description() const { return FDescription; }
    void SetDescription(const QString &text);
    const QString &TargetFrame() const { return FTargetFrame; }
    void SetTargetFrame(const QString &text);
    const QString &Address() const { return FAddress; }
    // URL prefixes ("http://", "https://", "www.", "ftp://", "mailto:", any letter case) make
    // a URL link, a leading "\\" a UNC link, anything else a link to a cell of the workbook
    // (checked as a reference by the formula encoder when the links have one) whose text mark
    // is "#" followed by the address.
    void SetAddress(const QString &address);
    // A link to a file (a path, relative or whole, without "file:///").
    void SetFileAddress(const QString &path);
    const QString &TextMark() const { return FTextMark; }
    void SetTextMark(const QString &text);
    const QString &ToolTip() const { return FToolTip; }
    void SetToolTip(const QString &text);
    void Assign(const THyperlink &other);

    // The record data of a link of unknown kind, written back as it was read.
    const QByteArray &RawData() const { return FRawData; }
    bool Changed() const { return FChanged; }
    int SheetIndex() const;

private:
    friend class THyperlinks;
    THyperlinks *FOwner;
    QString FDescription, FTargetFrame, FAddress, FTextMark, FToolTip;
    QByteArray FRawData;
    bool FChanged = false;
};

class THyperlinks {
public:
    THyperlinks() = default;

    int SheetIndex = 0;
    // Checks the address of a workbook link (the formula encoder, raising on a bad
    // reference); none: not checked.
    std::function<void(const QString &reference)> CheckReference;

    int Count() const { return static_cast<int>(FItems.size()); }
    THyperlink *Items(int index) const;
    THyperlink *Add();
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Removes the links lying wholly inside the rectangle.
    void DeleteArea(int col1, int row1, int col2, int row2);

    // An HLINK record; a directly following HLINKTOOLTIP is read from reader too. Raises
    // "Bad record in file" only for a record too short for its cell range.
    THyperlink *ReadHLink(const QByteArray &data, IXLSRecordReader &reader);
    // HLINK (and HLINKTOOLTIP) records of every link, in order.
    void WriteHLinks(const TRecordSink &sink) const;
    // The HLINK body of one link (its raw data for a link of unknown kind).
    static QByteArray HLinkRecord(const THyperlink &link);
    static QByteArray ToolTipRecord(const THyperlink &link);

private:
    std::vector<std::unique_ptr<THyperlink>> FItems;
};
