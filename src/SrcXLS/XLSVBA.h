#pragma once
// The VBA project of a workbook with macros: the compound document storage
// "_VBA_PROJECT_CUR". Reading takes the module list and the module sources out of it and keeps
// everything else as an opaque copy; writing makes a fresh project (PROJECT, PROJECTwm, the
// "VBA" storage with the dir stream, the module streams and "_VBA_PROJECT") plus the kept copy.
// A storage that cannot be read as a project is kept whole and written back unchanged.
#include "XLSStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::cfb {
class Document;
class Storage;
}

// One record of the dir stream, kept for writing back: its id and the bytes after its size
// field (for PROJECTVERSION, id 9, the 6 bytes that follow its id and reserved field).
struct TVBADirRecord {
    std::uint16_t Id = 0;
    QByteArray Data;
};
using TRecordStorageVBA = std::vector<TVBADirRecord>;

struct TVBAModule {
    QString Name;
    QString StreamName;
    bool Document = false;      // a document module (the workbook's, a sheet's), else procedural
    std::uint32_t TextOffset = 0;
    QStringList Attributes;     // the leading "Attribute ..." lines of the source
    QString Source;             // the rest of the source, lines ended by CR LF
    TRecordStorageVBA Records;  // the module's dir records as read (empty for a new module)
};

struct TXLSVBAProject {
    QString Name = QStringLiteral("VBAProject");
    int CodePage = 1252;
};

class TXLSVBA : public TXLSVBAStorage {
public:
    TXLSVBA();
    ~TXLSVBA() override;
    TXLSVBA(const TXLSVBA &) = delete;
    TXLSVBA &operator=(const TXLSVBA &) = delete;

    void Clear();
    int ModuleCount() const { return int(FModules.size()); }
    const std::vector<TVBAModule> &Modules() const { return FModules; }
    TVBAModule &Module(int index) { return FModules.at(size_t(index)); }
    // Adds a module (stream name = name). Source lines beginning with "Attribute" at its top
    // become the module's attribute lines; a procedural module without an Attribute VB_Name
    // line gets one.
    TVBAModule &AddModule(const QString &name, const QString &source, bool document = false);
    TXLSVBAProject &Project() { return FProject; }
    // False after a read of a storage that is kept whole because it could not be parsed.
    bool Parsed() const { return !FKeptWhole; }
    bool BestMatch = true;

    // TXLSVBAStorage
    void ReadStorage(const platform::cfb::Storage &storage) override;
    bool HasContent() const override;
    void WriteStorage(platform::cfb::Storage &storage) override;

    // The fixed 824-byte "_VBA_PROJECT" stream.
    static QByteArray VBAProjectStream();

private:
    void parse(const platform::cfb::Storage &storage);
    QByteArray dirStream() const;
    QStringList projectLines() const;
    QByteArray projectWm() const;
    QByteArray encode(const QString &text) const;
    QString decode(const QByteArray &bytes) const;

    std::vector<TVBAModule> FModules;
    TXLSVBAProject FProject;
    TRecordStorageVBA FRecords;       // project records as read (empty: the defaults)
    QStringList FProjectLines;        // PROJECT as read
    bool FHasProjectText = false;
    bool FProjectRead = false;
    QByteArray FProjectWm;
    std::unique_ptr<platform::cfb::Document> FKept;   // the rest of the storage
    bool FKeptWhole = false;
};
