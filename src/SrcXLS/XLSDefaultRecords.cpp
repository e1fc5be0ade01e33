#include "XLSDefaultRecords.h"

#include "XLSError.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

QString hex4(std::uint16_t id)
{
    return QString::asprintf("%.4X", unsigned(id));
}

void putWord(QByteArray &data, int offset, std::uint16_t value)
{
    qToLittleEndian<std::uint16_t>(value, data.data() + offset);
}

void putLong(QByteArray &data, int offset, std::uint32_t value)
{
    qToLittleEndian<std::uint32_t>(value, data.data() + offset);
}

void putDouble(QByteArray &data, int offset, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    qToLittleEndian<std::uint64_t>(bits, data.data() + offset);
}

// The BOF of both sets: BIFF8, build 6319, year 1997, history flags 0x80C9, lowest version
// 0x0106.
QByteArray bofData(std::uint16_t type)
{
    QByteArray d(16, '\0');
    putWord(d, 0, 0x0600);
    putWord(d, 2, type);
    putWord(d, 4, 6319);
    putWord(d, 6, 1997);
    putLong(d, 8, 0x80C9);
    putLong(d, 12, 0x0106);
    return d;
}

constexpr int WriteAccessSize = 112;
constexpr int WriteAccessMaxChars = 52;
constexpr int WriteAccessReadChars = 109;

// WRITEACCESS: count, option byte 1, UTF-16LE name, blanks up to byte 107, "40021".
QByteArray writeAccessData(const QString &name)
{
    const QString n = name.left(WriteAccessMaxChars);
    QByteArray d(WriteAccessSize, ' ');
    putWord(d, 0, static_cast<std::uint16_t>(n.size()));
    d[2] = 1;
    for (int i = 0; i < n.size(); ++i)
        putWord(d, 3 + 2 * i, n.at(i).unicode());
    std::memcpy(d.data() + 107, "40021", 5);
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TBaseRecordStorage

void TBaseRecordStorage::Clear()
{
    FItems.clear();
}

void TBaseRecordStorage::WriteAll(const TRecordSink &sink) const
{
    for (int i = 0; i < Count(); ++i)
        WriteRec(i, sink);
}

TXLSRawRecord *TBaseRecordStorage::AddRec(std::uint16_t id, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    auto rec = std::make_unique<TXLSRawRecord>();
    rec->Id = id;
    rec->Data = data;
    FItems.push_back(std::move(rec));
    return FItems.back().get();
}

TXLSRawRecord *TBaseRecordStorage::AddRec(std::uint16_t id, const char *data, int length)
{
    return AddRec(id, QByteArray(data, length));
}

int TBaseRecordStorage::FindRecord(std::uint16_t id) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i] && FItems[i]->Id == id)
            return i;
    return -1;
}

void TBaseRecordStorage::checkIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

TXLSRawRecord *TBaseRecordStorage::GetItem(int index) const
{
    checkIndex(index);
    return FItems[index].get();
}

void TBaseRecordStorage::PutItem(int index, std::unique_ptr<TXLSRawRecord> record)
{
    checkIndex(index);
    FItems[index] = std::move(record);
}

void TBaseRecordStorage::WriteRec(int index, const TRecordSink &sink) const
{
    const TXLSRawRecord *rec = GetItem(index);
    if (rec)
        sink(rec->Id, rec->Data);
}

qint64 TBaseRecordStorage::TotalSize() const
{
    qint64 total = 0;
    for (const auto &r : FItems)
        if (r)
            total += r->Data.size() + 4;
    return total;
}

void TBaseRecordStorage::ReplaceRec(int index, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    TXLSRawRecord *rec = GetItem(index);
    if (rec)
        rec->Data = data;
}

void TBaseRecordStorage::CopyTo(TBaseRecordStorage &other) const
{
    for (const auto &r : FItems)
        if (r)
            other.AddRec(r->Id, r->Data);
}

// ---------------------------------------------------------------------------------------------
// TRecordStorageDefault

TRecordStorageDefault::TRecordStorageDefault() = default;
TRecordStorageDefault::~TRecordStorageDefault() = default;

void TRecordStorageDefault::Clear()
{
    TBaseRecordStorage::Clear();
    FTemplate.Clear();
    FTemplateIds.clear();
    FRefs.clear();
    FDefaultData.clear();
    SetDefaults();
}

