/*
 * Turns a packed skin archive into a list of named members whose bytes can be copied out by name.
 * A load runs in stages: unpack, check the version, locate the name list and the size table, then
 * check that the members fit. The member fields are filled only after the last check, so a failed
 * load leaves the reader without members. The lookups search the names stored by the last
 * successful load and find nothing before one.
 */
#include "SkinReader.h"

#include "Lzh.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"

#include <QGuiApplication>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace {

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters: 20
// 4E 00 00 gives 0x4E20, which is 20000. The caller must have checked that four bytes are there.
std::uint32_t readU32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// Lower case for the letters A to Z only, as names in the archive are compared.
QString asciiLower(QString s)
{
    for (QChar &c : s) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return s;
}

// Lines of a name list: a line ends at CR LF, CR or LF; a break at the very end opens no
// further line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // CR LF counts as one break; taken as two it would add an empty name and shift every
            // later name against its size. A blank line in the middle does stay as an empty name:
            // "a", CR LF, CR LF, "b" gives three entries.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

} // namespace

QString TSkinReader::olderSkinMessage()
{
    return QStringLiteral("This is Older Skin File\rPlease update to new version !");
}

void TSkinReader::clear()
{
    m_names.clear();
    m_sizes.clear();
    m_offsets.clear();
    m_data.clear();
    m_header.clear();
    m_error.clear();
}

bool TSkinReader::fail(const QString &why)
{
    m_error = why;
    qWarning().noquote() << "Skin archive not loaded:" << why;
    return false;
}

bool TSkinReader::Unpack(const QByteArray &packed, QByteArray &output)
{
    output.clear();
    if (packed.size() < 4) {
        m_error = QStringLiteral("The archive is too short to hold its unpacked size");
        return false;
    }
    const std::uint32_t size = readU32(packed.constData());
    if (size > kMaxUnpackedSize) {
        m_error = QStringLiteral("The archive states an unpacked size of %1 bytes (at most %2)")
                      .arg(size)
                      .arg(kMaxUnpackedSize);
        return false;
    }
    qsizetype inPos = 4;
    // Packed data read-ahead and output growth are both driven by what the stream holds;
    // nothing is reserved from the stated size alone.
    auto readPacked = [&](std::uint8_t *buffer, int count, int &done) {
        const qsizetype left = packed.size() - inPos;
        // Clamped to what is left, so at the end of the input done becomes 0 and nothing is read
        // past the array.
        done = int(std::min<qsizetype>(count, left));
        if (done > 0)
            std::memcpy(buffer, packed.constData() + inPos, std::size_t(done));
        inPos += done;
    };
    auto writeUnpacked = [&](const std::uint8_t *buffer, int count, int &done) {
        output.append(reinterpret_cast<const char *>(buffer), count);
        done = count;
    };
    TLZH lzh;
    if (!lzh.Decode(size, writeUnpacked, readPacked)) {
        // Drops what was decoded so far, so output is empty after every failure.
        output.clear();
        m_error = QStringLiteral("The packed data ends before the %1 bytes it states").arg(size);
        return false;
    }
    return true;
}

bool TSkinReader::LoadFromStream(const QByteArray &packed)
{
    clear();
    QByteArray container;
    // Unpack only records its error; passing it through fail also logs it.
    if (!Unpack(packed, container))
        return fail(m_error);

    // An empty or short container has no version to show.
    const std::uint32_t version = container.size() >= 4 ? readU32(container.constData()) : 0;
    if (version != kVersion) {
        m_error = QStringLiteral("Skin archive of version %1").arg(version);
        platform::messageBox(olderSkinMessage(), QGuiApplication::applicationDisplayName(),
                             platform::MsgIcon::None);
        return false;
    }
    if (container.size() < 16)
        return fail(QStringLiteral("The container's header is cut short"));
    // 64-bit sums keep a list length near the u32 limit from wrapping and slipping past the bounds
    // checks.
    const std::uint64_t total = std::uint64_t(container.size());
    const std::uint64_t listLength = readU32(container.constData() + 4);
    if (16 + listLength > total)
        return fail(QStringLiteral("The name list (%1 bytes) reaches beyond the container").arg(listLength));

    const QString list = platform::codepage::toUnicode(container.mid(16, qsizetype(listLength)));
    const QStringList names = splitLines(asciiLower(list));
    const std::uint64_t count = std::uint64_t(names.size());
    // The list length counts coded bytes, not characters of the converted text. For "a.ini", CR
    // LF, "b.bmp" it is 12, so with two names the data starts at 16 + 12 + 8 = 36.
    const std::uint64_t dataStart = 16 + listLength + 4 * count;
    if (dataStart > total)
        return fail(QStringLiteral("The size table of %1 members reaches beyond the container").arg(count));

    std::vector<std::uint32_t> sizes(count);
    std::vector<std::uint64_t> offsets(count);
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        sizes[i] = readU32(container.constData() + 16 + listLength + 4 * i);
        // Each offset is the sum of the sizes before it: sizes 100 and 50 give offsets 0 and 100.
        offsets[i] = sum;
        sum += sizes[i];
    }
    // The subtraction cannot wrap, as dataStart was checked against total above. Bytes after the
    // last member are accepted.
    if (sum > total - dataStart)
        return fail(QStringLiteral("The members (%1 bytes) reach beyond the container").arg(sum));

    m_header = container.left(16);
    m_names = names;
    m_sizes = std::move(sizes);
    m_offsets = std::move(offsets);
    m_data = container.mid(qsizetype(dataStart));
    return true;
}

// The index is not checked; it must be below memberCount().
QByteArray TSkinReader::member(int index) const
{
    return m_data.mid(qsizetype(m_offsets[std::size_t(index)]), qsizetype(m_sizes[std::size_t(index)]));
}

void TSkinReader::ExtractFile(const QString &name, QByteArray &dest) const
{
    dest.clear();
    const QString wanted = asciiLower(name);
    for (int i = 0; i < int(m_names.size()); ++i) {
        // With duplicate names the first one wins. A member of size 0 leaves dest empty, just as a
        // missing name does.
        if (m_names.at(i) == wanted) {
            dest = member(i);
            return;
        }
    }
}

void TSkinReader::ExtractFirstMatch(const QString &text, QByteArray &dest, QString &fullName) const
{
    dest.clear();
    // Every name contains the empty text, so without this test the first member would be returned.
    if (text.isEmpty())
        return;
    for (int i = 0; i < int(m_names.size()); ++i) {
        if (m_names.at(i).contains(text)) {
            dest = member(i);
            fullName = m_names.at(i);
            return;
        }
    }
}
