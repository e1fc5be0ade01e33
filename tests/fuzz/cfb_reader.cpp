// Compound document reader on arbitrary bytes: it either raises EPlatformError or gives a tree
// whose every stream can be read; a document it accepts must survive a write and a re-read with
// the same contents. No allocation on the way exceeds a small multiple of the input's size.
#include "AllocationLimit.h"
#include "CompoundFile.h"
#include "PlatformError.h"

#include <cstdint>
#include <cstdlib>

using namespace platform::cfb;

namespace {

// Sums up every stream below s (and checks the entry list against the look-ups).
std::uint64_t walk(const Storage &s, std::uint64_t &count)
{
    std::uint64_t sum = 0;
    for (const Entry &e : s.entries()) {
        ++count;
        if (e.isStorage) {
            const Storage *sub = s.storage(e.name);
            if (!sub)
                std::abort();
            sum += walk(*sub, count);
        } else {
            const Stream *st = s.stream(e.name);
            if (!st || st->size() != e.size)
                std::abort();
            const QByteArray &d = st->data();
            for (qsizetype i = 0; i < d.size(); i += 512)
                sum += std::uint8_t(d[i]);
            sum += d.size();
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     qsizetype(size));
    const fuzzlimit::Scope limit(size);
    std::unique_ptr<Document> doc;
    try {
        doc = Document::fromBytes(bytes);
    } catch (const EPlatformError &) {
        return 0;
    }
    std::uint64_t count = 0;
    const std::uint64_t sum = walk(doc->root(), count);

    const QByteArray again = doc->toBytes();
    std::unique_ptr<Document> back;
    try {
        back = Document::fromBytes(again);
    } catch (const EPlatformError &) {
        std::abort();  // we cannot read what we wrote
    }
    std::uint64_t count2 = 0;
    if (walk(back->root(), count2) != sum || count2 != count || back->toBytes() != again)
        std::abort();
    return 0;
}
