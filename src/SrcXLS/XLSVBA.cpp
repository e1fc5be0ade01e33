// The VBA project storage: reading and writing "_VBA_PROJECT_CUR".
#include "XLSVBA.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSVBACompression.h"
#include "platform/CodePage.h"
#include "platform/CompoundFile.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace cfb = platform::cfb;

namespace {

// Names made where they are used (no object made at start-up for a program that never meets
// a macro project).
constexpr QLatin1StringView kVBA("VBA");
constexpr QLatin1StringView kDir("dir");
constexpr QLatin1StringView kProject("PROJECT");
constexpr QLatin1StringView kProjectWm("PROJECTwm");
constexpr QLatin1StringView kVBAProject("_VBA_PROJECT");
// Used twice: projectLines writes it as the ID line and encryptProjectData sums it into the key.
// Both must use the same text, because a reader takes the key for the encrypted values from the ID
// line.
constexpr QLatin1StringView kProjectId("{921117CD-5376-4972-9C98-4AA04F3488F7}");

// dir stream record ids
enum : std::uint16_t {
    idSysKind = 0x0001,
    idLcid = 0x0002,
    idCodePage = 0x0003,
    idName = 0x0004,
    idDocString = 0x0005,
    idHelpFile = 0x0006,
    idHelpContext = 0x0007,
    idLibFlags = 0x0008,
    idVersion = 0x0009,
    idConstants = 0x000C,
    idReferenceRegistered = 0x000D,
    idModules = 0x000F,
    idEnd = 0x0010,
    idCookie = 0x0013,
    idLcidInvoke = 0x0014,
    idReferenceName = 0x0016,
    idModuleName = 0x0019,
    idModuleStreamName = 0x001A,
    idModuleDocString = 0x001C,
    idModuleHelpContext = 0x001E,
    idModuleProcedural = 0x0021,
    idModuleDocument = 0x0022,
    idModuleTerminator = 0x002B,
    idModuleCookie = 0x002C,
    idModuleOffset = 0x0031,
    idModuleStreamNameUnicode = 0x0032,
    idConstantsUnicode = 0x003C,
    idHelpFile2 = 0x003D,
    idReferenceNameUnicode = 0x003E,
    idDocStringUnicode = 0x0040,
    idModuleNameUnicode = 0x0047,
    idModuleDocStringUnicode = 0x0048,
};

// The most bytes a decompressed module or dir stream may have.
constexpr qsizetype MaxDecompressed = 64 * 1024 * 1024;

// Low byte first, and bits above the low 16 are dropped without an error: 0x61CC becomes the bytes
// CC 61.
void put16(QByteArray &b, std::uint32_t v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

QByteArray u32(std::uint32_t v)
{
    QByteArray b;
    put32(b, v);
    return b;
}

QByteArray u16(std::uint32_t v)
{
    QByteArray b;
    put16(b, v);
    return b;
}

QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// The length is counted in 16-bit units, so an odd last byte is ignored and no terminator is
// needed.
QString fromUtf16(const QByteArray &b)
{
    return QString(reinterpret_cast<const QChar *>(b.constData()), b.size() / 2);
}

constexpr const char kBadDir[] = "EOF missing in VBA dir stream";

[[noreturn]] void badDir() { throw EXLSError(kBadDir); }

// The records of a dir stream, one at a time, every size checked.
class DirReader {
public:
    explicit DirReader(const QByteArray &d) : FIn(d, 0, -1, kBadDir) {}
    bool atEnd() const { return FIn.AtEnd(); }
    // A record is a 16-bit id, a 32-bit size and that many bytes of data.
    TVBADirRecord next()
    {
        TVBADirRecord r;
        r.Id = FIn.U16();
        qsizetype size = FIn.U32();
        if (r.Id == idVersion)
            size += 2;   // its reserved field says 4; major and minor take 6
        r.Data = FIn.Bytes(size);
        return r;
    }

private:
    TByteReader FIn;
};

// The inverse of DirReader::next. For the version record the size field must stay 4 although 6
// bytes follow: writing 6 there would make next read 8 bytes and lose its place in the stream.
void putRecord(QByteArray &out, const TVBADirRecord &r)
{
    put16(out, r.Id);
    if (r.Id == idVersion) {
        put32(out, 4);
        out.append(r.Data);
        return;
    }
    put32(out, std::uint32_t(r.Data.size()));
    out.append(r.Data);
}

// The data encryption of the PROJECT stream's protection values (a fixed seed keeps the
// output the same from one write to the next).
QString encryptProjectData(const QByteArray &data)
{
    const std::uint8_t seed = 0x0B;
    const std::uint8_t version = 2;
    std::uint8_t projKey = 0;
    // The key is the sum of the id's characters modulo 256.
    for (QChar c : kProjectId)
        projKey = std::uint8_t(projKey + std::uint8_t(c.unicode()));
    QByteArray out;
    // The three leading bytes are not chained. With seed 0x0B and version 2 the result starts with
    // "0B09", followed by the masked key.
    out.append(char(seed));
    out.append(char(seed ^ version));
    out.append(char(seed ^ projKey));
    std::uint8_t unencrypted1 = projKey;
    std::uint8_t encrypted1 = std::uint8_t(seed ^ projKey);
    std::uint8_t encrypted2 = std::uint8_t(seed ^ version);
    // Each output byte depends on the output byte two places back and on the plain byte just
    // before it, so the calls must run in output order: filler, length, data. Skipping or swapping
    // one changes the bytes after it.
    auto encryptByte = [&](std::uint8_t b) {
        const std::uint8_t e = std::uint8_t(std::uint8_t(encrypted2 + unencrypted1) ^ b);
        out.append(char(e));
        encrypted2 = encrypted1;
        encrypted1 = e;
        unencrypted1 = b;
    };
    // The filler count comes from the seed, so a reader can work it out: (0x0B & 6) / 2 = 1 byte.
    const int ignored = (seed & 6) / 2;
    for (int i = 0; i < ignored; ++i)
        encryptByte(0);
    const QByteArray length = u32(std::uint32_t(data.size()));
    for (char c : length)
        encryptByte(std::uint8_t(c));
    for (char c : data)
        encryptByte(std::uint8_t(c));
    // Four data bytes give 3 + 1 + 4 + 4 = 12 bytes, so 24 hex digits; one data byte gives 18
    // digits.
    return QString::fromLatin1(out.toHex().toUpper());
}

} // namespace

TXLSVBA::TXLSVBA() = default;
TXLSVBA::~TXLSVBA() = default;

// ReadStorage starts with this, so modules and records of an earlier read do not mix with the new
// ones. BestMatch is a setting and keeps its value.
void TXLSVBA::Clear()
{
    FModules.clear();
    FProject = TXLSVBAProject();
    FRecords.clear();
    FProjectLines.clear();
    FHasProjectText = false;
    FProjectRead = false;
    FProjectWm.clear();
    FKept.reset();
    FKeptWhole = false;
}

// Uses the project's code page, which dirStream also writes into a default code page record. A
// page the platform refuses falls back to 1252; if that conversion fails too, the exception goes
// to the caller.
QByteArray TXLSVBA::encode(const QString &text) const
{
    try {
        return platform::codepage::fromUnicode(text, "CP" + QByteArray::number(FProject.CodePage));
    } catch (const EPlatformError &) {
        return platform::codepage::fromUnicode(text, "CP1252");
    }
}

QString TXLSVBA::decode(const QByteArray &bytes) const
{
    try {
        return platform::codepage::toUnicode(bytes, "CP" + QByteArray::number(FProject.CodePage));
    } catch (const EPlatformError &) {
        return platform::codepage::toUnicode(bytes, "CP1252");
    }
}

namespace {

// Moves the leading attribute lines of a source into the list.
void splitAttributes(QString source, QStringList &attributes, QString &rest)
{
    attributes.clear();
    // Stops at the first line that does not begin with "attribute" in any case. An empty source
    // stops it too, so a text made up of attribute lines alone leaves an empty rest.
    for (;;) {
        if (source.left(9).toLower() != QLatin1String("attribute"))
            break;
        qsizetype end = source.indexOf(u'\n');
        QString line = end < 0 ? source : source.left(end);
        source = end < 0 ? QString() : source.mid(end + 1);
        if (line.endsWith(u'\r'))
            line.chop(1);
        attributes << line;
    }
    rest = source;
}

} // namespace

// Records stays empty, which tells dirStream to build the module's records from its fields. The
// returned reference points into a vector, so a later AddModule may invalidate it.
TVBAModule &TXLSVBA::AddModule(const QString &name, const QString &source, bool document)
{
    TVBAModule m;
    m.Name = name;
    m.StreamName = name;
    m.Document = document;
    splitAttributes(source, m.Attributes, m.Source);
    const bool named = std::any_of(m.Attributes.begin(), m.Attributes.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("Attribute VB_Name"), Qt::CaseInsensitive);
    });
    // The name line is put in front of the attribute lines found in the source, and document
    // modules get it as well.
    if (!named)
        m.Attributes.prepend(QStringLiteral("Attribute VB_Name = \"%1\"").arg(name));
    FModules.push_back(std::move(m));
    return FModules.back();
}

