// Defined names and external references.
#include "XLSNames.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaHandler.h"
#include "XLSPtg.h"
#include "XLSStream.h"
#include "XLSUtils.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Flag byte and count characters, as a byte string (flag byte included).
QByteArray flaggedChars(TByteReader &r, int count)
{
    // The flag is the first byte of the text. Only bit 0 may be set, and it tells whether a
    // character takes one or two bytes; with any other bit the length of the text can't be known,
    // so the record is refused.
    const std::uint8_t flag = r.U8();
    if (flag & ~0x01)
        throw EXLSError("Bad record in file");
    // The flag stays in front of the characters, so the string describes its own width. Three
    // characters give 4 bytes with flag 0 and 7 bytes with flag 1.
    return char(flag) + r.Bytes((flag & 1) ? 2 * count : count);
}
QString readText(TByteReader &r, int count) { return ByteStringToWide(flaggedChars(r, count)); }

// The put functions append numbers with the low byte first: put16 of 0x1234 appends 34 12. Bits
// above the field's width are dropped without an error, so a caller whose value may be too large
// has to check it beforehand, as TSupBook::RecordData does.
void put8(QByteArray &b, std::uint32_t v) { b.append(char(v & 0xFF)); }
void put16(QByteArray &b, std::uint32_t v)
{
    put8(b, v);
    put8(b, v >> 8);
}
void put32(QByteArray &b, std::uint32_t v)
{
    put16(b, v);
    put16(b, v >> 16);
}

QByteArray wideToFlagged(const QString &text) { return WideStringToExcelStr(text); }

// The sheet-name form of a text in formulas: quoted when it is not a plain name.
QString quoted(const QString &text)
{
    // Inner apostrophes are doubled before the outer ones are added, so It's becomes 'It''s'. In
    // the other order the enclosing quotes would be doubled too.
    QString t = text;
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

// The last sheet of another workbook's sheets an EXTERNSHEET entry names: its first sheet
// unless the entry names a range of sheets of the book after it.
int spanLast(const TSupBook &book, const TExtSheet &e)
{
    // A last sheet beyond the list is ignored rather than reported, so callers can pass the result
    // to SheetName once they have checked FirstSheet. In a book of three sheets, entry 0 to 2
    // gives 2, while entry 0 to 5 gives 0.
    return e.LastSheet > e.FirstSheet && e.LastSheet < book.Sheets.size() ? e.LastSheet : e.FirstSheet;
}

// An encoded file name (BIFF8 path codes) from a path and a file name.
QByteArray encodeFileName(const QString &path, const QString &file)
{
    QString full = path;
    // Trailing backslashes go first, so that exactly one separator stands between path and file
    // whether or not the caller's path ended in one.
    while (full.endsWith(u'\\'))
        full.chop(1);
    if (!file.isEmpty())
        full = full.isEmpty() ? file : full + u'\\' + file;
    // This leading code 1 marks an encoded name. The code 1 added below for a drive or a network
    // path is a second one, with a meaning of its own; DecodedFileName skips the first and
    // interprets the second.
    QString out(QChar(1));
    QString rest = full;
    if (rest.size() >= 3 && rest[1] == u':' && rest[2] == u'\\') {
        out += QChar(1) + rest.left(1);
        rest = rest.mid(3);
    } else if (rest.startsWith(u"\\\\")) {
        out += QChar(1) + QStringLiteral("@");
        rest = rest.mid(2);
    } else if (rest.startsWith(u'\\')) {
        out += QChar(2);
        rest = rest.mid(1);
    }
    const QStringList parts = rest.split(u'\\');
    for (int i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size()) {
            // A folder is closed by code 3, but a step up to the parent folder is code 4 alone:
            // its separator is implied, and the decoder writes "..\" for it.
            out += parts[i] == u".." ? QString(QChar(4)) : parts[i] + QChar(3);
        } else {
            out += parts[i];
        }
    }
    return WideStringToExcelStr(out);
}

} // namespace

QByteArray XLSEncodeFileName(const QString &path, const QString &file) { return encodeFileName(path, file); }

// --- external names ------------------------------------------------------------------------

QString TExtName::NameText() const { return ByteStringToWide(Name); }

// Lays the fields out in the order AddExternName reads them. The formula and its size belong to
// names of kind 0 only; for the other kinds the bytes after the name are in Data, which goes out
// as it came in.
QByteArray TExtName::RecordData() const
{
    QByteArray b;
    put16(b, Options);
    put32(b, StorageId);
    put8(b, std::uint32_t(ExcelStrCharCount(Name)));
    // A name without characters still needs its flag byte, because flaggedChars reads one even for
    // a count of 0.
    b += Name.isEmpty() ? QByteArray(1, '\0') : Name;
    if (Kind() == 0) {
        put16(b, std::uint32_t(Formula.size()));
        b += Formula;
    }
    b += Data;
    return b;
}

QString TSupBook::SheetName(int index) const
{
    // Entries that stand for names carry sheet numbers such as 0xFFFE, so an index outside the
    // list is normal here and gives an empty text.
    if (index < 0 || index >= int(Sheets.size()))
        return {};
    return ByteStringToWide(Sheets[size_t(index)].Name);
}

QString TSupBook::DecodedFileName(bool brackets) const
{
    const QString raw = ByteStringToWide(FileName);
    QString out;
    int lastSep = 0;   // where the file name starts in out
    int i = 0;
    // A first character below 3 is the mark in front of the whole name, not a path code. Read as a
    // code it would swallow the character after it or add a separator at the start.
    if (!raw.isEmpty() && raw[0].unicode() < 3)
        i = 1;
    for (; i < raw.size(); ++i) {
        const ushort c = raw[i].unicode();
        switch (c) {
        case 1:
            // Code 1 takes the next character with it: @ opens a network path, anything else is a
            // drive letter. The extra step of i keeps that character out of the text.
            if (i + 1 < raw.size() && raw[i + 1] == u'@') {
                out += QStringLiteral("\\\\");
                ++i;
            } else if (i + 1 < raw.size()) {
                out += raw[i + 1] + QStringLiteral(":\\");
                ++i;
            }
            lastSep = int(out.size());
            break;
        case 2:
        case 3:
            // A book without sheets (a DDE or OLE link) shows application|topic.
            out += brackets && Sheets.empty() ? u'|' : u'\\';
            lastSep = int(out.size());
            break;
        case 4:
            out += QStringLiteral("..\\");
            lastSep = int(out.size());
            break;
        // These codes leave nothing in the text and don't move the start of the file name.
        case 5: case 6: case 7: case 8:
            break;
        default:
            out += raw[i];
            break;
        }
    }
    if (!brackets)
        return out;
    // The file name (after the last separator) goes in brackets: one pair whatever the number
    // of folders, and also for a name without a folder, so that the text encodes again.
    if (!Sheets.empty())
        return out.left(lastSep) + u'[' + out.mid(lastSep) + u']';
    return out + u'!';
}

