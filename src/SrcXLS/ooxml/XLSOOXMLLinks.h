#pragma once
// A package's links to other workbooks (xl/externalLinks/externalLinkN.xml) made from the
// workbook's SUPBOOK records: the file, its sheets' names, the values the workbook keeps of
// them (CRN records) and its defined names.
#include <QString>

class TSupBook;

// Whether the SUPBOOK is another workbook a package can link to (one with sheets or defined
// names; DDE and OLE links are not).
bool XLSLinkableBook(const TSupBook &book);
// The externalLink part of the book; its file is the target of the part's relationship rId1.
// lost (when given) is raised by the values the workbook keeps of the book that the part can
// not hold: those of a CRN record cut short, numbers that are not finite, unknown errors and
// values of an unknown kind.
QString XLSExternalLinkXml(const TSupBook &book, int *lost = nullptr);
// The target of that relationship (TargetMode External): a file: URL of an absolute path, a
// relative path with "/" between folders.
QString XLSExternalLinkTarget(const TSupBook &book);