bool TXLSVBA::HasContent() const
{
    if (!FModules.empty())
        return true;
    return FKept && !FKept->root().entries().empty();
}

// The full copy is made before parsing, so a failure at any point still leaves the whole storage
// to write back. Only after a successful parse is the copy cut down to the parts that WriteStorage
// does not make itself.
void TXLSVBA::ReadStorage(const cfb::Storage &storage)
{
    Clear();
    FKept = std::make_unique<cfb::Document>();
    storage.copyTo(FKept->root());
    FKept->root().clsid = storage.clsid;
    try {
        parse(storage);
    } catch (const std::exception &) {
        // Not a project we can read: it goes back into the file as it came.
        FModules.clear();
        // parse fills the members as it goes, so a late failure leaves some of them set. They are
        // put back to their defaults here, while FKept stays.
        FRecords.clear();
        FProjectLines.clear();
        FHasProjectText = false;
        FProjectRead = false;
        FProject = TXLSVBAProject();
        FKeptWhole = true;
        return;
    }
    // WriteStorage creates these three itself and then copies FKept over. Left in the copy, they
    // would meet the new ones under the same names.
    for (QLatin1StringView n : {kVBA, kProject, kProjectWm})
        FKept->root().remove(n);
}

// Reads the dir stream first, because it gives the code page, the module names and the offsets
// needed to find and decode the sources. Malformed input throws, and ReadStorage turns that into
// keeping the storage whole.
void TXLSVBA::parse(const cfb::Storage &storage)
{
    const cfb::Storage *vba = storage.storage(kVBA);
    const cfb::Stream *dirStream = vba ? vba->stream(kDir) : nullptr;
    if (!dirStream)
        badDir();
    const QByteArray dir = VBADecompress(dirStream->data());
    if (dir.size() > MaxDecompressed)
        badDir();
    DirReader reader(dir);
    int count = -1;
    TVBADirRecord r;
    bool ended = false;
    for (;;) {
        r = reader.next();
        if (r.Id == idEnd) {
            ended = true;
            break;
        }
        // The first module record ends the project part. It stays in r, and the module loop below
        // starts from it instead of reading another.
        if (r.Id == idModuleName)
            break;
        // The module count and the cookie are not kept in FRecords, because dirStream writes both
        // itself; keeping them would write them twice.
        if (r.Id == idModules) {
            if (r.Data.size() != 2)
                badDir();
            count = Load16(r.Data, 0);
            continue;
        }
        if (r.Id == idCookie)
            continue;
        if (r.Id == idCodePage && r.Data.size() == 2)
            FProject.CodePage = Load16(r.Data, 0);
        FRecords.push_back(r);
    }
    // Decoded only after the loop, so the code page record has been seen wherever it stood among
    // the project records.
    for (const TVBADirRecord &p : FRecords)
        if (p.Id == idName)
            FProject.Name = decode(p.Data);
    if (!ended) {
        // Module records without an earlier count, or with a count of zero, are an error. A dir
        // stream that reaches idEnd directly is a project with no modules.
        if (count <= 0)
            badDir();
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                r = reader.next();
            if (r.Id != idModuleName)
                badDir();
            TVBAModule m;
            bool terminated = false;
            QString unicodeName, unicodeStream;
            for (;;) {
                // The records are kept with the name and terminator included, even those the
                // switch does not use, so dirStream can write the module back as it was read.
                m.Records.push_back(r);
                switch (r.Id) {
                case idModuleName: m.Name = decode(r.Data); break;
                case idModuleNameUnicode: unicodeName = fromUtf16(r.Data); break;
                case idModuleStreamName: m.StreamName = decode(r.Data); break;
                case idModuleStreamNameUnicode: unicodeStream = fromUtf16(r.Data); break;
                case idModuleOffset:
                    if (r.Data.size() != 4)
                        badDir();
                    m.TextOffset = Load32(r.Data, 0);
                    break;
                case idModuleDocument: m.Document = true; break;
                case idModuleProcedural: m.Document = false; break;
                case idModuleTerminator: terminated = true; break;
                default: break;
                }
                if (terminated)
                    break;
                r = reader.next();
            }
            // The Unicode forms win over the code page forms, which may not hold every character.
            // Choosing after the loop makes the order of the records unimportant.
            if (!unicodeName.isEmpty())
                m.Name = unicodeName;
            if (!unicodeStream.isEmpty())
                m.StreamName = unicodeStream;
            FModules.push_back(std::move(m));
        }
        // The end record must follow exactly count modules; a further module or another record
        // here is an error.
        if (reader.next().Id != idEnd)
            badDir();
    }

    for (TVBAModule &m : FModules) {
        // The source is a compressed container that starts at TextOffset inside the module's
        // stream; the bytes before it are skipped. The offset must lie below the stream's size, so
        // an empty stream fails.
        const cfb::Stream *s = vba->stream(m.StreamName);
        if (!s || m.TextOffset >= std::uint64_t(s->data().size()))
            badDir();
        const QByteArray text = VBADecompress(s->data(), qsizetype(m.TextOffset));
        if (text.size() > MaxDecompressed)
            badDir();
        splitAttributes(decode(text), m.Attributes, m.Source);
    }

    if (const cfb::Stream *p = storage.stream(kProject)) {
        FHasProjectText = true;
        const QString text = decode(p->data());
        // A text ending in CR LF splits into one empty item too many: "A", "B" and "". Just that
        // one is removed, since WriteStorage ends each line with CR LF again.
        FProjectLines = text.split(QStringLiteral("\r\n"));
        if (!FProjectLines.isEmpty() && FProjectLines.last().isEmpty())
            FProjectLines.removeLast();
    }
    if (const cfb::Stream *w = storage.stream(kProjectWm))
        FProjectWm = w->data();
    FProjectRead = true;
}