namespace {

// The first index of a name in a list (names(i) its i-th name, "" for one that never matches)
// through the table, which takes in the entries added since it was last used; checked against
// the list, whose names may have been set in place: then the table is made again.
template <class NameAt>
int findIndexed(QHash<QString, int> &map, std::size_t &counted, std::size_t size, const QString &name, NameAt names)
{
    // A list shorter than the part already taken in has lost entries, so positions in the table
    // may point past its end. The table is built again from the first entry.
    if (counted > size) {
        map.clear();
        counted = 0;
    }
    for (; counted < size; ++counted) {
        const QString n = names(counted);
        if (!n.isEmpty()) {
            // Keys are case-folded, and the first entry of a name keeps its place, so of two equal
            // names the lower index is found, as in a search from the front.
            const QString key = n.toCaseFolded();
            if (!map.contains(key))
                map.insert(key, int(counted));
        }
    }
    const auto it = map.constFind(name.toCaseFolded());
    if (it == map.constEnd())
        return -1;
    // A hit is compared with the list before it is trusted, because the entry may have been
    // renamed since it was put in the table.
    if (names(std::size_t(*it)).compare(name, Qt::CaseInsensitive) == 0)
        return *it;
    // A name changed in place: a plain search, and a table made anew at the next look-up.
    map.clear();
    // With the map emptied, the count has to go back to 0 as well; otherwise the next look-up
    // would take in only entries added later and miss all the earlier ones.
    counted = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (names(i).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

} // namespace

int TSupBook::FindSheet(const QString &name) const
{
    // The table is a cache that this const method fills as needed. Code that appends to Sheets has
    // nothing to announce: the next call takes in the entries past the count.
    return findIndexed(FSheetIndex.Map, FSheetIndex.Counted, Sheets.size(), name,
                       [this](std::size_t i) { return SheetName(int(i)); });
}

int TSupBook::FindDefinedName(const QString &name) const
{
    return findIndexed(FNameIndex.Map, FNameIndex.Counted, Names.size(), name, [this](std::size_t i) {
        // Names of other kinds answer with an empty text, which is never put in the table. They
        // still take up their position, so the index returned is valid for Names itself.
        return Names[i]->Kind() == 0 ? Names[i]->NameText() : QString();
    });
}

QByteArray TSupBook::RecordData() const
{
    QByteArray b;
    // The workbook's own book and the add-in book have a fixed form of 4 bytes, the sheet count
    // and the marker. The marker stands where other books have the length of the file name, and
    // AddSupBook tells the forms apart by the size of the record.
    if (KindMarker == SupBookSelf || KindMarker == SupBookAddIn) {
        put16(b, SheetCount);
        put16(b, KindMarker);
        return b;
    }
    // Counts of 16 bits: a longer name (a package's link may give one) would be written cut
    // and misread from there on.
    const auto count = [](const QByteArray &text) {
        const int n = ExcelStrCharCount(text);
        if (n > 0xFFFF)
            throw EXLSError(QStringLiteral("A link to another workbook names a file or sheet of %1 characters, more than an Excel 97 file holds (65,535)").arg(n));
        return std::uint32_t(n);
    };
    if (Sheets.size() > 0xFFFF)
        throw EXLSError(QStringLiteral("A link to another workbook names %1 sheets, more than an Excel 97 file holds (65,535)").arg(Sheets.size()));
    // The count comes from the list, not from SheetCount, so it agrees with the names that follow
    // it.
    put16(b, std::uint32_t(Sheets.size()));
    put16(b, count(FileName));
    b += FileName.isEmpty() ? QByteArray(1, '\0') : FileName;
    for (const TSupBookSheet &s : Sheets) {
        put16(b, count(s.Name));
        b += s.Name.isEmpty() ? QByteArray(1, '\0') : s.Name;
    }
    return b;
}

// Cuts the data of RecordData into pieces of at most max bytes. A number is never split, a
// character is never split, and a text that goes on in the next part repeats its flag byte there.
// TPartsReader joins such parts again.
std::vector<QByteArray> TSupBook::RecordParts(int max) const
{
    // The whole record is built even when it will be cut up, since this is where the limits on
    // counts and lengths are checked.
    QByteArray whole = RecordData();   // raises for a name too long
    if (whole.size() <= max || KindMarker == SupBookSelf || KindMarker == SupBookAddIn)
        return {whole};
    std::vector<QByteArray> parts(1);
    const auto room = [&parts, max] { return max - int(parts.back().size()); };
    put16(parts.back(), std::uint32_t(Sheets.size()));
    const auto text = [&](const QByteArray &name) {
        const char flag = name.isEmpty() ? '\0' : name[0];
        const int width = (flag & 1) ? 2 : 1;
        const QByteArray chars = name.mid(1);
        // The count and the flag byte go with the first character at least.
        if (room() < 3 + std::min<int>(width, int(chars.size())))
            parts.emplace_back();
        put16(parts.back(), std::uint32_t(ExcelStrCharCount(name)));
        parts.back().append(flag);
        for (qsizetype at = 0; at < chars.size();) {
            if (room() < width) {
                parts.emplace_back();
                parts.back().append(flag);
            }
            // Rounds the room down to whole characters. With 5 bytes left and two-byte characters,
            // 4 bytes are taken; on the next turn the single byte left is less than a character,
            // so a new part is begun.
            const qsizetype n = std::min<qsizetype>(chars.size() - at, room() / width * width);
            parts.back() += chars.mid(at, n);
            at += n;
        }
    };
    text(FileName);
    for (const TSupBookSheet &s : Sheets)
        text(s.Name);
    return parts;
}

TExternalNames::TExternalNames() = default;
TExternalNames::~TExternalNames() = default;

// The look-up tables hold positions in the list of entries, and LinkNumbers goes by position in
// the list of books, so they are emptied together with the lists.
void TExternalNames::Clear()
{
    FExtSheets.clear();
    FSupBooks.clear();
    FEntryIndex.clear();
    FNamesEntryIndex.clear();
    FEntriesIndexed = 0;
    PackageLinks.clear();
    LinkNumbers.clear();
}

void TExternalNames::AddExternSheetEntries(const QByteArray &data)
{
    TByteReader r(data);
    const int count = r.U16();
    // The bytes of all entries, 6 for each, are asked for before the first one is added. Entries
    // are appended to those already there, so the entries of a second record are numbered on from
    // the first.
    r.Need(count * 6);
    for (int i = 0; i < count; ++i) {
        TExtSheet e;
        e.SupBook = r.U16();
        e.FirstSheet = r.U16();
        e.LastSheet = r.U16();
        FExtSheets.push_back(e);
    }
}

namespace {

// The data of a record read over its parts (the record's own and its CONTINUE records'): a
// field runs on from one part into the next; the characters of a text that go on in the next
// part start it with a flag byte of their own (the width of the characters there). A read past
// the last part, or a character cut between two parts, raises "Bad record in file".
class TPartsReader {
public:
    // Only a reference to the parts is kept, so they must outlive the reader. There must be at
    // least one part, because U8 looks at the first without a check.
    explicit TPartsReader(const std::vector<QByteArray> &parts) : FParts(parts) {}

    std::uint8_t U8()
    {
        // A loop rather than a single test, so that empty parts are passed over. At the end of a
        // part the reader stays there until a further byte is wanted, which lets a record end
        // exactly at its last part's end.
        while (FAt >= FParts[FPart].size()) {
            if (FPart + 1 >= FParts.size())
                bad();
            ++FPart;
            FAt = 0;
        }
        return std::uint8_t(FParts[FPart][FAt++]);
    }
    std::uint16_t U16()
    {
        // The low byte is read in a statement of its own: two calls of U8 in one expression could
        // run in either order. Reading byte by byte also allows the number to lie across two
        // parts.
        const std::uint16_t low = U8();
        return std::uint16_t(low | (U8() << 8));
    }
    // Flag byte and count characters, as a byte string (flag byte included): the pieces joined
    // as they are when all have one width, else all widened to 16 bits.
    QByteArray FlaggedChars(int count)
    {
        std::uint8_t flag = flagByte(U8());
        const std::uint8_t first = flag;
        std::vector<std::pair<bool, QByteArray>> pieces;
        bool mixed = false;
        for (int left = count;;) {
            const int width = (flag & 1) ? 2 : 1;
            const QByteArray &part = FParts[FPart];
            // Takes as many whole characters as the part still holds. This may be none when the
            // part ends right after the flag byte; the piece is then empty and the text goes on in
            // the next part.
            const int take = int(std::min<qsizetype>(left, (part.size() - FAt) / width));
            pieces.emplace_back(width == 2, part.mid(FAt, qsizetype(take) * width));
            FAt += qsizetype(take) * width;
            left -= take;
            if (left == 0)
                break;
            // The rest in the next part, after its flag byte; no character is cut.
            if (FAt < part.size() || FPart + 1 >= FParts.size() || FParts[FPart + 1].isEmpty())
                bad();
            ++FPart;
            FAt = 0;
            flag = flagByte(U8());
            // The flag is compared with the first one, not with the one before, so a single change
            // of width anywhere in the text is remembered.
            mixed = mixed || flag != first;
        }
        // A narrow piece AB followed by a wide piece C gives flag 1 and the bytes 41 00 42 00 43
        // 00. When all pieces have one width, they are joined untouched behind their common flag.
        QByteArray out(1, char(mixed ? 1 : first));
        for (const auto &[wide, bytes] : pieces) {
            if (wide || !mixed) {
                out += bytes;
                continue;
            }
            for (char c : bytes)
                out.append(c).append('\0');
        }
        return out;
    }

private:
    [[noreturn]] static void bad() { throw EXLSError(TByteReader::BadRecord); }
    static std::uint8_t flagByte(std::uint8_t flag)
    {
        if (flag & ~0x01)
            bad();
        return flag;
    }

    const std::vector<QByteArray> &FParts;
    std::size_t FPart = 0;
    qsizetype FAt = 0;
};

} // namespace

void TExternalNames::AddSupBook(const QByteArray &data)
{
    AddSupBook(std::vector<QByteArray>{data});
}

// Reads one book from its record and the CONTINUE records after it. The book joins the list only
// once it has been read to the end, so a bad record adds nothing and the indexes of the other
// books hold.
void TExternalNames::AddSupBook(const std::vector<QByteArray> &parts)
{
    if (parts.empty())
        throw EXLSError(TByteReader::BadRecord);
    TPartsReader r(parts);
    auto book = std::make_unique<TSupBook>();
    const int sheets = r.U16();
    const std::uint16_t second = r.U16();
    // The second number is a marker only in a record of exactly 4 bytes. In a longer one it is the
    // length of the file name, even if that length happens to equal a marker.
    if (parts.size() == 1 && parts[0].size() == 4 && (second == SupBookSelf || second == SupBookAddIn)) {
        book->SheetCount = std::uint32_t(sheets);
        book->KindMarker = second;
    } else {
        book->KindMarker = SupBookExternal;
        book->FileName = r.FlaggedChars(second);
        for (int i = 0; i < sheets; ++i) {
            TSupBookSheet s;
            const int n = r.U16();
            s.Name = r.FlaggedChars(n);
            book->Sheets.push_back(std::move(s));
        }
        book->SheetCount = std::uint32_t(sheets);
    }
    FSupBooks.push_back(std::move(book));
}

// Takes ownership of the book. The index returned is what the SupBook field of an entry refers to.
int TExternalNames::AddSupBook(std::unique_ptr<TSupBook> book)
{
    FSupBooks.push_back(std::move(book));
    return int(FSupBooks.size()) - 1;
}

// A name belongs to the book added last, so each book's names have to be read before the next
// SUPBOOK record. WriteAll writes them in that order.
void TExternalNames::AddExternName(const QByteArray &data)
{
    if (FSupBooks.empty())
        throw EXLSError("No SUPBOOK for EXTERNNAME");
    TByteReader r(data);
    const std::uint16_t options = r.U16();
    std::unique_ptr<TExtName> name;
    // Bit 0x0010 decides before the others are looked at. The second mask leaves out bits 0, 4 and
    // 15, so options 0x0001 still give a plain name with a formula, while 0x0002 gives the DDE
    // kind.
    if (options & 0x0010)
        name = std::make_unique<TExtNameOLE>();
    else if (options & 0x7FEE)
        name = std::make_unique<TExtNameDDE>();
    else
        name = std::make_unique<TExtNameName>();
    name->Options = options;
    name->StorageId = r.U32();
    const int n = r.U8();
    name->Name = flaggedChars(r, n);
    // A record may end right after the name; the formula is then left empty. RecordData writes
    // such a name with a formula size of 0.
    if (name->Kind() == 0 && r.Left() >= 2) {
        const int size = r.U16();
        name->Formula = r.Bytes(size);
    }
    // What is left is kept as raw bytes for RecordData. For a name that is not of kind 0 this is
    // everything after the name.
    name->Data = r.Bytes(r.Left());
    FSupBooks.back()->Names.push_back(std::move(name));
}

// Adds a row of cached values to a sheet of the book added last, so it depends on the order of
// records just as AddExternName does.
void TExternalNames::AddCRN(int sheetIndex, const QByteArray &data)
{
    if (FSupBooks.empty())
        throw EXLSError("No SUPBOOK for CRN");
    TSupBook &book = *FSupBooks.back();
    if (sheetIndex < 0 || sheetIndex >= int(book.Sheets.size()))
        throw EXLSError("Invalid SUPBOOK Sheet Index");
    TByteReader r(data);
    TCRN crn;
    // The last column comes before the first in the record, and WriteAll keeps this order. The
    // values stay undecoded until cachedValue looks for one of them.
    crn.LastCol = r.U8();
    crn.FirstCol = r.U8();
    crn.Row = r.U16();
    crn.Values = r.Bytes(r.Left());
    book.Sheets[size_t(sheetIndex)].CRNs.push_back(std::move(crn));
}

// Appends without looking for an equal entry; the callers that want to share entries search first.
// Entries are referred to by position, so new ones only ever go at the end.
int TExternalNames::AddExtSheet(std::uint32_t supBook, std::uint16_t first, std::uint16_t last)
{
    FExtSheets.push_back({supBook, first, last});
    return int(FExtSheets.size()) - 1;
}

// Brings both tables up to date with the entries added since the last call. As long as the list
// only grows, each entry is handled once.
void TExternalNames::indexEntries() const
{
    if (FEntriesIndexed > FExtSheets.size()) {
        FEntryIndex.clear();
        FNamesEntryIndex.clear();
        FEntriesIndexed = 0;
    }
    for (; FEntriesIndexed < FExtSheets.size(); ++FEntriesIndexed) {
        const TExtSheet &e = FExtSheets[FEntriesIndexed];
        // Book, first sheet and last sheet packed into one number: book 1 with sheets 2 to 3 gives
        // 0x0000000100020003. The sheet numbers have 16 bits each, so different entries can't
        // share a key.
        const quint64 key = (quint64(e.SupBook) << 32) | (quint64(e.FirstSheet) << 16) | e.LastSheet;
        if (!FEntryIndex.contains(key))
            FEntryIndex.insert(key, int(FEntriesIndexed));
        if (e.FirstSheet == 0xFFFE && !FNamesEntryIndex.contains(e.SupBook))
            FNamesEntryIndex.insert(e.SupBook, int(FEntriesIndexed));
    }
}

int TExternalNames::findEntry(std::uint32_t supBook, int first, int last) const
{
    indexEntries();
    // The sheet numbers are cut to 16 bits exactly as they are when an entry is stored. A -1 would
    // otherwise spread its sign over the book number and never match the stored 0xFFFF.
    return FEntryIndex.value((quint64(supBook) << 32) | (quint64(std::uint16_t(first)) << 16) | std::uint16_t(last), -1);
}

int TExternalNames::findNamesEntry(std::uint32_t supBook) const
{
    indexEntries();
    return FNamesEntryIndex.value(supBook, -1);
}

int TExternalNames::GetSelfExtSheet(int sheet, int sheetCount)
{
    return GetSelfExtSheetRange(sheet, sheet, sheetCount);
}

// Looks for an entry with exactly these sheets, then for the workbook's own book to add one to,
// and makes that book only when there is none. The sheetCount is used in the last case alone;
// SetSheetCount keeps it current later.
int TExternalNames::GetSelfExtSheetRange(int first, int last, int sheetCount)
{
    for (size_t i = 0; i < FExtSheets.size(); ++i) {
        const TExtSheet &e = FExtSheets[i];
        if (e.SupBook < FSupBooks.size() && FSupBooks[e.SupBook]->KindMarker == SupBookSelf &&
            e.FirstSheet == first && e.LastSheet == last)
            return int(i);
    }
    for (size_t b = 0; b < FSupBooks.size(); ++b) {
        if (FSupBooks[b]->KindMarker == SupBookSelf)
            return AddExtSheet(std::uint32_t(b), std::uint16_t(first), std::uint16_t(last));
    }
    auto book = std::make_unique<TSupBook>();
    book->SheetCount = std::uint32_t(sheetCount);
    book->KindMarker = SupBookSelf;
    FSupBooks.push_back(std::move(book));
    return AddExtSheet(std::uint32_t(FSupBooks.size() - 1), std::uint16_t(first),
                       std::uint16_t(last));
}

// For entries of another workbook, or entries that are not valid, the answer is that of
// ExtSheetToSheetIndex, so both methods report them with the same special values.
int TExternalNames::ExtSheetLastIndex(int entry) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book || book->KindMarker != SupBookSelf)
        return ExtSheetToSheetIndex(entry);
    return FExtSheets[size_t(entry)].LastSheet;
}

