// Fuzz target: the VBA project reader and the decompressor.
// Input: byte 0 chooses the form (bit 0: the rest is the dir stream's content, compressed here
// first, so that the records are reached; else the rest is taken as compressed), byte 1 splits
// the rest into the dir stream and the stream of module "Module1".
#include "XLSError.h"
#include "XLSVBA.h"
#include "XLSVBACompression.h"
#include "platform/CompoundFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), int(size - 2));
    const int split = int(std::min<qsizetype>(rest.size(), qsizetype(data[1]) * 8));
    QByteArray dir = rest.left(split);
    const QByteArray module = rest.mid(split);
    try {
        VBADecompress(rest);
    } catch (const EXLSError &) {
    }
    if (data[0] & 1)
        dir = VBACompress(dir, data[0] & 2);
    platform::cfb::Document doc;
    platform::cfb::Storage &proj = doc.root().createStorage(QStringLiteral("_VBA_PROJECT_CUR"));
    platform::cfb::Storage &vba = proj.createStorage(QStringLiteral("VBA"));
    vba.createStream(QStringLiteral("dir")).data() = dir;
    vba.createStream(QStringLiteral("Module1")).data() = module;
    proj.createStream(QStringLiteral("PROJECT")).data() = module.left(64);
    TXLSVBA project;
    project.ReadStorage(proj);
    // What was read is written again: a parsed project and a kept one alike.
    platform::cfb::Document out;
    project.WriteStorage(out.root().createStorage(QStringLiteral("_VBA_PROJECT_CUR")));
    return 0;
}
