#include "XLSOOXML.h"

#include "XLSPackageData.h"
#include "XLSReadXML.h"
#include "XLSZip.h"

#include "../XLSCell.h"
#include "../XLSError.h"
#include "../XLSNames.h"
#include "../XLSPtg.h"
#include "../XLSSheetColumnsRows.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../../platform/AtomicSave.h"
#include "../../platform/InputFile.h"
#include "../../platform/MemoryAdvice.h"
#include "../XLSStream.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <charconv>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// The text with every reference after a sheet's "!" (and the second half of an area after its
// ":") made absolute: 'S'!1:2 -> 'S'!$1:$2, S!A1:B2 -> S!$A$1:$B$2. Texts in quotes stay.
QString absoluteReferences(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    QChar quote;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            out += c;
            ++i;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
            ++i;
            continue;
        }
        out += c;
        ++i;
        if (c != u'!' && c != u':')
            continue;
        // Column letters and row digits, each with or without its "$".
        qsizetype j = i;
        const auto part = [&](bool letters) {
            qsizetype k = j < text.size() && text[j] == u'$' ? j + 1 : j;
            const qsizetype start = k;
            while (k < text.size() && (letters ? text[k].isLetter() && text[k].unicode() < 128 : text[k].isDigit()))
                ++k;
            if (k == start)
                return QString();
            const QString got = u'$' + text.mid(start, k - start);
            j = k;
            return got;
        };
        const QString col = part(true), row = part(false);
        // A sheet name (Sheet1:Sheet2!A1), a name or a function stays as it is.
        if ((col.isEmpty() && row.isEmpty()) || (j < text.size() && (text[j] == u'!' || text[j] == u'(' || text[j].isLetterOrNumber() || text[j] == u'_' || text[j] == u'.')))
            continue;
        out += col + row;
        i = j;
    }
    return out;
}

constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

[[noreturn]] void fail(const QString &text)
{
    throw EXLSError(text);
}

bool isHex4(QStringView s)
{
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// UTF-8 text of a part as a string, a leading U+FEFF kept: it is part of the text there, where
// QString::fromUtf8 would take it for a byte order mark and drop it.
QString utf8Text(QByteArrayView v)
{
    if (!v.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(v);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(v);
}

// ---- Values of attributes ---------------------------------------------------------------------

// The text without the white space around it.
QByteArrayView trimmed(QByteArrayView t)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.isEmpty() && space(t.front()))
        t = t.sliced(1);
    while (!t.isEmpty() && space(t.back()))
        t.chop(1);
    return t;
}

bool parseInt(QByteArrayView text, qint64 &value)
{
    text = trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text = text.sliced(1);
    const char *end = text.data() + text.size();
    long long v = 0;
    const auto r = std::from_chars(text.data(), end, v, 10);
    if (text.isEmpty() || r.ec != std::errc() || r.ptr != end)
        return false;
    value = v;
    return true;
}

// A number with "." whatever the locale; infinities and NaN are refused. The largest double
// written with fewer digits than it needs (1.797693134862316E+308, as some programs write it)
// lies just above it: it reads as the largest double, and a number too small for a double
// reads as 0, as the spreadsheet programs read them.
bool parseDouble(QByteArrayView text, double &value)
{
    text = trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text = text.sliced(1);
    const char *end = text.data() + text.size();
    double v = 0;
    const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
    if (!text.isEmpty() && r.ec == std::errc::result_out_of_range && r.ptr == end) {
        long double wide = 0;
        const auto w = std::from_chars(text.data(), end, wide, std::chars_format::general);
        if (w.ec != std::errc() || w.ptr != end || !std::isfinite(wide))
            return false;
        const long double limit = std::numeric_limits<double>::max() * (1.0L + 1e-15L);
        if (std::fabs(wide) > limit)
            return false;
        value = std::fabs(wide) < 1 ? double(wide) : std::copysign(std::numeric_limits<double>::max(), double(wide));
        return true;
    }
    if (text.isEmpty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool parseBool(QByteArrayView text, bool def)
{
    const QByteArrayView t = trimmed(text);
    if (t == "1" || t == "true" || t == "on")
        return true;
    if (t == "0" || t == "false" || t == "off")
        return false;
    return def;
}

// A tag's local name, compared with the names the reader looks for.
struct TagName {
    QByteArrayView v;
    bool operator==(const char16_t *s) const
    {
        qsizetype i = 0;
        for (; s[i]; ++i)
            if (i >= v.size() || char16_t(static_cast<unsigned char>(v[i])) != s[i])
                return false;
        return i == v.size();
    }
    bool operator!=(const char16_t *s) const { return !(*this == s); }
    QString toString() const { return QString::fromUtf8(v); }
};

// The element being read: its attributes and name, with checked conversions. Attrs holds a
// copy, AttrsView only looks at the reader's own (valid until the reader moves on).
template <class Store> struct AttrsOf {
    Store a;

    // The value as the part has it (null when absent).
    QByteArrayView view(QByteArrayView name) const
    {
        const int i = a.IndexOf(name);
        return i < 0 ? QByteArrayView() : a.Value(i);
    }
    bool has(QByteArrayView name) const { return a.IndexOf(name) >= 0; }
    QString str(QByteArrayView name, const QString &def = QString()) const
    {
        const int i = a.IndexOf(name);
        return i < 0 ? def : utf8Text(a.Value(i));
    }
    QString required(QByteArrayView name) const
    {
        if (!has(name))
            fail(QStringLiteral("Required value missing: ") + QLatin1StringView(name.data(), name.size()));
        return str(name);
    }
    [[noreturn]] void invalid(QByteArrayView name) const
    {
        fail(QStringLiteral("Invalid value %1=\"%2\" in <%3>")
                 .arg(QLatin1StringView(name.data(), name.size()), str(name), QString::fromUtf8(a.Element())));
    }
    qint64 integer(QByteArrayView name, qint64 def, qint64 lo, qint64 hi) const
    {
        const int i = a.IndexOf(name);
        if (i < 0)
            return def;
        qint64 v = 0;
        if (!parseInt(a.Value(i), v) || v < lo || v > hi)
            invalid(name);
        return v;
    }
    qint64 requiredInt(QByteArrayView name, qint64 lo, qint64 hi) const
    {
        required(name);
        return integer(name, 0, lo, hi);
    }
    double real(QByteArrayView name, double def) const
    {
        const int i = a.IndexOf(name);
        if (i < 0)
            return def;
        double v = 0;
        if (!parseDouble(a.Value(i), v))
            invalid(name);
        return v;
    }
    bool boolean(QByteArrayView name, bool def) const
    {
        const int i = a.IndexOf(name);
        return i < 0 ? def : parseBool(a.Value(i), def);
    }
    // r:id (the relationships namespace), or any prefixed "id".
    QString relId() const
    {
        const auto localId = [&](int i) {
            const QByteArrayView n = a.Name(i);
            return n.endsWith(":id") && n.size() > 3;
        };
        for (int i = 0; i < a.Count(); ++i)
            if (a.Marked(i) && localId(i))
                return QString::fromUtf8(a.Value(i));
        for (int i = 0; i < a.Count(); ++i)
            if (localId(i))
                return QString::fromUtf8(a.Value(i));
        return {};
    }
};
using Attrs = AttrsOf<TXMLAttributes>;
using AttrsView = AttrsOf<const TXMLAttributes &>;

const char *const kBorderStyles[14] = {"none",       "thin",         "medium",        "dashed",
                                       "dotted",     "thick",        "double",        "hair",
                                       "mediumDashed", "dashDot",    "mediumDashDot", "dashDotDot",
                                       "mediumDashDotDot", "slantDashDot"};
const char *const kPatterns[19] = {"none",         "solid",          "mediumGray",     "darkGray",
                                   "lightGray",    "darkHorizontal", "darkVertical",   "darkDown",
                                   "darkUp",       "darkGrid",       "darkTrellis",    "lightHorizontal",
                                   "lightVertical", "lightDown",     "lightUp",        "lightGrid",
                                   "lightTrellis", "gray125",        "gray0625"};

// At most 31 characters, none of []:*?/\ (the names a sheet can have in Excel 97).
bool validSheetName(const QString &name)
{
    if (name.isEmpty() || name.size() > 31)
        return false;
    for (QChar c : name)
        if (QStringView(u"[]:*?/\\").contains(c))
            return false;
    return true;
}

template <std::size_t N> int nameIndex(const char *const (&table)[N], QStringView name, int def)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1StringView(table[i]))
            return int(i);
    return def;
}

// An ISO 8601 date and time ("2024-02-29T12:00:00", "2024-02-29", "12:00:00", with fractions
// of a second and a zone suffix ignored) as the serial number cells hold: days since the
// workbook's epoch, the time as the fraction of a day.
bool isoDateSerial(QStringView text, bool date1904, double &serial)
{
    QStringView t = text.trimmed();
    if (t.endsWith(u'Z'))
        t.chop(1);
    QStringView datePart, timePart;
    const qsizetype tpos = t.indexOf(u'T');
    if (tpos >= 0) {
        datePart = t.left(tpos);
        timePart = t.mid(tpos + 1);
    } else if (t.contains(u':')) {
        timePart = t;
    } else {
        datePart = t;
    }
    double days = 0;
    if (!datePart.isEmpty()) {
        const QDate d = QDate::fromString(datePart.toString(), Qt::ISODate);
        if (!d.isValid())
            return false;
        if (date1904) {
            days = double(QDate(1904, 1, 1).daysTo(d));
        } else {
            days = double(QDate(1899, 12, 30).daysTo(d));
            if (d < QDate(1900, 3, 1))
                days -= 1;  // the serials count a 29 February 1900 that never was
        }
        if (days < 0 || days > 2958465)
            return false;
    }
    double secs = 0;
    if (!timePart.isEmpty()) {
        // A zone offset after the seconds is ignored (cells hold local times).
        qsizetype end = timePart.size();
        for (qsizetype i = 1; i < timePart.size(); ++i)
            if (timePart[i] == u'+' || timePart[i] == u'-') {
                end = i;
                break;
            }
        const QList<QStringView> hms = timePart.left(end).split(u':');
        if (hms.size() < 2 || hms.size() > 3)
            return false;
        bool ok1 = false, ok2 = false, ok3 = true;
        const int h = hms[0].toInt(&ok1);
        const int m = hms[1].toInt(&ok2);
        const double sec = hms.size() == 3 ? hms[2].toDouble(&ok3) : 0;
        if (!ok1 || !ok2 || !ok3 || h < 0 || h > 24 || m < 0 || m > 59 || !(sec >= 0 && sec < 61))
            return false;
        secs = h * 3600.0 + m * 60.0 + sec;
    }
    serial = days + secs / 86400.0;
    return true;
}

// ---- The XML of one part ----------------------------------------------------------------------

// Reads a part's elements as the part is expanded (the XML reader's limits bound the memory
// a part of any size needs), so that an element can also be kept as the XML text it had.
class PartReader {
public:
    PartReader(const QString &name, std::unique_ptr<TXLSZipEntryStream> source)
        : FSource(std::move(source)), FXml(name, [this] { return FSource->Read(); })
    {
        FXml.SetMarkedNamespace(QByteArray(kRelNs));
    }
    const QString &Name() const { return FXml.Name(); }