// The check for entry numbers that the other methods share: null means that the number is out of
// range or that the entry names a book that isn't there. After a non-null result FExtSheets may be
// indexed with the entry directly.
const TSupBook *TExternalNames::supBookOfEntry(int entry) const
{
    if (entry < 0 || entry >= int(FExtSheets.size()))
        return nullptr;
    const std::uint32_t b = FExtSheets[size_t(entry)].SupBook;
    return b < FSupBooks.size() ? FSupBooks[b].get() : nullptr;
}

// Two results are not sheets: 0xFFFF for an entry without a book, and -1 for an entry of some
// other kind of book than the workbook's own.
int TExternalNames::ExtSheetToSheetIndex(int entry) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book)
        return 0xFFFF;
    return book->KindMarker == SupBookSelf ? FExtSheets[size_t(entry)].FirstSheet : -1;
}

bool TExternalNames::FindExtSheet(const QString &path, const QString &file,
                                  const QString &sheetName, int &entry, int &sheetIndex) const
{
    // Path and file are joined as they stand and compared with the decoded name, so the path has
    // to bring its closing backslash. The comparison ignores case.
    const QString target = (path + file).toUpper();
    const QString sheet = sheetName.toUpper();
    for (int i = 0; i < int(FExtSheets.size()); ++i) {
        const TSupBook *book = supBookOfEntry(i);
        if (!book || book->KindMarker != SupBookExternal)
            continue;
        if (book->DecodedFileName(false).toUpper() != target)
            continue;
        const int first = FExtSheets[size_t(i)].FirstSheet;
        // Only entries of a single sheet count here; a span such as Data:Other is looked up by its
        // indexes in FindOrAddExtSheet. The output arguments are set only when an entry is found.
        if (first == FExtSheets[size_t(i)].LastSheet && book->SheetName(first).toUpper() == sheet) {
            entry = i;
            sheetIndex = first;
            return true;
        }
    }
    return false;
}

