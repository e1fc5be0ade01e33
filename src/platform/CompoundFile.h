#pragma once
// Compound documents (the "structured storage" container of Office 97 files), held in memory.
// Reads major versions 3 (512-byte sectors) and 4 (4096-byte sectors), writes version 3.
// A document is a tree of storages and streams; names compare without regard to case, as the
// format's directory does. Everything read from a file is checked: a bad sector chain, a loop,
// an index out of range or a size past the data raises EPlatformError, never a crash.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class MappedFile;
}

namespace platform::cfb {

class Storage;

class Stream {
public:
    const QString &name() const { return m_name; }
    // The stream's bytes; write through data() or replace them whole. A stream still in
    // pieces (see pieces()) is copied together here first.
    QByteArray &data()
    {
        join();
        return m_data;
    }
    const QByteArray &data() const
    {
        join();
        return m_data;
    }
    std::uint64_t size() const { return m_pieces.empty() ? std::uint64_t(m_data.size()) : m_piecesSize; }
    // Set when the bytes are a mapping of the file read (see Document::fromFile): whoever keeps
    // data() beyond the stream's life keeps this too, and checks its faulted().
    const std::shared_ptr<const MappedFile> &mapping() const { return m_mapping; }
    // A stream whose sectors lie in a few long runs of the file that can not line up in memory
    // may be left where the mapping has them: its bytes are then these pieces of
    // mapping()->data(), each {offset, length}, one after another (none empty), until data()
    // copies them together. Empty for a stream held in data().
    using Pieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const Pieces &pieces() const { return m_pieces; }

private:
    friend class Storage;
    friend class Document;
    explicit Stream(QString name) : m_name(std::move(name)) {}
    void join() const;
    QString m_name;
    mutable QByteArray m_data;
    std::shared_ptr<const MappedFile> m_mapping;
    mutable Pieces m_pieces;
    std::uint64_t m_piecesSize = 0;
};

struct Entry {
    QString name;
    bool isStorage = false;
    std::uint64_t size = 0;  // streams: byte size
};

class Storage {
public:
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    const QString &name() const { return m_name; }
    std::array<std::uint8_t, 16> clsid{};
    std::uint32_t stateBits = 0;
    std::uint64_t createdTime = 0;   // FILETIME values as stored
    std::uint64_t modifiedTime = 0;

    // The elements of this storage, in directory (name) order.
    std::vector<Entry> entries() const;
    // Look-ups by name (no regard to case); nullptr when absent or of the other kind.
    Stream *stream(const QString &name);
    const Stream *stream(const QString &name) const;
    Storage *storage(const QString &name);
    const Storage *storage(const QString &name) const;
    bool contains(const QString &name) const;

    // Creates an element, replacing any element of that name (of either kind). Names are 1 to
    // 31 characters without '/', '\\', ':', '!' or NUL; others raise EPlatformError.
    Stream &createStream(const QString &name);
    Storage &createStorage(const QString &name);
    // Removes an element and everything below it; false when absent.
    bool remove(const QString &name);
    // Copies every element of this storage (deeply) into dest, replacing elements of the same
    // name there; dest's own other elements stay. The class id and state bits go along.
    void copyTo(Storage &dest) const;

private:
    friend class Document;
    explicit Storage(QString name);
    struct Element;
    // Position of the first element not ordered before name; and the element of that name.
    std::size_t lowerBound(const QString &name) const;
    Element *find(const QString &name) const;
    // Puts an element in its place, replacing one of the same name (no check of the name).
    Element &insert(std::unique_ptr<Element> element);
    static std::unique_ptr<Element> newStream(const QString &name);
    static std::unique_ptr<Element> newStorage(const QString &name);
    std::unique_ptr<Storage> clone() const;

    QString m_name;
    std::vector<std::unique_ptr<Element>> m_elements;  // in directory (name) order
};

class Document {
public:
    // A new, empty document (its root storage is named "Root Entry").
    Document();
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // True when the bytes start with the compound document signature.
    static bool isCompoundData(const QByteArray &bytes);
    // True when the file exists and starts with the signature.
    static bool isCompoundFile(const QString &path);

    // Parses a whole document; raises EPlatformError when it is not one or is damaged.
    static std::unique_ptr<Document> fromBytes(const QByteArray &bytes);
    static std::unique_ptr<Document> fromFile(const QString &path);
    // The same; a stream of the root storage whose name mapStream accepts may be served from a
    // read-only mapping of the file when it is large (Stream::mapping() is then set).
    static std::unique_ptr<Document> fromFile(const QString &path,
                                              const std::function<bool(const QString &)> &mapStream);

    Storage &root() { return *m_root; }
    const Storage &root() const { return *m_root; }

    // The document in version 3 form.
    QByteArray toBytes() const;
    // toBytes written atomically: a failure leaves an existing file intact.
    void saveToFile(const QString &path) const;

private:
    class Codec;
    std::unique_ptr<Storage> m_root;
};

} // namespace platform::cfb
