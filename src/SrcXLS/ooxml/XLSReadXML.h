#pragma once
// The XML reader of the package parts: a pull reader over UTF-8 bytes, fed in pieces as a part
// is expanded. Names, attribute values and texts are given as the part's own bytes (entities
// and character references decoded, line ends normalised) and converted only where a caller
// asks for text.
//
// The reader checks what a well-formed part needs: matching start and end tags, quoted and
// unique attributes, declared namespace prefixes, characters XML allows, only the predefined
// entities and character references (no document type declaration, so nothing is ever
// expanded beyond them), one root element. Its memory is bounded: no start tag or run of
// text may grow beyond MaxToken bytes, an element kept as its text beyond MaxKept bytes, and
// the nesting beyond MaxDepth levels; each is refused with a clear error (EXLSError) as soon as
// it is passed.
#include "XLSPiece.h"

#include <QByteArray>
#include <QHash>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// A short array of plain values held in place, on the heap once it outgrows N.
template <class T, int N> class TXMLSmallArray {
public:
    TXMLSmallArray() = default;
    TXMLSmallArray(const TXMLSmallArray &o) { append(o.FData, o.FSize); }
    TXMLSmallArray &operator=(const TXMLSmallArray &o)
    {
        if (this != &o) {
            FSize = 0;
            append(o.FData, o.FSize);
        }
        return *this;
    }
    void clear() { FSize = 0; }
    void truncate(qsizetype n) { FSize = n; }
    void append(const T *p, qsizetype n)
    {
        if (n <= 0)
            return;
        if (FSize + n > FCap)
            grow(FSize + n);
        T *to = FData + FSize;
        FSize += n;
        // Names and values are mostly short: copied in place, by two pieces of a fixed size
        // that overlap, rather than through a call.
        const size_t bytes = size_t(n) * sizeof(T);
        const auto *from = reinterpret_cast<const char *>(p);
        auto *dest = reinterpret_cast<char *>(to);
        if (bytes >= 8 && bytes <= 16) {
            std::memcpy(dest, from, 8);
            std::memcpy(dest + bytes - 8, from + bytes - 8, 8);
        } else if (bytes >= 4 && bytes < 8) {
            std::memcpy(dest, from, 4);
            std::memcpy(dest + bytes - 4, from + bytes - 4, 4);
        } else if (bytes < 4) {
            dest[0] = from[0];
            dest[bytes / 2] = from[bytes / 2];
            dest[bytes - 1] = from[bytes - 1];
        } else {
            std::memcpy(dest, from, bytes);
        }
    }
    void append(const T &v)
    {
        if (FSize == FCap)
            grow(FSize + 1);
        FData[FSize++] = v;
    }
    qsizetype size() const { return FSize; }
    const T *constData() const { return FData; }
    T &operator[](qsizetype i) { return FData[i]; }
    const T &operator[](qsizetype i) const { return FData[i]; }

private:
    void grow(qsizetype need)
    {
        const qsizetype cap = std::max(need, FCap * 2);
        std::unique_ptr<T[]> heap(new T[size_t(cap)]);
        std::memcpy(heap.get(), FData, size_t(FSize) * sizeof(T));
        FHeap = std::move(heap);
        FData = FHeap.get();
        FCap = cap;
    }
    T FInline[N];
    std::unique_ptr<T[]> FHeap;
    T *FData = FInline;
    qsizetype FSize = 0;
    qsizetype FCap = N;
};