bool TExternalNames::FindExtName(const QString &path, const QString &file, const QString &name,
                                 int &entry, int &nameIndex) const
{
    const QString target = (path + file).toUpper();
    const QString wanted = name.toUpper();
    for (int i = 0; i < int(FExtSheets.size()); ++i) {
        const TSupBook *book = supBookOfEntry(i);
        // A first sheet above 255 marks an entry that stands for the book's names instead of one
        // of its sheets, so the other entries are passed over.
        if (!book || book->KindMarker != SupBookExternal || FExtSheets[size_t(i)].FirstSheet <= 255 ||
            book->DecodedFileName(false).toUpper() != target)
            continue;
        for (int k = 0; k < int(book->Names.size()); ++k) {
            if (book->Names[size_t(k)]->NameText().toUpper() == wanted) {
                entry = i;
                // This index counts from 0, while GetExtRefText, GetExtRefFormulaText and
                // GetExtNameValue count names from 1. A caller passing it on to them must add 1.
                nameIndex = k;
                return true;
            }
        }
    }
    return false;
}

int TExternalNames::findOrAddExternalBook(const QString &path, const QString &file)
{
    const QString target = (path + file).toUpper();
    int b = 0;
    while (b < int(FSupBooks.size()) &&
           (FSupBooks[size_t(b)]->KindMarker != SupBookExternal ||
            FSupBooks[size_t(b)]->DecodedFileName(false).toUpper() != target))
        ++b;
    // The new book has a file name but no sheets or names yet; the callers add what they need. It
    // goes at the end, so existing entries still point at their books.
    if (b == int(FSupBooks.size())) {
        auto book = std::make_unique<TSupBook>();
        book->KindMarker = SupBookExternal;
        book->FileName = encodeFileName(path, file);
        FSupBooks.push_back(std::move(book));
    }
    return b;
}