QByteArray TXLSVBA::VBAProjectStream()
{
    QByteArray b;
    put16(b, 0x61CC);
    put16(b, 0xFFFF);   // no version: the performance cache is ignored, the sources are used
    b.append(char(0));
    put16(b, 0x0001);
    // 2 + 2 + 1 + 2 bytes stand before this, and 7 + 817 makes the 824 bytes of the stream.
    b.append(QByteArray(817, '\0'));
    return b;
}

QByteArray TXLSVBA::dirStream() const
{
    QByteArray out;
    // Works on a copy, so default records made here do not end up in FRecords and each write
    // builds them anew.
    TRecordStorageVBA project = FRecords;
    if (project.empty()) {
        auto add = [&](std::uint16_t id, const QByteArray &d) { project.push_back({id, d}); };
        add(idSysKind, u32(1));
        add(idLcid, u32(0x0409));
        add(idLcidInvoke, u32(0x0409));
        add(idCodePage, u16(std::uint32_t(FProject.CodePage)));
        add(idName, encode(FProject.Name));
        add(idDocString, {});
        add(idDocStringUnicode, {});
        add(idHelpFile, {});
        add(idHelpFile2, {});
        add(idHelpContext, u32(0));
        add(idLibFlags, u32(0));
        add(idVersion, u32(1) + u16(0));
        add(idConstants, {});
        add(idConstantsUnicode, {});
        const QByteArray libid = QByteArrayLiteral(
            "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#"
            "C:\\Windows\\System32\\stdole2.tlb#OLE Automation");
        add(idReferenceName, QByteArrayLiteral("stdole"));
        add(idReferenceNameUnicode, utf16(QStringLiteral("stdole")));
        // The library id carries its own length in front and 6 zero bytes behind, all inside the
        // record's size: for these 94 characters the data is 4 + 94 + 6 = 104 bytes.
        add(idReferenceRegistered,
            u32(std::uint32_t(libid.size())) + libid + u32(0) + u16(0));
    }
    for (const TVBADirRecord &r : project)
        putRecord(out, r);
    putRecord(out, {idModules, u16(std::uint32_t(FModules.size()))});
    putRecord(out, {idCookie, u16(0xFFFF)});
    for (const TVBAModule &m : FModules) {
        TRecordStorageVBA recs = m.Records;
        // Only a module without records, such as one from AddModule, gets this set. The terminator
        // must come last, because parse ends the module there.
        if (recs.empty()) {
            auto add = [&](std::uint16_t id, const QByteArray &d) { recs.push_back({id, d}); };
            add(idModuleName, encode(m.Name));
            add(idModuleNameUnicode, utf16(m.Name));
            add(idModuleStreamName, encode(m.StreamName));
            add(idModuleStreamNameUnicode, utf16(m.StreamName));
            add(idModuleDocString, {});
            add(idModuleDocStringUnicode, {});
            add(idModuleOffset, u32(0));
            add(idModuleHelpContext, u32(0));
            add(idModuleCookie, u16(0xFFFF));
            add(m.Document ? idModuleDocument : idModuleProcedural, {});
            add(idModuleTerminator, {});
        }
        // An offset as read would point past bytes that WriteStorage no longer writes.
        for (TVBADirRecord &r : recs)
            if (r.Id == idModuleOffset)
                r.Data = u32(0);   // the source is written from the stream's start
        for (const TVBADirRecord &r : recs)
            putRecord(out, r);
    }
    putRecord(out, {idEnd, {}});
    return out;
}

