// Fuzz target: the formula decoder and the token walkers over arbitrary token code, and the
// encoder over the texts the decoder makes.
// Input: byte 0 selects the version and options, byte 1 the length of the token code (the rest
// is the constant data that follows it), then the code (for version 4 also read as Excel 2.1
// code made the later layout).
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaEncoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t options = data[0];
    const std::uint8_t versions[] = {4, 5, 6, 7};
    const std::uint8_t version = versions[options & 3];
    const std::vector<std::uint8_t> input(data + 2, data + size);
    const int available = int(input.size());
    const int length = data[1] == 0xFF ? available : (data[1] < available ? data[1] : available);

    const TFormulaNameResolver resolver = [](int kind, int index, int nameIndex) {
        return QStringLiteral("N%1_%2_%3").arg(kind).arg(index).arg(nameIndex);
    };
    QString text;
    try {
        text = DecodeFormulaToText(version, input.data(), length, u',',
                                   (options & 4) ? resolver : TFormulaNameResolver(), 0,
                                   options & 8 ? 3 : -1, options & 8 ? 7 : -1, available);
    } catch (const EXLSError &) {
    }
    if (version == 4) {
        // The same bytes as Excel 2.1 code, made the later layout and decoded.
        int tokens = 0;
        const QByteArray later = FormulaCodeOfExcel21(
            QByteArray(reinterpret_cast<const char *>(input.data()), available), length, tokens);
        if (tokens < 0 || tokens > later.size())
            __builtin_trap();
        try {
            (void)DecodeFormulaToText(3, reinterpret_cast<const std::uint8_t *>(later.constData()), tokens, u',', {}, 0, -1,
                                      -1, int(later.size()), "CP936");
        } catch (const EXLSError &) {
        }
    }
    auto copy = input;
    try {
        AdjustFormulaRefs(version >= 6, copy.data(), length, options & 16, options & 32,
                          (options & 64) ? -3 : 70000, (options & 128) ? -2 : 300);
    } catch (const EXLSError &) {
    }
    copy = input;
    try {
        ExpandSharedFormula(version >= 6, copy.data(), length, options, options * 97);
    } catch (const EXLSError &) {
    }
    copy = input;
    try {
        ExpandSharedFormula2007(copy.data(), length, 5, -7);
    } catch (const EXLSError &) {
    }
    try {
        FormulaExtraDataSize(input.data(), length, available);
    } catch (const EXLSError &) {
    }
    copy = input;
    try {
        if (FormulaUsesName(copy.data(), length, options))
            RenumberNameRefs(copy.data(), length, options);
    } catch (const EXLSError &) {
    }
    if (!text.isEmpty()) {
        TEncodeFormula enc;
        enc.OnLookupName = [](const QString &name) { return name.size() % 3 - 1; };
        enc.OnLookupReference = [](const QString &, const QString &, int &sheet, int &ref, bool,
                                   const QString &, const QString &s) {
            sheet = int(s.size() % 2) - 1;
            ref = 1;
        };
        std::vector<std::uint8_t> buf(1024);
        for (int mode = 1; mode <= 3; ++mode) {
            try {
                enc.Encode(text, 0, mode, int(buf.size()), buf.data());
            } catch (const EXLSError &) {
            }
        }
    }
    return 0;
}