void TExternalNames::FindOrAddExtSheet(const QString &path, const QString &file,
                                       const QString &sheetName, int &supBook, int &entry)
{
    int sheetIndex = -1;
    if (FindExtSheet(path, file, sheetName, entry, sheetIndex)) {
        supBook = int(FExtSheets[size_t(entry)].SupBook);
        return;
    }
    // "Data:Other" names the sheets Data to Other (no sheet's name holds a colon).
    QString firstName = sheetName, lastName = sheetName;
    if (const qsizetype colon = sheetName.indexOf(u':'); colon >= 0) {
        firstName = sheetName.left(colon);
        lastName = sheetName.mid(colon + 1);
        if (firstName.isEmpty() || lastName.isEmpty() || lastName.contains(u':'))
            throw EXLSError(QStringLiteral("Invalid sheets \"%1\" of another workbook").arg(sheetName));
    }
    // A book already known gets the sheets added; its other sheets keep their indexes.
    const int b = findOrAddExternalBook(path, file);
    // The reference stays good while sheets are added, because it is the book object that is
    // referred to, not its place in the list.
    TSupBook &book = *FSupBooks[size_t(b)];
    const auto sheetOf = [&book](const QString &name) {
        int k = book.FindSheet(name);
        // The added sheet gets the next free index, and SheetCount follows the list. The next
        // FindSheet finds it, so "Data:Data" adds one sheet and not two.
        if (k < 0) {
            k = int(book.Sheets.size());
            book.Sheets.push_back({wideToFlagged(name), {}});
            book.SheetCount = std::uint32_t(book.Sheets.size());
        }
        return k;
    };
    int first = sheetOf(firstName), last = sheetOf(lastName);
    // The span goes by index in the book, not by the order in the text. If Jan has index 0 and Feb
    // has 1, "Feb:Jan" is stored as 0 to 1 and shares its entry with "Jan:Feb".
    if (first > last)
        std::swap(first, last);
    supBook = b;
    entry = findEntry(std::uint32_t(b), first, last);
    if (entry < 0)
        entry = AddExtSheet(std::uint32_t(b), std::uint16_t(first), std::uint16_t(last));
}

void TExternalNames::FindOrAddExtName(const QString &path, const QString &file,
                                      const QString &name, int &entry, int &nameIndex)
{
    if (FindExtName(path, file, name, entry, nameIndex))
        return;
    const int b = findOrAddExternalBook(path, file);
    FindOrAddBookName(b, name, entry, nameIndex);
}

// The index of the name counts from 0. An invalid supBook raises std::out_of_range through at(),
// before anything has been changed.
void TExternalNames::FindOrAddBookName(int supBook, const QString &name, int &entry, int &nameIndex)
{
    TSupBook &book = *FSupBooks.at(size_t(supBook));
    nameIndex = book.FindDefinedName(name);
    if (nameIndex < 0) {
        auto n = std::make_unique<TExtNameName>();
        n->Name = wideToFlagged(name);
        n->Formula = QByteArray::fromHex("1C17");   // #REF! until the book is opened
        book.Names.push_back(std::move(n));
        nameIndex = int(book.Names.size()) - 1;
    }
    // All names of a book share one entry, whose sheet numbers are both 0xFFFE; which name is
    // meant is told by nameIndex alone.
    entry = findNamesEntry(std::uint32_t(supBook));
    if (entry < 0)
        entry = AddExtSheet(std::uint32_t(supBook), 0xFFFE, 0xFFFE);
}

int TExternalNames::FindOrAddBookSheet(int supBook, int sheet)
{
    return FindOrAddBookSheets(supBook, sheet, sheet);
}

int TExternalNames::FindOrAddBookSheets(int supBook, int first, int last)
{
    const int found = findEntry(std::uint32_t(supBook), first, last);
    return found >= 0 ? found : AddExtSheet(std::uint32_t(supBook), std::uint16_t(first), std::uint16_t(last));
}

// Add-in functions are kept as names of a single book of their own, made at the first call. As in
// FindOrAddBookName, the index returned counts from 0.
void TExternalNames::FindOrAddAddIn(const QString &name, int &entry, int &nameIndex)
{
    int b = 0;
    while (b < int(FSupBooks.size()) && FSupBooks[size_t(b)]->KindMarker != SupBookAddIn)
        ++b;
    if (b == int(FSupBooks.size())) {
        auto book = std::make_unique<TSupBook>();
        book->KindMarker = SupBookAddIn;
        book->SheetCount = 1;
        FSupBooks.push_back(std::move(book));
    }
    TSupBook &book = *FSupBooks[size_t(b)];
    nameIndex = -1;
    // The search runs to the end, so of several equal names the last one is used.
    for (int i = 0; i < int(book.Names.size()); ++i)
        if (book.Names[size_t(i)]->NameText().compare(name, Qt::CaseInsensitive) == 0)
            nameIndex = i;
    if (nameIndex < 0) {
        auto n = std::make_unique<TExtNameName>();
        n->Name = wideToFlagged(name);
        n->Formula = QByteArray::fromHex("1C17");
        book.Names.push_back(std::move(n));
        nameIndex = int(book.Names.size()) - 1;
    }
    // The first entry that points at this book will do, whatever its sheet numbers, since the
    // function is told by its name index.
    for (int i = 0; i < int(FExtSheets.size()); ++i) {
        if (FExtSheets[size_t(i)].SupBook == std::uint32_t(b)) {
            entry = i;
            return;
        }
    }
    entry = AddExtSheet(std::uint32_t(b), 0xFFFE, 0xFFFE);
}

// A negative nameIndex asks for the sheet of the entry, any other for a name counted from 1; 0 is
// therefore an error. Book.xls in C:\Data with the sheet Jan gives C:\Data\[Book.xls]Jan.
QString TExternalNames::GetExtRefText(int entry, int nameIndex) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book)
        return QStringLiteral("#REF!");
    QString text = book->DecodedFileName(true);
    if (nameIndex < 0) {
        const int first = FExtSheets[size_t(entry)].FirstSheet;
        if (first <= 255)
            text += book->SheetName(first);
        return text;
    }
    if (nameIndex < 1 || nameIndex > int(book->Names.size()))
        return QStringLiteral("#REF!");
    return text + book->Names[size_t(nameIndex - 1)]->NameText();
}

