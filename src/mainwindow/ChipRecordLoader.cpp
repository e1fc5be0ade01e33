/*
 * Reads one worksheet of a chip database into a chip record with its option fields, and refuses a
 * sheet that breaks the expected layout. ReadChipSheet wraps the sheet in SheetCells, which turns
 * cells into numbers or text and reports errors by sheet and cell, then hands it to one of two
 * readers: one for STM8, one for the other kinds. Both read the fixed cells first, then the table
 * of option words, then the field rows those words point to. The finished model is validated
 * before it is returned, so a caller gets a complete record or an EChipDatabase.
 */
#include "ChipRecordLoader.h"

#include <algorithm>

using namespace chipdb;

// Accepts leading spaces, one sign, "$" or "0x" for hexadecimal, then digits to the very end; a
// trailing space, a bare "$" or an empty text gives nullopt. "  -12" is -12, "$1F" and "0x1F" are
// 31, and "1F" fails for want of a hexadecimal mark.
std::optional<std::int32_t> ParseDelphiInt(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + std::uint64_t(d);
        // Tested after each digit, so the next multiplication cannot wrap the 64-bit value,
        // however long the text is.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        // Hexadecimal texts give the 32-bit pattern (so "FFFFFFFF" is -1).
        std::uint32_t v = std::uint32_t(value);
        if (negative)
            v = 0u - v;
        return std::int32_t(v);
    }
    if (negative) {
        // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
        // Negating in 64 bits avoids an overflow at that limit.
        if (value > 0x80000000ull)
            return std::nullopt;
        return std::int32_t(-std::int64_t(value));
    }
    if (value > 0x7FFFFFFFull)
        return std::nullopt;
    return std::int32_t(value);
}

QString CellName(int col, int row)
{
    QString letters;
    int c = col;
    do {
        letters.prepend(QChar(u'A' + c % 26));
        // Column letters have no zero digit, hence the minus 1. Column 27 gives 'B', then 27 / 26
        // - 1 = 0 gives 'A', so (27, 0) is "AB1".
        c = c / 26 - 1;
    } while (c >= 0);
    return letters + QString::number(row + 1);
}

void ClassifyStm8(const QString &model, TStm8ChipRecord &record)
{
    auto starts = [&](const char *p) { return model.startsWith(QLatin1String(p)); };
    record.ModelClass = (starts("STM8L101") || starts("STM8S") || starts("STM8AH") || starts("STM8AF"))
                            ? 1
                            : 2;
    // Models outside both lists below end with 0 in both, even when the record is reused.
    // "STM8S103F3" gets 0x505F and 7, "STM8L151" gets 0 and 0.
    record.OptionByteAddress = 0;
    record.OptionByteCount = 0;
    if (starts("STM8A") || starts("STM8S005") || starts("STM8S105") || starts("STM8S207")
        || starts("STM8S208") || starts("STM8S007") || starts("STM8S008")) {
        record.OptionByteAddress = 0x5808;
        record.OptionByteCount = 3;
    } else if (starts("STM8S003") || starts("STM8S103")) {
        record.OptionByteAddress = 0x505F;
        record.OptionByteCount = 7;
    }
}

namespace {

// Cell access of one sheet with the database's number forms; every failure names the cell.
class SheetCells {
public:
    // Holds the book by reference and the trace by pointer, so both must outlive this object. The
    // sheet index must already be valid, since the name is fetched at once; ReadChipSheet checks
    // it beforehand.
    SheetCells(const IChipWorkbook &book, int sheet, std::vector<TChipCellRead> *trace)
        : m_book(book), m_sheet(sheet), m_trace(trace)
    {
        m_name = book.SheetName(sheet);
    }

    [[noreturn]] void fail(int col, int row, const QString &why) const
    {
        throw EChipDatabase(QStringLiteral("工作表 \"%1\" 不符合芯片数据库格式: 单元格 %2: %3")
                                .arg(m_name, CellName(col, row), why));
    }
    [[noreturn]] void failSheet(const QString &why) const
    {
        throw EChipDatabase(
            QStringLiteral("工作表 \"%1\" 不符合芯片数据库格式: %2").arg(m_name, why));
    }

    QString text(int col, int row) const
    {
        note(col, row, TChipCellForm::Text);
        return rawText(col, row);
    }
    // Leaves no trace entry, as it asks whether an optional cell is filled and not for a value in
    // some form.
    bool empty(int col, int row) const { return rawText(col, row).isEmpty(); }

