// The workbook's drawing group from untrusted bytes: the MSODRAWINGGROUP data (CONTINUE
// records joined) taken apart, or kept as read when that can not be done without loss.
// A group taken apart writes back to bytes that read again to the same pictures, clusters
// and bytes; a group kept as read writes back unchanged.
#include "AllocationLimit.h"

#include "XLSError.h"
#include "drawing/XLSDrawing.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A deflated metafile may inflate to about 1032 times its size.
    const fuzzlimit::Scope limit(size, 1100);
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    TMSOPictures pics;
    TMemoryRecordReader none;
    ReadMsoDrawingGroup(pics, in, none);
    const QByteArray out = pics.GroupData();
    if (pics.IsKeptRaw()) {
        if (out != in)
            std::abort();
        return 0;
    }
    TMSOPictures again;
    again.ReadFromData(out); // raises on a fault of our own writer: a crash here
    if (again.IsKeptRaw() || again.Count() != pics.Count() ||
        again.DGG().Count() != pics.DGG().Count())
        std::abort();
    if (again.GroupData() != out)
        std::abort();
    // A metafile is inflated when asked for (a bad one raises then, and in both alike).
    auto bytesOf = [](TMSOPicture *p) {
        try {
            return p->GetData();
        } catch (const EXLSError &) {
            return QByteArray("(bad)");
        }
    };
    for (int i = 0; i < pics.Count(); ++i) {
        TMSOPicture *a = pics.GetPicture(i);
        TMSOPicture *b = again.GetPicture(i);
        if (bytesOf(a) != bytesOf(b) || a->Type != b->Type || a->RefCount != b->RefCount ||
            a->PictureId != b->PictureId)
            std::abort();
    }
    return 0;
}