    // The next start element at the current depth, false at the end of the enclosing element.
    bool NextChild() { return FXml.NextChild(); }
    // Moves to the root element.
    bool Root() { return FXml.NextChild(); }
    TagName Tag() const { return {FXml.Tag()}; }
    Attrs Attributes() const { return Attrs{FXml.Attributes()}; }
    AttrsView AttributesView() const { return AttrsView{FXml.Attributes()}; }
    // Skips the rest of the current element and gives its XML text.
    QString Keep() { return utf8Text(FXml.Keep()); }
    void Skip() { FXml.Skip(); }
    // The text of a simple element (child elements are an error).
    QString Text() { return utf8Text(FXml.Text()); }
    // The same as the part's bytes, valid until the reader moves on.
    QByteArrayView TextBytes() { return FXml.Text(); }
    // The namespace declarations of the current element, as attribute text, without the
    // default namespace and the prefix r.
    QString Namespaces() const
    {
        QString out;
        for (const auto &[prefix, uri] : FXml.Declarations()) {
            if (prefix.isEmpty() || prefix == "r")
                continue;
            out += QStringLiteral(" xmlns:%1=\"%2\"").arg(QString::fromUtf8(prefix), XLSEscapeXML(QString::fromUtf8(uri)));
        }
        const TXMLAttributes &a = FXml.Attributes();
        const int i = a.IndexOf("mc:Ignorable");
        if (i >= 0)
            out += QStringLiteral(" mc:Ignorable=\"%1\"").arg(XLSEscapeXML(QString::fromUtf8(a.Value(i))));
        return out;
    }

private:
    std::unique_ptr<TXLSZipEntryStream> FSource;
    TXLSReadXMLStream FXml;
};

QString relsName(const QString &part)
{
    return XLSPartFolder(part) + QStringLiteral("_rels/") + part.section(u'/', -1) + QStringLiteral(".rels");
}

// ---- What reading the sheets makes ------------------------------------------------------------

// What the sheets' parts make in the workbook, in the order of the parts: the common cells as
// plain values, formula cells as plain records, anything else as a call. In a large package the
// parts are read on a thread of their own while the reading thread makes what they describe,
// batch by batch; the thread that reads the parts changes nothing the other one uses, and no
// fault comes out of order: what the parts gave before a fault is made first, and a fault in
// making it ends the read.
class SheetOutput {
public:
    enum Kind : std::uint8_t { Sheet, Float, Shared, Text, Blank, Boolean, Error, Formula, Call };

    // A formula cell of a package: its text, the result the part gives (the text of the shared
    // string SharedText when that is not -1), and how the cell is made.
    struct FormulaCell {
        QString Text;
        TFormulaCellResult Result;
        qint64 SharedText = -1;
        int CellType = 0;
        std::uint16_t SharedIndex = XLSNoSharedFormula;
        std::uint8_t Option = 0;
        bool NoValue = false;  // the part gives no value: the cell has none, rather than 0
        bool Array = false;    // the first cell of an array formula
    };

    SheetOutput(TXLSWorkbook &wb, bool threaded) : W(wb), FThreaded(threaded), FBatch(std::make_unique<Batch>()) {}
    ~SheetOutput() { Stop(); }

    void SetSheet(TSheet *sheet)
    {
        Op &op = Push(Sheet, 0, 0, 0);
        op.sheet = sheet;
    }
    void Number(int col, int row, int format, double v) { Push(Float, col, row, format).number = v; }
    void Value(Kind kind, int col, int row, int format, qint64 v) { Push(kind, col, row, format).value = v; }
    void String(int col, int row, int format, QString text)
    {
        Op &op = Push(Text, col, row, format);
        FBatch->texts.push_back(std::move(text));
        op.value = qint64(FBatch->texts.size() - 1);
    }
    void AddFormula(int col, int row, int format, FormulaCell &&cell)
    {
        Op &op = Push(Formula, col, row, format);
        FBatch->formulas.push_back(std::move(cell));
        op.value = qint64(FBatch->formulas.size() - 1);
    }
    void Do(std::function<void()> call)
    {
        Op &op = Push(Call, 0, 0, 0);
        FBatch->calls.push_back(std::move(call));
        op.value = qint64(FBatch->calls.size() - 1);
    }

    // Runs read (it gives what the parts make through this object) and makes what it gives;
    // the first fault of either is raised once all before it is made.
    void Run(const std::function<void()> &read)
    {
        if (FThreaded) {
            try {
                FWorker = std::thread([this, &read] { Produce(read); });
            } catch (const std::system_error &) {
                FThreaded = false;  // no thread to be had: read here
            }
        }
        if (!FThreaded) {
            // Each batch filled is made at once; a fault in making it ends the reading.
            Produce(read);
            if (FMakeFault)
                std::rethrow_exception(FMakeFault);
            Apply(*FBatch);
            if (FBatch->error)
                std::rethrow_exception(FBatch->error);
            return;
        }
        try {
            for (;;) {
                std::unique_ptr<Batch> batch;
                {
                    std::unique_lock<std::mutex> hold(FLock);
                    FChanged.wait(hold, [&] { return !FFull.empty(); });
                    batch = std::move(FFull.front());
                    FFull.pop_front();
                }
                FChanged.notify_all();
                Apply(*batch);
                if (batch->error)
                    std::rethrow_exception(batch->error);
                if (batch->last)
                    break;
                batch->Clear();
                const std::lock_guard<std::mutex> hold(FLock);
                FFree.push_back(std::move(batch));
            }
        } catch (...) {
            Stop();  // before read goes
            throw;
        }
        FWorker.join();
    }

private:
    struct Op {
        Kind kind;
        int col, row, format;
        union {
            double number;
            qint64 value;  // a shared string, a Boolean, an error code, the index of a text, formula or call
            TSheet *sheet;
        };
    };
    struct Batch {
        std::vector<Op> ops;
        std::vector<QString> texts;
        std::vector<FormulaCell> formulas;
        std::vector<std::function<void()>> calls;
        std::exception_ptr error;  // the parts' reading ended with this fault
        bool last = false;
        void Clear()
        {
            ops.clear();
            texts.clear();
            formulas.clear();
            calls.clear();
        }
    };
    struct Stopped {};  // the making ended: the reading thread leaves
    // A batch of so many cells, and so many batches made ahead of the thread that stores
    // them: chosen with the threaded read (2026-12-13), which as a whole took a 1M-cell
    // package of xlsxwriter from 0.31 to 0.25 s, LibreOffice's from 0.71 to 0.54 s (medians of
    // 9 paired whole-process runs pinned to two cores, load 4-8); the two sizes were not
    // measured apart.
    static constexpr std::size_t kBatchOps = 4096;
    static constexpr std::size_t kBatchesAhead = 8;

    Op &Push(Kind kind, int col, int row, int format)
    {
        if (FBatch->ops.size() >= kBatchOps)
            Hand(false);
        FBatch->ops.push_back(Op{kind, col, row, format, {}});
        return FBatch->ops.back();
    }

    void Produce(const std::function<void()> &read)
    {
        if (FThreaded)
            FBatch->ops.reserve(kBatchOps);
        try {
            read();
        } catch (const Stopped &) {
            return;
        } catch (...) {
            FBatch->error = std::current_exception();
        }
        if (FThreaded) {
            try {
                Hand(true);
            } catch (const Stopped &) {
            }
        }
    }

    // The batch filled (or the last) goes to be made.
    void Hand(bool last)
    {
        if (!FThreaded) {
            try {
                Apply(*FBatch);
            } catch (...) {
                FMakeFault = std::current_exception();
                throw Stopped{};
            }
            FBatch->Clear();
            return;
        }
        FBatch->last = last;
        std::unique_ptr<Batch> next;
        {
            std::unique_lock<std::mutex> hold(FLock);
            FChanged.wait(hold, [&] { return FStop || FFull.size() < kBatchesAhead; });
            if (FStop)
                throw Stopped{};
            FFull.push_back(std::move(FBatch));
            if (!last && !FFree.empty()) {
                next = std::move(FFree.back());
                FFree.pop_back();
            }
        }
        FChanged.notify_all();
        if (last)
            return;
        if (!next) {
            next = std::make_unique<Batch>();
            next->ops.reserve(kBatchOps);
        }
        FBatch = std::move(next);
    }