QStringList TXLSVBA::projectLines() const
{
    // Lines as read, while they name the same modules.
    if (FHasProjectText) {
        // Compared as sets, so the order of the modules does not matter.
        // "Document=Sheet1/&H00000000" counts as "Sheet1", the part before the slash. When a
        // module was added the sets differ and the text is made anew.
        std::set<QString> named, current;
        for (const QString &l : FProjectLines)
            for (const char *key : {"Module=", "Document=", "Class=", "BaseClass="})
                if (l.startsWith(QLatin1String(key)))
                    named.insert(l.mid(qsizetype(std::strlen(key))).section(u'/', 0, 0));
        for (const TVBAModule &m : FModules)
            current.insert(m.Name);
        if (named == current)
            return FProjectLines;
    }
    QStringList lines;
    lines << QStringLiteral("ID=\"%1\"").arg(kProjectId);
    for (const TVBAModule &m : FModules)
        lines << (m.Document ? QStringLiteral("Document=%1/&H00000000").arg(m.Name)
                             : QStringLiteral("Module=%1").arg(m.Name));
    lines << QStringLiteral("Name=\"%1\"").arg(FProject.Name) << QStringLiteral("HelpContextID=\"0\"")
          << QStringLiteral("VersionCompatible32=\"393222000\"")
          << QStringLiteral("CMG=\"%1\"").arg(encryptProjectData(u32(0)))
          << QStringLiteral("DPB=\"%1\"").arg(encryptProjectData(QByteArray(1, '\0')))
          << QStringLiteral("GC=\"%1\"").arg(encryptProjectData(QByteArray(1, char(0xFF))))
          << QString() << QStringLiteral("[Host Extender Info]")
          << QStringLiteral("&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000")
          << QString() << QStringLiteral("[Workspace]");
    for (const TVBAModule &m : FModules)
        lines << QStringLiteral("%1=0, 0, 0, 0, C").arg(m.Name);
    return lines;
}