    // "$" + text.
    std::int32_t hex(int col, int row) const
    {
        // The cell holds bare digits: "1F" gives 31, while "$1F", "0x1F", "-1" and an empty cell
        // are refused, so optional cells need empty() first. Values from 80000000 up come back
        // negative, and the callers' casts to unsigned restore them.
        note(col, row, TChipCellForm::Hex);
        return parsed(col, row, QStringLiteral("$"));
    }
    std::int32_t plain(int col, int row) const
    {
        // Decimal unless the cell itself carries "$" or "0x"; an empty cell is refused here too.
        note(col, row, TChipCellForm::Plain);
        return parsed(col, row, QString());
    }
    std::int32_t number(int col, int row) const
    {
        note(col, row, TChipCellForm::Number);
        // Kept outside the try: a position error already names the sheet and must not be wrapped
        // again.
        checkPos(col, row);
        try {
            return m_book.GetAsInteger(m_sheet, col, row);
        } catch (const EChipDatabase &e) {
            fail(col, row, e.message());
        }
    }
    // A number in [lo, hi], else the sheet is refused.
    std::int32_t numberIn(int col, int row, std::int64_t lo, std::int64_t hi, const QString &what) const
    {
        return checkedIn(col, row, number(col, row), lo, hi, what);
    }
    std::int32_t plainIn(int col, int row, std::int64_t lo, std::int64_t hi, const QString &what) const
    {
        return checkedIn(col, row, plain(col, row), lo, hi, what);
    }
    const QString &name() const { return m_name; }

private:
    // The cell's text after prefix, as a number.
    std::int32_t parsed(int col, int row, const QString &prefix) const
    {
        const QString t = rawText(col, row);
        auto v = ParseDelphiInt(prefix + t);
        if (!v)
            fail(col, row, QStringLiteral("'%1' is not a valid integer value").arg(t));
        return *v;
    }
    std::int32_t checkedIn(int col, int row, std::int32_t v, std::int64_t lo, std::int64_t hi,
                           const QString &what) const
    {
        if (v < lo || v > hi)
            fail(col, row, QStringLiteral("%1 %2 不在 %3 到 %4 之间").arg(what).arg(v).arg(lo).arg(hi));
        return v;
    }
    QString rawText(int col, int row) const
    {
        checkPos(col, row);
        try {
            return m_book.GetAsString(m_sheet, col, row);
        } catch (const EChipDatabase &e) {
            fail(col, row, e.message());
        }
    }
    void note(int col, int row, TChipCellForm form) const
    {
        // Callers note a cell before reading it, so a cell whose read fails is in the trace too.
        if (m_trace != nullptr)
            m_trace->push_back(TChipCellRead{col, row, form});
    }
    void checkPos(int col, int row) const
    {
        if (col < 0 || col > kLastColumn || row < 0 || row > kLastRow)
            failSheet(QStringLiteral("单元格 (%1, %2) 超出工作表范围").arg(col).arg(row));
    }

