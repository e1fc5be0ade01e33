#pragma once
// An emulated programmer behind the same disk interfaces as a real one: sparse storage (in
// memory, or in a backing file), the information sector, the command sector with its replies,
// image slots and per-channel blocks reachable only while unlocked, fault injection and an
// ordered trace. Tests drive whole jobs against it; the program uses it when the environment
// variable PQRSW_EMULATED_PROGRAMMER names a backing file.
#include "DeviceEnumerator.h"
#include "TransferCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Storage of an emulated disk.
class IEmuStorage {
public:
    virtual ~IEmuStorage() = default;
    virtual std::uint64_t size() const = 0;
    // Whole transfers within size() (the caller clips).
    virtual bool read(std::uint64_t offset, std::uint8_t *buffer, std::size_t count) = 0;
    virtual bool write(std::uint64_t offset, const std::uint8_t *buffer, std::size_t count) = 0;
    // Every write fails (EROFS to the disk's user).
    virtual bool readOnly() const { return false; }
};

// Sparse pages in memory; unwritten bytes read as 0, or as a fixed pseudo-random pattern in
// the ranges given to setRandomFill.
class MemoryEmuStorage : public IEmuStorage {
public:
    explicit MemoryEmuStorage(std::uint64_t size) : m_size(size) {}
    void setRandomFill(std::uint64_t begin, std::uint64_t end, std::uint32_t seed);
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *buffer, std::size_t count) override;
    bool write(std::uint64_t offset, const std::uint8_t *buffer, std::size_t count) override;

private:
    static constexpr std::uint64_t kPage = 64 * 1024;
    void fillUnwritten(std::uint64_t offset, std::uint8_t *buffer, std::size_t count) const;
    std::uint64_t m_size;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_pages;
    struct RandomRange { std::uint64_t begin, end; std::uint32_t seed; };
    std::vector<RandomRange> m_random;
};

// A sparse file of the disk's size.
class FileEmuStorage : public IEmuStorage {
public:
    FileEmuStorage() = default;
    ~FileEmuStorage() override;
    // Creates the file with the disk's size (holes cost nothing; *created set), or opens an
    // existing regular file of exactly that size without changing it. An error text or "".
    QString open(const QString &path, std::uint64_t size, bool *created = nullptr);
    // The refusal of an existing file that is no disk.
    static QString notADisk(const QString &path, const QString &why);
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *buffer, std::size_t count) override;
    bool write(std::uint64_t offset, const std::uint8_t *buffer, std::size_t count) override;
    // The file could be opened for reading only: every write fails.
    bool readOnly() const override { return m_readOnly; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_readOnly = false;
};