    void Apply(Batch &b)
    {
        const std::size_t n = b.ops.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Op &op = b.ops[i];
            switch (op.kind) {
            case Sheet: FTarget = op.sheet; break;
            case Float: FTarget->AddFloatCell(op.col, op.row, op.format, op.number); break;
            case Shared: FTarget->AddSSTStringCell(op.col, op.row, op.format, int(op.value)); break;
            case Text: FTarget->AddStringCell(op.col, op.row, op.format, b.texts[std::size_t(op.value)]); break;
            case Blank: FTarget->AddBlankCell(op.col, op.row, op.format); break;
            case Boolean: FTarget->AddBooleanCell(op.col, op.row, op.format, op.value != 0); break;
            case Error: FTarget->AddErrorCell(op.col, op.row, op.format, int(op.value)); break;
            case Formula: MakeFormula(op, b.formulas[std::size_t(op.value)]); break;
            case Call: b.calls[std::size_t(op.value)](); break;
            }
        }
    }

    void MakeFormula(const Op &op, FormulaCell &f)
    {
        if (f.SharedText >= 0)
            f.Result.Text = TSST2::EntryToWideString(W.SST().GetItem(int(f.SharedText)));
        TCell *cell = FTarget->AddFormulaCell2007(op.col, op.row, op.format, f.CellType, f.Text, f.SharedIndex,
                                                  f.Option, f.Result);
        if (f.NoValue)
            static_cast<TFormulaCell *>(cell)->SetHasValue(false);
        if (f.Array)
            static_cast<TFormulaCell *>(cell)->SetPackageArray(true);
    }

    void Stop()
    {
        if (!FWorker.joinable())
            return;
        {
            const std::lock_guard<std::mutex> hold(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FWorker.join();
    }

    TXLSWorkbook &W;
    bool FThreaded;
    std::unique_ptr<Batch> FBatch;  // being filled
    TSheet *FTarget = nullptr;       // the sheet being made
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::unique_ptr<Batch>> FFull;
    std::vector<std::unique_ptr<Batch>> FFree;
    bool FStop = false;
    std::exception_ptr FMakeFault;  // of making a batch, when no thread reads
    std::thread FWorker;
};

// ---- The reader -------------------------------------------------------------------------------

class Reader {
public:
    Reader(TXLSWorkbook &wb, TXLSZipArchive &zip, qint64 maxPart, bool sheetsAhead)
        : W(wb), Zip(zip), MaxPart(maxPart), SheetsAhead(sheetsAhead), P(wb.PackageData())
    {
    }
    void Run();

private:
    // The reader of a part, nullptr when the package does not hold it.
    std::unique_ptr<PartReader> OpenPart(const QString &name);
    TXLSRelations ReadRelations(const QString &part);
    void ReadStyles(PartReader &x);
    void ReadFont(PartReader &x, TXFontEx12 &font);
    TEx12Color ReadColor(const Attrs &a);
    void ReadFill(PartReader &x);
    void ReadBorder(PartReader &x);
    void ReadXf(PartReader &x, bool cellXf);
    void FinishFormats();
    void ReadSharedStrings(PartReader &x);
    QString ReadRichText(PartReader &x, std::vector<TSSTRun> *runs);
    void ReadWorkbook(PartReader &x);
    void ReadDefinedName(PartReader &x);
    void ReadExternalLinks();
    int ReadExternalBook(PartReader &x, const QString &part);
    void ReadSheets();
    void ReadSheetParts();
    void ReadSheet(TSheet *sheet, PartReader &x, TXLSSheetPackage &sp);
    void ReadSheetData(TSheet *sheet, PartReader &x);
    void ReadRow(TSheet *sheet, PartReader &x, int &rowIndex);
    void ReadCell(TSheet *sheet, PartReader &x, int row, int &col);
    void ReadCols(TSheet *sheet, PartReader &x);
    void ReadMerges(TSheet *sheet, PartReader &x);
    int CellFormat(AttrsView a);
    static bool ParseRef(QStringView ref, int &col, int &row);
    static bool ParseRef(QByteArrayView ref, int &col, int &row);
    static bool ParseArea(QStringView ref, int &c1, int &r1, int &c2, int &r2);
    // Whole rows ("1:3") or whole columns ("A:C"), as LibreOffice writes a merge of them.
    static bool ParseWholeLines(QStringView ref, int &c1, int &r1, int &c2, int &r2);

    TXLSWorkbook &W;
    TXLSZipArchive &Zip;
    qint64 MaxPart;
    bool SheetsAhead;  // the sheets' parts read on a thread of their own
    TXLSPackageData &P;
    int FCellXfCount = 0;
    bool FCellXfsRead = false;
    struct DeclaredSheet {
        QString Name;
        QString RelId;
    };
    std::vector<DeclaredSheet> FDeclared;
    QStringList FLinkIds;  // the r:ids of <externalReferences>, in their order
    std::unordered_set<QString> FSheetNames;  // upper case
    std::map<qint64, std::uint16_t> FShared;  // file si -> own shared-formula index
    std::vector<std::pair<int, int>> FSharedMasters;  // column and row of each master cell
    TXLSSheetPackage *FSheet = nullptr;  // the kept parts of the sheet being read
    bool FDate1904 = false;
    double FDefaultRowHeight = -1;  // of the sheet being read; -1 none given
    static constexpr qint64 kMaxColumnSteps = qint64(16384) * 64;
    qint64 FColumnSteps = 0;
    TXMLSmallArray<char, 64> FValue;  // the value and type of the cell being read
    TXMLSmallArray<char, 16> FType;
    // The text of the last formula read, as the part gives it and as a string: cells of one
    // formula (a column of it, a shared formula's members) share one string.
    QByteArray FLastFormulaBytes;
    QString FLastFormula;
    QString FormulaText(QByteArrayView bytes)
    {
        if (bytes != QByteArrayView(FLastFormulaBytes)) {
            FLastFormula = utf8Text(bytes);
            FLastFormulaBytes = bytes.toByteArray();
        }
        return FLastFormula;
    }
    // While the sheets are read: what they make goes through FOut (on another thread than the
    // one that makes it, in a large package), with the count of the shared strings part and
    // the shared formulas' areas of the sheet being read as the part gives them.
    SheetOutput *FOut = nullptr;
    qint64 FSharedStrings = 0;
    QStringList FSharedAreas;
};

std::unique_ptr<PartReader> Reader::OpenPart(const QString &name)
{
    const int index = Zip.IndexOf(name);
    if (index < 0)
        return nullptr;
    // A large part is expanded on a thread of its own while its XML is read. The thread as a
    // whole (2026-12-13, 1M-cell packages of bench/xlsx_rw.sh, 11 paired whole-process runs
    // on cores 4-7, load 20) took 0.59-0.64 of the time before; the 128 KiB from which a part
    // gets it was chosen then, not measured against other sizes.
    constexpr qint64 kAheadFrom = 128 * 1024;
    auto entry = std::make_unique<TXLSZipEntryStream>(Zip.Zip(), index, kAheadFrom);
    if (qint64(entry->Size()) > MaxPart)
        fail(QStringLiteral("Package part %1 is larger than %2 bytes").arg(name).arg(MaxPart));
    return std::make_unique<PartReader>(name, std::move(entry));
}

TXLSRelations Reader::ReadRelations(const QString &part)
{
    TXLSRelations rels;
    const auto reader = OpenPart(relsName(part));
    if (!reader)
        return rels;
    PartReader &x = *reader;
    if (!x.Root())
        return rels;
    while (x.NextChild()) {
        if (x.Tag() != u"Relationship") {
            x.Skip();
            continue;
        }
        const Attrs a = x.Attributes();
        TXLSRelation r;
        r.Type = a.required("Type");
        r.Id = a.required("Id");
        r.Target = a.required("Target");
        r.TargetMode = a.str("TargetMode");
        if (!r.TargetMode.isEmpty() && r.TargetMode != u"External" && r.TargetMode != u"Internal")
            fail(QStringLiteral("Unknown Relation TargetMode"));
        rels.push_back(r);
        x.Skip();
    }
    return rels;
}

void Reader::Run()
{
    // The limits of this format hold while the cells are read.
    W.SetVersion(xvExcel2007);
    if (const auto x = OpenPart(QStringLiteral("xl/styles.xml"))) {
        if (x->Root())
            ReadStyles(*x);
    }
    FinishFormats();
    if (const auto x = OpenPart(QStringLiteral("xl/sharedStrings.xml"))) {
        if (x->Root())
            ReadSharedStrings(*x);
    }
    FSharedStrings = W.SST().ItemCount();
    P.Relations = ReadRelations(QStringLiteral("xl/workbook.xml"));
    P.PackageRelations = ReadRelations(QString());
    const auto workbook = OpenPart(QStringLiteral("xl/workbook.xml"));
    if (!workbook)
        fail(QStringLiteral("The package holds no workbook (xl/workbook.xml)"));
    {
        PartReader &x = *workbook;
        if (x.Root()) {
            P.WorkbookNamespaces = x.Namespaces();
            ReadWorkbook(x);
        }
    }
    ReadExternalLinks();
    // The names get token code where their text turns into it (all names and sheets are
    // known now); the text stays for the writer of packages.
    // Excel 97 code where the text allows it (a name saved as an Excel 97 file is written as
    // it is), else the library's extended code.
    std::vector<std::uint8_t> code(TFormulaHandler::FormulaBufferSize);
    TEncodeFormula &encoder = W.FormulaHandler().Encoder();
    const TFormulaHandler::TAddInScope addIns(W.FormulaHandler());
    const TEncodeFormula::TNameTextScope nameText(encoder);
    for (const auto &[name, written] : P.NameFormulas) {
        // A built-in name's references (print titles and areas, a filter's area) are absolute
        // whether or not the package writes the "$" (openpyxl writes 'S'!1:2 for title rows).
        const QString text = name->Name.size() == 2 && name->Name[0] == '\0' ? absoluteReferences(written) : written;
        for (const int mode : {1, 2}) {
            try {
                const int n = encoder.Encode(text, ptgClassRef, mode, int(code.size()), code.data());
                auto *item = const_cast<TInternalName *>(name);
                item->Formula = QByteArray(reinterpret_cast<const char *>(code.data()), n);
                item->FormulaSize = std::uint16_t(encoder.TokenSize());
                break;
            } catch (const EPqrswError &) {
            }
        }
    }

    ReadSheets();
}

void Reader::ReadSheets()
{
    // A large package's sheets are read on a thread of their own.
    SheetOutput out(W, SheetsAhead);
    FOut = &out;
    out.Run([this] { ReadSheetParts(); });
    FOut = nullptr;
}

void Reader::ReadSheetParts()
{
    SheetOutput &out = *FOut;
    // The workbook's relationships by id (the last of an id counts), found at once for each
    // of many sheets.
    std::unordered_map<QString, const TXLSRelation *> byId, internalById;
    for (const TXLSRelation &r : P.Relations) {
        byId[r.Id] = &r;
        if (r.TargetMode != u"External")
            internalById[r.Id] = &r;
    }
    // Each part is read for one sheet only: many sheets naming one large part would each make
    // its cells again.
    std::unordered_map<QString, std::size_t> partSheet;
    // The declared sheets, each from the part its r:id names, else from its numbered part.
    for (std::size_t i = 0; i < FDeclared.size(); ++i) {
        TSheet *sheet = W.Sheets()[int(i)];
        QString part;
        if (!FDeclared[i].RelId.isEmpty()) {
            if (const auto it = internalById.find(FDeclared[i].RelId); it != internalById.end())
                part = XLSResolveTarget(QStringLiteral("xl/workbook.xml"), it->second->Target);
        }
        if (part.isEmpty() || Zip.IndexOf(part) < 0)
            part = QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1);
        if (const auto [it, fresh] = partSheet.try_emplace(part, i); !fresh)
            fail(QStringLiteral("Sheets \"%1\" and \"%2\" are both read from the part %3")
                     .arg(FDeclared[it->second].Name, FDeclared[i].Name, part));
        TXLSSheetPackage &sp = P.Sheets[sheet->ID()];
        const auto reader = OpenPart(part);
        if (!reader)
            continue;  // a declared sheet without its part stays empty
        out.SetSheet(sheet);
        FShared.clear();
        FSharedAreas = sheet->Cells().Strings();
        FColumnSteps = 0;
        PartReader &x = *reader;
        const bool root = x.Root();
        if (root && x.Tag() != u"worksheet") {
            // A chart sheet, macro sheet or dialog sheet is an empty worksheet in the model
            // (the sheets keep their places: names refer to them by place); its part and
            // relationships are kept whole and written back as they were.
            sp.KeptPart = part;
            if (const auto it = byId.find(FDeclared[i].RelId); it != byId.end())
                sp.KeptType = it->second->Type;
            if (sp.KeptType.isEmpty())
                sp.KeptType = x.Tag() == u"macrosheet"
                                  ? QStringLiteral("http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet")
                                  : QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/") + x.Tag().toString();
            out.Do([sheet] { sheet->Loaded = true; });
            continue;
        }
        P.SheetParts << part << relsName(part);
        sp.Part = part;
        sp.Relations = ReadRelations(part);
        if (root) {
            FSheet = &sp;
            sp.RootNamespaces = x.Namespaces();
            ReadSheet(sheet, x, sp);
        }
        // The members of a shared formula get formulas of their own where the formula's
        // text turns into token code; the others keep the master's text and their index.
        out.Do([this, sheet, masters = std::move(FSharedMasters)] {
            for (const auto &[col, row] : masters) {
                try {
                    W.FormulaHandler().ConvertFormula2007(sheet->Index(), col, row);
                } catch (const EXLSError &) {
                }
            }
            sheet->Loaded = true;
        });
        FSharedMasters.clear();
    }
}

// ---- Styles -----------------------------------------------------------------------------------

