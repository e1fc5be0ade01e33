// Worksheet elements and parts made from the sheet model (see XLSOOXMLSheetModel.h).
#include "XLSOOXMLSheetModel.h"

#include "XLSOOXML.h"

#include "../XLSByteReader.h"
#include "../XLSCell.h"
#include "../XLSError.h"
#include "../XLSNames.h"
#include "../XLSSheetAutoFilter.h"
#include "../XLSSheetColumnsRows.h"
#include "../XLSSheetCondFmt.h"
#include "../XLSSheetHyperlinks.h"
#include "../XLSSheetPrint.h"
#include "../XLSSheetValidations.h"
#include "../XLSSheetView.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../drawing/XLSDrawing.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns the model of one sheet into the XML of a package's worksheet: elements kept under their
// names, extra parts such as comments and drawings, the relationships that tie them to the sheet,
// and a list of what was left out. XLSSheetModelXml drives the helpers one after another, and they
// all add to the same result object. The part counters are passed in and live on between sheets,
// so that comments, drawings and images get different numbers across the workbook. The print setup
// has to run before the sheet's properties are put together, because it leaves a piece of them in
// the result.
const char *const kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char *const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

QString esc(const QString &s)
{
    return XLSEscapeXML(s);
}

QString num(double v)
{
    return XLSNumberText(v);
}

QString relId(TXLSSheetModelXml &out, const QString &type, const QString &target, bool external = false)
{
    // The number comes from the size of the list, so ids run rIdM1, rIdM2 and so on. They stay
    // unique only as long as entries are appended here and none is removed.
    const QString id = QStringLiteral("rIdM%1").arg(out.Relations.size() + 1);
    out.Relations.push_back({id, QLatin1StringView(kRelType) + type, target,
                             external ? QStringLiteral("External") : QString()});
    return id;
}

// ---- View, protection, filter ---------------------------------------------------------------

QString sheetViews(TSheet &sheet)
{
    const TRecordStorageSheet &rec = sheet.Records();
    const TSheetOptions o = GetSheetOptions(rec);
    // An attribute is written only where the sheet differs from the schema's default: grid lines,
    // headings and zeros are shown by default, formulas are not.
    QString v = QStringLiteral("<sheetView");
    if (o & soShowFormulas) v += QStringLiteral(" showFormulas=\"1\"");
    if (!(o & soGridlines)) v += QStringLiteral(" showGridLines=\"0\"");
    if (!(o & soRowColHeadings)) v += QStringLiteral(" showRowColHeaders=\"0\"");
    if (!(o & soShowZeros)) v += QStringLiteral(" showZeros=\"0\"");
    const int zoom = GetSheetZoom(rec);
    // The schema allows 10 to 400 percent, and 100 is its default. Any other value is dropped,
    // which shows the sheet at 100 percent.
    if (zoom >= 10 && zoom <= 400 && zoom != 100)
        v += QStringLiteral(" zoomScale=\"%1\"").arg(zoom);
    v += QStringLiteral(" workbookViewId=\"0\">");
    const TPane &p = sheet.Pane();
    // Indexed by the pane number of the Excel 97 format: 0 is bottom right, 1 top right, 2 bottom
    // left, 3 top left.
    static const char *const panes[4] = {"bottomRight", "topRight", "bottomLeft", "topLeft"};
    if (p.PaneType == ptFrozen && (p.SplitColX > 0 || p.SplitRowY > 0)) {
        // For frozen panes the active pane follows from the splits and not from the stored pane
        // number: with columns frozen alone there is no bottom pane, so it has to be topRight.
        const char *active = p.SplitColX > 0 && p.SplitRowY > 0 ? "bottomRight" : p.SplitColX > 0 ? "topRight" : "bottomLeft";
        v += QStringLiteral("<pane");
        if (p.SplitColX > 0) v += QStringLiteral(" xSplit=\"%1\"").arg(p.SplitColX);
        if (p.SplitRowY > 0) v += QStringLiteral(" ySplit=\"%1\"").arg(p.SplitRowY);
        // The scrolling pane can not begin inside the frozen part. With two columns and one row
        // frozen and a stored position of 0, 0, the larger values 2 and 1 are taken, which gives
        // C2.
        v += QStringLiteral(" topLeftCell=\"%1\" activePane=\"%2\" state=\"frozen\"/>")
                 .arg(ColRowToRefStr2007(std::max(p.LeftCol, p.SplitColX), std::max(p.TopRow, p.SplitRowY)),
                      QLatin1StringView(active));
    } else if (p.PaneType == ptSplit && (p.SplitColX > 0 || p.SplitRowY > 0)) {
        // No state is written, since "split" is the schema's default. Here the split positions are
        // distances in twips and not counts of columns and rows, so they must not be compared with
        // LeftCol and TopRow as above.
        v += QStringLiteral("<pane");
        if (p.SplitColX > 0) v += QStringLiteral(" xSplit=\"%1\"").arg(p.SplitColX);
        if (p.SplitRowY > 0) v += QStringLiteral(" ySplit=\"%1\"").arg(p.SplitRowY);
        // The mask keeps the index inside the four names whatever the record held.
        v += QStringLiteral(" topLeftCell=\"%1\" activePane=\"%2\"/>")
                 .arg(ColRowToRefStr2007(p.LeftCol, p.TopRow), QLatin1StringView(panes[p.ActivePane() & 3]));
    }
    return QStringLiteral("<sheetViews>") + v + QStringLiteral("</sheetView></sheetViews>");
}

QString protection(TSheet &sheet)
{
    TRecordStorageSheet &rec = sheet.Records();
    if (!rec.GetProtect())
        return {};
    QString s = QStringLiteral("<sheetProtection");
    // The sheet's PASSWORD record stands in its list as read.
    const int at = rec.FindRecord(XLSRec::PASSWORD);
    // A missing record or one shorter than two bytes counts as no password, the same as a stored
    // 0; the sheet is still written as protected.
    const TXLSRawRecord *kept = at >= 0 ? rec.GetItem(at) : nullptr;
    const int password = kept && kept->Data.size() >= 2 ? Load16(kept->Data.constData()) : 0;
    // The 16-bit hash is written as four upper case hex digits with leading zeros: 0x1AB becomes
    // 01AB.
    if (password)
        s += QStringLiteral(" password=\"%1\"").arg(QStringLiteral("%1").arg(password, 4, 16, QLatin1Char('0')).toUpper());
    return s + QStringLiteral(" sheet=\"1\" objects=\"1\" scenarios=\"1\"/>");
}