QString TExternalNames::GetExtRefFormulaText(int entry, int nameIndex) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book)
        return QStringLiteral("#REF!");
    // In a package the other workbook is named by the number of its link: [1]Sheet1!, [1]!Name.
    const std::uint32_t b = FExtSheets[size_t(entry)].SupBook;
    // LinkNumbers goes by book and may be shorter than the list of books. A book without a number
    // above 0 is written with its path further down.
    if (b < LinkNumbers.size() && LinkNumbers[b] > 0 && book->KindMarker == SupBookExternal) {
        const QString link = QStringLiteral("[%1]").arg(LinkNumbers[b]);
        const int first = FExtSheets[size_t(entry)].FirstSheet;
        if (nameIndex < 0) {
            // This also catches entries that stand for names, whose 0xFFFE is beyond the list of
            // sheets. The second exclamation mark is the one that ends every sheet reference
            // returned here.
            if (first >= int(book->Sheets.size()))
                return QStringLiteral("#REF!!");
            const int last = spanLast(*book, FExtSheets[size_t(entry)]);
            const QString sheet = book->SheetName(first);
            // A name is plain when SheetNameText returns it unchanged. If either name is not, the
            // quotes go round the link number and the sheets together, in the form '[1]Jan:Feb'!
            // and not around the sheet alone.
            bool plain = TFormulaHandler::SheetNameText(sheet) == sheet;
            QString sheets = sheet;
            if (last != first) {
                const QString lastSheet = book->SheetName(last);
                plain = plain && TFormulaHandler::SheetNameText(lastSheet) == lastSheet;
                sheets += u':' + lastSheet;
            }
            return (plain ? link + sheets : quoted(link + sheets)) + u'!';
        }
        if (nameIndex >= 1 && nameIndex <= int(book->Names.size()))
            return link + u'!' + book->Names[size_t(nameIndex - 1)]->NameText();
        return QStringLiteral("#REF!");
    }
    if (nameIndex < 0) {
        const int first = FExtSheets[size_t(entry)].FirstSheet;
        if (book->KindMarker != SupBookExternal || first >= int(book->Sheets.size()))
            return QStringLiteral("#REF!!");
        QString file = book->DecodedFileName(false);
        // Without a backslash lastIndexOf gives -1, so the cut is 0 and the whole text goes in
        // brackets. Otherwise the folders stay in front, as in 'C:\Data\[Book.xls]Jan:Feb'!.
        const int cut = int(file.lastIndexOf(u'\\')) + 1;
        const int last = spanLast(*book, FExtSheets[size_t(entry)]);
        const QString sheets = book->SheetName(first) + (last != first ? u':' + book->SheetName(last) : QString());
        return quoted(file.left(cut) + u'[' + file.mid(cut) + u']' + sheets) + u'!';
    }
    if (nameIndex < 1 || nameIndex > int(book->Names.size()))
        return QStringLiteral("#REF!");
    // An add-in function is called by its bare name.
    if (book->KindMarker == SupBookAddIn)
        return book->Names[size_t(nameIndex - 1)]->NameText();
    // A name belongs to the workbook and not to a sheet, so the file has no brackets here:
    // 'C:\Data\Book.xls'!Rate.
    return quoted(book->DecodedFileName(false)) + u'!' +
           book->Names[size_t(nameIndex - 1)]->NameText();
}

// Gives the value of another workbook's name from what is stored in this one. A formula that is a
// single cell reference is looked up among the cached cells; for any other formula the value is
// the text of the name.
void TExternalNames::GetExtNameValue(int entry, int nameIndex, TFormulaValue &value) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book)
        throw EXLSError("Extrensheet index out of range.");
    const TExtSheet &e = FExtSheets[size_t(entry)];
    if (!(e.FirstSheet > 255 && e.LastSheet > 255))
        throw EXLSError("Extern name is a reference.");
    if (nameIndex < 1 || nameIndex > int(book->Names.size()))
        throw EXLSError("Extrensheet index out of range.");
    const TExtName &n = *book->Names[size_t(nameIndex - 1)];
    if (n.Kind() == 1)
        throw EXLSError("Can not access DDE values.");
    if (n.Kind() == 2)
        throw EXLSError("Can not access OLE values.");
    const QByteArray &f = n.Formula;
    if (f.size() >= 7 && std::uint8_t(f[0]) == ptgRef3d) {
        // After the token byte come sheet, row and column of two bytes each, hence the minimum of
        // 7 bytes. The top two bits of the column field are flags and are masked off.
        const int sheet = Load16(f, 1), row = Load16(f, 3), col = Load16(f, 5) & 0x3FFF;
        // The error is set first and stays as the result when the sheet is unknown or no cached
        // row covers the cell, since cachedValue then leaves the value alone.
        SetFormulaValueError(value, 0x2A);
        if (sheet >= int(book->Sheets.size()))
            return;
        cachedValue(*book, sheet, col, row, value);
        return;
    }
    SetFormulaValueString(value, n.NameText());
}

// Answers only for entries of exactly one sheet of another workbook. On false, the value has not
// been touched, so the caller can set its own default.
bool TExternalNames::CachedValue(int entry, int col, int row, TFormulaValue &value) const
{
    const TSupBook *book = supBookOfEntry(entry);
    if (!book || book->KindMarker != SupBookExternal)
        return false;
    const int sheet = FExtSheets[size_t(entry)].FirstSheet;
    if (sheet >= int(book->Sheets.size()) || FExtSheets[size_t(entry)].LastSheet != sheet)
        return false;
    return cachedValue(*book, sheet, col, row, value);
}

bool TExternalNames::cachedValue(const TSupBook &book, int sheet, int col, int row, TFormulaValue &value)
{
    for (const TCRN &crn : book.Sheets[size_t(sheet)].CRNs) {
        if (crn.Row != row || col < crn.FirstCol || col > crn.LastCol)
            continue;
        TByteReader r(crn.Values);
        // The values have different lengths, so those before the wanted one must be read to get
        // past them. With first column 2 and wanted column 4, columns 2 and 3 are read and
        // dropped. The loop needs no limit, because the test above has placed col between the
        // first and last column.
        for (int k = crn.FirstCol;; ++k) {
            const int type = r.U8();
            if (type == 2) {
                const int cch = r.U16();
                const QString s = readText(r, cch);
                if (k == col)
                    SetFormulaValueString(value, s);
            } else {
                // Everything but text takes 8 bytes, whatever its type. Type 1 uses them all as a
                // number, types 4 and 16 only the first byte, and other types count as an empty
                // cell.
                const QByteArray d = r.Bytes(8);
                if (k == col) {
                    double v;
                    std::memcpy(&v, d.constData(), 8);
                    if (type == 1)
                        SetFormulaValueFloat(value, v);
                    else if (type == 4)
                        SetFormulaValueBoolean(value, d[0] != 0);
                    else if (type == 16)
                        SetFormulaValueError(value, std::uint8_t(d[0]));
                    else
                        SetFormulaValueEmpty(value);
                }
            }
            if (k == col)
                return true;
        }
    }
    return false;
}

// Only the workbook's own book counts its sheets; the count of another workbook goes with its list
// of sheet names.
void TExternalNames::SetSheetCount(int count)
{
    for (auto &b : FSupBooks)
        if (b->KindMarker == SupBookSelf)
            b->SheetCount = std::uint32_t(count);
}

void TExternalNames::WriteExternSheet(const TRecordSink &sink) const
{
    if (FExtSheets.empty())
        return;
    QByteArray b;
    put16(b, std::uint32_t(FExtSheets.size()));
    for (const TExtSheet &e : FExtSheets) {
        put16(b, e.SupBook);
        put16(b, e.FirstSheet);
        put16(b, e.LastSheet);
    }
    sink(XLSRec::EXTERNSHEET, b);
}

