#pragma once
// The skin archive: a u32 unpacked size and an LZHUF stream that unpacks to a container of
// named members (the skin's .ini description and its bitmaps).
//
// Container, integers u32 little-endian: version (20000), L, two unused words, L bytes of
// member names separated by line breaks, one size per name, then the members' data in name
// order without gaps.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TSkinReader {
public:
    static constexpr std::uint32_t kVersion = 20000;
    // The most a skin may unpack to; a larger stated size is taken as damage.
    static constexpr std::uint32_t kMaxUnpackedSize = 16u << 20;

    // Unpacks the whole archive and reads its container. False when the archive is damaged
    // (`lastError` says why, a warning is logged) or of another version (the user is told,
    // as the skin cannot be used).
    bool LoadFromStream(const QByteArray &packed);

    // Unpacks a packed archive into `output`; false (with `lastError`) when it is damaged.
    bool Unpack(const QByteArray &packed, QByteArray &output);

    // The first member whose name equals `name` without regard to case; `dest` is left empty
    // when there is none.
    void ExtractFile(const QString &name, QByteArray &dest) const;
    // The first member whose (lower-case) name contains `text`, compared as given; on a match
    // `fullName` receives the member's name, otherwise `dest` is empty and `fullName` kept.
    void ExtractFirstMatch(const QString &text, QByteArray &dest, QString &fullName) const;

    const QStringList &names() const { return m_names; }
    int memberCount() const { return int(m_names.size()); }
    std::uint32_t memberSize(int index) const { return m_sizes[std::size_t(index)]; }
    const QByteArray &header() const { return m_header; }
    const QString &lastError() const { return m_error; }

    // The text of the message shown for an archive of another version.
    static QString olderSkinMessage();

private:
    void clear();
    bool fail(const QString &why);
    QByteArray member(int index) const;

    QStringList m_names;                 // lower case, in container order
    std::vector<std::uint32_t> m_sizes;  // one per name
    std::vector<std::uint64_t> m_offsets;
    QByteArray m_data;                   // every member's data
    QByteArray m_header;                 // the container's first 16 bytes
    QString m_error;
};