// A filter column's criteria: both conditions as custom filters (joined by "and" unless the
// record says "or"), the top or bottom n items, or the blank cells.
QString filterColumn(const TAutoFilter &f, int column)
{
    // Indexed by the operator codes 1 to 6; entry 0 is only a filler, and a code outside that
    // range is treated as "equal" below.
    static const char *const ops[7] = {"", "lessThan", "equal", "lessThanOrEqual", "greaterThan", "notEqual", "greaterThanOrEqual"};
    const QString head = QStringLiteral("<filterColumn colId=\"%1\">").arg(column);
    // This form excludes the two conditions, so it returns before they are looked at. Bit 0x20
    // means top rather than bottom, 0x40 percent rather than items, and the bits from 7 up hold
    // the number: options of 0x530 give the top 10 items, as 0x530 >> 7 is 10.
    if (f.Options & 0x10) {  // the top or bottom n items (or percent)
        return head + QStringLiteral("<top10%1%2 val=\"%3\"/></filterColumn>")
                          .arg(f.Options & 0x20 ? QString() : QStringLiteral(" top=\"0\""),
                               f.Options & 0x40 ? QStringLiteral(" percent=\"1\"") : QString())
                          .arg(f.Options >> 7);
    }
    QString custom;
    int count = 0;
    bool blanks = false;
    // The continue statements in the switch go on to the next condition without raising count, so
    // count ends as the number of customFilter elements really written.
    for (const TAutoFilterCondition *c : {&f.Condition1, &f.Condition2}) {
        QString val;
        const char *op = c->Operator >= 1 && c->Operator <= 6 ? ops[c->Operator] : "equal";
        switch (c->Kind) {
        case afkNumber: val = num(c->Number); break;
        case afkString: val = c->Text; break;
        case afkBoolean: val = c->Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); break;
        case afkError: val = ErrorCodeToText(c->Value); break;
        case afkBlanks: blanks = true; continue;
        // The file format has no test for non-blank cells of its own; "not equal to one space" is
        // how it is spelled.
        case afkNonBlanks: op = "notEqual"; val = QStringLiteral(" "); break;
        default: continue;
        }
        // "equal" is the schema's default operator and is left out.
        custom += QStringLiteral("<customFilter%1 val=\"%2\"/>")
                      .arg(qstrcmp(op, "equal") == 0 ? QString() : QStringLiteral(" operator=\"%1\"").arg(QLatin1StringView(op)), esc(val));
        ++count;
    }
    // With no comparison to write, a test for blank cells becomes a filters element. If there was
    // none either, the empty result leaves the column without a filterColumn element.
    if (count == 0)
        return blanks ? head + QStringLiteral("<filters blank=\"1\"/></filterColumn>") : QString();
    // The low two bits of the options are 0 when the conditions are joined by "and". With a single
    // condition the join means nothing, so the attribute needs both to have been written; the
    // schema's default is "or".
    const bool both = count == 2 && (f.Options & 3) == 0;
    return head + QStringLiteral("<customFilters%1>").arg(both ? QStringLiteral(" and=\"1\"") : QString()) + custom +
           QStringLiteral("</customFilters></filterColumn>");
}

// The sheet's filter area (the area of its built-in _FilterDatabase name) with the criteria of
// its columns.
QString autoFilter(TXLSWorkbook &wb, TSheet &sheet)
{
    TInternalNames &names = wb.GetInternalNames();
    for (int i = 0; i < names.Count(); ++i) {
        const TInternalName *n = names.GetItem(i);
        // 13 is the built-in code of the filter area's name. The name's SheetIndex counts from 1
        // and the sheet's Index from 0, hence the + 1. The first name that matches settles the
        // result, as each path below returns.
        if (n->BuiltInCode() != 13 || n->SheetIndex != sheet.Index() + 1 || n->Formula.isEmpty())
            continue;
        QString text;
        try {
            text = wb.FormulaHandler().DecodeFormula(reinterpret_cast<const std::uint8_t *>(n->Formula.constData()),
                                                     n->FormulaSize);
        } catch (const EPqrswError &) {
            // Without a readable area there is no ref, which the element requires, so the filter
            // is given up as a whole.
            return {};
        }
        // The element wants the plain area: =Sheet1!$A$1:$D$20 becomes A1:D20. The last "!" is
        // searched because a quoted sheet name can hold one too.
        const qsizetype bang = text.lastIndexOf(u'!');
        QString ref = (bang >= 0 ? text.mid(bang + 1) : text).remove(u'$');
        // Still there only when the text had no sheet in front; otherwise it went with the sheet's
        // name.
        if (ref.startsWith(u'='))
            ref.remove(0, 1);
        if (ref.isEmpty())
            return {};
        QString columns;
        const TAutoFilters &filters = sheet.AutoFilters();
        for (int k = 0; k < filters.Count(); ++k)
            if (const TAutoFilter *f = filters.Items(k))
                columns += filterColumn(*f, f->Column);
        return columns.isEmpty() ? QStringLiteral("<autoFilter ref=\"%1\"/>").arg(esc(ref))
                                 : QStringLiteral("<autoFilter ref=\"%1\">%2</autoFilter>").arg(esc(ref), columns);
    }
    return {};
}

// The cells of a list of areas as one reference list ("A1:B5 D2").
QString sqref(const TCellAreas &areas)
{
    QStringList refs;
    for (int k = 0; k < areas.Count(); ++k) {
        const TCellArea &a = areas.GetItem(k);
        // A single cell is written as A1 and not as A1:A1. No areas at all give an empty string,
        // which both callers take as a sign to skip the entry.
        refs << (a.Col1 == a.Col2 && a.Row1 == a.Row2 ? ColRowToRefStr2007(a.Col1i(), a.Row1i())
                                                      : AreaToRefStr2007(a.Col1i(), a.Row1i(), a.Col2i(), a.Row2i()));
    }
    return refs.join(u' ');
}

// ---- Conditional formats --------------------------------------------------------------------