    const IChipWorkbook &m_book;
    int m_sheet;
    std::vector<TChipCellRead> *m_trace;
    QString m_name;
};

// Items (and values) of one generic field row, by its code.
void readGenericItems(const SheetCells &s, int row, TOptionFieldSpec &f, TLoadedChip &out)
{
    const int code = f.Code;
    // Code 80 has no items, yet readFields still adds the field.
    if (code == 80)
        return;
    if (code < 10 && code != 8) {
        f.Items << s.text(3, row) << s.text(4, row);
        return;
    }
    if (code >= 10 && code <= 79) {
        for (int c = 3; c <= 6; ++c)
            f.Items << s.text(c, row);
        return;
    }
    // code 8 or from 81: item count, texts, byte values.
    const int m = s.numberIn(3, row, 0, kMaxValueItems, QStringLiteral("选项数量"));
    for (int k = 0; k < m; ++k)
        f.Items << s.text(4 + k, row);
    for (int k = 0; k < m; ++k)
        f.Values.push_back(std::uint8_t(s.hex(4 + m + k, row)));
    // The table has one row per word, so a second value field of the same word replaces the first
    // one's row; f.Values keeps each field's own.
    TOptionValueRow &vr = out.ValueTable[std::size_t(f.Word)];
    vr.Name = f.Name;
    vr.Count = m;
    vr.Values = f.Values;
}

void readStm8Items(const SheetCells &s, int row, TOptionFieldSpec &f, TLoadedChip &out)
{
    if (f.Code < 10) {
        f.Items << s.text(3, row) << s.text(4, row);
        if (f.Code == 8) {
            TOptionValueRow &vr = out.ValueTable[std::size_t(f.Word)];
            vr.Name = f.Name;
            vr.Values = {std::uint8_t(s.hex(5, row)), std::uint8_t(s.hex(6, row))};
            f.Values = vr.Values;
        }
        return;
    }
    // On an STM8 sheet the codes from 80 up have four texts as well, unlike on the generic sheets.
    for (int c = 3; c <= 6; ++c)
        f.Items << s.text(c, row);
}

// The field rows of one word: rows firstRow - 1 + j (firstRow counted from 1).
void readFields(const SheetCells &s, int word, int firstRow, int count, bool stm8, TLoadedChip &out)
{
    for (int j = 0; j < count; ++j) {
        // A first row of 100 is row index 99.
        const int row = firstRow - 1 + j;
        TOptionFieldSpec f;
        f.Word = word;
        f.Row = row;
        f.Name = s.text(0, row);
        f.DefaultIndex = s.number(1, row);
        f.Code = s.numberIn(2, row, 0, kMaxFieldCode, QStringLiteral("字段代码"));
        if (stm8)
            readStm8Items(s, row, f, out);
        else
            readGenericItems(s, row, f, out);
        out.Fields.push_back(std::move(f));
    }
}

struct TFieldRange {
    int FirstRow = 0;  // counted from 1
    int Count = 0;
};

// Columns 4 and 5 of an option word row: its first field row (at most maxFirstRow) and its
// field count; total, the fields of the words before, grows by the count.
TFieldRange readFieldRange(const SheetCells &s, int row, int maxFirstRow, int &total)
{
    TFieldRange r;
    // maxFirstRow is the largest number that survives the caller's cast: 65535 for 16 bits, 255
    // for the 8 bits of STM8. The count is cast to 8 bits by both callers, hence its limit.
    r.FirstRow = s.numberIn(4, row, 0, maxFirstRow, QStringLiteral("字段起始行"));
    r.Count = s.numberIn(5, row, 0, 255, QStringLiteral("字段数量"));
    // A word without fields may have 0 as its first row. Otherwise the last row must fit as well:
    // FirstRow 100 with Count 3 covers indexes 99 to 101, and 101 is the sum tested here.
    if (r.Count > 0 && (r.FirstRow < 1 || std::int64_t(r.FirstRow) - 1 + r.Count - 1 > kLastRow))
        s.fail(4, row, QStringLiteral("字段起始行 %1 无效").arg(r.FirstRow));
    total += r.Count;
    if (total > kMaxOptionFields)
        s.fail(5, row, QStringLiteral("字段总数 %1 超过 %2").arg(total).arg(kMaxOptionFields));
    return r;
}

TLoadedChip readGeneric(const SheetCells &s, TChipLoaderKind kind)
{
    // HC32F4 and AVR sheets share this layout but not the cells guarded by this flag. An empty hex
    // cell is an error, so reading those cells for them would refuse a sheet that leaves them
    // empty.
    const bool generic = kind == TChipLoaderKind::Generic;
    TLoadedChip out;
    out.Kind = kind;
    TChipModel &m = out.Model;
    TChipRecord &c = m.Chip;
    m.Name = s.name();

    c.FlashStart = std::uint32_t(s.hex(3, 1));
    c.FlashEnd = std::uint32_t(s.hex(3, 2));
    c.EepromStart = std::uint32_t(s.hex(3, 3));
    c.EepromEnd = std::uint32_t(s.hex(3, 4));
    c.OtpromStart = std::uint32_t(s.hex(3, 5));
    c.OtpromEnd = std::uint32_t(s.hex(3, 6));
    m.Uicr.Start = std::uint32_t(s.hex(3, 7));
    m.Uicr.End = std::uint32_t(s.hex(3, 8));
    if (generic) {
        m.AuxRange.Start = m.Uicr.Start;
        m.AuxRange.End = m.Uicr.End;
        m.Pic.UserIdStart = std::uint32_t(s.hex(3, 9));
        m.Pic.UserIdEnd = std::uint32_t(s.hex(3, 10));
        out.ChipParam23 = std::uint8_t(s.hex(3, 23));
        c.ChipParam24 = std::uint32_t(s.hex(3, 24));
    }
    c.ChipParam25 = std::uint32_t(s.hex(3, 25));
    c.ChipParam26 = std::uint32_t(s.hex(3, 26));
    c.ChipParam27 = std::uint32_t(s.hex(3, 27));
    c.BlankByte = std::uint8_t(s.hex(3, 28));
    c.ChipParam29 = std::uint32_t(s.hex(3, 29));
    c.ChipParam30 = std::uint32_t(s.hex(3, 30));

    // Word pairs: groups of 4 characters, each a 16-bit value, low byte first.
    const QString pairs = s.text(3, 31);
    // Groups are parsed as they stand, with no "$" added: "$1F4" is stored as F4, 01, while "1234"
    // is decimal, 0x04D2, stored as D2, 04. Up to three leftover characters are ignored, as are
    // groups past kMaxWordPairs.
    const int groups = std::min<int>(int(pairs.size()) / 4, kMaxWordPairs);
    for (int k = 0; k < groups; ++k) {
        const QString g = pairs.mid(4 * k, 4);
        auto v = ParseDelphiInt(g);
        if (!v)
            s.fail(3, 31, QStringLiteral("'%1' is not a valid integer value").arg(g));
        c.WordPairs[std::size_t(2 * k)] = std::uint8_t(*v & 0xFF);
        c.WordPairs[std::size_t(2 * k + 1)] = std::uint8_t((*v >> 8) & 0xFF);
    }

    c.ChipParam32 = std::uint32_t(s.hex(3, 32));
    c.ChipParam33 = std::uint8_t(s.plain(3, 33));
    c.PageCount = std::uint32_t(s.plain(3, 34));
    c.PageSize = std::uint32_t(s.plain(3, 35));
    c.ChipParam36 = std::uint32_t(s.plain(3, 36));
    c.ChipParam37 = std::uint32_t(s.hex(3, 37));
    // Stored inverted and cut to the low byte: "0F" becomes 0xF0.
    if (generic)
        c.OptionEraseByte = std::uint8_t(~std::uint32_t(s.hex(3, 38)));
    out.ChipParam42 = std::uint32_t(s.hex(3, 42));
    out.ChipParam43 = std::uint32_t(s.hex(3, 43));
    out.ChipParam44 = std::uint32_t(s.hex(3, 44));
    if (kind == TChipLoaderKind::Avr8)
        for (int k = 0; k < 5; ++k)
            out.AvrChipWords[std::size_t(k)] = std::uint16_t(s.plain(3, 49 + k));

    // Fixed option bits.
    if (!s.empty(1, 69)) {
        const int n = s.plainIn(1, 69, 0, kMaxFixedBits, QStringLiteral("固定位数量"));
        for (int e = 0; e < n; ++e) {
            // Past 16 bits the list wraps into blocks of 16 rows, each block four columns further
            // right. With n = 20, e = 17 reads row 71, columns 4 to 6. Rows thus end at 85, clear
            // of the option base in row 89.
            const int row = n <= 16 ? 70 + e : 70 + e % 16;
            const int col = n <= 16 ? 0 : 4 * (e / 16);
            out.FixedBits.push_back(
                TFixedOptionBit{s.plain(col, row), s.plain(col + 1, row), s.plain(col + 2, row)});
        }
    }

    c.OptionBaseAddress = std::uint32_t(s.hex(3, 89));
    c.OptionWordCount = std::uint8_t(s.plainIn(3, 90, 0, kMaxOptionWords, QStringLiteral("配置字数量")));
    int total = 0;
    // The ranges of all words are read and their sum checked before the first field row is
    // touched; the loop after this one then adds the fields in word order.
    for (int i = 0; i < c.OptionWordCount; ++i) {
        const int row = 91 + i;
        c.OptionAux1[std::size_t(i)] = std::uint8_t(s.hex(1, row));
        c.OptionAux2[std::size_t(i)] = std::uint8_t(s.hex(2, row));
        c.OptionOffset[std::size_t(i)] = std::uint8_t(s.hex(3, row));
        const TFieldRange fr = readFieldRange(s, row, 65535, total);
        c.OptionFieldRow[std::size_t(i)] = std::uint16_t(fr.FirstRow);
        c.OptionFieldCount[std::size_t(i)] = std::uint8_t(fr.Count);
        if (generic) {
            // These cells are optional, and an empty one leaves the model's default in place.
            // Columns 7 and 8 are looked at in the first word's row alone.
            if (!s.empty(6, row))
                m.Pic.ConfigMasks[std::size_t(i)] = std::uint8_t(s.hex(6, row));
            if (i == 0) {
                if (!s.empty(7, row))
                    m.Pic.CodeProtectIndex = std::uint8_t(s.hex(7, row));
                if (!s.empty(8, row))
                    m.Pic.CodeProtectBit = std::uint8_t(s.hex(8, row));
            }
        }
    }
    out.OptionFieldCount = total;
    for (int i = 0; i < c.OptionWordCount; ++i)
        readFields(s, i, c.OptionFieldRow[std::size_t(i)], c.OptionFieldCount[std::size_t(i)], false,
                   out);
    return out;
}

TLoadedChip readStm8(const SheetCells &s)
{
    TLoadedChip out;
    out.Kind = TChipLoaderKind::Stm8;
    TChipModel &m = out.Model;
    TChipRecord &c = m.Chip;
    TStm8ChipRecord &r = m.Stm8;
    m.Name = s.name();
    // The STM8 sheet has no blank-byte cell: erased STM8 memory reads 0.
    c.BlankByte = 0;

    c.FlashStart = std::uint32_t(s.hex(3, 1));
    c.FlashEnd = std::uint32_t(s.hex(3, 2));
    c.EepromStart = std::uint32_t(s.hex(3, 3));
    c.EepromEnd = std::uint32_t(s.hex(3, 4));
    for (int k = 0; k < 6; ++k)
        r.Params[std::size_t(k)] = std::uint32_t(s.hex(3, 5 + k));
    // Unlike the six hexadecimal cells before it, row 11 is a number cell.
    r.Params[6] = std::uint32_t(s.number(3, 11));
    r.OptionWordCount =
        std::uint8_t(s.numberIn(3, 15, 0, kMaxStm8Options, QStringLiteral("选项字节数量")));
    int total = 0;
    for (int i = 0; i < r.OptionWordCount; ++i) {
        const int row = 16 + i;
        r.OptionCode[std::size_t(i)] = std::uint8_t(s.numberIn(2, row, 0, 255, QStringLiteral("选项代码")));
        r.OptionAddress[std::size_t(i)] = std::uint32_t(s.hex(3, row));
        const TFieldRange fr = readFieldRange(s, row, 255, total);
        r.OptionFieldRow[std::size_t(i)] = std::uint8_t(fr.FirstRow);
        r.OptionFieldCount[std::size_t(i)] = std::uint8_t(fr.Count);
    }
    out.OptionFieldCount = total;
    for (int i = 0; i < r.OptionWordCount; ++i)
        readFields(s, i, r.OptionFieldRow[std::size_t(i)], r.OptionFieldCount[std::size_t(i)], true,
                   out);
    // Depends on the sheet name alone, which serves as the model name.
    ClassifyStm8(m.Name, r);
    return out;
}

} // namespace