TEx12Color Reader::ReadColor(const Attrs &a)
{
    TEx12Color c;
    if (a.boolean("auto", false)) {
        c.kind = TEx12ColorKind::Automatic;
    } else if (a.has("rgb")) {
        const QString v = a.str("rgb").trimmed();
        bool ok = false;
        const std::uint32_t argb = v.toUInt(&ok, 16);
        if (!ok || v.size() > 8)
            fail(QStringLiteral("Invalid colour rgb=\"%1\"").arg(v));
        c.kind = TEx12ColorKind::RGB;
        c.value = argb & 0xFFFFFF;
    } else if (a.has("theme")) {
        c.kind = TEx12ColorKind::Theme;
        c.value = std::uint32_t(a.integer("theme", 0, 0, 255));
    } else if (a.has("indexed")) {
        c.kind = TEx12ColorKind::Indexed;
        c.index = std::uint8_t(a.integer("indexed", 0, 0, 255));
    } else {
        return c;
    }
    c.tint = std::clamp(a.real("tint", 0.0), -1.0, 1.0);
    c.rgb = Ex12ColorToRGB(c);
    return c;
}

void Reader::ReadFont(PartReader &x, TXFontEx12 &f)
{
    std::uint8_t style = 0;
    f.SetSize20(160);
    f.SetName(QStringLiteral("Arial"));
    while (x.NextChild()) {
        const Attrs a = x.Attributes();
        const TagName t = x.Tag();
        const QString val = a.str("val");
        if (t == u"b") {
            if (a.boolean("val", true))
                style |= TXFont::Bold;
        } else if (t == u"i") {
            if (a.boolean("val", true))
                style |= TXFont::Italic;
        } else if (t == u"strike") {
            if (a.boolean("val", true))
                style |= TXFont::StrikeOut;
        } else if (t == u"u") {
            const QString u = a.str("val", QStringLiteral("single"));
            f.SetUnderline(u == u"single" ? 1 : u == u"double" ? 2 : u == u"singleAccounting" ? 0x21
                                           : u == u"doubleAccounting" ? 0x22 : 0);
        } else if (t == u"vertAlign") {
            f.SetSubSuperScript(val == u"superscript" ? 1 : val == u"subscript" ? 2 : 0);
        } else if (t == u"sz") {
            const double sz = a.real("val", 10);
            if (sz < 0.05 || sz > 409.55)
                fail(QStringLiteral("Invalid font size %1").arg(val));
            f.SetSize20(int(std::lround(sz * 20)));
        } else if (t == u"color") {
            f.SetColor(ReadColor(a));
            if (f.Color().kind == TEx12ColorKind::Indexed)
                f.SetColorIndex(f.Color().index);
        } else if (t == u"name" || t == u"rFont") {
            f.SetName(val);
        } else if (t == u"charset") {
            f.SetCharset(std::uint8_t(a.integer("val", 0, 0, 255)));
        } else if (t == u"family") {
            f.SetFamily(std::uint8_t(a.integer("val", 0, 0, 255)));
        } else if (t == u"scheme") {
            f.scheme = val == u"major" ? 1 : val == u"minor" ? 2 : 0;
        } else if (t == u"condense") {
            f.condense = a.boolean("val", true);
        } else if (t == u"extend") {
            f.extend = a.boolean("val", true);
        } else if (t == u"outline") {
            f.outline = a.boolean("val", true);
        } else if (t == u"shadow") {
            f.shadow = a.boolean("val", true);
        }
        x.Skip();
    }
    f.SetStyleBits(style);
}

void Reader::ReadFill(PartReader &x)
{
    TFill *fill = W.CellFormats()->Fills().Add();
    bool known = false;
    while (x.NextChild()) {
        const Attrs a = x.Attributes();
        if (x.Tag() == u"patternFill") {
            known = true;
            fill->Pattern = std::uint8_t(nameIndex(kPatterns, a.str("patternType", QStringLiteral("none")), 0));
            while (x.NextChild()) {
                const Attrs c = x.Attributes();
                if (x.Tag() == u"fgColor")
                    fill->ForeColor = ReadColor(c);
                else if (x.Tag() == u"bgColor")
                    fill->BackColor = ReadColor(c);
                x.Skip();
            }
        } else if (x.Tag() == u"gradientFill") {
            known = true;
            fill->Gradient = std::make_unique<TGradientFill>();
            TGradientFill &g = *fill->Gradient;
            g.Path = a.str("type") == u"path";
            g.Degree = a.real("degree", 0);
            if (a.has("left")) { g.Left = a.real("left", 0); g.LeftSet = true; }
            if (a.has("right")) { g.Right = a.real("right", 0); g.RightSet = true; }
            if (a.has("top")) { g.Top = a.real("top", 0); g.TopSet = true; }
            if (a.has("bottom")) { g.Bottom = a.real("bottom", 0); g.BottomSet = true; }
            while (x.NextChild()) {
                if (x.Tag() == u"stop") {
                    TGradientStop s;
                    s.position = x.Attributes().real("position", 0);
                    while (x.NextChild()) {
                        if (x.Tag() == u"color")
                            s.color = ReadColor(x.Attributes());
                        x.Skip();
                    }
                    g.Stops.push_back(s);
                } else {
                    x.Skip();
                }
            }
        } else {
            x.Skip();
        }
    }
    if (!known)
        fail(QStringLiteral("Unknown fill type"));
}

void Reader::ReadBorder(PartReader &x)
{
    TBorder *b = W.CellFormats()->Borders().Add();
    const Attrs a = x.Attributes();
    if (a.boolean("diagonalUp", false))
        b->Options |= 1;
    if (a.boolean("diagonalDown", false))
        b->Options |= 2;
    if (a.boolean("outline", false))
        b->Options |= 4;
    while (x.NextChild()) {
        const TagName t = x.Tag();
        int side = -1;
        if (t == u"left" || t == u"start")
            side = TBorder::Left;
        else if (t == u"right" || t == u"end")
            side = TBorder::Right;
        else if (t == u"top")
            side = TBorder::Top;
        else if (t == u"bottom")
            side = TBorder::Bottom;
        else if (t == u"diagonal")
            side = TBorder::Diagonal;
        else if (t == u"vertical")
            side = TBorder::Vertical;
        else if (t == u"horizontal")
            side = TBorder::Horizontal;
        if (side < 0) {
            x.Skip();
            continue;
        }
        TBorderSide &s = b->Sides[std::size_t(side)];
        s.Style = std::uint8_t(nameIndex(kBorderStyles, x.Attributes().str("style", QStringLiteral("none")), 0));
        while (x.NextChild()) {
            if (x.Tag() == u"color")
                s.Color = ReadColor(x.Attributes());
            x.Skip();
        }
    }
}

void Reader::ReadXf(PartReader &x, bool cellXf)
{
    TCellFormats *formats = cellXf ? W.CellFormats() : W.StyleFormats();
    const Attrs a = x.Attributes();
    TXFonts *fonts = W.Fonts();
    const qint64 fontId = a.integer("fontId", 0, 0, 0xFFFF);
    const qint64 fontAt = fontId >= 4 ? fontId + 1 : fontId;  // past the unused index 4
    if (fontAt >= fonts->Count())
        fail(QStringLiteral("Invalid font index %1 in a cell format").arg(fontId));
    const qint64 fillId = a.integer("fillId", 0, 0, 0xFFFF);
    if (fillId >= W.CellFormats()->Fills().Count() && fillId > 0)
        fail(QStringLiteral("Invalid fill index %1 in a cell format").arg(fillId));
    const qint64 borderId = a.integer("borderId", 0, 0, 0xFFFF);
    if (borderId >= W.CellFormats()->Borders().Count() && borderId > 0)
        fail(QStringLiteral("Invalid border index %1 in a cell format").arg(borderId));
    qint64 numFmt = a.integer("numFmtId", 0, 0, 0xFFFF);
    if (!formats->NumberFormats().ItemByIndex(int(numFmt)))
        numFmt = 0;  // an id without its text shows as General
    qint64 xfId = 0;
    if (cellXf) {
        xfId = a.integer("xfId", 0, 0, 0xFFF);
        if (a.has("xfId") && xfId >= W.StyleFormats()->Count())
            fail(QStringLiteral("Invalid style format index %1 in a cell format").arg(xfId));
    }

    int horiz = 0, vert = 2, rotation = 0, indent = 0;
    bool wrap = false, shrink = false, locked = true, hidden = false;
    while (x.NextChild()) {
        const Attrs c = x.Attributes();
        if (x.Tag() == u"alignment") {
            horiz = nameIndex(XLSHorizAlignmentNames, c.str("horizontal"), 0);
            vert = nameIndex(XLSVertAlignmentNames, c.str("vertical", QStringLiteral("bottom")), 2);
            rotation = int(c.integer("textRotation", 0, 0, 255));
            indent = int(std::min<qint64>(c.integer("indent", 0, 0, 255), 15));
            wrap = c.boolean("wrapText", false);
            shrink = c.boolean("shrinkToFit", false);
        } else if (x.Tag() == u"protection") {
            locked = c.boolean("locked", true);
            hidden = c.boolean("hidden", false);
        }
        x.Skip();
    }

    std::uint8_t xf[20] = {};
    xf[0] = std::uint8_t(fontAt);
    xf[1] = std::uint8_t(fontAt >> 8);
    xf[2] = std::uint8_t(numFmt);
    xf[3] = std::uint8_t(numFmt >> 8);
    const std::uint16_t prot = std::uint16_t((locked ? 1 : 0) | (hidden ? 2 : 0) |
                                             (cellXf ? (xfId << 4) : (4 | 0xFFF0)));
    xf[4] = std::uint8_t(prot);
    xf[5] = std::uint8_t(prot >> 8);
    xf[6] = std::uint8_t(horiz | (wrap ? 8 : 0) | (vert << 4));
    xf[7] = std::uint8_t(rotation);
    std::uint16_t used = 0;
    if (a.boolean("applyNumberFormat", false)) used |= xfUsedNumber;
    if (a.boolean("applyFont", false)) used |= xfUsedFont;
    if (a.boolean("applyAlignment", false)) used |= xfUsedAlign;
    if (a.boolean("applyBorder", false)) used |= xfUsedBorder;
    if (a.boolean("applyFill", false)) used |= xfUsedFill;
    if (a.boolean("applyProtection", false)) used |= xfUsedProtection;
    const std::uint16_t w8 = std::uint16_t(indent | (shrink ? 0x10 : 0) | used);
    xf[8] = std::uint8_t(w8);
    xf[9] = std::uint8_t(w8 >> 8);
    TCellFormatEx12 *f = formats->AddEx12();
    f->FromBIFF8(xf);
    f->NumberFormatIndex32 = std::uint32_t(numFmt);
    // A format holds fills and borders of its own list: a style format gets copies.
    if (fillId < W.CellFormats()->Fills().Count()) {
        TFill *fill = W.CellFormats()->Fills().Item(int(fillId));
        if (!cellXf) {
            TFill *copy = formats->Fills().Add();
            copy->Assign(*fill);
            fill = copy;
        }
        f->SetFill(fill);
    }
    if (borderId < W.CellFormats()->Borders().Count()) {
        TBorder *border = W.CellFormats()->Borders().Item(int(borderId));
        if (!cellXf) {
            TBorder *copy = formats->Borders().Add();
            copy->Assign(*border);
            border = copy;
        }
        f->SetBorder(border);
    }
    if (cellXf)
        ++FCellXfCount;
}