void TRecordStorageDefault::Reset()
{
    TBaseRecordStorage::Clear();
    // A template that lost entries to a read is rebuilt first.
    bool whole = FTemplate.Count() > 0;
    for (int i = 0; i < FTemplate.Count(); ++i)
        if (!FTemplate.GetItem(i))
            whole = false;
    if (!whole) {
        FTemplate.Clear();
        FTemplateIds.clear();
        FRefs.clear();
        FDefaultData.clear();
        SetDefaults();
    }
    for (int i = 0; i < FTemplate.Count(); ++i) {
        const TXLSRawRecord *t = FTemplate.GetItem(i);
        TXLSRawRecord *copy = AddRec(t->Id, t->Data);
        FRefs[t->Id] = copy;
    }
}

TXLSRawRecord *TRecordStorageDefault::AddDefault(std::uint16_t id, int length)
{
    TXLSRawRecord *rec = FTemplate.AddRec(id, QByteArray(length, '\0'));
    FTemplateIds.push_back(id);
    FRefs[id] = rec;
    return rec;
}

TXLSRawRecord *TRecordStorageDefault::AddDefaultWord(std::uint16_t id, std::uint16_t value)
{
    TXLSRawRecord *rec = AddDefault(id, 2);
    putWord(rec->Data, 0, value);
    return rec;
}

bool TRecordStorageDefault::IsDefaultId(std::uint16_t id) const
{
    return FDefaultData.count(id) != 0;
}

void TRecordStorageDefault::keepTemplateData()
{
    for (int i = 0; i < FTemplate.Count(); ++i) {
        const TXLSRawRecord *t = FTemplate.GetItem(i);
        if (t && !IsPlaceholderId(t->Id))
            FDefaultData[t->Id] = t->Data;
    }
}

std::uint16_t TRecordStorageDefault::MapId(std::uint16_t id)
{
    return (id & 0xFF) == 0x09 ? XLSRec::BOF : id;
}

void TRecordStorageDefault::moveTemplateUpTo(int k, std::unique_ptr<TXLSRawRecord> newRec)
{
    for (int i = 0; i <= k; ++i) {
        TXLSRawRecord *t = FTemplate.GetItem(i);
        if (!t)
            continue;
        TXLSRawRecord *moved;
        if (i < k) {
            moved = AddRec(t->Id, t->Data);
        } else {
            FItems.push_back(std::move(newRec));
            moved = FItems.back().get();
        }
        MoveDefault(t, moved);
        FTemplate.PutItem(i, nullptr);
    }
}

void TRecordStorageDefault::UpdateDefault(std::uint16_t id, const QByteArray &data)
{
    updateDefault(id, data, false);
}

void TRecordStorageDefault::ReplaceDefault(std::uint16_t id, const QByteArray &data)
{
    updateDefault(id, data, true);
}

void TRecordStorageDefault::FinishRead()
{
    if (IsEmpty())
        return;
    int after = -1; // working-list index of the last default placed
    for (int i = 0; i < FTemplate.Count() && i < int(FTemplateIds.size()); ++i) {
        TXLSRawRecord *t = FTemplate.GetItem(i);
        const auto ref = FRefs.find(FTemplateIds[size_t(i)]);
        if (ref == FRefs.end())
            continue;
        if (!t || ref->second != t) {
            // in the working list already: the next missing default goes after it
            for (int w = 0; w < Count(); ++w)
                if (FItems[size_t(w)].get() == ref->second) {
                    after = w;
                    break;
                }
            continue;
        }
        auto copy = std::make_unique<TXLSRawRecord>(*t);
        TXLSRawRecord *moved = copy.get();
        FItems.insert(FItems.begin() + (after + 1), std::move(copy));
        after += 1;
        MoveDefault(t, moved);
        FTemplate.PutItem(i, nullptr);
    }
}

void TRecordStorageDefault::updateDefault(std::uint16_t id, const QByteArray &data,
                                          bool replaceOtherSize)
{
    const std::uint16_t key = MapId(id);
    if (!IsDefaultId(key))
        throw EXLSError(QStringLiteral("[int] Unknown default record %1").arg(hex4(id)));
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");

    // A record shorter than its template gets the template's remaining bytes, so that the
    // fixed offsets of the accessors, the reader and the writer stay inside the data.
    QByteArray body = data;
    const auto def = FDefaultData.find(key);
    if (def != FDefaultData.end() && body.size() < def->second.size())
        body.append(def->second.constData() + body.size(), def->second.size() - body.size());

    const int w = FindRecord(key);
    if (w >= 0) {
        TXLSRawRecord *rec = FItems[w].get();
        if (rec->Data.size() != body.size() && !replaceOtherSize)
            throw EXLSError(
                QStringLiteral("Size missmatch on default record %1").arg(hex4(key)));
        rec->Data = body;
        return;
    }
    const int k = FTemplate.FindRecord(key);
    if (k < 0)
        throw EXLSError(
            QStringLiteral("Excpected default record %1 not found.").arg(hex4(key)));
    auto rec = std::make_unique<TXLSRawRecord>();
    rec->Id = key;
    rec->Data = body;
    moveTemplateUpTo(k, std::move(rec));
}

