// The links to other workbooks written into a package.
#include "XLSOOXMLLinks.h"

#include "XLSOOXML.h"

#include "../XLSByteReader.h"
#include "../XLSError.h"
#include "../XLSFormulaHandler.h"
#include "../XLSNames.h"
#include "../XLSPtg.h"
#include "../XLSUtils.h"

#include <QUrl>

#include <cmath>
#include <cstring>
#include <map>

// Turns what a workbook keeps of another workbook, its SUPBOOK, into the pieces of a package's
// external link. A book qualifies when its kind is external, its file name decodes to some text,
// and it has a sheet or at least one name of kind 0. One function builds the part's XML and
// another the address of the file; they meet only in the relationship id rId1, which the XML
// mentions and the caller has to define. Cached cell values pass through readCrn into maps sorted
// by row and column before they become text, and values that do not fit are counted on the way.
bool XLSLinkableBook(const TSupBook &book)
{
    if (book.KindMarker != SupBookExternal || book.DecodedFileName(false).isEmpty())
        return false;
    if (!book.Sheets.empty())
        return true;
    for (const auto &n : book.Names)
        if (n->Kind() == 0)
            return true;
    return false;
}

QString XLSExternalLinkTarget(const TSupBook &book)
{
    QString path = book.DecodedFileName(false);
    QString prefix;
    if (path.size() >= 3 && path[0].isLetter() && path[1] == u':' && path[2] == u'\\') {
        prefix = QStringLiteral("file:///");
    } else if (path.startsWith(QLatin1StringView("\\\\"))) {
        prefix = QStringLiteral("file://");
        path = path.mid(2);
    }
    path.replace(u'\\', u'/');
    // "/" and ":" stay as they are so that folders and the drive survive; a "#" or "%" in a file
    // name is encoded and can not be taken for a part of the URL's syntax.
    return prefix + QString::fromLatin1(QUrl::toPercentEncoding(path, "/:"));
}

namespace {

// The cells of a CRN record as the elements of a package's cached value: its column and the
// cell element's type and value (no element for an empty cell).
struct CachedValue {
    QString type;
    QString value;
};

// Counts in lost the cells it can not give.
void readCrn(const TCRN &crn, std::map<int, CachedValue> &out, int &lost)
{
    TByteReader r(crn.Values);
    // Declared outside the try block because the handler needs the column at which reading
    // stopped.
    int col = crn.FirstCol;
    try {
        for (; col <= crn.LastCol; ++col) {
            const int type = r.U8();
            // A string has its own length: a 16-bit character count, then a flag byte whose lowest
            // bit says that each character takes two bytes.
            if (type == 2) {
                const int cch = r.U16();
                const std::uint8_t flag = r.U8();
                const QByteArray chars = r.Bytes((flag & 1) ? 2 * cch : cch);
                out[col] = {QStringLiteral("str"), ByteStringToWide(char(flag & 1) + chars)};
                continue;
            }
            // Each other kind fills eight bytes, even a boolean or an empty cell. They are read
            // before the kind is tested, or the next value would be read from the wrong place.
            const QByteArray d = r.Bytes(8);
            if (type == 1) {
                double v = 0;
                std::memcpy(&v, d.constData(), 8);
                if (std::isfinite(v))
                    out[col] = {QString(), XLSNumberText(v)};
                else
                    ++lost;
            } else if (type == 4) {
                out[col] = {QStringLiteral("b"), d[0] ? QStringLiteral("1") : QStringLiteral("0")};
            } else if (type == 16) {
                const int index = ErrorCodeToIndex(std::uint8_t(d[0]));
                if (index > 0 && index < XLSErrorTextCount)
                    out[col] = {QStringLiteral("e"), XLSErrorTexts[size_t(index)].toString()};
                else
                    ++lost;
            } else if (type != 0) {
                ++lost;   // 0: an empty cell
            }
        }
    } catch (const EXLSError &) {
        // A CRN record cut short: the values before the cut; those from it on are lost.
        lost += crn.LastCol - col + 1;
    }
}

} // namespace

QString XLSExternalLinkXml(const TSupBook &book, int *lost)
{
    int valuesLost = 0;
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                               "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                               "<externalBook r:id=\"rId1\">");
    if (!book.Sheets.empty()) {
        s += QStringLiteral("<sheetNames>");
        for (int i = 0; i < int(book.Sheets.size()); ++i)
            s += QStringLiteral("<sheetName val=\"%1\"/>").arg(XLSEscapeXML(book.SheetName(i)));
        s += QStringLiteral("</sheetNames>");
    }
    QString names;
    for (const auto &n : book.Names) {
        if (n->Kind() != 0 || n->NameText().isEmpty())
            continue;
        names += QStringLiteral("<definedName name=\"%1\"").arg(XLSEscapeXML(n->NameText()));
        // A name of one cell of a sheet of that workbook: its reference.
        const QByteArray &f = n->Formula;
        // The mask drops the two token class bits, so 0x3A, 0x5A and 0x7A all match as 0x1A. The
        // token is followed by sheet, row and column, two bytes each, hence the seven bytes; the
        // column's top two bits are its relative flags. Any other formula leaves the name without
        // refersTo.
        if (f.size() >= 7 && (std::uint8_t(f[0]) & 0x9F) == (ptgRef3d & 0x9F)) {
            const int sheet = Load16(f, 1), row = Load16(f, 3), col = Load16(f, 5) & 0x3FFF;
            if (sheet < int(book.Sheets.size()) && col <= 255)
                names += QStringLiteral(" refersTo=\"=%1!%2\"")
                             .arg(XLSEscapeXML(TFormulaHandler::SheetNameText(book.SheetName(sheet))),
                                  ColRowToRefStr2007(col, row, true, true));
        }
        names += QStringLiteral("/>");
    }
    if (!names.isEmpty())
        s += QStringLiteral("<definedNames>") + names + QStringLiteral("</definedNames>");
    QString data;
    for (int i = 0; i < int(book.Sheets.size()); ++i) {
        // Rows and cells must be written in ascending order, which the maps give. Several CRN
        // records of one row are merged, and a later value for the same column replaces the
        // earlier one.
        std::map<int, std::map<int, CachedValue>> rows;
        for (const TCRN &crn : book.Sheets[size_t(i)].CRNs)
            readCrn(crn, rows[crn.Row], valuesLost);
        QString sheet;
        for (const auto &[row, cells] : rows) {
            // rows[crn.Row] makes an entry even when the record gave no value.
            if (cells.empty())
                continue;
            sheet += QStringLiteral("<row r=\"%1\">").arg(row + 1);
            for (const auto &[col, v] : cells) {
                sheet += QStringLiteral("<cell r=\"%1\"").arg(ColRowToRefStr2007(col, row));
                if (!v.type.isEmpty())
                    sheet += QStringLiteral(" t=\"%1\"").arg(v.type);
                sheet += QStringLiteral("><v>%1</v></cell>").arg(XLSEscapeXML(v.value));
            }
            sheet += QStringLiteral("</row>");
        }
        // sheetId is the sheet's position in sheetNames counted from 0, unlike the row numbers,
        // which count from 1.
        if (!sheet.isEmpty())
            data += QStringLiteral("<sheetData sheetId=\"%1\">").arg(i) + sheet + QStringLiteral("</sheetData>");
    }
    if (!data.isEmpty())
        s += QStringLiteral("<sheetDataSet>") + data + QStringLiteral("</sheetDataSet>");
    // Added, not assigned, so one counter can run over several books.
    if (lost)
        *lost += valuesLost;
    return s + QStringLiteral("</externalBook></externalLink>");
}