void Reader::ReadStyles(PartReader &x)
{
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"numFmts") {
            while (x.NextChild()) {
                if (x.Tag() == u"numFmt") {
                    const Attrs a = x.Attributes();
                    const int id = int(a.requiredInt("numFmtId", 0, 0xFFFF));
                    const QString code = a.required("formatCode");
                    if (W.CellFormats()->NumberFormats().Count() == 0)
                        W.CellFormats()->NumberFormats().AddBuiltIns();
                    W.AddNumberFormat(code, id);
                }
                x.Skip();
            }
        } else if (t == u"fonts") {
            // The fonts keep the numbering of an Excel 97 file, where index 4 is never used:
            // the package's fifth font and those after it are one place further on.
            while (x.NextChild()) {
                if (x.Tag() == u"font") {
                    ReadFont(x, *W.Fonts()->AddEx12());
                    if (W.Fonts()->Count() == 4)
                        W.Fonts()->AddEx12()->SetFixed(true);
                } else {
                    x.Skip();
                }
            }
        } else if (t == u"fills") {
            while (x.NextChild()) {
                if (x.Tag() == u"fill")
                    ReadFill(x);
                else
                    x.Skip();
            }
        } else if (t == u"borders") {
            while (x.NextChild()) {
                if (x.Tag() == u"border")
                    ReadBorder(x);
                else
                    x.Skip();
            }
        } else if (t == u"cellStyleXfs" || t == u"cellXfs") {
            const bool cell = t == u"cellXfs";
            if (cell)
                FinishFormats();
            else if (W.Fonts()->Count() == 0)
                W.Fonts()->AddEx12()->SetDefaults();
            while (x.NextChild()) {
                if (x.Tag() == u"xf")
                    ReadXf(x, cell);
                else
                    x.Skip();
            }
            if (cell)
                FCellXfsRead = true;
        } else if (t == u"cellStyles") {
            while (x.NextChild()) {
                if (x.Tag() == u"cellStyle") {
                    const Attrs a = x.Attributes();
                    auto s = std::make_unique<TEx12CellStyle>();
                    s->Name = a.str("name");
                    s->XfId = int(a.integer("xfId", 0, 0, 0xFFFF));
                    s->BuiltinId = int(a.integer("builtinId", -1, 0, 0xFFFF));
                    W.CellFormats()->CellStyles().push_back(std::move(s));
                }
                x.Skip();
            }
        } else if (t == u"colors" || t == u"dxfs" || t == u"tableStyles" || t == u"extLst") {
            P.StyleElements.push_back({t.toString(), x.Keep()});
        } else {
            x.Skip();
        }
    }
}

// The cell format list starts with the 21 built-in formats; the file's cell formats follow.
// A package without any gets a single default one, so that style 0 always exists.
void Reader::FinishFormats()
{
    TCellFormats *formats = W.CellFormats();
    if (W.Fonts()->Count() == 0)
        W.Fonts()->AddEx12()->SetDefaults();
    W.Fonts()->MarkDefaults();
    if (formats->Count() == 0) {
        if (formats->Fills().Count() == 0) {
            formats->Fills().Add()->Pattern = 0;
            formats->Fills().Add()->Pattern = 17;
        }
        if (formats->Borders().Count() == 0)
            formats->Borders().Add();
        if (formats->NumberFormats().Count() == 0)
            formats->NumberFormats().AddBuiltIns();
        formats->ResetForExcel2007();
        formats->MarkDefaults();
    } else if (FCellXfCount == 0 && !FCellXfsRead) {
        return;
    }
    if (FCellXfsRead && FCellXfCount == 0) {
        TCellFormatEx12 *f = formats->AddEx12();
        std::uint8_t xf[20] = {};
        xf[4] = 1;
        xf[6] = 0x20;
        f->FromBIFF8(xf);
        if (formats->Fills().Count() > 0)
            f->SetFill(formats->Fills().Item(0));
        if (formats->Borders().Count() > 0)
            f->SetBorder(formats->Borders().Item(0));
        FCellXfCount = 1;
    }
    if (FCellXfsRead)
        formats->MarkDefaults();
}

// ---- Shared strings ---------------------------------------------------------------------------

QString Reader::ReadRichText(PartReader &x, std::vector<TSSTRun> *runs)
{
    QString text;
    // A cell holds at most 32767 characters: a longer text is refused as it grows.
    auto append = [&](const QString &piece) {
        text += XLSDecodeXMLEscapes(piece);
        if (text.size() > 32767)
            fail(QStringLiteral("A text in %1 is longer than the 32767 characters of a cell").arg(x.Name()));
    };
    bool any = false;
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"t") {
            append(x.Text());
            any = true;
        } else if (t == u"r") {
            TXFont *font = nullptr;
            bool hasT = false;
            const int start = int(text.size());
            while (x.NextChild()) {
                if (x.Tag() == u"rPr") {
                    TXFontEx12 f;
                    ReadFont(x, f);
                    if (runs)
                        font = W.Fonts()->FindOrAdd(f);
                } else if (x.Tag() == u"t") {
                    append(x.Text());
                    hasT = true;
                } else {
                    x.Skip();
                }
            }
            if (!hasT)
                fail(QStringLiteral("Excepcted tag missing: \"T\""));
            any = true;
            if (runs) {
                if (!font)
                    font = W.Fonts()->Item(0);
                if (!runs->empty() && runs->back().position == std::uint32_t(start))
                    runs->back().font = font;
                else
                    runs->push_back({std::uint32_t(start), font});
            }
        } else {
            x.Skip();  // phonetic runs and properties
        }
    }
    if (!any)
        fail(QStringLiteral("Excepcted tag missing: \"T\""));
    return text;
}

void Reader::ReadSharedStrings(PartReader &x)
{
    TSST2 &sst = W.SST();
    sst.ResetReadCount();
    while (x.NextChild()) {
        if (x.Tag() != u"si") {
            x.Skip();
            continue;
        }
        std::vector<TSSTRun> runs;
        const QString text = ReadRichText(x, &runs);
        // A run that starts the text with font 0 and nothing else is a plain string.
        if (runs.size() == 1 && runs[0].position == 0 && runs[0].font == W.Fonts()->Item(0))
            runs.clear();
        if (runs.empty())
            sst.AddXMLString(text);
        else
            sst.AddXMLRichString(text, runs);
    }
}

// ---- Workbook ---------------------------------------------------------------------------------

void Reader::ReadWorkbook(PartReader &x)
{
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"sheets") {
            P.WorkbookElements.push_back({QStringLiteral("sheets"), QString()});
            while (x.NextChild()) {
                if (x.Tag() != u"sheet") {
                    x.Skip();
                    continue;
                }
                const Attrs a = x.Attributes();
                const QString name = a.required("name");
                if (FDeclared.size() >= 0xFFFF)
                    fail(QStringLiteral("Too many sheets"));
                // The names an Excel 97 workbook can hold, each once in any letter case (checked
                // here against all names read so far at once, not sheet by sheet).
                if (!validSheetName(name))
                    fail(QStringLiteral("Invalid sheet name \"%1\"").arg(name.size() > 40 ? name.left(40) + QStringLiteral("...") : name));
                if (!FSheetNames.insert(XLSWideUpperCase(name)).second)
                    fail(QStringLiteral("Sheet name \"%1\" allready exists").arg(name));
                TSheet *sheet = FDeclared.empty() ? W.Sheets()[0] : W.Sheets().Add();
                W.Sheets().TakeName(sheet, name);
                const QString state = a.str("state");
                if (state == u"hidden")
                    sheet->Hidden = hsHidden;
                else if (state == u"veryHidden")
                    sheet->Hidden = hsVeryHidden;
                FDeclared.push_back({name, a.relId()});
                x.Skip();
            }
        } else if (t == u"externalReferences") {
            // The links to other workbooks: written again from the links read.
            P.WorkbookElements.push_back({QStringLiteral("externalReferences"), QString()});
            while (x.NextChild()) {
                if (x.Tag() == u"externalReference") {
                    if (FLinkIds.size() >= 0xFFFF)
                        fail(QStringLiteral("Too many links to other workbooks"));
                    FLinkIds << x.Attributes().relId();
                }
                x.Skip();
            }
        } else if (t == u"definedNames") {
            P.WorkbookElements.push_back({QStringLiteral("definedNames"), QString()});
            while (x.NextChild()) {
                if (x.Tag() == u"definedName")
                    ReadDefinedName(x);
                else
                    x.Skip();
            }
        } else {
            if (t == u"workbookPr") {
                FDate1904 = x.Attributes().boolean("date1904", false);
                // Kept in the workbook's records (made when none were read), so that an
                // Excel 97 copy counts its dates from the same day.
                if (FDate1904 && W.GlobalRecords().IsEmpty())
                    W.GlobalRecords().Reset();
                W.GlobalRecords().SetDate1904(FDate1904);
            }
            P.WorkbookElements.push_back({t.toString(), x.Keep()});
        }
    }
}

void Reader::ReadDefinedName(PartReader &x)
{
    const Attrs a = x.Attributes();
    const QString name = a.required("name");
    const qint64 local = a.integer("localSheetId", -1, 0, 0xFFFE);
    if (local >= qint64(FDeclared.size()))
        fail(QStringLiteral("Defined name %1 names sheet %2, beyond the sheets").arg(name).arg(local));
    TInternalNames &names = W.GetInternalNames();
    TInternalName *n = names.Add();
    n->SetName(name);
    if (name.startsWith(QLatin1StringView("_xlnm."))) {
        // A built-in name is held by its code, as Excel 97 files hold it: a copy has a print
        // area, not a name that reads "Print_Area".
        static const char *const builtIns[14] = {
            "Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database", "Criteria", "Print_Area",
            "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate", "Sheet_Title", "_FilterDatabase"};
        for (int code = 0; code < 14; ++code)
            if (name.mid(6).compare(QLatin1StringView(builtIns[code]), Qt::CaseInsensitive) == 0)
                n->Name = QByteArray(1, '\0') + char(code);
    }
    n->SheetIndex = std::uint16_t(local + 1);
    if (a.boolean("hidden", false)) n->Options |= 2;
    if (a.boolean("function", false)) n->Options |= 4;
    if (a.boolean("vbProcedure", false)) n->Options |= 8;
    if (a.boolean("xlm", false)) n->Options |= 32;
    if (a.boolean("publishToServer", false)) n->Options |= 64;
    if (a.boolean("workbookParameter", false)) n->Options |= 128;
    n->FunctionGroup = std::uint8_t(a.integer("functionGroupId", 0, 0, 255));
    const QString key = a.str("shortcutKey");
    n->KeyboardShortcut = key.isEmpty() ? 0 : std::uint8_t(key[0].toLatin1());
    n->MenuText = a.str("customMenu");
    n->Description = a.str("description");
    n->HelpTopic = a.str("help");
    n->StatusBarText = a.str("statusBar");
    P.NameFormulas[n] = x.Text();
}

// ---- Links to other workbooks -----------------------------------------------------------------

