// Clipboard and drop data of the hex editor: arbitrary bytes in every accepted format, through
// the decoders and through a paste into an editor (file drops only through the uri-list parser,
// so the target never opens files named by the input).
#include "HexClipboard.h"
#include "HexEditorError.h"
#include "HexEditorEx.h"

#include <QApplication>
#include <QBuffer>
#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QApplication *app;

THexEditorEx &editor()
{
    static THexEditorEx *e = new THexEditorEx;
    return *e;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // byte 0: format; byte 1: hex text, swapped nibbles, big endian, fixed size, unit, caret
    const auto f = TClipFormat(data[0] % int(TClipFormat::None));
    const std::uint8_t opts = data[1];
    const QByteArray medium(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const bool hexText = opts & 1, swap = opts & 2, bigEndian = opts & 4;

    const QByteArray out = hexclip::convertMedium(f, medium, hexText, swap, bigEndian);
    if (out.size() > medium.size())
        __builtin_trap(); // no decoder gives more bytes than it was given
    if (auto own = hexclip::decodeOwn(medium)) {
        if (hexclip::decodeOwn(hexclip::encodeOwn(own->constData(), own->size())) != own)
            __builtin_trap();
    }
    (void)hexclip::decodeRegEditHexData(medium);
    (void)hexclip::uriListFiles(medium);
    if (hexclip::hexTextToBytes(medium, swap).size() > medium.size() / 2 + 1)
        __builtin_trap();

    if (f == TClipFormat::HDrop)
        return 0;
    THexEditorEx &e = editor();
    QByteArray start(int(opts >> 5) * 7, '\x5A');
    QBuffer buf(&start);
    buf.open(QIODevice::ReadOnly);
    e.LoadFromStream(buf);
    e.SetNoSizeChange(opts & 8);
    e.SetBytesPerUnit((opts & 16) ? 2 : 1);
    e.SetClipboardAsHexText(hexText);
    e.SetSwapNibbles(swap);
    QMimeData m;
    m.setData(hexclip::mimeType(f), medium);
    const QByteArray got = e.BytesOfDataObject(&m, true);
    if (got != hexclip::convertMedium(f, medium, hexText, swap, false))
        __builtin_trap();
    const int64_t before = e.GetDataSize();
    try {
        if (!got.isEmpty()) {
            e.Seek(int64_t(opts >> 5), 0);
            e.ReplaceSelection(got, QStringLiteral("Paste from Clipboard"), true);
        }
    } catch (const EHexEditor &) {
        // refused (a fixed size with empty data): nothing may have changed
        if (e.GetDataSize() != before)
            __builtin_trap();
    }
    if ((opts & 8) && e.GetDataSize() != before)
        __builtin_trap();
    while (e.CanUndo())
        e.Undo();
    if (e.GetDataSize() != before)
        __builtin_trap();
    return 0;
}