void TRecordStorageDefault::InternalDefault(std::uint16_t id)
{
    if (!IsPlaceholderId(id))
        throw EXLSError(QStringLiteral("[int] Unknown int. default record %1").arg(hex4(id)));
    if (FindRecord(id) >= 0)
        return;
    const int k = FTemplate.FindRecord(id);
    if (k < 0)
        throw EXLSError(QStringLiteral("Excpected default record %1 not found.").arg(hex4(id)));
    auto rec = std::make_unique<TXLSRawRecord>();
    rec->Id = id;
    moveTemplateUpTo(k, std::move(rec));
}

void TRecordStorageDefault::MoveDefault(const TXLSRawRecord *oldRec, TXLSRawRecord *newRec)
{
    for (auto &[id, ref] : FRefs) {
        if (ref == oldRec) {
            ref = newRec;
            return;
        }
    }
    throw EXLSError(QStringLiteral("[int] Unknown move default record %1")
                        .arg(hex4(oldRec ? oldRec->Id : 0)));
}

TXLSRawRecord *TRecordStorageDefault::DefaultRecord(std::uint16_t id) const
{
    const auto it = FRefs.find(id);
    return it == FRefs.end() ? nullptr : it->second;
}

QByteArray TRecordStorageDefault::TemplateData(std::uint16_t id) const
{
    const auto it = FDefaultData.find(id);
    return it == FDefaultData.end() ? QByteArray() : it->second;
}

TXLSRawRecord *TRecordStorageDefault::writableRecord(std::uint16_t id)
{
    TXLSRawRecord *rec = DefaultRecord(id);
    if (rec)
        return rec;
    if (!FDefaultData.count(id))
        return nullptr;
    // The working list lost this record (a file cut short): put the default back before the
    // EOF.
    auto r = std::make_unique<TXLSRawRecord>();
    r->Id = id;
    r->Data = FDefaultData[id];
    int at = FindRecord(XLSRec::EOF_);
    if (at < 0)
        at = Count();
    FItems.insert(FItems.begin() + at, std::move(r));
    FRefs[id] = FItems[at].get();
    return FItems[at].get();
}

std::uint8_t TRecordStorageDefault::GetByte(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = DefaultRecord(id);
    if (!r || offset < 0 || offset + 1 > r->Data.size())
        return 0;
    return static_cast<std::uint8_t>(r->Data[offset]);
}

std::uint16_t TRecordStorageDefault::GetWord(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = DefaultRecord(id);
    if (!r || offset < 0 || offset + 2 > r->Data.size())
        return 0;
    return qFromLittleEndian<std::uint16_t>(r->Data.constData() + offset);
}

std::uint32_t TRecordStorageDefault::GetLong(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = DefaultRecord(id);
    if (!r || offset < 0 || offset + 4 > r->Data.size())
        return 0;
    return qFromLittleEndian<std::uint32_t>(r->Data.constData() + offset);
}

double TRecordStorageDefault::GetDouble(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = DefaultRecord(id);
    if (!r || offset < 0 || offset + 8 > r->Data.size())
        return 0;
    const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(r->Data.constData() + offset);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void TRecordStorageDefault::SetByte(std::uint16_t id, int offset, std::uint8_t value)
{
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 1 <= r->Data.size())
        r->Data[offset] = static_cast<char>(value);
}

void TRecordStorageDefault::SetWord(std::uint16_t id, int offset, std::uint16_t value)
{
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 2 <= r->Data.size())
        putWord(r->Data, offset, value);
}

void TRecordStorageDefault::SetLong(std::uint16_t id, int offset, std::uint32_t value)
{
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 4 <= r->Data.size())
        putLong(r->Data, offset, value);
}

void TRecordStorageDefault::SetDouble(std::uint16_t id, int offset, double value)
{
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 8 <= r->Data.size())
        putDouble(r->Data, offset, value);
}

QByteArray TRecordStorageDefault::GetData(std::uint16_t id) const
{
    const TXLSRawRecord *r = DefaultRecord(id);
    return r ? r->Data : QByteArray();
}