// The comparisons of conditions and validations in the order of their Excel 97 codes (a
// condition counts them from 1, a validation from 0).
const char *const comparisonOperators[8] = {"between", "notBetween", "equal", "notEqual",
                                            "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};

// Each format's conditions as rules with their differential formats. An Excel 97 format applies
// its first true condition only: each rule stops the ones after it.
QString conditionalFormats(TXLSWorkbook &wb, TSheet &sheet, const TXLSDxfIds &dxfId, TXLSSheetModelXml &out)
{
    TConditionalFormats &list = sheet.ConditionalFormats();
    QString s;
    // Counts on over all the formats of the sheet: a format with two rules takes 1 and 2, and the
    // next one starts at 3. Starting anew for each format would give several rules the same
    // priority.
    int priority = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TConditionalFormat *f = list.Items(i);
        const QString ref = sqref(f->Areas);
        if (ref.isEmpty())
            continue;
        // Such a format is reported as a whole and none of its conditions is tried. An empty dxfId
        // function also ends here, so the call further down is made only on a function that
        // exists.
        if (!f->RawRecords.empty() || !dxfId) {
            out.LeftOut << QStringLiteral("the conditional format of %1 (parts a package does not take)").arg(ref);
            continue;
        }
        // Relative references count from the top left cell of the areas.
        const TCellArea b = f->Areas.GetBounds();
        QString rules;
        for (const TCondFmtData *c : {&f->Condition1, &f->Condition2, &f->Condition3}) {
            if (!c->Used())
                continue;
            QString f1, f2;
            try {
                // Absent code gives an empty text and not an error, so the second formula may be
                // missing. The leading "=" is cut because the formula element holds the expression
                // alone.
                const auto text = [&](const QByteArray &code) {
                    QString t = code.isEmpty() ? QString()
                                               : wb.FormulaHandler().DecodeFormula(reinterpret_cast<const std::uint8_t *>(code.constData()),
                                                                                   int(code.size()), sheet.Index(), b.Col1i(), b.Row1i());
                    return t.startsWith(u'=') ? t.mid(1) : t;
                };
                f1 = text(c->Formula1Code);
                f2 = text(c->Formula2Code);
            } catch (const EPqrswError &e) {
                // Only this condition is lost; the loop goes on with the others of the same
                // format.
                out.LeftOut << QStringLiteral("a condition of the conditional format of %1 (%2)").arg(ref, e.message());
                continue;
            }
            const bool cell = c->CompareCell();
            // A comparison needs one of the eight operator codes, or the table below would be read
            // out of its range. A rule that tests a formula ignores the operator, so its value
            // does not matter there.
            if (f1.isEmpty() || (cell && (c->Operator < 1 || c->Operator > 8))) {
                out.LeftOut << QStringLiteral("a condition of the conditional format of %1 (no formula or operator)").arg(ref);
                continue;
            }
            // The differential format and the priority are asked for only after the checks above,
            // so a condition that is left out uses up neither.
            QString r = QStringLiteral("<cfRule type=\"%1\" dxfId=\"%2\" priority=\"%3\" stopIfTrue=\"1\"")
                            .arg(cell ? QStringLiteral("cellIs") : QStringLiteral("expression"))
                            .arg(dxfId(*c))
                            .arg(++priority);
            // The codes count from 1 and the table from 0: code 3 reads entry 2, "equal".
            if (cell)
                r += QStringLiteral(" operator=\"%1\"").arg(QLatin1StringView(comparisonOperators[c->Operator - 1]));
            r += QStringLiteral("><formula>%1</formula>").arg(esc(f1));
            // Codes 1 and 2, between and not between, are the ones with two bounds. For the others
            // a second formula is dropped.
            if (cell && c->Operator <= 2 && !f2.isEmpty())
                r += QStringLiteral("<formula>%1</formula>").arg(esc(f2));
            rules += r + QStringLiteral("</cfRule>");
        }
        // The schema wants at least one rule in the element, so a format whose conditions all
        // failed gives none. Both texts go into one arg call, which keeps a "%1" inside a formula
        // from being taken for a placeholder.
        if (!rules.isEmpty())
            s += QStringLiteral("<conditionalFormatting sqref=\"%1\">%2</conditionalFormatting>").arg(ref, rules);
    }
    return s;
}

// ---- Validations and links ------------------------------------------------------------------

QString validations(TSheet &sheet, TXLSSheetModelXml &model)
{
    TDataValidations &list = sheet.Validations();
    // Indexed by the validation's type code, 0 to 7. The tests against 0, 3 and 7 further down
    // mean none, list and custom.
    static const char *const types[8] = {"none", "whole", "decimal", "list", "date", "time", "textLength", "custom"};
    static const char *const styles[3] = {"stop", "warning", "information"};
    QString out;
    int count = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TDataValidation *v = list.Items(i);
        const QString refs = sqref(v->Areas);
        if (refs.isEmpty())
            continue;
        QString f1, f2;
        // Reading the expressions can fail on a formula that does not decode. The whole validation
        // is then reported and skipped, since a rule without its formula would test something
        // else.
        try {
            f1 = v->Expression1();
            f2 = v->Expression2();
        } catch (const EPqrswError &e) {
            model.LeftOut << QStringLiteral("the data validation of %1 (%2)").arg(refs, e.message());
            continue;
        }
        // Clamping keeps the table lookup in range: a code above 7 is written as custom.
        const int type = std::clamp(int(v->ValidationType()), 0, 7);
        QString s = QStringLiteral("<dataValidation type=\"%1\"").arg(QLatin1StringView(types[type]));
        if (v->ValidationStyle() != vsStop)
            s += QStringLiteral(" errorStyle=\"%1\"").arg(QLatin1StringView(styles[std::clamp(int(v->ValidationStyle()), 0, 2)]));
        // "between" is the schema's default, and none, list and custom have no comparison at all.
        // Validation operators count from 0, so the table is read without the - 1 that conditions
        // need.
        if (v->ValidationOperator() != vopBetween && type != 0 && type != 3 && type != 7)
            s += QStringLiteral(" operator=\"%1\"").arg(QLatin1StringView(comparisonOperators[std::clamp(int(v->ValidationOperator()), 0, 7)]));
        // The low four bits are independent switches; each is written only when set, as the
        // schema's default for all four is off.
        const int o = v->Options();
        if (o & 1) s += QStringLiteral(" allowBlank=\"1\"");
        if (o & 2) s += QStringLiteral(" showDropDown=\"1\"");  // the schema's name for "no drop-down"
        if (o & 4) s += QStringLiteral(" showInputMessage=\"1\"");
        if (o & 8) s += QStringLiteral(" showErrorMessage=\"1\"");
        if (!v->ErrorTitle().isEmpty()) s += QStringLiteral(" errorTitle=\"%1\"").arg(esc(v->ErrorTitle()));
        if (!v->ErrorMsg().isEmpty()) s += QStringLiteral(" error=\"%1\"").arg(esc(v->ErrorMsg()));
        if (!v->InputTitle().isEmpty()) s += QStringLiteral(" promptTitle=\"%1\"").arg(esc(v->InputTitle()));
        if (!v->InputMsg().isEmpty()) s += QStringLiteral(" prompt=\"%1\"").arg(esc(v->InputMsg()));
        s += QStringLiteral(" sqref=\"%1\">").arg(refs);
        if (f1.startsWith(u'=')) f1.remove(0, 1);
        if (f2.startsWith(u'=')) f2.remove(0, 1);
        // A list's items are divided by NUL characters in the older format, by commas here.
        if (type == vtList)
            f1.replace(QChar(0), u',');
        // A second formula has a meaning only for a type that compares and for the two operators
        // with a lower and an upper bound. A leftover second expression of any other rule is not
        // written.
        const bool two = type != vtAny && type != vtList && type != vtCustom &&
                         (v->ValidationOperator() == vopBetween || v->ValidationOperator() == vopNotBetween);
        if (!f1.isEmpty()) s += QStringLiteral("<formula1>%1</formula1>").arg(esc(f1));
        if (two && !f2.isEmpty()) s += QStringLiteral("<formula2>%1</formula2>").arg(esc(f2));
        out += s + QStringLiteral("</dataValidation>");
        ++count;
    }
    // The count is of the validations written and not of the list's length, as entries without
    // areas or with unreadable formulas were skipped.
    return count ? QStringLiteral("<dataValidations count=\"%1\">%2</dataValidations>").arg(count).arg(out) : QString();
}

