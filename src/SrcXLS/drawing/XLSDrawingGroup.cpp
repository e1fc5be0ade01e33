// The workbook's drawing group: clusters, default properties, colour lists and the picture
// store of the MSODRAWINGGROUP record.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"
#include "XLSPng.h"

#include "../XLSError.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>

using namespace escher;

namespace {

// These texts are handed to the cursor reads as the message for a read that does not fit, so
// truncated data raises the same wording as the explicit checks do.
const char *const kLengthError = "Error while reading MSODRAWINGGROUP. Length < 0";
const char *const kSplitError = "MSOHeader split in MSODRAWINGGROUP";
const char *const kBlipSizeError = "Blip size in BSE don't match actually blip";

// Largest metafile we inflate: far beyond any picture a sheet shows.
constexpr qint64 kMaxMetafile = qint64(256) * 1024 * 1024;

// Both ends belong to the range. WriteBSE forms the record type as ftBlipFirst + Type, so what it
// writes has to fall in this range to be recognised when read again.
bool isBlip(std::uint16_t type)
{
    return type >= ftBlipFirst && type <= ftBlipLast;
}

// Types 2, 3 and 4 are EMF, WMF and PICT. They are stored deflated behind a 34-byte header, the
// other types as plain bytes behind one tag byte. Reader, writer and length calculation all branch
// on this test and have to agree.
bool isMetafile(int type)
{
    return type >= 2 && type <= 4;
}

// BLIP instances that announce a second 16-byte id after the first.
bool hasSecondUid(int instance)
{
    // The answer decides whether the reader skips 16 more bytes before the picture data; a wrong
    // one would shift all that follows in the BLIP.
    switch (instance) {
    case 0x3D5: // EMF
    case 0x217: // WMF
    case 0x543: // PICT
    case 0x46B: // JPEG
    case 0x6E3: // JPEG (CMYK)
    case 0x6E1: // PNG
    case 0x7A9: // DIB
    case 0x6E5: // TIFF
        return true;
    default:
        return false;
    }
}

// These are the forms with a single id, matching WriteBSE, which puts PictureId once inside the
// BLIP. Type 5 gives 0x46A; 0x46B would make the reader expect a second id. A type outside 2 to 7
// gives 0.
int blipInstance(int type)
{
    switch (type) {
    case 2: return 0x3D4;
    case 3: return 0x216;
    case 4: return 0x542;
    case 5: return 0x46A;
    case 6: return 0x6E0;
    case 7: return 0x7A8;
    default: return 0;
    }
}

// The number of colours goes into the header's instance and the byte count into its length: four
// colours give instance 4 and length 16.
void putColors(QByteArray &out, std::uint16_t type, const std::vector<std::uint32_t> &colors)
{
    PutHeader(out, 0, int(colors.size()), type, std::uint32_t(4 * colors.size()));
    for (std::uint32_t c : colors)
        PutU32(out, c);
}

std::vector<std::uint32_t> readColors(Cursor &c, std::uint32_t length)
{
    // The number of colours comes from the length, not from the header's instance, so 16 bytes
    // give four colours and 18 bytes raise.
    if (length % 4 != 0)
        throw EXLSError(kLengthError);
    std::vector<std::uint32_t> colors;
    for (std::uint32_t i = 0; i < length / 4; ++i)
        colors.push_back(c.U32(kLengthError));
    return colors;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Raw records and property tables

qint64 TMSORecords::Size() const
{
    // The records are held with their 8-byte headers (ReadFromData of the group adds them that
    // way), so the sum is the full size in the output.
    qint64 n = 0;
    for (const QByteArray &r : FItems)
        n += r.size();
    return n;
}

// No headers are put here because the stored records already carry theirs. They go out in the
// order they were added.
void TMSORecords::WriteTo(QByteArray &out) const
{
    for (const QByteArray &r : FItems)
        out += r;
}

void TOPT::Clear()
{
    FProps.clear();
    FInstance = 0;
}

namespace {

// Properties whose data is an array: a 6-byte header (element count, count allocated,
// element size) and the elements.
bool isArrayProperty(int id)
{
    // The ids listed here are the ones whose length may be widened by six bytes while reading; any
    // other complex property is read with its length as given.
    switch (id) {
    case 0x0145: // vertices
    case 0x0146: // segment info
    case 0x0151: // connection sites
    case 0x0152: // connection site directions
    case 0x0155: // adjust handles
    case 0x0156: // guides
    case 0x0157: // text rectangles
    case 0x0197: // fill shade colours
    case 0x01CF: // line dash style
    case 0x0383: // wrap polygon vertices
        return true;
    default:
        return false;
    }
}

// True when an array's data at `at` holds exactly `length` bytes of elements after its
// header: the length was given without the header. An element size of 0xFFF0 and the like
// stands for (-size) / 4 bytes.
bool arrayLengthWithoutHeader(const QByteArray &body, qint64 at, std::uint32_t length)
{
    // Header and elements must both fit before the header is looked at. The sum is made in 64
    // bits, so a length close to the 32-bit limit does not wrap when 6 is added.
    if (at + 6 > body.size() || qint64(length) + 6 > body.size() - at)
        return false;
    const auto count = Load16(body.constData() + at);
    auto size = std::int16_t(Load16(body.constData() + at + 4));
    // Read as signed, 0xFFF0 is -16, and 16 >> 2 gives elements of 4 bytes. With a count of 5 that
    // makes 20 bytes, so a given length of 20 is one without the header.
    const int elementSize = size < 0 ? (-int(size)) >> 2 : int(size);
    return qint64(count) * elementSize == qint64(length);
}

} // namespace

// Works in two passes over one cursor: first the six-byte entries, then the data of the complex
// ones in the same order. The body must hold exactly `instance` entries and nothing after their
// data, otherwise it raises.
void TOPT::ReadFromData(const QByteArray &body, int instance)
{
    static const char *const msg = "Error when reading OPT items, Length <> 0";
    Clear();
    FInstance = instance;
    Cursor c(body);
    qint64 complexTotal = 0;
    // The entries come first; the complex data follow in entry order. The entry count is
    // not trusted: entries are read while the bytes left can hold the complex data so far.
    while (c.Left() - complexTotal >= 6 && FProps.size() < std::size_t(instance)) {
        Prop p;
        p.IdWord = c.U16(msg);
        p.Value = c.U32(msg);
        // Only a length that is positive as a signed number reserves bytes. The second pass and
        // WriteTo use the same test, so a complex property with a zero or negative value has no
        // data in any of them.
        if (p.IsComplex() && std::int32_t(p.Value) > 0)
            complexTotal += p.Value;
        FProps.push_back(p);
    }
    // The loop also ends when the bytes run out, so fewer entries than the header announced is an
    // error here.
    if (FProps.size() != std::size_t(instance))
        throw EXLSError(msg);
    // Some writers (LibreOffice among them) give an array's length without its 6-byte
    // header. When the lengths as given leave bytes over, arrays whose header counts exactly
    // that many element bytes take their header too, as other readers of these files do.
    const bool shortArrays = c.Left() > complexTotal;
    for (Prop &p : FProps) {
        if (!p.IsComplex() || std::int32_t(p.Value) <= 0)
            continue;
        qint64 n = p.Value;
        if (shortArrays && isArrayProperty(p.Id()) &&
            arrayLengthWithoutHeader(body, c.Pos(), p.Value)) {
            // Remembered so that WriteTo gives the length back in the same form: a stored 20 takes
            // 26 bytes here and is written as 26 - 6 = 20.
            p.LengthWithoutHeader = true;
            n += 6;
        }
        p.Complex = c.Bytes(n, msg);
    }
    // Bytes still left belong to no property. Raising here keeps them from being lost unnoticed at
    // the next save.
    if (c.Left() != 0)
        throw EXLSError(msg);
}

// Six bytes for an entry plus its complex data. This is the body's length as the record header
// needs it, without the 8 bytes of that header.
qint64 TOPT::Size() const
{
    qint64 n = 6 * qint64(FProps.size());
    for (const Prop &p : FProps)
        n += p.Complex.size();
    return n;
}

// The instance is written as it stands, and the reader takes it as the number of entries. After
// properties are added or removed, UpdateInstance has to run before this.
void TOPT::WriteTo(QByteArray &out) const
{
    PutHeader(out, 3, FInstance, ftOpt, std::uint32_t(Size()));
    for (const Prop &p : FProps) {
        PutU16(out, p.IdWord);
        // The length is taken from the data held, not from Value, so entry and data agree. Without
        // data the value goes out unchanged.
        PutU32(out, p.IsComplex() && std::int32_t(p.Value) > 0
                        ? std::uint32_t(p.Complex.size() - (p.LengthWithoutHeader ? 6 : 0))
                        : p.Value);
    }
    for (const Prop &p : FProps)
        out += p.Complex;
}

// An id may occur more than once; the first entry wins, and so GetValue, SetValue and the string
// methods all work on that one. Returns null when the id is absent.
TOPT::Prop *TOPT::find(int id)
{
    for (Prop &p : FProps)
        if (p.Id() == id)
            return &p;
    return nullptr;
}

const TOPT::Prop *TOPT::find(int id) const
{
    for (const Prop &p : FProps)
        if (p.Id() == id)
            return &p;
    return nullptr;
}

// Does not look for an existing entry: adding an id twice leaves two entries, of which find keeps
// returning the first. FInstance is not touched, so UpdateInstance must follow.
void TOPT::AddValue(int id, std::uint32_t value, bool blip)
{
    Prop p;
    // The id takes the low 14 bits and 0x4000 marks a picture reference: id 0x0104 with blip set
    // becomes 0x4104, which is what GetBlipId looks for.
    p.IdWord = std::uint16_t((id & 0x3FFF) | (blip ? 0x4000 : 0));
    p.Value = value;
    // Id 4 is put ahead of all entries present; the others keep the order of the calls.
    if (id == 4)
        FProps.insert(FProps.begin(), p);
    else
        FProps.push_back(p);
}

namespace {
QByteArray complexString(const QString &text)
{
    QByteArray d;
    for (QChar ch : text)
        PutU16(d, ch.unicode());
    // The closing zero counts in the length: three characters give 8 bytes. Even an empty text
    // gives 2 bytes, so its length stays positive and the data are written and read as complex.
    PutU16(d, 0);
    return d;
}
} // namespace

void TOPT::AddComplexString(int id, const QString &text)
{
    Prop p;
    // 0xC000 sets both the complex and the blip flag. GetBlipId and SetBlipId pass over complex
    // entries, so a name added here is not mistaken for the picture number.
    p.IdWord = std::uint16_t((id & 0x3FFF) | 0xC000);
    p.Complex = complexString(text);
    p.Value = std::uint32_t(p.Complex.size());
    FProps.push_back(p);
}

// Changes an existing property and does nothing when the id is absent; AddComplexString is the way
// to create one.
void TOPT::SetComplexString(int id, const QString &text)
{
    if (Prop *p = find(id)) {
        p->Complex = complexString(text);
        // The new data are a plain string whose length counts all its bytes. Were the flag left
        // set, WriteTo would give a length six bytes too short.
        p->LengthWithoutHeader = false;
        p->Value = std::uint32_t(p->Complex.size());
        // The property may have been a plain value until now; without this flag its data would not
        // be expected when the table is read.
        p->IdWord |= 0x8000;
    }
}

// Has no effect when the id is absent. It is for plain values: in a complex property Value is the
// length of the data.
void TOPT::SetValue(int id, std::uint32_t value)
{
    if (Prop *p = find(id))
        p->Value = value;
}

// Takes out every entry with this id, duplicates included. The instance still has the old count
// until UpdateInstance runs.
void TOPT::Remove(int id)
{
    FProps.erase(std::remove_if(FProps.begin(), FProps.end(),
                                [id](const Prop &p) { return p.Id() == id; }),
                 FProps.end());
}

// The result is 64 bits wide so that -1 can mean "absent" while any 32-bit value, 0xFFFFFFFF too,
// stays non-negative. Callers test for < 0.
qint64 TOPT::GetValue(int id) const
{
    const Prop *p = find(id);
    return p ? qint64(p->Value) : -1;
}

QString TOPT::GetComplexString(int id) const
{
    const Prop *p = find(id);
    // An absent property, a plain one and an empty string all give an empty result; a caller that
    // must tell them apart asks GetValue as well.
    if (!p || !p->IsComplex())
        return QString();
    QString s;
    // Stops at the first zero character or at the end of the data, so a missing terminator does no
    // harm and an odd last byte is ignored.
    for (qsizetype i = 0; i + 1 < p->Complex.size(); i += 2) {
        const auto ch = Load16(p->Complex.constData() + i);
        if (ch == 0)
            break;
        s.append(QChar(ch));
    }
    return s;
}

// Goes by the flags rather than by a fixed id, so the first plain picture reference counts
// whatever its id is. Returns -1 when there is none.
qint64 TOPT::GetBlipId() const
{
    for (const Prop &p : FProps)
        if (p.IsBlip() && !p.IsComplex())
            return qint64(p.Value);
    return -1;
}

void TOPT::SetBlipId(std::uint32_t value)
{
    // The property GetBlipId reads: the first with the blip flag and without the complex one.
    bool complexOnly = false;
    for (Prop &p : FProps)
        if (p.IsBlip()) {
            if (p.IsComplex()) {
                // A complex entry holds a length in Value, not a picture number. The search goes
                // on past it, and the flag only picks the message raised when nothing else turns
                // up.
                complexOnly = true;
                continue;
            }
            p.Value = value;
            return;
        }
    if (complexOnly)
        throw EXLSError("OPT value is complex");
    throw EXLSError("Shape has no Blip Id");
}

// ---------------------------------------------------------------------------------------------
// Drawing group record

void TDGG::Clear()
{
    SpidMax = CspSaved = CdgSaved = 0;
    FClusters.clear();
}

void TDGG::ReadFromData(const QByteArray &body)
{
    Clear();
    // 16 fixed bytes, then 8 for a cluster: a body of 32 bytes has two clusters, one of 30 bytes
    // raises.
    if (body.size() < 16 || (body.size() - 16) % 8 != 0)
        throw EXLSError(kLengthError);
    Cursor c(body);
    SpidMax = c.U32(kLengthError);
    c.U32(kLengthError); // cluster count + 1: the record's length says how many follow
    CspSaved = c.U32(kLengthError);
    CdgSaved = c.U32(kLengthError);
    while (c.Left() > 0) {
        // The cluster has its numbers only; AttachDrawing links it to a drawing later, and until
        // then WriteTo keeps its count as stored.
        TDGGData d;
        d.DrawingId = c.U32(kLengthError);
        d.ShapeCount = c.U32(kLengthError);
        FClusters.push_back(d);
    }
}

// Not const, because the totals are worked out anew while writing. CspSaved is the sum over all
// clusters, whether their drawings are attached or not.
void TDGG::WriteTo(QByteArray &out)
{
    CspSaved = 0;
    std::uint32_t largest = 0;
    for (TDGGData &d : FClusters) {
        if (!d.Drawing) {
            // A drawing kept as read (or none): its count stands as stored.
            CspSaved += d.ShapeCount;
            continue;
        }
        // One more than the top-level shapes: a drawing with three of them counts as 4.
        const std::uint32_t n = std::uint32_t(d.Drawing->TopLevelShapeCount()) + 1;
        CspSaved += n;
        // A drawing attached but not changed keeps the count the file gave, and its ids do not
        // raise SpidMax.
        if (d.Changed) {
            d.ShapeCount = n;
            largest = std::max(largest, d.Drawing->PeekNextShapeId());
        }
    }
    // The maximum is only ever raised, so a higher value read from the file stands.
    SpidMax = std::max(SpidMax, largest);
    PutHeader(out, 0, 0, ftDgg, std::uint32_t(16 + 8 * FClusters.size()));
    PutU32(out, SpidMax);
    // One more than the clusters that follow: two clusters are written as 3. The reader skips this
    // field and goes by the record's length.
    PutU32(out, std::uint32_t(FClusters.size() + 1));
    PutU32(out, CspSaved);
    PutU32(out, CdgSaved);
    for (const TDGGData &d : FClusters) {
        PutU32(out, d.DrawingId);
        PutU32(out, d.ShapeCount);
    }
}

// ---------------------------------------------------------------------------------------------
// Pictures

int PictureTypeFromExt(const QString &fileName)
{
    // The type comes from the extension alone, in any letter case; the contents are not looked at.
    // The numbers are the ones isMetafile and blipInstance work with.
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("WMF"))
        return 3;
    if (ext == QLatin1String("EMF"))
        return 2;
    if (ext == QLatin1String("PICT"))
        return 4;
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        return 5;
    if (ext == QLatin1String("PNG"))
        return 6;
    if (ext == QLatin1String("BMP"))
        return 7;
    throw EXLSError(QStringLiteral("Unknown picture type ") + ext);
}

QByteArray BitmapStreamToPng(const QByteArray &bmp)
{
    // LoadFromStream passes the bytes of the whole file, with the 14-byte file header still in
    // front.
    TBitmap bitmap;
    bitmap.LoadFromBytes(bmp);
    TPNGObject png;
    png.Assign(bitmap);
    return png.SaveToBytes();
}

void TMSOPicture::SetFilename(const QString &fileName)
{
    // The name is checked only for a picture that belongs to a group. Finding itself is allowed,
    // so a picture can be loaded again from its own file.
    if (FOwner) {
        const TMSOPicture *other = FOwner->FindByName(fileName);
        if (other && other != this)
            throw EXLSError("A picture with this name already exists.");
    }
    LoadFromFile(fileName);
}

void TMSOPicture::LoadFromFile(const QString &fileName)
{
    // Comes before the file is opened, so an unknown extension raises first and the picture keeps
    // its old contents.
    const int type = PictureTypeFromExt(fileName);
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EXLSError(QStringLiteral("Can not open picture file %1 (%2)")
                            .arg(fileName, f.errorString()));
    LoadFromStream(f.readAll(), fileName, type);
}

// A BMP of more than 255 bytes becomes a PNG; other data of type 7 lose their 14-byte file header;
// the rest is kept as given. So "a.bmp" with 300 bytes is stored as "a.png" of type 6, and with
// 200 bytes and type 7 as 186 bytes.
void TMSOPicture::LoadFromStream(const QByteArray &bytes, const QString &fileName, int type)
{
    QString name = fileName;
    QByteArray data = bytes;
    if (QFileInfo(fileName).suffix().toUpper() == QLatin1String("BMP") && bytes.size() > 255) {
        data = BitmapStreamToPng(bytes);
        type = 6;
        // The suffix was found to be three letters long, so cutting three leaves the dot in place.
        name = name.left(name.size() - 3) + QStringLiteral("png");
    } else if (type == 7) {
        if (bytes.size() < 14)
            throw EXLSError("Bitmap file too short");
        data = bytes.mid(14);
    }
    FileName = name;
    Type = std::uint8_t(type);
    RefCount = 0;
    Data = data;
    // Whatever was read from a workbook must go: with FPending still set, GetData would inflate
    // the old picture over the new one.
    FSaved.clear();
    FPending = false;
    MetaBounds.clear();
    // Hashes Data, so it has to come after Data is set.
    ComputeId();
}

// Holds the deflated bytes until GetData needs the picture; `size` is the length after inflating.
// No id is computed here, since Data is empty: the caller sets PictureId.
void TMSOPicture::KeepDeflated(const QByteArray &saved, std::uint32_t size)
{
    Data.clear();
    FSaved = saved;
    FSavedSize = size;
    FPending = true;
}

const QByteArray &TMSOPicture::GetData()
{
    if (!FPending)
        return Data;
    // Charged before the buffer is allocated, so a workbook whose metafiles are too large in all
    // raises without taking the memory.
    if (FOwner)
        FOwner->ChargeMetafile(FSavedSize);
    QByteArray data(qsizetype(FSavedSize), '\0');
    uLongf len = FSavedSize;
    // The result must have exactly the announced size. Data and the pending state change only
    // after this check, so a failure leaves the picture as it was read.
    if (uncompress(reinterpret_cast<Bytef *>(data.data()), &len, reinterpret_cast<const Bytef *>(FSaved.constData()),
                   uLong(FSaved.size())) != Z_OK ||
        len != FSavedSize)
        throw EXLSError("Metafile in picture store can not be inflated");
    Data = data;
    // From here on the inflated bytes are the only copy, and Compress deflates them anew when
    // saving. The id is computed from them and replaces the one from the file.
    FSaved.clear();
    FPending = false;
    ComputeId();
    return Data;
}

// The id is the MD4 of Data, so equal bytes give equal ids. While the picture is still deflated
// Data is empty, and the hash would be that of nothing.
void TMSOPicture::ComputeId()
{
    TMD4Hash h;
    h.Init();
    h.Update(Data.constData(), std::size_t(Data.size()));
    PictureId = h.Final();
}

// Must run before BSESize and WriteBSE: for a metafile both take the length from Deflated. Other
// types leave Deflated empty and are written from Data.
void TMSOPicture::Compress()
{
    Deflated.clear();
    if (!isMetafile(Type))
        return;
    if (FPending) {
        Deflated = FSaved;  // unchanged: back as it was read
        return;
    }
    // compressBound gives the largest size the output can need. The buffer is cut to the real
    // length afterwards, because that length goes into the headers.
    uLongf len = compressBound(uLong(Data.size()));
    Deflated.resize(qsizetype(len));
    if (compress2(reinterpret_cast<Bytef *>(Deflated.data()), &len,
                  reinterpret_cast<const Bytef *>(Data.constData()), uLong(Data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EXLSError("Can not compress picture data");
    Deflated.resize(qsizetype(len));
}

namespace {
qint64 blipLength(const TMSOPicture &p)
{
    // The length without the BLIP's own 8-byte header. 16 is the id; 34 is size (4), bounds (24),
    // saved size (4), compression and filter (1 each); the single 1 is the tag byte. A PNG of 1000
    // bytes gives 1017.
    return isMetafile(p.Type) ? 16 + 34 + p.Deflated.size() : 16 + 1 + p.Data.size();
}
} // namespace

qint64 TMSOPicture::BSESize() const
{
    // BSE header, 36 fixed bytes, name, BLIP header and BLIP. For a PNG of 1000 bytes without a
    // name that is 8 + 36 + 0 + 8 + 1017 = 1069.
    return 8 + 36 + NameBytes.size() + 8 + blipLength(*this);
}

void TMSOPicture::WriteBSE(QByteArray &out)
{
    const qint64 l = blipLength(*this);
    // 44 is the 36 fixed bytes and the BLIP's 8-byte header; the BSE's own header is not counted.
    PutHeader(out, 2, Type, ftBse, std::uint32_t(l + 44 + NameBytes.size()));
    PutU8(out, Type);
    PutU8(out, Type);
    // Padded or cut to 16 bytes, so the fields after it keep their places whatever the length of
    // the id.
    out += PictureId.leftJustified(16, '\0', true);
    PutU16(out, 0x00FF);
    // Includes the BLIP's header; readBlipStoreEntry raises unless this is 8 more than the BLIP's
    // own length.
    PutU32(out, std::uint32_t(l + 8));
    PutU32(out, RefCount);
    PutU32(out, 0); // foDelay
    PutU8(out, 0);  // usage
    PutU8(out, std::uint8_t(NameBytes.size()));
    PutU8(out, 0x88);
    PutU8(out, 0x02);
    out += NameBytes;
    PutHeader(out, 0, blipInstance(Type), std::uint16_t(ftBlipFirst + Type), std::uint32_t(l));
    out += PictureId.leftJustified(16, '\0', true);
    if (isMetafile(Type)) {
        // The inflated size. While the picture is pending Data is empty, and the size kept with
        // the deflated bytes is used.
        PutU32(out, FPending ? FSavedSize : std::uint32_t(Data.size()));
        if (MetaBounds.size() == 24) {
            out += MetaBounds;
        } else {
            // Six numbers make the 24 bytes the reader expects, for a metafile that did not come
            // with bounds, such as one loaded from a file.
            for (std::uint32_t v : {0u, 0u, 100u, 100u, 0u, 0u})
                PutU32(out, v);
        }
        PutU32(out, std::uint32_t(Deflated.size()));
        PutU8(out, 0);    // deflate
        PutU8(out, 0xFE); // no filter
        out += Deflated;
        // Frees the deflated copy once it is written, so Compress has to run again before the next
        // WriteBSE.
        Deflated = QByteArray();
    } else {
        PutU8(out, 0xFF);
        out += Data;
    }
}

// ---------------------------------------------------------------------------------------------
// The group

void TEscherGroup::Clear()
{
    // FNextPictureId is not set back, so pictures added after a Clear do not get the IDs of
    // earlier ones.
    FRaw.clear();
    FDGG.Clear();
    FDefaults.Clear();
    FSplitMenuColors.clear();
    FMRUColors.clear();
    FExtra.Clear();
    FShapeIdBase = 0;
    FHasGroup = false;
    FPictures.clear();
    FMetafileBytes = 0;
}

// Counts the inflated size of all metafiles asked for in this group. The sum is not lowered when a
// picture is deleted, only by Clear.
void TEscherGroup::ChargeMetafile(qint64 size)
{
    if (size > MetafileBudget - FMetafileBytes)
        throw EXLSError(QStringLiteral("The metafile pictures of this workbook are larger than %1 bytes in all")
                            .arg(MetafileBudget));
    FMetafileBytes += size;
}

bool TEscherGroup::HasDefaultProperties() const
{
    // Tells whether there is a group at all, kept raw or taken apart. Reading uses it to detect a
    // second group and writing to decide whether a record is needed.
    return !FRaw.isEmpty() || FHasGroup;
}

TMSOPicture *TEscherGroup::GetPicture(int index) const
{
    // The index counts from 0, while the picture numbers in shapes count from 1. The group keeps
    // ownership of the picture it returns.
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FPictures[std::size_t(index)].get();
}

// The new picture is empty until the caller loads it. A group kept raw refuses, because GroupData
// would write the old bytes and the picture would be lost.
TMSOPicture *TEscherGroup::AddPicture()
{
    if (IsKeptRaw())
        throw EXLSError("The picture store of this workbook is kept as read and can not be changed");
    FPictures.push_back(std::make_unique<TMSOPicture>(this));
    FPictures.back()->ID = ++FNextPictureId;
    FHasGroup = true;
    return FPictures.back().get();
}

void TEscherGroup::DeletePicture(int index)
{
    // Called for its range check alone, so a bad index raises before anything is erased. The
    // pictures behind the deleted one move down a place.
    GetPicture(index);
    FPictures.erase(FPictures.begin() + index);
}

// Compares the whole stored name, path included, in any letter case. Returns the first match or
// null.
TMSOPicture *TEscherGroup::FindByName(const QString &fileName) const
{
    const QString upper = fileName.toUpper();
    for (const auto &p : FPictures)
        if (p->FileName.toUpper() == upper)
            return p.get();
    return nullptr;
}

// Appends without clearing `ids`. The numbers are places in the store as read, which differ from
// indexes here when entries were dropped.
void TEscherGroup::ListPictureIds(std::vector<int> &ids) const
{
    for (const auto &p : FPictures)
        ids.push_back(p->StoredPosition);
}

namespace {

// One BSE at the cursor into the picture; false when the entry can not be kept as it is
// (its data then would not come back unchanged). Raises on malformed data.
bool readBlipStoreEntry(Cursor &c, TMSOPicture &pic, bool &complete)
{
    const Header h = c.ReadHeader("Expected record missing: BSE");
    if (h.Type != ftBse)
        throw EXLSError("Expected record missing: BSE");
    c.Need(h.Length, kLengthError);
    const qint64 start = c.Pos();
    const qint64 end = start + h.Length;
    // The fixed part read below is 1 + 1 + 16 + 2 + 4 + 4 + 4 + 1 + 1 + 2 = 36 bytes.
    if (h.Length < 36)
        throw EXLSError(kLengthError);
    const std::uint8_t btWin32 = c.U8(kLengthError);
    c.U8(kLengthError); // btMacOS
    c.Skip(16, kLengthError);
    c.U16(kLengthError); // tag
    const std::uint32_t size = c.U32(kLengthError);
    const std::uint32_t cRef = c.U32(kLengthError);
    c.U32(kLengthError); // foDelay
    c.U8(kLengthError);  // usage
    const std::uint8_t cbName = c.U8(kLengthError);
    c.Skip(2, kLengthError);
    // The name has to end inside this entry; the cursor itself would allow it to run into the next
    // one.
    if (cbName > end - c.Pos())
        throw EXLSError(kLengthError);
    pic.NameBytes = c.Bytes(cbName, kLengthError);
    pic.Type = btWin32;
    pic.RefCount = cRef;
    if (c.Pos() < end) {
        const Header bh = c.ReadHeader("Expected record missing: BLIP");
        if (!isBlip(bh.Type))
            throw EXLSError("Expected record missing: BLIP");
        // The size in the BSE counts the BLIP's 8-byte header, its own length does not.
        if (qint64(bh.Length) != qint64(size) - 8)
            throw EXLSError(kBlipSizeError);
        if (qint64(bh.Length) > end - c.Pos())
            throw EXLSError(kBlipSizeError);
        const qint64 blipEnd = c.Pos() + bh.Length;
        const int uids = hasSecondUid(bh.Instance) ? 2 : 1;
        const QByteArray uid = c.Bytes(16, kBlipSizeError);
        // Only the first id is kept; a second one is passed over so that the cursor stands at the
        // picture data.
        c.Skip(16 * (uids - 1), kBlipSizeError);
        if (isMetafile(pic.Type)) {
            const std::uint32_t cbSize = c.U32(kBlipSizeError);
            pic.MetaBounds = c.Bytes(24, kBlipSizeError);
            const std::uint32_t cbSave = c.U32(kBlipSizeError);
            const std::uint8_t compression = c.U8(kBlipSizeError);
            c.U8(kBlipSizeError); // filter
            if (qint64(cbSave) > blipEnd - c.Pos())
                throw EXLSError(kBlipSizeError);
            const QByteArray saved = c.Bytes(cbSave, kBlipSizeError);
            c.Skip(blipEnd - c.Pos(), kBlipSizeError);
            if (compression == 0) {
                // Deflate shrinks data by about 1032 to 1 at best, so a larger announced size can
                // not be true. 100 saved bytes allow at most 103200 + 1024 = 104224.
                if (qint64(cbSize) > kMaxMetafile || qint64(cbSize) > 1032 * qint64(cbSave) + 1024)
                    throw EXLSError("Metafile in picture store too large");
                // Inflated when asked for; until then the id is the one the file gives.
                pic.KeepDeflated(saved, cbSize);
                pic.PictureId = uid;
            } else {
                // Not deflated: the saved bytes are the picture itself and are hashed further
                // down.
                pic.Data = saved;
            }
        } else {
            c.U8(kBlipSizeError); // tag
            pic.Data = c.Bytes(blipEnd - c.Pos(), kBlipSizeError);
        }
        if (c.Pos() != end)
            complete = false; // bytes after the BLIP inside the entry
    } else {
        complete = false; // an entry without its picture
    }
    // Moves to the end of the entry whatever was left unread, so that the next entry starts at its
    // header.
    c.Skip(end - c.Pos(), kLengthError);
    // A metafile still deflated has no Data to hash and keeps the id from the file.
    if (!pic.IsDeflatedAsRead())
        pic.ComputeId();
    // Type 0 is an entry without a picture type. The caller drops it and marks the store as
    // incomplete.
    return pic.Type != 0;
}

} // namespace

// Returns false when writing the pictures again would not give the store back in full;
// ReadFromData then keeps the raw bytes. Malformed data raise instead.
bool TEscherGroup::readBStore(const QByteArray &data)
{
    Cursor c(data);
    bool complete = true;
    int counter = 0;
    while (c.Left() > 0) {
        if (c.Left() < 8)
            throw EXLSError(kSplitError);
        if (isBlip(c.PeekType())) {
            // A BLIP outside any BSE: nothing refers to it.
            const Header h = c.ReadHeader(kSplitError);
            c.Skip(h.Length, kLengthError);
            complete = false;
            continue;
        }
        auto pic = std::make_unique<TMSOPicture>(this);
        if (readBlipStoreEntry(c, *pic, complete)) {
            // Counts dropped entries too: of a picture, an entry of type 0 and another picture,
            // the two kept have positions 0 and 2.
            pic->StoredPosition = counter;
            pic->ID = ++FNextPictureId;
            FPictures.push_back(std::move(pic));
        } else {
            complete = false;
        }
        ++counter;
    }
    return complete;
}

// Walks the records inside the container, with `remaining` bounding each one. A failure leaves the
// group half filled, so ReadMsoDrawingGroup clears it when this raises.
void TEscherGroup::ReadFromData(const QByteArray &data)
{
    Clear();
    Cursor c(data);
    const Header top = c.ReadHeader("Expected record missing: DGGContainer");
    if (top.Type != ftDggContainer)
        throw EXLSError("Expected record missing: DGGContainer");
    qint64 remaining = top.Length;
    if (remaining > c.Left())
        throw EXLSError(kLengthError);
    bool complete = c.Left() == remaining; // nothing after the container
    while (remaining > 0) {
        if (remaining < 8)
            throw EXLSError(kSplitError);
        // Kept for the default case, which copies an unknown record together with its header.
        const qint64 headerPos = c.Pos();
        const Header h = c.ReadHeader(kSplitError);
        remaining -= 8;
        if (qint64(h.Length) > remaining)
            throw EXLSError(kLengthError);
        const QByteArray body = c.Bytes(h.Length, kLengthError);
        remaining -= h.Length;
        switch (h.Type) {
        case ftClsid:
            throw EXLSError("CLSID in MSODRAWINGGROUP");
        case ftBStoreContainer:
            if (!readBStore(body))
                complete = false;
            break;
        case ftDgg:
            FDGG.ReadFromData(body);
            // Rounds down to a multiple of 1024: with SpidMax 0x0C05 the base is 0x0C00, and the
            // next drawing starts at 0x1000, above the ids in use.
            FShapeIdBase = FDGG.SpidMax & ~std::uint32_t(0x3FF);
            break;
        case ftOpt:
            FDefaults.ReadFromData(body, h.Instance);
            break;
        case ftMruColors: {
            Cursor cc(body);
            FMRUColors = readColors(cc, h.Length);
            // Set apart from the list itself, so that a record without colours is written back
            // too.
            FHasMRU = true;
            break;
        }
        case ftSplitMenuColors: {
            Cursor cc(body);
            FSplitMenuColors = readColors(cc, h.Length);
            FHasSplitMenu = true;
            break;
        }
        default:
            if (h.Length > 8224)
                throw EXLSError("Unknown FBT in MSODRAWINGGROUP to large");
            FExtra.Add(data.mid(headerPos, 8 + qint64(h.Length)));
            break;
        }
    }
    FHasGroup = true;
    // What was taken apart stays available for reading, but saving returns these bytes and changes
    // are refused.
    if (!complete)
        FRaw = data;
}

QByteArray TEscherGroup::GroupData()
{
    if (IsKeptRaw())
        return FRaw;
    // The body is built first because the container's header in front of it needs its length.
    QByteArray body;
    FDGG.WriteTo(body);
    if (!FPictures.empty()) {
        QByteArray store;
        for (const auto &p : FPictures) {
            // Has to come before WriteBSE, which takes the lengths of a metafile from the deflated
            // bytes.
            p->Compress();
            p->WriteBSE(store);
        }
        PutHeader(body, 15, int(FPictures.size()), ftBStoreContainer, std::uint32_t(store.size()));
        body += store;
    }
    FDefaults.WriteTo(body);
    FExtra.WriteTo(body);
    if (FHasMRU || !FMRUColors.empty())
        putColors(body, ftMruColors, FMRUColors);
    if (FHasSplitMenu || !FSplitMenuColors.empty())
        putColors(body, ftSplitMenuColors, FSplitMenuColors);
    QByteArray out;
    PutHeader(out, 15, 0, ftDggContainer, std::uint32_t(body.size()));
    return out + body;
}

void TEscherGroup::WriteMsoDrawingGroup(const TRecordSink &sink)
{
    // A workbook without a drawing group gets no record.
    if (HasDefaultProperties())
        sink(XLSRec::MSODRAWINGGROUP, GroupData());
}

// Joins the record with the CONTINUE and further MSODRAWINGGROUP records right behind it before
// parsing, since a header or picture may run across a record boundary.
void ReadMsoDrawingGroup(TEscherGroup &store, const QByteArray &data, IXLSRecordReader &reader)
{
    QByteArray all = data;
    std::uint16_t id;
    QByteArray part;
    while (reader.PeekRecId() == XLSRec::CONTINUE ||
           reader.PeekRecId() == XLSRec::MSODRAWINGGROUP) {
        if (!reader.ReadRecord(id, part))
            break;
        all += part;
    }
    // A second drawing group in one workbook: keep both as they stand.
    if (store.HasDefaultProperties()) {
        // Must be fetched before Clear, which empties all that GroupData builds from.
        QByteArray before = store.GroupData();
        store.Clear();
        store.FRaw = before + all;
        return;
    }
    try {
        store.ReadFromData(all);
    } catch (const EXLSError &) {
        // Not a group this library can take apart: it goes back as it came.
        store.Clear();
        store.FRaw = all;
    }
    // Covers the raw case, where ReadFromData raised before setting the flag. With no data at all
    // the store stays without a group.
    if (!store.FRaw.isEmpty())
        store.FHasGroup = true;
}

// ---------------------------------------------------------------------------------------------
// Clusters

std::uint32_t TEscherGroup::NextShapeIdBase()
{
    // Ids are handed out in blocks of 1024. Clear sets the base to 0, so the first drawing of a
    // new workbook starts at 1024.
    FShapeIdBase += 1024;
    return FShapeIdBase;
}

void TEscherGroup::RegisterDrawing(TEscherDrawing *drawing, std::uint32_t &drawingId,
                                   std::uint32_t &firstShapeId)
{
    // The raw bytes would be saved without the new cluster, so a drawing can not be added to them.
    if (IsKeptRaw())
        throw EXLSError("The drawing group of this workbook is kept as read and can not be changed");
    // The first drawing of a group without clusters brings the default properties and colours.
    // FDefaults is emptied first, because AddValue would append to what is there.
    if (FDGG.Count() == 0) {
        FDefaults.Clear();
        FDefaults.AddValue(0x00BF, 0x00080008);
        FDefaults.AddValue(0x0181, 0x08000041);
        FDefaults.AddValue(0x01C0, 0x08000040);
        // Sets the instance to the three entries just added; the reader raises when the two
        // differ.
        FDefaults.UpdateInstance();
        FSplitMenuColors = {0x0800000D, 0x0800000C, 0x08000017, 0x100000F7};
        FHasSplitMenu = true;
        FDGG.CspSaved = 1;
    }
    // A new id above every id in use: a released id in the middle is never given twice
    // while a higher one lives.
    std::uint32_t id = 0;
    // Clusters 1 and 3 give the new drawing id 4, not the free 2.
    for (const TDGGData &d : FDGG.FClusters)
        id = std::max(id, d.DrawingId);
    TDGGData d;
    d.DrawingId = id + 1;
    d.Drawing = drawing;
    d.Changed = true;
    FDGG.FClusters.push_back(d);
    // ReleaseDrawing takes this one back, which keeps the saved count in step with the clusters.
    ++FDGG.CdgSaved;
    FHasGroup = true;
    drawingId = d.DrawingId;
    firstShapeId = NextShapeIdBase();
}

// Links a drawing read from a sheet to its cluster. Clearing Changed makes WriteTo keep the count
// from the file until MarkClusterChanged is called.
void TEscherGroup::AttachDrawing(TEscherDrawing *drawing, std::uint32_t drawingId)
{
    const auto attach = [&](TDGGData &d) {
        d.Drawing = drawing;
        d.Changed = false;
    };
    // Writers number the drawings 1, 2, ... in the order of the list: the place the id names
    // is looked at first, so that a workbook of a thousand sheets with a drawing each does not
    // walk the list for each.
    if (drawingId >= 1 && drawingId <= FDGG.FClusters.size() &&
        FDGG.FClusters[drawingId - 1].DrawingId == drawingId)
        return attach(FDGG.FClusters[drawingId - 1]);
    for (TDGGData &d : FDGG.FClusters)
        if (d.DrawingId == drawingId)
            return attach(d);
    // The group does not list this id, so a cluster is made for it with the shapes counted now, or
    // 0 without a drawing.
    TDGGData d;
    d.DrawingId = drawingId;
    d.ShapeCount = std::uint32_t(drawing ? drawing->TopLevelShapeCount() : 0);
    d.Drawing = drawing;
    FDGG.FClusters.push_back(d);
    // Raised to the number of clusters if it was lower; a higher count from the file stands.
    FDGG.CdgSaved = std::max<std::uint32_t>(FDGG.CdgSaved, std::uint32_t(FDGG.Count()));
}

// From now on WriteTo stores a fresh shape count for this cluster and lets its ids raise SpidMax.
// An id without a cluster raises.
void TEscherGroup::MarkClusterChanged(std::uint32_t drawingId)
{
    for (TDGGData &d : FDGG.FClusters)
        if (d.DrawingId == drawingId) {
            d.Changed = true;
            return;
        }
    throw EXLSError(QStringLiteral("Can not update FIDCL for DgId #%1").arg(drawingId));
}

void TEscherGroup::ReleaseDrawing(std::uint32_t drawingId)
{
    // With no clusters, as after Clear, there is nothing to give back and no error; an unknown id
    // in a filled list does raise.
    if (FDGG.Count() == 0)
        return;
    // From the back: a workbook cleared gives its drawings back last first, each then found
    // and taken off the end at once.
    for (auto it = FDGG.FClusters.end(); it != FDGG.FClusters.begin();) {
        --it;
        if (it->DrawingId == drawingId) {
            FDGG.FClusters.erase(it);
            // The count comes from the file and may be 0 already; it is unsigned and would wrap.
            if (FDGG.CdgSaved > 0)
                --FDGG.CdgSaved;
            return;
        }
    }
    throw EXLSError(QStringLiteral("Can not delete FIDCL for DgId #%1").arg(drawingId));
}