void TRecordStorageDefault::SetData(std::uint16_t id, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    TXLSRawRecord *r = writableRecord(id);
    if (r)
        r->Data = data;
}

// ---------------------------------------------------------------------------------------------
// Workbook globals

TRecordStorageGlobals::TRecordStorageGlobals()
{
    SetDefaults();
}

bool TRecordStorageGlobals::IsPlaceholderId(std::uint16_t id) const
{
    return id >= XLSRec::GroupFormats && id <= XLSRec::GroupSST;
}

void TRecordStorageGlobals::SetDefaults()
{
    TXLSRawRecord *r = AddDefault(XLSRec::BOF, 16);
    r->Data = bofData(0x0005);
    r = AddDefault(XLSRec::WRITEACCESS, WriteAccessSize);
    r->Data = writeAccessData(QString());
    AddDefaultWord(XLSRec::CODEPAGE, 1200);
    AddDefaultWord(XLSRec::DSF, 0);
    AddDefault(XLSRec::TABID, 0);
    AddDefaultWord(XLSRec::FNGROUPCOUNT, 14);
    AddDefaultWord(XLSRec::WINDOWPROTECT, 0);
    AddDefaultWord(XLSRec::PROTECT, 0);
    AddDefaultWord(XLSRec::PASSWORD, 0);
    AddDefaultWord(XLSRec::PROT4REV, 0);
    r = AddDefault(XLSRec::WINDOW1, 18);
    putWord(r->Data, 0, 100);
    putWord(r->Data, 2, 100);
    putWord(r->Data, 4, 10000);
    putWord(r->Data, 6, 7000);
    putWord(r->Data, 8, 0x0038);
    putWord(r->Data, 10, 0);
    putWord(r->Data, 12, 0);
    putWord(r->Data, 14, 1);
    putWord(r->Data, 16, 600);
    AddDefaultWord(XLSRec::BACKUP, 0);
    AddDefaultWord(XLSRec::HIDEOBJ, 0);
    AddDefaultWord(XLSRec::DATEMODE, 0);
    AddDefaultWord(XLSRec::PRECISION, 1);
    AddDefaultWord(XLSRec::REFRESHALL, 0);
    AddDefaultWord(XLSRec::BOOKBOOL, 0);
    AddDefault(XLSRec::GroupFormats, 0);
    AddDefault(XLSRec::GroupBoundsheets, 0);
    r = AddDefault(XLSRec::COUNTRY, 4);
    putWord(r->Data, 0, 1);
    putWord(r->Data, 2, 46);
    r = AddDefault(XLSRec::RECALCID, 8);
    putWord(r->Data, 0, 0x01C1);
    putWord(r->Data, 2, 0);
    putLong(r->Data, 4, 0xFFFFFF);
    AddDefault(XLSRec::GroupNames, 0);
    AddDefault(XLSRec::GroupDrawingGroup, 0);
    AddDefault(XLSRec::GroupSST, 0);
    AddDefault(XLSRec::EOF_, 0);
    keepTemplateData();
}

QString TRecordStorageGlobals::GetUserName() const
{
    const TXLSRawRecord *r = DefaultRecord(XLSRec::WRITEACCESS);
    if (!r || r->Data.size() < 3)
        return QString();
    const QByteArray &d = r->Data;
    int count = std::min<int>(qFromLittleEndian<std::uint16_t>(d.constData()),
                              WriteAccessReadChars);
    const bool wide = d[2] == 1;
    const int avail = d.size() - 3;
    count = std::min(count, wide ? avail / 2 : avail);
    QString s;
    s.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (wide)
            s.append(QChar(qFromLittleEndian<std::uint16_t>(d.constData() + 3 + 2 * i)));
        else
            s.append(QChar(static_cast<std::uint8_t>(d[3 + i])));
    }
    // Blanks pad the record; trim them (and control characters) at both ends.
    int b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= ' ')
        ++b;
    while (e > b && s.at(e - 1).unicode() <= ' ')
        --e;
    return s.mid(b, e - b);
}

void TRecordStorageGlobals::SetUserName(const QString &name)
{
    SetData(XLSRec::WRITEACCESS, writeAccessData(name));
}

// ---------------------------------------------------------------------------------------------
// Sheet set

TRecordStorageSheet::TRecordStorageSheet()
{
    SetDefaults();
}

bool TRecordStorageSheet::IsPlaceholderId(std::uint16_t id) const
{
    return id >= XLSRec::GroupPageBreaks && id <= XLSRec::GroupObjects;
}