// Splits each link into a target outside the workbook, which becomes an external relationship, and
// a place inside the target, which becomes the location attribute. A link may have either or both;
// one with neither is reported, apart from links inside the workbook, which take the first branch
// and never get a relationship.
QString hyperlinks(TSheet &sheet, TXLSSheetModelXml &out)
{
    THyperlinks &links = sheet.Hyperlinks();
    QString s;
    for (int i = 0; i < links.Count(); ++i) {
        const THyperlink *l = links.Items(i);
        const QString ref = l->Col1 == l->Col2 && l->Row1 == l->Row2 ? ColRowToRefStr2007(l->Col1, l->Row1)
                                                                      : AreaToRefStr2007(l->Col1, l->Row1, l->Col2, l->Row2);
        QString h = QStringLiteral("<hyperlink ref=\"%1\"").arg(ref);
        QString mark = l->TextMark();
        // The location attribute holds the place without its "#".
        if (mark.startsWith(u'#'))
            mark.remove(0, 1);
        if (l->HyperlinkType == hltWorkbook) {
            // The place may stand in the address when the text mark is empty; there too a leading
            // "#" is cut.
            if (mark.isEmpty())
                mark = l->Address().startsWith(u'#') ? l->Address().mid(1) : l->Address();
        } else if (!l->Address().isEmpty()) {
            // A file address may carry its place in the file after a "#".
            QString target = l->Address();
            const qsizetype hash = target.indexOf(u'#');
            // book.xls#Sheet1!A1 gives the target book.xls and the place Sheet1!A1. A text mark
            // that is already set wins, but the address is cut at the "#" all the same.
            if (hash >= 0) {
                if (mark.isEmpty())
                    mark = target.mid(hash + 1);
                target.truncate(hash);
            }
            // An address such as #Sheet1!A1 leaves no target after the cut. It is then written
            // with its location alone, like a link inside the workbook.
            if (!target.isEmpty())
                h += QStringLiteral(" r:id=\"%1\"").arg(relId(out, QStringLiteral("hyperlink"), target, true));
        } else if (mark.isEmpty()) {
            out.LeftOut << QStringLiteral("the hyperlink of %1 (of a kind a package does not hold)").arg(ref);
            continue;
        }
        if (!mark.isEmpty()) h += QStringLiteral(" location=\"%1\"").arg(esc(mark));
        if (!l->Description().isEmpty()) h += QStringLiteral(" display=\"%1\"").arg(esc(l->Description()));
        if (!l->ToolTip().isEmpty()) h += QStringLiteral(" tooltip=\"%1\"").arg(esc(l->ToolTip()));
        s += h + QStringLiteral("/>");
    }
    return s.isEmpty() ? QString() : QStringLiteral("<hyperlinks>") + s + QStringLiteral("</hyperlinks>");
}

// ---- Print setup ----------------------------------------------------------------------------