namespace {

// The file a link's target names, with "\" between its folders as an Excel 97 file holds it:
// "file:///C:/d/b.xls" and "/C:/d/b.xls" are C:\d\b.xls, "file://server/s/b.xls" is
// \\server\s\b.xls, a relative "../b.xls" stays relative.
QString linkedFilePath(const QString &target)
{
    QString t = QUrl::fromPercentEncoding(target.toUtf8());
    if (t.startsWith(QLatin1StringView("file://"), Qt::CaseInsensitive)) {
        t = t.mid(7);
        if (!t.startsWith(u'/'))
            t.prepend(QLatin1StringView("//"));
    } else if (t.startsWith(QLatin1StringView("file:"), Qt::CaseInsensitive)) {
        t = t.mid(5);
    }
    t.replace(u'/', u'\\');
    if (t.size() >= 3 && t[0] == u'\\' && t[1].isLetter() && t[2] == u':')
        t.remove(0, 1);
    return t;
}

void put16(QByteArray &b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

} // namespace

void Reader::ReadExternalLinks()
{
    TExternalNames &ext = W.FormulaHandler().ExternalNames();
    ext.PackageLinks.clear();
    P.ExternalLinkIds = FLinkIds;
    std::map<QString, int> partBooks;   // each part is read once, however many links name it
    std::unordered_map<QString, const TXLSRelation *> byId;
    for (const TXLSRelation &r : P.Relations)
        byId[r.Id] = &r;   // the last of an id counts, as for the sheets
    for (const QString &id : FLinkIds) {
        const auto found = byId.find(id);
        const TXLSRelation *rel = found != byId.end() ? found->second : nullptr;
        if (!rel || rel->TargetMode == u"External")
            fail(QStringLiteral("The link to another workbook %1 names no part of the package").arg(id));
        const QString part = XLSResolveTarget(QStringLiteral("xl/workbook.xml"), rel->Target);
        if (const auto seen = partBooks.find(part); seen != partBooks.end()) {
            ext.PackageLinks.push_back(seen->second);
            continue;
        }
        const auto reader = OpenPart(part);
        if (!reader)
            fail(QStringLiteral("The link to another workbook %1 names the part %2, which the package does not hold").arg(id, part));
        int book = -1;
        if (reader->Root() && reader->Tag() == u"externalLink") {
            while (reader->NextChild()) {
                if (reader->Tag() == u"externalBook" && book < 0)
                    book = ReadExternalBook(*reader, part);
                else
                    reader->Skip();   // a DDE or OLE link: its part is kept as it is
            }
        }
        ext.PackageLinks.push_back(book);
        partBooks[part] = book;
    }
}

// The other workbook of an externalBook element as a SUPBOOK: its file, its sheets with the
// values the package keeps of them (CRN records) and its defined names. Values beyond the
// Excel 97 sheet or of texts longer than a CRN holds stay in the package's own part only.
int Reader::ReadExternalBook(PartReader &x, const QString &part)
{
    const QString id = x.Attributes().relId();
    QString target;
    for (const TXLSRelation &r : ReadRelations(part))
        if (r.Id == id)
            target = r.Target;
    if (target.isEmpty())
        fail(QStringLiteral("The link to another workbook in %1 names no file").arg(part));
    auto book = std::make_unique<TSupBook>();
    book->KindMarker = SupBookExternal;
    book->FileName = XLSEncodeFileName(linkedFilePath(target));
    struct Value {
        int row, col;
        QByteArray data;
    };
    std::vector<std::vector<Value>> values;
    int kept = 0;
    std::vector<std::unique_ptr<TExtName>> names;
    std::vector<std::pair<QString, QString>> refersTo;  // name, its reference text
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"sheetNames") {
            while (x.NextChild()) {
                if (x.Tag() == u"sheetName") {
                    if (book->Sheets.size() >= 0xFFFF)
                        fail(QStringLiteral("Too many sheets in the link to another workbook in %1").arg(part));
                    book->Sheets.push_back({WideStringToExcelStr(x.Attributes().required("val")), {}});
                }
                x.Skip();
            }
        } else if (t == u"definedNames") {
            while (x.NextChild()) {
                if (x.Tag() == u"definedName") {
                    if (refersTo.size() >= 0xFFFF)
                        fail(QStringLiteral("Too many defined names in the link to another workbook in %1").arg(part));
                    const Attrs a = x.Attributes();
                    refersTo.emplace_back(a.required("name"), a.str("refersTo"));
                }
                x.Skip();
            }
        } else if (t == u"sheetDataSet") {
            values.resize(book->Sheets.size());
            while (x.NextChild()) {
                if (x.Tag() != u"sheetData") {
                    x.Skip();
                    continue;
                }
                const qint64 sheet = x.Attributes().requiredInt("sheetId", 0, 0xFFFE);
                if (sheet >= qint64(book->Sheets.size()))
                    fail(QStringLiteral("The link to another workbook in %1 gives values of sheet %2, beyond its sheets").arg(part).arg(sheet));
                while (x.NextChild()) {
                    if (x.Tag() != u"row") {
                        x.Skip();
                        continue;
                    }
                    while (x.NextChild()) {
                        if (x.Tag() != u"cell") {
                            x.Skip();
                            continue;
                        }
                        const Attrs a = x.Attributes();
                        int col = 0, row = 0;
                        const QString ref = a.required("r");
                        if (!ParseRef(QStringView(ref), col, row))
                            fail(QStringLiteral("Invalid cell reference \"%1\" in %2").arg(ref, part));
                        const QString type = a.str("t", QStringLiteral("n"));
                        QString v;
                        bool hasV = false;
                        while (x.NextChild()) {
                            if (x.Tag() == u"v") {
                                v = x.Text();
                                hasV = true;
                            } else {
                                x.Skip();
                            }
                        }
                        if (!hasV)
                            continue;
                        QByteArray data;
                        if (type == u"n") {
                            double d = 0;
                            if (!parseDouble(QByteArrayView(v.toUtf8()), d))
                                fail(QStringLiteral("Invalid number \"%1\" in cell %2 of %3").arg(v, ref, part));
                            data.append(char(1));
                            data.append(reinterpret_cast<const char *>(&d), 8);
                        } else if (type == u"str" || type == u"s" || type == u"inlineStr") {
                            const QString text = XLSDecodeXMLEscapes(v);
                            if (text.size() > 255) {
                                ++P.ExternalValuesLeftOut;
                                continue;
                            }
                            data.append(char(2));
                            put16(data, int(text.size()));
                            data += WideStringToExcelStr(text);
                        } else if (type == u"b" || type == u"e") {
                            int code = parseBool(QByteArrayView(v.toUtf8()), false) ? 1 : 0;
                            if (type == u"e") {
                                bool found = false;
                                const int e = ErrorTextToCellError(v.trimmed(), &found);
                                if (!found)
                                    fail(QStringLiteral("Unknown error value \"%1\" in cell %2 of %3").arg(v, ref, part));
                                code = IndexToErrorCode(e);
                            }
                            data.append(char(type == u"b" ? 4 : 16));
                            data.append(char(code));
                            data.append(7, '\0');
                        } else {
                            fail(QStringLiteral("Unknown cell type \"%1\" in cell %2 of %3").arg(type, ref, part));
                        }
                        // An Excel 97 cache holds the cells of its sheet only (and here no more
                        // than 32,767 of a workbook: the rest stay in the package's part).
                        if (col > 255 || row > 65535 || kept >= 0x7FFF) {
                            ++P.ExternalValuesLeftOut;
                            continue;
                        }
                        values[size_t(sheet)].push_back({row, col, std::move(data)});
                        ++kept;
                    }
                }
            }
        } else {
            x.Skip();
        }
    }
    // One CRN record for each run of cells side by side in a row.
    for (std::size_t s = 0; s < values.size(); ++s) {
        auto &list = values[s];
        std::stable_sort(list.begin(), list.end(), [](const Value &a, const Value &b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
        std::vector<TCRN> &crns = book->Sheets[s].CRNs;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0 && list[i].row == list[i - 1].row && list[i].col == list[i - 1].col)
                continue;   // a cell given twice: the first counts
            if (!crns.empty() && crns.back().Row == list[i].row && crns.back().LastCol + 1 == list[i].col &&
                crns.back().Values.size() < 4096) {
                crns.back().LastCol = std::uint8_t(list[i].col);
                crns.back().Values += list[i].data;
            } else {
                crns.push_back({std::uint8_t(list[i].col), std::uint8_t(list[i].col), std::uint16_t(list[i].row), list[i].data});
            }
        }
        if (crns.size() > 0x7FFF)
            fail(QStringLiteral("Too many values of other workbooks in %1").arg(part));
    }
    // A name that refers to one cell of a sheet of the other workbook keeps that reference
    // (its value is the cell's); any other is #REF! until that workbook is opened.
    for (const auto &[name, text] : refersTo) {
        auto n = std::make_unique<TExtNameName>();
        n->Name = WideStringToExcelStr(name.left(255));
        n->Formula = QByteArray::fromHex("1C17");
        QString r = text.startsWith(u'=') ? text.mid(1) : text;
        const qsizetype bang = r.lastIndexOf(u'!');
        if (bang > 0) {
            QString sheetName = r.left(bang);
            if (sheetName.size() >= 2 && sheetName.startsWith(u'\'') && sheetName.endsWith(u'\''))
                sheetName = sheetName.mid(1, sheetName.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
            int col = 0, row = 0;
            bool absCol = false, absRow = false;
            for (int k = 0; k < int(book->Sheets.size()); ++k) {
                if (book->SheetName(k).compare(sheetName, Qt::CaseInsensitive) == 0 &&
                    RefStrToColRow2007(r.mid(bang + 1), col, row, absCol, absRow) && col <= 255 && row <= 65535) {
                    QByteArray f;
                    f.append(char(ptgRef3d));
                    put16(f, k);
                    put16(f, row);
                    put16(f, col);
                    n->Formula = f;
                    break;
                }
            }
        }
        book->Names.push_back(std::move(n));
    }
    book->SheetCount = std::uint32_t(book->Sheets.size());
    book->PartSheets = int(book->Sheets.size());
    book->PartNames = int(book->Names.size());
    TExternalNames &ext = W.FormulaHandler().ExternalNames();
    return ext.AddSupBook(std::move(book));
}

// ---- Worksheets -------------------------------------------------------------------------------

bool Reader::ParseRef(QStringView ref, int &col, int &row)
{
    return RefStrToColRow2007NoAbs(ref, col, row);
}

bool Reader::ParseRef(QByteArrayView ref, int &col, int &row)
{
    // Column letters and row digits as RefStrToColRow2007NoAbs reads them, on the part's bytes.
    const qsizetype n = ref.size();
    if (n > 24)
        return false;  // no reference is that long
    const char *t = ref.data();
    qsizetype i = 0;
    qint64 c = 0;
    for (; i < n && t[i] >= 'A' && t[i] <= 'Z'; ++i) {
        c = c * 26 + (t[i] - 'A' + 1);
        if (c - 1 > XLSLastCol())
            return false;
    }
    if (i == 0 || i == n)
        return false;
    qint64 r = 0;
    for (; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        r = r * 10 + (t[i] - '0');
        if (r > qint64(XLSLastRow()) + 1)
            return false;
    }
    if (r < 1)
        return false;
    col = int(c - 1);
    row = int(r - 1);
    return true;
}