// Each book is followed by its names and then its cached rows, because on reading both are given
// to the book added last. The entries come after all books, since they refer to them by number.
void TExternalNames::WriteAll(const TRecordSink &sink) const
{
    for (const auto &book : FSupBooks) {
        // A SUPBOOK longer than a record (a link to a workbook of many sheets) goes on in
        // CONTINUE records, its names as an Excel 97 text goes on.
        const std::vector<QByteArray> parts = book->RecordParts(MAXRECSIZE_97);
        sink(XLSRec::SUPBOOK, parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i)
            sink(XLSRec::CONTINUE, parts[i]);
        for (const auto &n : book->Names)
            sink(XLSRec::EXTERNNAME, n->RecordData());
        for (size_t s = 0; s < book->Sheets.size(); ++s) {
            const auto &crns = book->Sheets[s].CRNs;
            if (crns.empty())
                continue;
            // Announces the rows of one sheet: how many CRN records follow and which sheet of the
            // book they belong to. Sheets without cached rows get no XCT record.
            QByteArray xct;
            put16(xct, std::uint32_t(crns.size()));
            put16(xct, std::uint32_t(s));
            sink(XLSRec::XCT, xct);
            for (const TCRN &c : crns) {
                QByteArray b;
                put8(b, c.LastCol);
                put8(b, c.FirstCol);
                put16(b, c.Row);
                b += c.Values;
                sink(XLSRec::CRN, b);
            }
        }
    }
    WriteExternSheet(sink);
}

// --- defined names -------------------------------------------------------------------------

namespace {

// Pairs an option bit of the file with the library's bit of the same meaning. Read and RecordData
// go through the same table, so a pair added there is handled both ways.
struct OptionBit {
    std::uint16_t file;
    std::uint16_t library;
};
const OptionBit kOptionBits[] = {
    {0x0001, nameHidden}, {0x0002, nameFunction}, {0x0004, nameVBProcedure}, {0x0008, nameMacro},
    {0x0010, nameComplex}, {0x0020, nameBuiltIn}, {0x1000, nameBinary},
};
// The bits of the table (0x103F) and the six of the function group (0x0FC0). Read keeps the
// remaining bits in FOtherOptions so that they are written back. A bit added to the table has to
// be added here too, or it would be written from FOtherOptions even after it was cleared in
// Options.
constexpr std::uint16_t kMappedFileBits = 0x103F | 0x0FC0;

} // namespace

QString TInternalName::GetName() const
{
    // A built-in name is a code and not a text, so it has no name here. It is therefore left out
    // of the index and FindName doesn't find it; FindBuiltIn does.
    if (BuiltInCode() != 14)
        return {};
    return ByteStringToWide(Name);
}

// Recognises a name of one character below 14, in either width: the bytes 00 06 and 01 06 00 both
// give 6. The result 14 means that the name is an ordinary text. Only the bytes of the name
// decide, not the built-in option.
int TInternalName::BuiltInCode() const
{
    if (Name.size() == 2 && std::uint8_t(Name[1]) < 14)
        return std::uint8_t(Name[1]);
    if (Name.size() == 3 && std::uint8_t(Name[0]) == 1 && Name[2] == 0 &&
        std::uint8_t(Name[1]) < 14)
        return std::uint8_t(Name[1]);
    return 14;
}

void TInternalName::SetName(const QString &text)
{
    QString name = text;
    bool builtIn = false;
    if (name.startsWith(QLatin1StringView("_xlnm."))) {
        name = name.mid(6);
        builtIn = true;
    }
    if (name.isEmpty())
        throw EXLSError("Name is empty");
    if (name.size() > MaxNameLength)
        throw EXLSError("Name is too long");
    // During a bulk load the search for an equal name is left out, so the loader answers for the
    // names being different.
    if (FOwner && !FOwner->BulkLoad) {
        const int found = FOwner->FindName(name);
        // Finding the name itself is no conflict, so a name can be set again or have only its case
        // changed.
        if (found >= 0 && FOwner->GetItem(found) != this)
            throw EXLSError(QStringLiteral("There is allready an area named ") + name);
    }
    // Options and name change only after all checks have passed, so a refused text leaves the name
    // as it was.
    if (builtIn)
        Options |= nameBuiltIn;
    Name = WideStringToExcelStr(name);
    if (FOwner)
        FOwner->namesChanged();
}

void TInternalName::SetVBMacro(bool value)
{
    if (value)
        Options |= nameVBProcedure;
    else
        Options &= std::uint16_t(~nameVBProcedure);
}

void TInternalName::Read(const QByteArray &data)
{
    TByteReader r(data);
    // The fixed part takes 14 bytes, ending with the lengths of the four texts. RecordData writes
    // the same layout, and WriteNames relies on its offsets.
    const std::uint16_t fileOptions = r.U16();
    KeyboardShortcut = r.U8();
    const int nameLength = r.U8();
    const int formulaSize = r.U16();
    Reserved = r.U16();
    SheetIndex = r.U16();
    int lengths[4];
    for (int &l : lengths)
        l = r.U8();
    Name = nameLength > 0 ? flaggedChars(r, nameLength) : QByteArray();
    // The formula must be known to fit before FormulaExtraDataSize gets a raw pointer into the
    // data.
    r.Need(formulaSize);
    const bool texts = lengths[0] || lengths[1] || lengths[2] || lengths[3];
    int extra = 0;
    try {
        extra = FormulaExtraDataSize(
            reinterpret_cast<const std::uint8_t *>(data.constData()) + r.Pos(), formulaSize,
            r.Left());
    } catch (const EXLSError &) {
        // Token code we cannot walk: without texts after it, everything left is its data.
        if (texts)
            throw;
        extra = r.Left() - formulaSize;
    }
    FormulaSize = std::uint16_t(formulaSize);
    // Formula holds the token code and, directly behind it, the extra data of its tokens.
    // FormulaSize is the length of the code alone, so code that walks the tokens must stop there
    // and not at the end of the array.
    Formula = r.Bytes(formulaSize + extra);
    QString *targets[4] = {&MenuText, &Description, &HelpTopic, &StatusBarText};
    for (int k = 0; k < 4; ++k)
        *targets[k] = lengths[k] ? readText(r, lengths[k]) : QString();

    Options = 0;
    for (const OptionBit &b : kOptionBits)
        if (fileOptions & b.file)
            Options |= b.library;
    // Options 0x0061 have bits 0, 5 and 6 set: the first two become nameHidden and nameBuiltIn
    // through the table, and bit 6 gives function group 1.
    FunctionGroup = std::uint8_t((fileOptions >> 6) & 0x3F);
    FOtherOptions = fileOptions & std::uint16_t(~kMappedFileBits);
    ReadFromFile = true;
}