// Builds the 512-byte information sector.
struct DeviceInfoBuilder {
    QByteArray name = QByteArrayLiteral("TARVO-VEDAR");
    std::uint8_t channelCount = 4;
    std::uint32_t deviceId = 0x12345678;
    std::array<std::uint8_t, 12> programmerId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                              0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    QByteArray modelName = QByteArrayLiteral("PQ-LINK4");
    int modelLengthByte = -1;  // -1: the name's length
    std::uint16_t uiVersion = 13, vedarVersion = 21;
    std::array<std::uint8_t, 32> keyMaterial{};
    std::array<std::uint16_t, 4> currentImages{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // 0-based
    std::uint8_t mark90 = 0, mark91 = 0;
    QByteArray mcuName = QByteArrayLiteral("AT32F403A");
    int mcuPadding = 0;  // zero bytes put before the MCU name

    DeviceInfoBuilder();
    QByteArray build() const;
};

// When and how the device answers a command.
struct ReplyPlan {
    enum Mode { Normal, AfterReads, Never, Fail, Garbage };
    Mode mode = Normal;  // Normal: the state machine decides; on the first read
    int reads = 1;       // AfterReads: the reply shows on this read of the sector
};

// One entry of the ordered trace.
struct EmuEvent {
    enum Kind { Open, OpenFailed, Close, Read, Write, Command, Violation, Detach };
    EmuEvent(Kind k = Read) : kind(k) {}
    Kind kind;
    int handle = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int64_t result = 0;
    std::uint8_t code = 0;
    QByteArray args;
    QString note;
};

// One channel of a stored image as the device would read it back (see decodeImage).
struct DecodedChannel {
    QByteArray paramBlock;          // the 4096-byte parameter block as stored
    bool paramCrcOk = false;        // CRC-32 of bytes 0-4069 equals bytes 4072-4075
    bool hasData = false;           // the first 512 bytes are not all zero
    TCheckPositions positions{};    // from bytes 482-487
    bool positionsUsable = false;   // each position in 1..15 and not 8 (else nothing decoded)
    std::array<std::uint8_t, 16> key{};  // bytes 546-561 taken back out of the codec
    bool keyTailOk = false;         // key bytes 8-15 are the channel's key material
    bool enabled = false;           // byte 78 is 0xFF
    QByteArray sdMap;               // the channel's per-channel block, deciphered
    bool headCrcOk = false;         // CRC-32 of bytes 0-1023 equals bytes 4088-4091
    bool countCrcOk = false;        // CRC-32 of bytes 1024-3071 equals bytes 4092-4095
    std::array<std::uint8_t, 4> countPositions{};  // q0..q3 (bytes 1024, 1028, 1029, 1033)
    std::uint32_t count = 0;        // remaining programming count
    QByteArray serial;              // bytes 2560-2567
};

// A whole stored image, decoded: the channels and the data regions with the codec undone and
// the first KiB of FLASH put back from the first channel's block.
struct DecodedImage {
    std::vector<DecodedChannel> channels;
    QByteArray flash, eeprom, otprom;
    bool flashCrcOk = false, eepromCrcOk = false, otpromCrcOk = false;  // against 4076..4087
};

class EmulatedProgrammer {
public:
    // In-memory storage of the given size (16 GB by default); the per-channel banks read as a
    // fixed pseudo-random pattern until written, as a never-used device does.
    explicit EmulatedProgrammer(std::uint64_t size = 0x400000000ull);
    // Backing-file storage; the information sector is written into the file when it does not
    // hold one yet. error gets a text when the file cannot be used.
    EmulatedProgrammer(const QString &backingFile, QString *error);
    // A plain removable disk of the given size without the programmer's behaviour.
    static std::shared_ptr<EmulatedProgrammer> plainDisk(std::uint64_t size);

    // --- Device content ---
    DeviceInfoBuilder info;
    void writeInfoSector();  // stores info.build() at the information sector
    void setInfoSector(const QByteArray &sector);
    std::uint64_t size() const;
    bool isProgrammer() const { return m_programmer; }

    // --- Behaviour ---
    bool strict = true;              // wrong arguments or checksums are refused (33 CC)
    bool serveGatedAccess = false;   // serve slot/block access outside Unlock..lock (else EIO)
    bool liveCurrentImages = false;  // commands 5 and 7 update the information sector
    std::uint16_t minimumRelease = 1;
    // Reply of the next command of a code (one-shot, in order), else of every command of it.
    void planReply(std::uint8_t code, ReplyPlan plan);
    void setDefaultReply(std::uint8_t code, ReplyPlan plan);

    // --- Faults ---
    struct Faults {
        int openError = 0;                // every open fails with this errno
        int busyExclusiveOpens = 0;       // EBUSY for this many exclusive opens; -1 always
        std::int64_t ioErrorAtOp = -1;    // the n-th transfer (1-based) fails with EIO
        std::uint64_t ioErrorOffset = 0, ioErrorLength = 0;  // transfers touching this range
        bool ioErrorOnRead = false, ioErrorOnWrite = false;
        std::int64_t shortAtOp = -1;      // the n-th transfer moves 512 bytes less
        std::uint64_t corruptOffset = 0, corruptLength = 0;  // reads here: last byte flipped
        std::int64_t detachAtOp = -1;     // the disk goes away before the n-th transfer
        int writeDelayMs = 0;             // real time each write takes
        bool readOnlyStorage = false;     // every write fails as on a disk file that cannot be
                                          // written (EROFS)
    } faults;

    // --- Observation ---
    std::vector<EmuEvent> trace() const;
    QStringList traceText() const;       // one readable line per event
    QStringList commandTrace() const;    // "10 a5a5996600 1c ok" ...
    QStringList violations() const;
    void clearTrace();
    std::int64_t transferCount() const;
    int state() const;                   // the command state machine's state (tests)
    int selectedChannel() const;
    bool detached() const;