void printSetup(TSheet &sheet, TXLSSheetModelXml &out)
{
    TPrintSettings &p = sheet.PrintSettings();
    const TPrintSetupOptions o = p.GetOptions();
    QString po;
    if (o & psoHorizCenter) po += QStringLiteral(" horizontalCentered=\"1\"");
    if (o & psoVertCenter) po += QStringLiteral(" verticalCentered=\"1\"");
    if (o & psoRowColHeading) po += QStringLiteral(" headings=\"1\"");
    if (o & psoGridlines) po += QStringLiteral(" gridLines=\"1\"");
    if (!po.isEmpty())
        out.Elements[QStringLiteral("printOptions")] = QStringLiteral("<printOptions%1/>").arg(po);
    // A negative margin stands for one that was not set, and gets the default in inches passed
    // beside it. A margin of 0 is kept as a real value.
    const auto margin = [](double v, double def) { return v < 0 ? def : v; };
    // Written for each sheet, unlike the other print elements, and with all six attributes,
    // because the schema requires every one of them.
    out.Elements[QStringLiteral("pageMargins")] =
        QStringLiteral("<pageMargins left=\"%1\" right=\"%2\" top=\"%3\" bottom=\"%4\" header=\"%5\" footer=\"%6\"/>")
            .arg(num(margin(p.MarginLeft, 0.75)), num(margin(p.MarginRight, 0.75)), num(margin(p.MarginTop, 1)),
                 num(margin(p.MarginBottom, 1)), num(margin(p.GetHeaderMargin(), 0.5)), num(margin(p.GetFooterMargin(), 0.5)));
    // SETUP's fNoPls: the printer values (paper, orientation, copies...) were never set.
    const bool printer = (p.GetSetupOptions() & 0x0004) == 0;
    QString ps;
    if (printer && p.GetPaperSize() > 0) ps += QStringLiteral(" paperSize=\"%1\"").arg(p.GetPaperSize());
    const int scale = p.GetScalingFactor();
    // The same range as the schema allows for the scale; 100 is the default and needs no
    // attribute.
    if (scale >= 10 && scale <= 400 && scale != 100) ps += QStringLiteral(" scale=\"%1\"").arg(scale);
    const bool fit = GetWorkspaceOptions(sheet.Records()) & woFitToPage;
    if (fit) {
        ps += QStringLiteral(" fitToWidth=\"%1\" fitToHeight=\"%2\"").arg(p.GetFitWidth()).arg(p.GetFitHeight());
        // Only the inner element is stored here, under the key of its parent. XLSSheetModelXml
        // takes it out again, sets it after the tab colour and the outline settings, and writes
        // the sheetPr around them.
        out.Elements[QStringLiteral("sheetPr")] = QStringLiteral("<pageSetUpPr fitToPage=\"1\"/>");
    }
    if (p.GetSetupOptions() & 0x0080)  // fUsePage
        ps += QStringLiteral(" firstPageNumber=\"%1\" useFirstPageNumber=\"1\"").arg(p.GetStartingPage());
    if (o & psoLeftToRight) ps += QStringLiteral(" pageOrder=\"overThenDown\"");
    // Landscape is the absence of the portrait flag. When the printer values were never set that
    // absence tells nothing, so no orientation is written then.
    if (printer) ps += (o & psoPortrait) ? QStringLiteral(" orientation=\"portrait\"") : QStringLiteral(" orientation=\"landscape\"");
    if (o & psoNoColor) ps += QStringLiteral(" blackAndWhite=\"1\"");
    if (o & psoDraftQuality) ps += QStringLiteral(" draft=\"1\"");
    if (o & psoNotes) ps += QStringLiteral(" cellComments=\"asDisplayed\"");
    if (printer && p.GetCopies() > 1) ps += QStringLiteral(" copies=\"%1\"").arg(p.GetCopies());
    // With nothing but defaults the element is left out altogether.
    if (!ps.isEmpty())
        out.Elements[QStringLiteral("pageSetup")] = QStringLiteral("<pageSetup%1/>").arg(ps);
    if (!p.Header.isEmpty() || !p.Footer.isEmpty()) {
        QString hf = QStringLiteral("<headerFooter>");
        // The text is escaped as a whole, since header codes begin with "&", which XML does not
        // take as it is.
        if (!p.Header.isEmpty()) hf += QStringLiteral("<oddHeader>%1</oddHeader>").arg(esc(p.Header));
        if (!p.Footer.isEmpty()) hf += QStringLiteral("<oddFooter>%1</oddFooter>").arg(esc(p.Footer));
        out.Elements[QStringLiteral("headerFooter")] = hf + QStringLiteral("</headerFooter>");
    }
    if (!p.HorizPagebreaks.empty()) {
        QString b;
        for (const THorizPagebreak &h : p.HorizPagebreaks)
            b += QStringLiteral("<brk id=\"%1\" max=\"16383\" man=\"1\"/>").arg(h.Row + 1);  // the model: the last row before it
        // The first arg call fills both places of %1, the total and the manual count, which are
        // equal because each break is written as manual.
        out.Elements[QStringLiteral("rowBreaks")] = QStringLiteral("<rowBreaks count=\"%1\" manualBreakCount=\"%1\">%2</rowBreaks>")
                                                        .arg(p.HorizPagebreaks.size()).arg(b);
    }
    if (!p.VertPagebreaks.empty()) {
        QString b;
        for (const TVertPagebreak &v : p.VertPagebreaks)
            b += QStringLiteral("<brk id=\"%1\" max=\"1048575\" man=\"1\"/>").arg(v.Col + 1);
        out.Elements[QStringLiteral("colBreaks")] = QStringLiteral("<colBreaks count=\"%1\" manualBreakCount=\"%1\">%2</colBreaks>")
                                                        .arg(p.VertPagebreaks.size()).arg(b);
    }
}

// ---- Notes and pictures ---------------------------------------------------------------------

// Column widths and row heights in EMU, for the offsets inside anchor cells.
double columnEmu(TSheet &sheet, int col)
{
    // A column outside the range, or one without an entry of its own, gets the default width of
    // 8.43 characters.
    const TXLSColumn *c = col >= 0 && col < TXLSColumns::ColumnCount ? sheet.Columns().Item(col) : nullptr;
    const double chars = c ? c->Width() / 256.0 : 8.43;
    // Widths are in 1/256 of a character. A character is taken as 7 pixels with 5 pixels of
    // padding, and a pixel as 9525 EMU (96 to the inch): 8.43 * 7 + 5 is 64.01, cut to 64 pixels,
    // which gives 609600 EMU.
    return std::floor(chars * 7 + 5) * 9525;
}

double rowEmu(TSheet &sheet, int row)
{
    const TXLSRow *r = sheet.Rows().FindRow(row);
    // Heights are in twips, 20 to the point, with 12700 EMU to a point. The default of 255 twips
    // is 12.75 points or 161925 EMU.
    return (r ? r->Height() : 255) / 20.0 * 12700;
}