// One entry for each module: the code page name with a zero byte, then the UTF-16 name with a
// 16-bit zero. A last 16-bit zero ends the list.
QByteArray TXLSVBA::projectWm() const
{
    QByteArray b;
    for (const TVBAModule &m : FModules) {
        b.append(encode(m.Name));
        b.append(char(0));
        b.append(utf16(m.Name));
        put16(b, 0);
    }
    put16(b, 0);
    return b;
}

void TXLSVBA::WriteStorage(cfb::Storage &storage)
{
    // A storage that could not be parsed goes back alone; the module list and the project settings
    // are not used.
    if (FKeptWhole) {
        FKept->root().copyTo(storage);
        storage.clsid = FKept->root().clsid;
        return;
    }
    if (!FModules.empty()) {
        QByteArray project;
        for (const QString &l : projectLines())
            project += encode(l) + "\r\n";
        storage.createStream(kProject).data() = project;
        storage.createStream(kProjectWm).data() = projectWm();
    }
    cfb::Storage &vba = storage.createStorage(kVBA);
    for (const TVBAModule &m : FModules) {
        // Undoes splitAttributes: the attribute lines get their CR LF back and stand in front of
        // the source, and the whole is compressed from the start of the stream.
        QString text;
        for (const QString &a : m.Attributes)
            text += a + QStringLiteral("\r\n");
        text += m.Source;
        vba.createStream(m.StreamName).data() = VBACompress(encode(text), BestMatch);
    }
    vba.createStream(kDir).data() = VBACompress(dirStream(), BestMatch);
    vba.createStream(kVBAProject).data() = VBAProjectStream();
    if (FKept) {
        // Last, the entries that parse does not interpret are added beside the new ones.
        FKept->root().copyTo(storage);
        storage.clsid = FKept->root().clsid;
    }
}