// Names are short: compared in place rather than through a call.
inline bool xmlSameBytes(const char *a, const char *b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The attributes of one start tag (namespace declarations apart), each with its decoded value.
class TXMLAttributes {
public:
    int Count() const { return int(FItems.size()); }
    QByteArrayView Name(int i) const { return view(FItems[i].name, FItems[i].nameLen); }
    QByteArrayView Value(int i) const { return view(FItems[i].value, FItems[i].valueLen); }
    // True when the attribute's prefix stands for the namespace the reader was asked to mark.
    bool Marked(int i) const { return FItems[i].marked; }
    // The index of the attribute of that qualified name, -1 when the tag has none.
    int IndexOf(QByteArrayView name) const
    {
        // Names are short: their length decides most.
        const qsizetype n = name.size();
        for (int i = 0; i < Count(); ++i) {
            const Item &it = FItems[i];
            if (it.nameLen == n && xmlSameBytes(FStore.constData() + it.name, name.data(), n))
                return i;
        }
        return -1;
    }
    // The element's qualified name.
    QByteArrayView Element() const { return view(0, FElementLen); }

private:
    friend class TXLSReadXMLStream;
    struct Item {
        int name, nameLen, value, valueLen;
        int colon;  // of the name's prefix; -1 none, -2 not a qualified name
        bool marked;
    };
    QByteArrayView view(int at, int n) const { return QByteArrayView(FStore.constData() + at, n); }
    TXMLSmallArray<char, 240> FStore;
    TXMLSmallArray<Item, 8> FItems;
    int FElementLen = 0;
};

class TXLSReadXMLStream {
public:
    // source gives the next bytes of the part, an empty piece at its end; name is the part's
    // name for the error texts.
    TXLSReadXMLStream(QString name, std::function<TXLSPiece()> source);

    static constexpr qint64 MaxToken = qint64(1) << 20;
    static constexpr qint64 MaxKept = qint64(8) << 20;
    static constexpr int MaxDepth = 1000;

    const QString &Name() const { return FName; }
    // The prefix bound to this namespace marks attributes (TXMLAttributes::Marked).
    void SetMarkedNamespace(QByteArray uri) { FMarkedNs = std::move(uri); }

    // The next start element inside the current one (or the root element at the start); false
    // once the current element has ended (its end tag is read) or the part has.
    bool NextChild();
    // The current element's local name and attributes.
    QByteArrayView Tag() const { return FTag; }
    const TXMLAttributes &Attributes() const { return FAttrs; }
    // The namespace declarations of the current element, as (prefix, URI) pairs.
    QList<std::pair<QByteArray, QByteArray>> Declarations() const;
    // Passes over the rest of the current element.
    void Skip();
    // The rest of the current element as its XML text, as the part has it.
    QByteArray Keep();
    // The character data of the current element (child elements are an error); the view lasts
    // until the reader moves on.
    QByteArrayView Text();
    // Raises "XML error in <part>, line <n>: <what>".
    [[noreturn]] void Error(const QString &what) const;

private:
    enum Markup { mStart, mEnd, mEof };
    Markup ReadMarkup();
    bool Feed();
    void Need(qsizetype at)
    {
        if (at >= FN)
            NeedMore(at);
    }
    void NeedMore(qsizetype at);
    char At(qsizetype i) const { return FB[i]; }
    void DropRead();
    // Bytes held past the reading point at most, for the next piece to take them in front.
    static constexpr qsizetype kJoin = 2048;
    static_assert(kJoin <= TXLSPiece::kRoomBefore,
                  "the bytes held go into the room before an expanded piece, without a copy of the piece");
    qsizetype ParseStartTag(qsizetype p);
    qsizetype ParseEndTag(qsizetype p);
    qsizetype ParseName(qsizetype p);
    qsizetype SkipSpace(qsizetype p);
    qsizetype ParseReference(qsizetype p, QByteArray *out);
    qsizetype ScanText(qsizetype p, QByteArray *out, bool &plain);
    qsizetype SkipSpecial(qsizetype p, QByteArray *out);
    void CheckChar(qsizetype p);
    bool PrefixDeclared(const char *prefix, qsizetype n, bool *marked) const;
    void PopDeclarations();
    void EndEmpty();
    void SkipRest();

    QString FName;
    std::function<TXLSPiece()> FSource;
    TXLSPiece FBuf;          // the part from byte FBase on
    const char *FB = nullptr;  // its bytes and size
    qsizetype FN = 0;
    qint64 FBase = 0;
    qsizetype FPos = 0;      // the next byte to read
    qsizetype FTokenStart = 0;  // where the token being read began
    qint64 FDocStart = 0;    // after a byte order mark
    qsizetype FColon = -1;   // in the last name read, as Item::colon
    qint64 FHold = -1;       // bytes from here on are kept (an element being kept)
    qint64 FLines = 0;       // line ends in the bytes dropped before FBase
    bool FEnded = false;     // the source has given everything
    bool FRootSeen = false;
    bool FEmpty = false;     // the current element was an empty-element tag
    qint64 FStartAt = 0;     // where the current element's start tag began
    QByteArrayView FTag;
    TXMLAttributes FAttrs;
    QByteArray FText;        // decoded text of the last Text()
    // Open elements: their qualified names one after another, with the end of each.
    TXMLSmallArray<char, 256> FNames;
    std::vector<int> FNameEnds;
    int FDepth = 0;          // elements open
    int FDeclTop = 0;        // the depth of the last declaration in scope, 0 for none
    // Namespace declarations in scope: prefix, URI, the depth that made them and the
    // declaration of the same prefix they hide (-1 none).
    struct Decl {
        QByteArray prefix, uri;
        int depth;
        qsizetype hidden;
    };
    QList<Decl> FDecls;
    // The declaration in scope of each prefix, for elements that declare many (a few are
    // looked through one by one).
    QHash<QByteArray, qsizetype> FDeclOf;
    static constexpr qsizetype kDeclsScanned = 16;
    QByteArray FMarkedNs;
};