    // --- Oracle ---
    // Raw bytes of the storage (no gating, not traced).
    QByteArray peek(std::uint64_t offset, std::size_t length) const;
    void poke(std::uint64_t offset, const QByteArray &bytes);
    QByteArray sdMapBank(int channel, int image) const;        // channel 1..4
    void setSdMapBank(int channel, int image, const QByteArray &block);
    // A region of an image slot as the host wrote it, and decoded with the positions carried
    // in channel 0's parameter block (bytes 482-487), or with the given ones.
    QByteArray slotRegion(int image, std::uint32_t offset, std::uint32_t length) const;
    TCheckPositions slotPositions(int image, int channel = 0) const;
    QByteArray decodeSlotRegion(int image, std::uint32_t offset, std::uint32_t length) const;
    QByteArray decodeSlotRegion(int image, std::uint32_t offset, std::uint32_t length,
                                const TCheckPositions &positions) const;
    // Decodes image n for channelCount channels with the given region sizes (the OTPROM
    // region passes without the codec when otpromPlain, as the nRF5 UICR bytes do). The key
    // material is taken from the information sector.
    DecodedImage decodeImage(int image, int channelCount, std::uint32_t flashSize,
                             std::uint32_t eepromSize, std::uint32_t otpromSize,
                             bool otpromPlain = false) const;
    // Whether image n is deleted: the four channel blocks and the first 4 KiB of its FLASH
    // region (its first 20480 bytes) are all zero.
    bool imageDeleted(int image) const;

    // --- Used by the emulated disks ---
    int open(bool exclusive, int *handle);
    std::int64_t read(int handle, std::uint64_t offset, std::uint8_t *buffer, std::size_t count);
    std::int64_t write(int handle, std::uint64_t offset, const std::uint8_t *buffer,
                       std::size_t count);
    void close(int handle);
    void detach();
    void attach();  // plugged in again: transfers work again, the command state starts over

    enum State { Idle, Versioned, ImageMode, Unlocked, Locked };

private:
    struct Pending {
        bool active = false;
        int readsLeft = 0;
        std::uint8_t b0 = 0, b1 = 0;
    };
    void record(EmuEvent e);
    void violation(int handle, const QString &note);
    bool gated(std::uint64_t offset, std::uint64_t length) const;
    int checkTransfer(int handle, std::uint64_t offset, std::size_t count, bool write, QString *why,
                      std::size_t *n);
    bool storageIo(std::uint64_t offset, std::uint8_t *buffer, std::size_t count, bool write);
    void onCommandWritten(int handle);
    bool runCommand(std::uint8_t code, const std::uint8_t *sector, QString *note);
    ReplyPlan takePlan(std::uint8_t code);

    mutable std::mutex m_mutex;
    std::unique_ptr<IEmuStorage> m_storage;
    bool m_programmer = true;
    std::vector<EmuEvent> m_trace;
    std::map<std::uint8_t, std::deque<ReplyPlan>> m_plans;
    std::map<std::uint8_t, ReplyPlan> m_defaultPlans;
    std::map<int, bool> m_handles;  // handle -> still open
    int m_nextHandle = 1;
    std::int64_t m_ops = 0;
    int m_busyServed = 0;
    bool m_detached = false;
    State m_state = Idle;
    int m_channel = 0;  // selected channel, 1-based; 0 none
    int m_lastParamImage = -1;
    Pending m_pending;
};

// A bus of emulated disks: the enumerator of detection and the disks of the jobs.
class EmulatedBus : public platform::IDeviceEnumerator {
public:
    // Plugs a disk in at path (for example "/dev/emu0"); a replug gets a new sequence number.
    void plug(const QString &path, std::shared_ptr<EmulatedProgrammer> device);
    void unplug(const QString &path);
    std::shared_ptr<EmulatedProgrammer> device(const QString &path) const;
    int scans() const;

    std::vector<platform::DiskCandidate> candidates() override;
    std::shared_ptr<platform::IRawDisk> createDisk() override;

private:
    struct Entry {
        QString path;
        std::shared_ptr<EmulatedProgrammer> device;
        std::uint64_t number;
        std::uint64_t sequence;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::uint64_t m_nextNumber = 1;
    std::uint64_t m_sequence = 1;
    int m_scans = 0;
};

// The program's device bus: the emulated programmer on the backing file named by
// PQRSW_EMULATED_PROGRAMMER when it is set, else the Linux block devices.
std::shared_ptr<platform::IDeviceEnumerator> CreateDeviceEnumerator(QString *error = nullptr);