QByteArray TInternalName::RecordData() const
{
    std::uint16_t fileOptions = FOtherOptions | std::uint16_t((FunctionGroup & 0x3F) << 6);
    for (const OptionBit &b : kOptionBits)
        if (Options & b.library)
            fileOptions |= b.file;
    const QString *texts[4] = {&MenuText, &Description, &HelpTopic, &StatusBarText};
    QByteArray b;
    put16(b, fileOptions);
    put8(b, KeyboardShortcut);
    put8(b, std::uint32_t(ExcelStrCharCount(Name)));
    put16(b, FormulaSize);
    put16(b, Reserved);
    put16(b, SheetIndex);
    // Length and text are both cut at 255 characters, so they agree in the record. An empty text
    // is only a length of 0, without a flag byte, just as Read expects it.
    for (const QString *t : texts)
        put8(b, std::uint32_t(qMin(t->size(), qsizetype(255))));
    b += Name;
    b += Formula;
    for (const QString *t : texts)
        if (!t->isEmpty())
            b += WideStringToExcelStr(t->left(255));
    return b;
}

TInternalNames::TInternalNames() = default;
TInternalNames::~TInternalNames() = default;

void TInternalNames::Clear()
{
    FItems.clear();
    namesChanged();
}

// The name starts without a text, so the index needs no change yet; SetName takes care of that.
// The pointer stays good as the list grows, because the list holds pointers to the objects, but it
// ends with DeleteName or Clear.
TInternalName *TInternalNames::Add()
{
    FItems.push_back(std::make_unique<TInternalName>(this));
    return FItems.back().get();
}

TInternalName *TInternalNames::GetItem(int i) const
{
    if (i < 0 || i >= int(FItems.size()))
        return nullptr;
    return FItems[size_t(i)].get();
}

// Formulas refer to names by position counted from 1, so a deletion affects the formulas of the
// other names. The use of the name is checked in all of them before anything is changed; a refusal
// leaves the list as it was.
void TInternalNames::DeleteName(int i)
{
    if (i < 0 || i >= int(FItems.size()))
        throw EXLSError("Index out of range");
    auto codeOf = [](TInternalName &n) {
        return reinterpret_cast<std::uint8_t *>(n.Formula.data());
    };
    for (int k = 0; k < int(FItems.size()); ++k) {
        if (k == i)
            continue;
        TInternalName &n = *FItems[size_t(k)];
        // The smaller of the two sizes keeps the walk inside the token code, and inside the array
        // when it is shorter than FormulaSize says.
        if (FormulaUsesName(codeOf(n), qMin<int>(n.FormulaSize, int(n.Formula.size())), i + 1))
            throw EXLSError("Name is in use");
    }
    // Called while the name is still in its place and nothing has been renumbered, so an exception
    // from here also leaves the names unchanged.
    if (OnDelete)
        OnDelete(i);
    for (int k = 0; k < int(FItems.size()); ++k) {
        TInternalName &n = *FItems[size_t(k)];
        if (k != i)
            RenumberNameRefs(codeOf(n), qMin<int>(n.FormulaSize, int(n.Formula.size())), i + 1);
    }
    FItems.erase(FItems.begin() + i);
    namesChanged();
    if (OnChange)
        OnChange(this, -1);
}

void TInternalNames::makeIndex() const
{
    FIndex.clear();
    FIndex.reserve(FItems.size());
    for (int i = 0; i < int(FItems.size()); ++i) {
        const QString name = FItems[size_t(i)]->GetName();
        // One text may belong to several names, for instance on different sheets. Their positions
        // are added in rising order, which FindName uses to return the first.
        if (!name.isEmpty())
            FIndex[name.toUpper()].push_back(i);
    }
    FIndexValid = true;
}

int TInternalNames::FindName(const QString &text, int sheet) const
{
    const QString wanted = text.toUpper();
    // The second pass is needed only when the index proved out of date. It is then built from the
    // current names, so the comparison holds.
    for (int pass = 0; pass < 2; ++pass) {
        if (!FIndexValid)
            makeIndex();
        const auto it = FIndex.constFind(wanted);
        if (it == FIndex.cend())
            return -1;
        // The names found still have that text (else a name's bytes were changed in place and
        // the index is made again).
        bool stale = false;
        int first = -1, global = -1, local = -1;
        for (const int i : *it) {
            const TInternalName &n = *FItems[size_t(i)];
            if (n.GetName().toUpper() != wanted) {
                stale = true;
                break;
            }
            if (first < 0)
                first = i;
            // SheetIndex is 0 for a name of the workbook and otherwise the sheet's number counted
            // from 1. For sheet 1 a name with SheetIndex 2 is the local one; with only 0 and 2
            // present, sheet 2 gets the workbook's name.
            if (sheet >= 0 && local < 0 && n.SheetIndex == sheet + 1)
                local = i;
            if (n.SheetIndex == 0 && global < 0)
                global = i;
        }
        if (stale) {
            FIndexValid = false;
            continue;
        }
        // A sheet's own name comes before the workbook's name of the same text.
        if (sheet < 0)
            return first;
        return local >= 0 ? local : global >= 0 ? global : first;
    }
    return -1;
}

// Here sheet counts from 0, and -1 asks for a built-in name of the whole workbook.
TInternalName *TInternalNames::FindBuiltIn(int code, int sheet) const
{
    for (const auto &n : FItems)
        if (n->BuiltInCode() == code && n->SheetIndex == sheet + 1)
            return n.get();
    return nullptr;
}

// Unlike FindBuiltIn, this takes sheetIndex as it is stored, with 0 for the workbook. It deletes
// the first match other than the excepted name, and the exception of DeleteName for a name in use
// passes through.
void TInternalNames::DeleteBuiltIn(int code, int sheetIndex, const TInternalName *except)
{
    for (int i = 0; i < int(FItems.size()); ++i) {
        const TInternalName *n = FItems[size_t(i)].get();
        if (n != except && n->BuiltInCode() == code && n->SheetIndex == sheetIndex) {
            DeleteName(i);
            return;
        }
    }
}

void TInternalNames::ReadName(const QByteArray &data)
{
    auto name = std::make_unique<TInternalName>(this);
    name->Read(data);   // a bad record adds nothing
    FItems.push_back(std::move(name));
    namesChanged();
}

void TInternalNames::WriteNames(const TRecordSink &sink) const
{
    for (const auto &n : FItems) {
        // A name that was added but never given a text is not written, while one read from a file
        // is written even if its name is empty.
        if (!n->ReadFromFile && n->Name.isEmpty())
            continue;
        QByteArray data = n->RecordData();
        // Code in the library's extended form (a package's name beyond Excel 97's sheet)
        // is no Excel 97 code: such a name refers to #REF!.
        if (!n->Formula.isEmpty() && std::uint8_t(n->Formula[0]) == ptgExtendedMark) {
            const char refError[2] = {char(ptgErr), 0x17};   // #REF!
            // The formula starts after the 14 fixed bytes and the name. It is replaced with its
            // extra data by the two bytes of the error, so the formula size at offsets 4 and 5 has
            // to become 2. The stored name itself keeps its formula.
            data.replace(14 + n->Name.size(), n->Formula.size(), QByteArray(refError, 2));
            data[4] = 2;
            data[5] = 0;
        }
        sink(XLSRec::NAME, data);
    }
}
