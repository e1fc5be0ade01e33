// Fuzz target: a packed skin archive (LZHUF stream and member container) as a skin file or a
// window resource delivers it. Loading either succeeds with members that lie within the
// container or fails cleanly; a version mismatch only reaches the (scripted) message box.
// Memory stays bounded: LZHUF expands at most about 50-fold, so no allocation may exceed a
// small multiple of that.
#include "AllocationLimit.h"
#include "platform/Dialogs.h"
#include "skin/SkinReader.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static platform::ScriptedDialogs *dialogs = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        auto *d = new platform::ScriptedDialogs;
        platform::setDialogs(d);
        return d;
    }();
    dialogs->shown.clear();

    fuzzlimit::Scope limit(size, 256);
    const QByteArray packed = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    TSkinReader reader;
    if (reader.LoadFromStream(packed)) {
        std::uint64_t total = 0;
        for (int i = 0; i < reader.memberCount(); ++i) {
            total += reader.memberSize(i);
            QByteArray member;
            reader.ExtractFile(reader.names().at(i), member);
            // The first member of that name; its size is one of the stored sizes.
            if (member.size() > qsizetype(TSkinReader::kMaxUnpackedSize))
                __builtin_trap();
        }
        if (total > TSkinReader::kMaxUnpackedSize)
            __builtin_trap();
        QByteArray ini;
        QString name;
        reader.ExtractFirstMatch(QStringLiteral(".ini"), ini, name);
    } else if (reader.memberCount() != 0) {
        __builtin_trap();
    }
    return 0;
}