// A note needs two parts that must agree: the comments part holds author and text, the VML drawing
// the box on the sheet. Both take the same number, and both name the cell, the first as a
// reference such as B3, the second as row 2 and column 1 counted from 0.
void notes(TSheet &sheet, TDrawingObjects &objects, TXLSSheetModelXml &out, TXLSPartCounters &counters)
{
    TDrwNotes &list = objects.Notes();
    if (list.Count() == 0)
        return;
    // Raised only after the check for an empty list, so a sheet without notes uses up no number.
    const int n = ++counters.Comments;
    QStringList authors;
    QString comments, shapes;
    for (int i = 0; i < list.Count(); ++i) {
        const TDrwNote *note = list.GetItem(i);
        const QString author = note->Author();
        // Each author is listed once and notes point to it by its position, so the list must stay
        // in the order of first use. An empty author is an entry like any other.
        qsizetype a = authors.indexOf(author);
        if (a < 0) {
            authors << author;
            a = authors.size() - 1;
        }
        const QString ref = ColRowToRefStr2007(note->CellCol(), note->CellRow());
        // The note's text is put in by the last arg call, so a "%1" typed in a note stays as it
        // is.
        comments += QStringLiteral("<comment ref=\"%1\" authorId=\"%2\"><text><r><t xml:space=\"preserve\">%3</t></r></text></comment>")
                        .arg(ref).arg(a).arg(esc(note->Text()));
        // Shape ids come in blocks of 1024, and the idmap element below claims block n for this
        // drawing: for n = 2 the first note is shape 2049. The anchor lists left column, top row,
        // right column and bottom row, each followed by an offset within its cell; the offsets are
        // fixed here and not taken from the model. The placeholders are filled in ascending order,
        // so the order of the arg calls has to match.
        shapes += QStringLiteral(
                      "<v:shape id=\"_x0000_s%1\" type=\"#_x0000_t202\" style=\"position:absolute;width:108pt;height:59.25pt;z-index:%2;"
                      "visibility:%3\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/>"
                      "<v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
                      "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div></v:textbox>"
                      "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/>"
                      "<x:Anchor>%4, 15, %5, 10, %6, 15, %7, 4</x:Anchor><x:AutoFill>False</x:AutoFill>"
                      "<x:Row>%8</x:Row><x:Column>%9</x:Column>%10</x:ClientData></v:shape>")
                      .arg(1024 * n + 1 + i)
                      .arg(i + 1)
                      .arg(note->AlwaysVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"))
                      .arg(note->Col1())
                      .arg(note->Row1())
                      .arg(note->Col2())
                      .arg(note->Row2())
                      .arg(note->CellRow())
                      .arg(note->CellCol())
                      .arg(note->AlwaysVisible() ? QStringLiteral("<x:Visible/>") : QString());
    }
    QString authorXml;
    for (const QString &a : authors)
        authorXml += QStringLiteral("<author>%1</author>").arg(esc(a));
    const QString commentsName = QStringLiteral("xl/comments%1.xml").arg(n);
    // Authors and comments go in through one arg call with two values. Two calls in a row would
    // look for placeholders in the authors' names as well.
    out.Parts.emplace_back(commentsName,
                           (QString::fromLatin1(kHeader) +
                            QStringLiteral("<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                           "<authors>%1</authors><commentList>%2</commentList></comments>")
                                .arg(authorXml, comments))
                               .toUtf8());
    // The part gets its content type by its name, written with a leading slash, while the VML part
    // further down gets it by its file extension.
    out.Overrides.emplace_back(u'/' + commentsName,
                               QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"));
    const QString vmlName = QStringLiteral("xl/drawings/vmlDrawing%1.vml").arg(n);
    out.Parts.emplace_back(vmlName,
                           (QStringLiteral("<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                                           "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
                                           "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"%1\"/></o:shapelayout>"
                                           "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
                                           "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>")
                                .arg(n) +
                            shapes + QStringLiteral("</xml>"))
                               .toUtf8());
    out.Defaults.emplace_back(QStringLiteral("vml"), QStringLiteral("application/vnd.openxmlformats-officedocument.vmlDrawing"));
    // The returned id is not needed, as no worksheet element mentions the comments part; it is
    // found by the type of its relationship. The VML drawing does need its id, for legacyDrawing.
    relId(out, QStringLiteral("comments"), QStringLiteral("../comments%1.xml").arg(n));
    const QString vml = relId(out, QStringLiteral("vmlDrawing"), QStringLiteral("../drawings/vmlDrawing%1.vml").arg(n));
    out.Elements[QStringLiteral("legacyDrawing")] = QStringLiteral("<legacyDrawing r:id=\"%1\"/>").arg(vml);
}

// A DIB (a bitmap without its 14-byte file header) as a BMP file.
QByteArray dibToBmp(const QByteArray &dib)
{
    // 40 bytes is the size of the usual bitmap info header, and the fields read below lie within
    // it. Anything shorter gives an empty result.
    if (dib.size() < 40)
        return {};
    const std::uint32_t headerSize = Load32(dib, 0);
    const int bits = Load16(dib, 14);
    std::uint32_t colors = headerSize >= 40 ? Load32(dib, 32) : 0;
    // A colour count of 0 means the full palette for depths of up to 8 bits: 256 entries for 8
    // bits. Deeper bitmaps with a count of 0 have no palette.
    if (colors == 0 && bits <= 8)
        colors = 1u << bits;
    // Compression 3 with a 40-byte header means that three 4-byte colour masks follow the header,
    // ahead of the palette. They have to be counted or the pixels would start 12 bytes too early.
    const std::uint32_t masks = headerSize == 40 && Load32(dib, 16) == 3 ? 12 : 0;
    // Where the pixels start in the file: 14 + 40 = 54 for a plain 24-bit bitmap, and 14 + 40 +
    // 256 * 4 = 1078 for one of 8 bits with a full palette.
    const std::uint32_t offset = 14 + headerSize + masks + colors * 4;
    QByteArray bmp("BM", 2);
    const std::uint32_t size = std::uint32_t(14 + dib.size());
    // File size, four reserved bytes and the pixel offset, each with its lowest byte first. With
    // the two letters in front this makes the 14 bytes of the file header.
    for (std::uint32_t v : {size, 0u, offset})
        for (int k = 0; k < 4; ++k)
            bmp.append(char((v >> (8 * k)) & 0xFF));
    return bmp + dib;
}

// Each picture with usable data becomes a media part, a relationship of the drawing part and an
// anchor in it; the drawing part itself is written once at the end. The drawing has its own
// relationships (rId1, rId2...), apart from those of the sheet (rIdM1...), and an id of one list
// means nothing in the other.
void pictures(TXLSWorkbook &wb, TSheet &sheet, TDrawingObjects &objects, TXLSSheetModelXml &out, TXLSPartCounters &counters)
{
    TDrwPictures &list = objects.Pictures();
    if (list.Count() == 0)
        return;
    TMSOPictures &store = wb.MSOPictures();
    QString anchors;
    TXLSRelations rels;
    int written = 0;
    // Only a tentative number: the counter is raised further down, once at least one picture has
    // been written, so that no drawing number is skipped.
    const int n = counters.Drawings + 1;
    for (int i = 0; i < list.Count(); ++i) {
        const TDrwPicture *pic = list.GetItem(i);
        const int id = pic->PictureId();
        // Picture ids count from 1 and the store from 0. An id of 0 or one beyond the store leaves
        // p null, and the picture ends up in the list of what was left out.
        const TMSOPicture *p = id > 0 && id <= store.Count() ? store.GetPicture(id - 1) : nullptr;
        QByteArray bytes;
        QString ext, type;
        if (p) {
            switch (p->Type) {
            case 2: bytes = p->Data; ext = QStringLiteral("emf"); type = QStringLiteral("image/x-emf"); break;
            case 3: bytes = p->Data; ext = QStringLiteral("wmf"); type = QStringLiteral("image/x-wmf"); break;
            case 5: bytes = p->Data; ext = QStringLiteral("jpeg"); type = QStringLiteral("image/jpeg"); break;
            case 6: bytes = p->Data; ext = QStringLiteral("png"); type = QStringLiteral("image/png"); break;
            // A bitmap is stored without its file header, so the header is rebuilt and the image
            // converted to PNG. If the conversion fails the bytes are cleared, which leads to the
            // same path as a picture without data.
            case 7:
                try {
                    bytes = BitmapStreamToPng(dibToBmp(p->Data));
                } catch (const EPqrswError &) {
                    bytes.clear();
                }
                ext = QStringLiteral("png");
                type = QStringLiteral("image/png");
                break;
            default: break;
            }
        }
        if (bytes.isEmpty()) {
            out.LeftOut << QStringLiteral("picture %1 (no picture data a package can hold)").arg(pic->DisplayName());
            continue;
        }
        // Taken only now that there is data to write, and counted over the whole workbook, as all
        // images share one folder.
        const int media = ++counters.Media;
        const QString mediaName = QStringLiteral("xl/media/image%1.%2").arg(media).arg(ext);
        out.Parts.emplace_back(mediaName, bytes);
        out.Defaults.emplace_back(ext, type);
        const QString rid = QStringLiteral("rId%1").arg(rels.size() + 1);
        rels.push_back({rid, QLatin1StringView(kRelType) + QStringLiteral("image"), QStringLiteral("../media/image%1.%2").arg(media).arg(ext), QString()});
        const auto off = [&](bool col, int cell, double fraction) {
            // Offsets in the model are fractions of the cell they lie in, while a package wants
            // EMU: 0.5 in a column of default width is 304800.
            return qint64(std::llround(fraction * (col ? columnEmu(sheet, cell) : rowEmu(sheet, cell))));
        };
        // The size is the sum of the cells from the first up to but not including the last, plus
        // the offset in the last and minus the offset in the first. From the middle of column 1 to
        // a quarter of column 3, at default widths, that is 2 * 609600 + 152400 - 304800 = 1066800
        // EMU.
        double cx = 0, cy = 0;
        for (int c = pic->Col1(); c < pic->Col2() && c < TXLSColumns::ColumnCount; ++c)
            cx += columnEmu(sheet, c);
        cx += off(true, pic->Col2(), pic->Col2Offset()) - off(true, pic->Col1(), pic->Col1Offset());
        // The second condition bounds the work for an anchor that spans a huge number of rows.
        for (int r = pic->Row1(); r < pic->Row2() && r - pic->Row1() < 100000; ++r)
            cy += rowEmu(sheet, r);
        cy += off(false, pic->Row2(), pic->Row2Offset()) - off(false, pic->Row1(), pic->Row1Offset());
        const auto marker = [&](const char *tag, int col, double colOff, int row, double rowOff) {
            return QStringLiteral("<xdr:%1><xdr:col>%2</xdr:col><xdr:colOff>%3</xdr:colOff><xdr:row>%4</xdr:row><xdr:rowOff>%5</xdr:rowOff></xdr:%1>")
                .arg(QLatin1StringView(tag))
                .arg(col)
                .arg(off(true, col, colOff))
                .arg(row)
                .arg(off(false, row, rowOff));
        };
        ++written;
        // With editAs="oneCell" the picture moves with its first cell but is not resized with the
        // cells. Its element ids start at 2, since written has been raised already. An extent may
        // not be negative, so an anchor whose end lies before its start gets 0.
        anchors += QStringLiteral("<xdr:twoCellAnchor editAs=\"oneCell\">") +
                   marker("from", pic->Col1(), pic->Col1Offset(), pic->Row1(), pic->Row1Offset()) +
                   marker("to", pic->Col2(), pic->Col2Offset(), pic->Row2(), pic->Row2Offset()) +
                   QStringLiteral("<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"%1\" name=\"%2\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
                                  "<xdr:blipFill><a:blip r:embed=\"%3\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
                                  "<xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%4\" cy=\"%5\"/></a:xfrm>"
                                  "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/></xdr:twoCellAnchor>")
                       .arg(written + 1)
                       .arg(esc(pic->DisplayName()), rid)
                       .arg(qint64(std::max(0.0, cx)))
                       .arg(qint64(std::max(0.0, cy)));
    }
    // With no picture written there is no drawing part, no relationship and no drawing element,
    // and the counter stays as it was.
    if (written == 0)
        return;
    counters.Drawings = n;
    const QString name = QStringLiteral("xl/drawings/drawing%1.xml").arg(n);
    out.Parts.emplace_back(name, (QString::fromLatin1(kHeader) +
                                  QStringLiteral("<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                                                 "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                                                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">") +
                                  anchors + QStringLiteral("</xdr:wsDr>"))
                                     .toUtf8());
    QString relsText = QString::fromLatin1(kHeader) +
                       QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (const TXLSRelation &r : rels)
        relsText += QStringLiteral("<Relationship Id=\"%1\" Type=\"%2\" Target=\"%3\"/>").arg(r.Id, r.Type, r.Target);
    // A part's relationships belong in a _rels folder beside it, under the part's own name with
    // .rels added; under any other name the image ids in the drawing would lead nowhere.
    out.Parts.emplace_back(QStringLiteral("xl/drawings/_rels/drawing%1.xml.rels").arg(n), (relsText + QStringLiteral("</Relationships>")).toUtf8());
    out.Overrides.emplace_back(u'/' + name, QStringLiteral("application/vnd.openxmlformats-officedocument.drawing+xml"));
    const QString rid = relId(out, QStringLiteral("drawing"), QStringLiteral("../drawings/drawing%1.xml").arg(n));
    out.Elements[QStringLiteral("drawing")] = QStringLiteral("<drawing r:id=\"%1\"/>").arg(rid);
}

} // namespace

const QStringList &XLSWorksheetElementOrder()
{
    // The schema defines the children of a worksheet as a sequence, so elements in another order
    // make the sheet invalid. The names are also the keys under which this file stores its
    // elements; a new key needs its place in this list.
    static const QStringList order = {
        QStringLiteral("sheetPr"), QStringLiteral("dimension"), QStringLiteral("sheetViews"), QStringLiteral("sheetFormatPr"),
        QStringLiteral("cols"), QStringLiteral("sheetData"), QStringLiteral("sheetCalcPr"), QStringLiteral("sheetProtection"),
        QStringLiteral("protectedRanges"), QStringLiteral("scenarios"), QStringLiteral("autoFilter"), QStringLiteral("sortState"),
        QStringLiteral("dataConsolidate"), QStringLiteral("customSheetViews"), QStringLiteral("mergeCells"), QStringLiteral("phoneticPr"),
        QStringLiteral("conditionalFormatting"), QStringLiteral("dataValidations"), QStringLiteral("hyperlinks"),
        QStringLiteral("printOptions"), QStringLiteral("pageMargins"), QStringLiteral("pageSetup"), QStringLiteral("headerFooter"),
        QStringLiteral("rowBreaks"), QStringLiteral("colBreaks"), QStringLiteral("customProperties"), QStringLiteral("cellWatches"),
        QStringLiteral("ignoredErrors"), QStringLiteral("smartTags"), QStringLiteral("drawing"), QStringLiteral("legacyDrawing"),
        QStringLiteral("legacyDrawingHF"), QStringLiteral("picture"), QStringLiteral("oleObjects"), QStringLiteral("controls"),
        QStringLiteral("webPublishItems"), QStringLiteral("tableParts"), QStringLiteral("extLst")};
    return order;
}

// Most helpers return an empty text when the sheet has nothing of their kind, and then no entry is
// made, so the presence of a key means there is something to write. Helpers that also need
// relationships, parts or the list of what was left out get the result object itself. The order of
// the calls settles the numbers of the relationships: hyperlinks first, then notes, then the
// drawing.
TXLSSheetModelXml XLSSheetModelXml(TXLSWorkbook &workbook, TSheet &sheet, TXLSPartCounters &counters, const TXLSDxfIds &dxfId)
{
    TXLSSheetModelXml out;
    out.Elements[QStringLiteral("sheetViews")] = sheetViews(sheet);
    const QString prot = protection(sheet);
    if (!prot.isEmpty())
        out.Elements[QStringLiteral("sheetProtection")] = prot;
    const QString filter = autoFilter(workbook, sheet);
    if (!filter.isEmpty())
        out.Elements[QStringLiteral("autoFilter")] = filter;
    const QString dv = validations(sheet, out);
    if (!dv.isEmpty())
        out.Elements[QStringLiteral("dataValidations")] = dv;
    const QString links = hyperlinks(sheet, out);
    if (!links.isEmpty())
        out.Elements[QStringLiteral("hyperlinks")] = links;
    printSetup(sheet, out);
    // The sheet's properties: tab colour, the place of the outline's summaries (WSBOOL; below
    // and right unless cleared), fit to page (from the print setup).
    QString pr;
    // Only palette indexes below 64 are written; any other value leaves the tab without a colour.
    if (sheet.TabColor < 64)
        pr += QStringLiteral("<tabColor indexed=\"%1\"/>").arg(sheet.TabColor);
    const TWorkspaceOptions ws = GetWorkspaceOptions(sheet.Records());
    // Both settings are on by default in the schema, so the element is needed only when at least
    // one of them is off, and it then states both.
    if ((ws & (woRowSumsBelow | woColSumsRight)) != (woRowSumsBelow | woColSumsRight))
        pr += QStringLiteral("<outlinePr summaryBelow=\"%1\" summaryRight=\"%2\"/>")
                  .arg(ws & woRowSumsBelow ? 1 : 0)
                  .arg(ws & woColSumsRight ? 1 : 0);
    // Present only if printSetup found the sheet set to fit its pages. It comes last because the
    // schema puts pageSetUpPr after tabColor and outlinePr.
    if (out.Elements.count(QStringLiteral("sheetPr")))
        pr += out.Elements[QStringLiteral("sheetPr")];
    if (!pr.isEmpty())
        out.Elements[QStringLiteral("sheetPr")] = QStringLiteral("<sheetPr>%1</sheetPr>").arg(pr);
    // The default row height (DEFAULTROWHEIGHT, in twips; its first bit: the height is not the
    // font's).
    const TRecordStorageSheet &rec = sheet.Records();
    // 8190 twips are 409.5 points, the greatest row height Excel allows. A height of 255 is
    // written as 12.75.
    if (const int height = rec.GetDefaultRowHeight(); height > 0 && height <= 8190) {
        QString f = QStringLiteral("<sheetFormatPr defaultRowHeight=\"%1\"").arg(num(height / 20.0));
        if (rec.GetDefaultRowHeightOptions() & 0x0001)
            f += QStringLiteral(" customHeight=\"1\"");
        out.Elements[QStringLiteral("sheetFormatPr")] = f + QStringLiteral("/>");
    }
    if (sheet.ConditionalFormats().Count() > 0) {
        const QString cf = conditionalFormats(workbook, sheet, dxfId, out);
        if (!cf.isEmpty())
            out.Elements[QStringLiteral("conditionalFormatting")] = cf;
    }
    // Asked first, so that a sheet without drawings is not made to go through its drawing objects
    // at all.
    if (sheet.HasDrawingLayer()) {
        TDrawingObjects &objects = sheet.DrawingObjects();
        notes(sheet, objects, out, counters);
        pictures(workbook, sheet, objects, out, counters);
        TEscherDrawing &drawing = sheet.Drawing();
        // Records that could not be parsed give no reliable count of shapes, so the reason is
        // reported in place of a number.
        if (drawing.HasRecords() && !drawing.IsParsed()) {
            out.LeftOut << QStringLiteral("the drawing objects (%1)").arg(drawing.ParseError());
        } else if (drawing.HasRecords()) {
            // The auto-filter's drop-downs come back from the autoFilter element.
            const int dropDowns = filter.isEmpty() ? 0 : sheet.AutoFilters().DropDownCount;
            // With 6 shapes, 2 notes, 1 picture and 2 drop-downs, 6 - 2 - 1 - 2 = 1 object is
            // reported. A result of 0 or less reports nothing.
            const int others = drawing.GetShapeCount() - objects.NoteCount() - objects.PictureCount() - dropDowns;
            if (others > 0)
                out.LeftOut << QStringLiteral("%1 other drawing object(s): text boxes, shapes, charts or controls").arg(others);
        }
    }
    return out;
}