TChipLoaderKind ChipLoaderKindFor(const QString &family, const QString &family2,
                                  const QString &model)
{
    // Tested first, so an "HC32F4" model gets its own kind whatever the family is. AVR is
    // recognised by the second prefix "AVR8", which the AT row of the family table supplies, and
    // not by its code "AT".
    if (model.startsWith(QLatin1String("HC32F4")))
        return TChipLoaderKind::Hc32f4;
    if (family == QLatin1String("STM8"))
        return TChipLoaderKind::Stm8;
    if (family2 == QLatin1String("AVR8"))
        return TChipLoaderKind::Avr8;
    return TChipLoaderKind::Generic;
}

TLoadedChip ReadChipSheet(const IChipWorkbook &book, int sheet, TChipLoaderKind kind,
                          const QString &family, std::vector<TChipCellRead> *trace)
{
    if (sheet < 0 || sheet >= book.SheetCount())
        throw EChipDatabase(QStringLiteral("芯片数据库中没有第 %1 个工作表").arg(sheet));
    SheetCells s(book, sheet, trace);
    TLoadedChip out = kind == TChipLoaderKind::Stm8 ? readStm8(s) : readGeneric(s, kind);
    // Cell limits were checked during reading; this judges the finished model, and a non-empty
    // reason refuses the sheet. Trace entries made so far remain with the caller.
    const QString reason = ValidateChipModel(out.Model, family);
    if (!reason.isEmpty())
        s.failSheet(reason);
    return out;
}