bool Reader::ParseArea(QStringView ref, int &c1, int &r1, int &c2, int &r2)
{
    const qsizetype colon = ref.indexOf(u':');
    if (colon < 0) {
        if (!ParseRef(ref, c1, r1))
            return false;
        c2 = c1;
        r2 = r1;
        return true;
    }
    bool a1 = false, b1 = false, a2 = false, b2 = false;
    if (!RefStrToColRow2007(ref.left(colon), c1, r1, a1, b1) ||
        !RefStrToColRow2007(ref.mid(colon + 1), c2, r2, a2, b2))
        return false;
    if (c1 > c2)
        std::swap(c1, c2);
    if (r1 > r2)
        std::swap(r1, r2);
    return true;
}

bool Reader::ParseWholeLines(QStringView ref, int &c1, int &r1, int &c2, int &r2)
{
    const qsizetype colon = ref.indexOf(u':');
    if (colon <= 0 || colon + 1 >= ref.size())
        return false;
    const QStringView first = ref.left(colon), last = ref.mid(colon + 1);
    const auto all = [](QStringView t, bool digits) {
        return std::all_of(t.begin(), t.end(), [digits](QChar c) {
            return digits ? (c >= u'0' && c <= u'9') : (c >= u'A' && c <= u'Z');
        });
    };
    int a = 0, b = 0, ignored = 0;
    if (all(first, true) && all(last, true)) {
        // Rows: each as the row of a cell of column A.
        if (!ParseRef(QStringLiteral("A") + first.toString(), ignored, a) || !ParseRef(QStringLiteral("A") + last.toString(), ignored, b))
            return false;
        c1 = 0;
        c2 = XLSLastCol();
        r1 = std::min(a, b);
        r2 = std::max(a, b);
        return true;
    }
    if (all(first, false) && all(last, false)) {
        if (!ParseRef(first.toString() + u'1', a, ignored) || !ParseRef(last.toString() + u'1', b, ignored))
            return false;
        r1 = 0;
        r2 = XLSLastRow();
        c1 = std::min(a, b);
        c2 = std::max(a, b);
        return true;
    }
    return false;
}

int Reader::CellFormat(AttrsView a)
{
    const qint64 s = a.integer("s", 0, 0, 0xFFFFF);
    if (s >= FCellXfCount && s > 0)
        fail(QStringLiteral("Invalid style index %1 (the package has %2 cell formats)").arg(s).arg(FCellXfCount));
    return FCellXfCount == 0 ? XLSDefaultFormatIndex : int(s) + 21;
}

void Reader::ReadSheet(TSheet *sheet, PartReader &x, TXLSSheetPackage &sp)
{
    FDefaultRowHeight = -1;
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"sheetData") {
            sp.Elements.push_back({QStringLiteral("sheetData"), QString()});
            ReadSheetData(sheet, x);
        } else if (t == u"cols") {
            sp.Elements.push_back({QStringLiteral("cols"), QString()});
            ReadCols(sheet, x);
        } else if (t == u"mergeCells") {
            sp.Elements.push_back({QStringLiteral("mergeCells"), QString()});
            ReadMerges(sheet, x);
        } else if (t == u"dimension") {
            sp.Elements.push_back({QStringLiteral("dimension"), QString()});
            // The sheet's word on how far its cells reach sizes the cell table's first blocks
            // (as the Excel 97 reader's DIMENSIONS does); a word that does not parse is no word.
            int c1, r1, c2, r2;
            if (ParseArea(x.Attributes().str("ref"), c1, r1, c2, r2))
                FOut->Do([sheet, c2, r2] { sheet->Cells().SizeHint(c2 + 1, r2 + 1); });
            x.Skip();
        } else {
            if (t == u"sheetFormatPr")
                FDefaultRowHeight = x.Attributes().real("defaultRowHeight", FDefaultRowHeight);
            sp.Elements.push_back({t.toString(), x.Keep()});
        }
    }
}

void Reader::ReadSheetData(TSheet *sheet, PartReader &x)
{
    int row = -1;
    while (x.NextChild()) {
        if (x.Tag() == u"row")
            ReadRow(sheet, x, row);
        else
            x.Skip();
    }
}

void Reader::ReadRow(TSheet *sheet, PartReader &x, int &rowIndex)
{
    const AttrsView a = x.AttributesView();  // read before the cells
    const qint64 r = a.has("r") ? a.integer("r", 0, 1, qint64(XLSLastRow()) + 1) : rowIndex + 2;
    if (r > qint64(XLSLastRow()) + 1)
        fail(QStringLiteral("Row %1 lies beyond the last row").arg(r));
    rowIndex = int(r - 1);
    // A row of the sheet's default height and nothing else of its own needs no row object
    // (LibreOffice gives every row its height and all its flags).
    const bool custom = (a.has("ht") && (a.boolean("customHeight", false) || a.real("ht", 0) != FDefaultRowHeight)) ||
                        a.boolean("hidden", false) || a.integer("outlineLevel", 0, 0, 255) > 0 ||
                        a.boolean("collapsed", false) || (a.has("s") && a.boolean("customFormat", false));
    if (custom) {
        const bool hasHeight = a.has("ht");
        int height = 0;
        if (hasHeight) {
            const double ht = a.real("ht", 12.75);
            if (ht < 0 || ht > 409.5)
                fail(QStringLiteral("Invalid row height %1").arg(a.str("ht")));
            height = int(std::lround(ht * 20));
        }
        const bool customHeight = a.boolean("customHeight", false);
        const bool hidden = a.boolean("hidden", false);
        const int outline = int(std::min<qint64>(a.integer("outlineLevel", 0, 0, 255), 7));
        const bool collapsed = a.boolean("collapsed", false);
        const int format = a.boolean("customFormat", false) && a.integer("s", 0, 0, 0xFFFFF) > 0 ? CellFormat(a) : -1;
        FOut->Do([=, index = rowIndex] {
            TXLSRow *row = sheet->Rows().Add(index);
            if (hasHeight) {
                row->SetHeight(height);
                if (!customHeight)
                    row->Options &= std::uint16_t(~rowCustomHeight);
            }
            row->SetHidden(hidden);
            row->SetOutlineLevel(outline);
            row->SetCollapsed(collapsed);
            if (format >= 0) {
                row->SetFormatIndex(format);
                row->Options |= rowHasFormat;
            }
        });
    }
    int col = -1;
    while (x.NextChild()) {
        if (x.Tag() == u"c")
            ReadCell(sheet, x, rowIndex, col);
        else
            x.Skip();
    }
}

void Reader::ReadCell(TSheet *sheet, PartReader &x, int row, int &col)
{
    const AttrsView a = x.AttributesView();  // read before the cell's children
    int r = row;
    if (const QByteArrayView ref = a.view("r"); !ref.isNull()) {
        if (!ParseRef(ref, col, r))
            fail(QStringLiteral("Invalid cell reference \"%1\"").arg(QString::fromUtf8(ref)));
    } else {
        if (++col > XLSLastCol())
            fail(QStringLiteral("A cell lies beyond the last column"));
    }
    if (r < 0)
        fail(QStringLiteral("A cell lies outside a row"));
    const int format = CellFormat(a);
    // A cell with neither value nor style is not kept: it reads as no cell (millions of <c/>
    // cost nothing).
    const bool styled = a.integer("s", 0, 0, 0xFFFFF) > 0;
    const QByteArrayView typeText = a.view("t");
    FType.clear();
    FType.append(typeText.data(), typeText.size());
    const TagName type{typeText.isNull() ? QByteArrayView("n") : QByteArrayView(FType.constData(), FType.size())};

    QString formula, inlineText;
    FValue.clear();
    bool hasV = false, hasF = false, hasIs = false;
    Attrs fa;
    while (x.NextChild()) {
        const TagName t = x.Tag();
        if (t == u"v") {
            const QByteArrayView text = x.TextBytes();
            FValue.append(text.data(), text.size());
            hasV = true;
        } else if (t == u"f") {
            fa = x.Attributes();
            formula = FormulaText(x.TextBytes());
            hasF = true;
        } else if (t == u"is") {
            inlineText = ReadRichText(x, nullptr);
            hasIs = true;
        } else {
            x.Skip();
        }
    }
    const QByteArrayView value(FValue.constData(), FValue.size());
    const auto valueText = [&] { return utf8Text(value); };

    if (hasF) {
        SheetOutput::FormulaCell fc;
        TFormulaCellResult &res = fc.Result;
        qint64 &sharedText = fc.SharedText;  // the result is this shared string
        int &cellType = fc.CellType;
        if (type == u"n") {
            cellType = ctNumberFormula;
            if (hasV && !trimmed(value).isEmpty() && !parseDouble(value, res.Number))
                fail(QStringLiteral("Invalid number \"%1\" in cell %2").arg(valueText(), ColRowToRefStr2007(col, r)));
        } else if (type == u"str" || type == u"inlineStr") {
            cellType = ctStringFormula;
            res.Text = XLSDecodeXMLEscapes(hasIs ? inlineText : valueText());
        } else if (type == u"s") {
            // A string result given as a shared string (gnumeric): the string it names, or
            // the text itself when it names none.
            cellType = ctStringFormula;
            qint64 i = -1;
            if (hasV && parseInt(value, i) && i >= 0 && i < FSharedStrings)
                sharedText = i;
            else
                res.Text = XLSDecodeXMLEscapes(valueText());
        } else if (type == u"b") {
            cellType = ctBooleanFormula;
            res.Byte = parseBool(value, false) ? 1 : 0;
        } else if (type == u"e") {
            cellType = ctErrorFormula;
            bool found = false;
            const int e = ErrorTextToCellError(valueText().trimmed(), &found);
            res.Byte = std::uint8_t(found ? e : 7);
        } else {
            fail(QStringLiteral("Unknown Excel XML formula type"));
        }
        std::uint8_t &option = fc.Option;
        if (fa.boolean("aca", false)) option |= 1;
        if (fa.boolean("bx", false)) option |= 2;
        if (fa.boolean("ca", false)) option |= 4;
        if (fa.boolean("del1", false)) option |= 8;
        if (fa.boolean("del2", false)) option |= 16;
        if (fa.boolean("dt2D", false)) option |= 32;
        if (fa.boolean("dtr", false)) option |= 64;
        std::uint16_t &shared = fc.SharedIndex;
        const QString ft = fa.str("t");
        if (ft == u"dataTable" || (formula.trimmed().isEmpty() && ft != u"shared")) {
            // A what-if table or an empty formula: the cell keeps its value.
            hasF = false;
        }
        if (hasF && ft == u"shared" && fa.has("si")) {
            const qint64 si = fa.integer("si", 0, 0, 0x7FFFFFFF);
            const QString ref = fa.str("ref");
            if (!ref.isEmpty() && !formula.isEmpty()) {
                int c1, r1, c2, r2;
                if (!ParseArea(ref, c1, r1, c2, r2) || c1 != col || r1 != r)
                    fail(QStringLiteral("Invalid shared formula area \"%1\" in cell %2").arg(ref, ColRowToRefStr2007(col, r)));
                QStringList &areas = FSharedAreas;
                if (areas.size() >= 0xFFFE)
                    fail(QStringLiteral("Too many shared formulas"));
                shared = std::uint16_t(areas.size());
                areas << AreaToRefStr2007(c1, r1, c2, r2);
                FOut->Do([sheet, area = areas.back()] { sheet->Cells().Strings() << area; });
                FShared[si] = shared;
                FSharedMasters.emplace_back(col, r);
            } else {
                const auto it = FShared.find(si);
                if (it == FShared.end())
                    fail(QStringLiteral("Shared formula %1 of cell %2 is not defined").arg(si).arg(ColRowToRefStr2007(col, r)));
                int c1, r1, c2, r2;
                ParseArea(FSharedAreas.at(it->second), c1, r1, c2, r2);
                if (col < c1 || col > c2 || r < r1 || r > r2)
                    fail(QStringLiteral("Cell %1 lies outside its shared formula").arg(ColRowToRefStr2007(col, r)));
                shared = it->second;
            }
        } else if (hasF && ft == u"array" && FSheet) {
            int c1, r1, c2, r2;
            const QString ref = fa.str("ref");
            if (!ParseArea(ref, c1, r1, c2, r2) || c1 != col || r1 != r)
                fail(QStringLiteral("Invalid array formula area \"%1\" in cell %2").arg(ref, ColRowToRefStr2007(col, r)));
            FSheet->ArrayFormulas[{col, r}] = AreaToRefStr2007(c1, r1, c2, r2);
            fc.Array = true;
        }
        if (hasF) {
            // No value given (openpyxl writes none, or an empty v): the cell has none,
            // rather than 0.
            fc.NoValue = !hasIs && (!hasV || (cellType != ctStringFormula && trimmed(value).isEmpty()));
            fc.Text = std::move(formula);
            FOut->AddFormula(col, r, format, std::move(fc));
            return;
        }
    }

    SheetOutput &out = *FOut;
    if (type == u"inlineStr") {
        if (hasIs)
            out.String(col, r, format, std::move(inlineText));
        else if (styled)
            out.Value(SheetOutput::Blank, col, r, format, 0);
        return;
    }
    if (!hasV) {
        if (type != u"n" && type != u"b" && type != u"e" && type != u"s" && type != u"str" && type != u"d")
            fail(QStringLiteral("Unknown Excel XML cell type"));
        if (styled)
            out.Value(SheetOutput::Blank, col, r, format, 0);
        return;
    }
    if (type == u"n") {
        double v = 0;
        if (!parseDouble(value, v))
            fail(QStringLiteral("Invalid number \"%1\" in cell %2").arg(valueText(), ColRowToRefStr2007(col, r)));
        out.Number(col, r, format, v);
    } else if (type == u"s") {
        // An index of the shared strings part (not of a string a cell brought in).
        qint64 i = 0;
        if (!parseInt(value, i) || i < 0 || i >= FSharedStrings)
            fail(QStringLiteral("Invalid shared string index \"%1\" in cell %2").arg(valueText(), ColRowToRefStr2007(col, r)));
        out.Value(SheetOutput::Shared, col, r, format, i);
    } else if (type == u"d") {
        double v = 0;
        if (!isoDateSerial(valueText(), FDate1904, v))
            fail(QStringLiteral("Invalid date \"%1\" in cell %2").arg(valueText(), ColRowToRefStr2007(col, r)));
        out.Number(col, r, format, v);
    } else if (type == u"str") {
        out.String(col, r, format, XLSDecodeXMLEscapes(valueText()));
    } else if (type == u"b") {
        out.Value(SheetOutput::Boolean, col, r, format, parseBool(value, false) ? 1 : 0);
    } else if (type == u"e") {
        bool found = false;
        const int e = ErrorTextToCellError(valueText().trimmed(), &found);
        if (!found)
            fail(QStringLiteral("Unknown error value \"%1\" in cell %2").arg(valueText(), ColRowToRefStr2007(col, r)));
        out.Value(SheetOutput::Error, col, r, format, e);
    } else {
        fail(QStringLiteral("Unknown Excel XML cell type"));
    }
}