void TRecordStorageSheet::SetDefaults()
{
    TXLSRawRecord *r = AddDefault(XLSRec::BOF, 16);
    r->Data = bofData(0x0010);
    AddDefaultWord(XLSRec::CALCMODE, 1);
    AddDefaultWord(XLSRec::CALCCOUNT, 100);
    AddDefaultWord(XLSRec::REFMODE, 1);
    AddDefaultWord(XLSRec::ITERATION, 0);
    r = AddDefault(XLSRec::DELTA, 8);
    putDouble(r->Data, 0, 0.001);
    AddDefaultWord(XLSRec::SAVERECALC, 1);
    AddDefaultWord(XLSRec::PRINTGRIDLINES, 0);
    AddDefaultWord(XLSRec::PRINTHEADERS, 0);
    AddDefaultWord(XLSRec::GRIDSET, 1);
    AddDefault(XLSRec::GUTS, 8);
    r = AddDefault(XLSRec::DEFAULTROWHEIGHT, 4);
    putWord(r->Data, 0, 0);
    putWord(r->Data, 2, 255);
    AddDefaultWord(XLSRec::WSBOOL, 0x04C1);
    AddDefault(XLSRec::GroupPageBreaks, 0);
    AddDefault(XLSRec::GroupHeaderFooter, 0);
    AddDefault(XLSRec::GroupMargins, 0);
    AddDefaultWord(XLSRec::HCENTER, 0);
    AddDefaultWord(XLSRec::VCENTER, 0);
    r = AddDefault(XLSRec::SETUP, 34);
    putWord(r->Data, 0, 0);    // paper size
    putWord(r->Data, 2, 100);  // scale
    putWord(r->Data, 4, 1);    // starting page
    putWord(r->Data, 6, 1);    // fit width
    putWord(r->Data, 8, 1);    // fit height
    putWord(r->Data, 10, 0x06B6);
    putWord(r->Data, 12, 600); // horizontal resolution
    putWord(r->Data, 14, 600); // vertical resolution
    putDouble(r->Data, 16, 0.5);
    putDouble(r->Data, 24, 0.5);
    putWord(r->Data, 32, 0);   // copies
    AddDefaultWord(XLSRec::PROTECT, 0);
    AddDefaultWord(XLSRec::DEFCOLWIDTH, 8);
    AddDefault(XLSRec::DIMENSIONS, 14);
    AddDefault(XLSRec::GroupColumns, 0);
    AddDefault(XLSRec::GroupCells, 0);
    r = AddDefault(XLSRec::WINDOW2, 18);
    putWord(r->Data, 0, 0x04B6);
    putLong(r->Data, 6, 64);
    AddDefault(XLSRec::GroupObjects, 0);
    r = AddDefault(XLSRec::SELECTION, 15);
    r->Data[0] = 3;
    putWord(r->Data, 1, 1);  // active row
    putWord(r->Data, 3, 1);  // active column
    putWord(r->Data, 5, 0);  // reference index
    putWord(r->Data, 7, 1);  // reference count
    putWord(r->Data, 9, 1);  // first row
    putWord(r->Data, 11, 1); // last row
    r->Data[13] = 1;         // first column
    r->Data[14] = 1;         // last column
    AddDefault(XLSRec::EOF_, 0);
    keepTemplateData();
}

void TRecordStorageSheet::SetDefaultRowHeight(int v)
{
    std::uint16_t options = GetWord(XLSRec::DEFAULTROWHEIGHT, 0);
    if (v == 255)
        options &= ~0x0001;
    else
        options |= 0x0001;
    SetWord(XLSRec::DEFAULTROWHEIGHT, 0, options);
    SetWord(XLSRec::DEFAULTROWHEIGHT, 2, static_cast<std::uint16_t>(v));
}

void TRecordStorageSheet::SetDimensions(int firstCol, int firstRow, int lastCol, int lastRow)
{
    firstCol = std::clamp(firstCol, 0, 255);
    firstRow = std::clamp(firstRow, 0, 65535);
    const int colLimit = std::clamp(lastCol + 1, 0, 0x100);
    const int rowLimit = std::clamp(lastRow + 1, 0, 0x10000);
    SetLong(XLSRec::DIMENSIONS, 0, static_cast<std::uint32_t>(firstRow));
    SetLong(XLSRec::DIMENSIONS, 4, static_cast<std::uint32_t>(rowLimit));
    SetWord(XLSRec::DIMENSIONS, 8, static_cast<std::uint16_t>(firstCol));
    SetWord(XLSRec::DIMENSIONS, 10, static_cast<std::uint16_t>(colLimit));
}