void Reader::ReadCols(TSheet *sheet, PartReader &x)
{
    while (x.NextChild()) {
        if (x.Tag() != u"col") {
            x.Skip();
            continue;
        }
        const Attrs a = x.Attributes();
        const qint64 lo = a.requiredInt("min", 1, 0x7FFFFFFF);
        const qint64 hi = a.requiredInt("max", 1, 0x7FFFFFFF);
        x.Skip();
        if (hi < lo)
            fail(QStringLiteral("Invalid column range %1-%2").arg(lo).arg(hi));
        const int last = XLSLastCol();
        if (lo - 1 > last)
            continue;  // wholly beyond the sheet
        const int c1 = int(lo - 1), c2 = int(std::min<qint64>(hi - 1, last));
        const double width = a.real("width", 10);
        // 255 characters and the padding (255.7109375) are the widest the programs write; a
        // width is kept in 1/256 of a character, in 16 bits.
        if (!(width >= 0) || std::lround(width * 256) > 0xFFFF)
            fail(QStringLiteral("Invalid column width %1").arg(a.str("width")));
        const int format = a.has("style") ? [&] {
            const qint64 s = a.integer("style", 0, 0, 0xFFFFF);
            if (s >= FCellXfCount && s > 0)
                fail(QStringLiteral("Invalid style index %1 (the package has %2 cell formats)").arg(s).arg(FCellXfCount));
            return int(s) + 21;
        }() : -1;
        // Each column description costs a step: a sheet of many overlapping whole-row ranges
        // is refused instead of keeping the reader busy.
        FColumnSteps += qint64(c2) - c1 + 1;
        if (FColumnSteps > kMaxColumnSteps)
            fail(QStringLiteral("Too many column descriptions in a sheet"));
        const bool hidden = a.boolean("hidden", false);
        const bool collapsed = a.boolean("collapsed", false);
        const bool customWidth = a.boolean("customWidth", false);
        const int outline = int(std::min<qint64>(a.integer("outlineLevel", 0, 0, 255), 7));
        const bool formatted = format >= 0 && FCellXfCount > 0;
        FOut->Do([=] {
            sheet->Columns().AddIfNone(c1, c2);
            for (int c = c1; c <= c2; ++c) {
                TXLSColumn *col = sheet->Columns().Item(c);
                if (!col)
                    continue;
                col->SetWidth(int(std::lround(width * 256)));
                col->Hidden = hidden;
                col->Collapsed = collapsed;
                col->CustomWidth = customWidth;
                col->SetOutlineLevel(outline);
                if (formatted)
                    col->SetFormatIndex(format);
            }
        });
    }
}

void Reader::ReadMerges(TSheet *sheet, PartReader &x)
{
    while (x.NextChild()) {
        if (x.Tag() == u"mergeCell") {
            const QString ref = x.Attributes().required("ref");
            int c1, r1, c2, r2;
            if (!ParseArea(ref, c1, r1, c2, r2) && !ParseWholeLines(ref, c1, r1, c2, r2))
                fail(QStringLiteral("Invalid merged area \"%1\"").arg(ref));
            if (c1 != c2 || r1 != r2)
                FOut->Do([=] { sheet->MergedCells().AddArea(c1, r1, c2, r2); });
        }
        x.Skip();
    }
}

} // namespace

// ---- Public -----------------------------------------------------------------------------------

QString XLSEscapeXML(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == u'&')
            out += QLatin1StringView("&amp;");
        else if (u == u'<')
            out += QLatin1StringView("&lt;");
        else if (u == u'>')
            out += QLatin1StringView("&gt;");
        else if (u == u'"')
            out += QLatin1StringView("&quot;");
        else if (u == u'\t' || u == u'\n')
            out += c;
        else if (u == u'\r')
            out += QLatin1StringView("&#13;");
        else if (u < 0x20 || u == 0xFFFE || u == 0xFFFF)
            out += QStringLiteral("_x%1_").arg(unsigned(u), 4, 16, QLatin1Char('0')).toUpper().replace(u'X', u'x');
        else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate())
            out += QStringLiteral("_x%1_").arg(unsigned(u), 4, 16, QLatin1Char('0')).toUpper().replace(u'X', u'x');
        else if (u == u'_' && i + 6 < n && text[i + 1] == u'x' && text[i + 6] == u'_' &&
                 isHex4(QStringView(text).mid(i + 2, 4)))
            out += QLatin1StringView("_x005F_");
        else
            out += c;
    }
    return out;
}

QString XLSDecodeXMLEscapes(const QString &text)
{
    if (!text.contains(QLatin1StringView("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'_' && i + 6 < n && text[i + 1] == u'x' && text[i + 6] == u'_' &&
            isHex4(QStringView(text).mid(i + 2, 4))) {
            out += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 6;
        } else {
            out += text[i];
        }
    }
    return out;
}

void TXLSRead2007XML::Read(QIODevice &source, bool keep)
{
    TXLSWorkbook &w = *FOwner;
    w.PackageData().Clear();
    // A package that is kept is read once, whole, and its parts are expanded from memory.
    QByteArray whole;
    QBuffer memory;
    QIODevice *in = &source;
    if (keep) {
        source.seek(0);
        platform::reserveLargeFill(whole, source.size());
        whole.resize(std::max<qint64>(source.size(), 0));
        qsizetype got = 0;
        for (qint64 n = 1; got < whole.size() && n > 0;) {
            n = source.read(whole.data() + got, whole.size() - got);
            if (n > 0)  // -1: a fault, read as the end
                got += qsizetype(n);
        }
        whole.truncate(got);
        for (QByteArray more = source.readAll(); !more.isEmpty(); more = source.readAll())
            whole += more;
        memory.setData(whole);
        memory.open(QIODevice::ReadOnly);
        in = &memory;
    }
    TXLSZipArchive zip;
    zip.OpenStream(in);
    if (!zip.Zip().IsZipFile())
        throw EXLSError("The file is not an Office Open XML package (no zip archive)");
    // The uses of shared strings by the cells read are counted in list order at the end, as
    // the Excel 97 reader does: no scattered entry is visited for every cell.
    TPendingStringUses uses;
    w.CellStores().SetPendingStringUses(&uses);
    struct Flush {
        TXLSWorkbook &w;
        ~Flush()
        {
            try {
                w.CellStores().FlushStringUses();
            } catch (...) {
                // A read that failed leaves its cells to be cleared.
            }
        }
    } flush{w};
    Reader reader(w, zip, MaxPartSize, source.size() >= SheetsAheadFrom);
    reader.Run();
    zip.Close();
    if (keep) {
        w.PackageData().Package = whole;
        w.PackageData().HasPackage = true;
    }
}

void XLSRead2007File(TXLSWorkbook &workbook, const QString &fileName)
{
    // Only a regular file: a FIFO or a device would never end or never answer.
    QFile file;
    QString reason;
    if (!platform::openRegularFile(file, fileName, kMaxWorkbookFileSize, QStringLiteral("a workbook"), reason))
        throw EXLSError(QStringLiteral("Can not open file \"%1\": %2").arg(fileName, reason));
    TXLSRead2007XML reader(&workbook);
    reader.Read(file);
}

void XLSWrite2007File(TXLSWorkbook &workbook, const QString &fileName)
{
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    TXLSWrite2007XML writer(&workbook);
    writer.Write(out);
    platform::AtomicFile file(fileName);
    if (!file.open() || !file.write(out.data()) || !file.commit())
        throw EXLSError(file.errorString());
}
