#pragma once
// The application state shared by the chip configuration, the data-file import and export and
// the programmer link: one object, members named as the program's globals, reset() for tests.
// The main window owns the controls; what the other code needs of them is IProgrammerUi.
#include "ChipRecord.h"
#include "ImageLayout.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class IProgrammerUi;

// The 0x4100000-byte image buffer, laid out like one image slot. Its memory is reserved on
// first use (never at static initialisation), zeroed, and 4096-aligned so it can be written to
// the disk directly.
class TImageBuffer {
public:
    TImageBuffer() = default;
    ~TImageBuffer();
    TImageBuffer(const TImageBuffer &) = delete;
    TImageBuffer &operator=(const TImageBuffer &) = delete;

    std::uint8_t *data();            // allocates on first use
    static constexpr std::size_t size() { return imagelayout::kSlotSize; }
    bool allocated() const { return m_data != nullptr; }
    void release();                  // gives the memory back (reset())
    std::uint8_t &operator[](std::size_t i) { return data()[i]; }

private:
    std::uint8_t *m_data = nullptr;
};

// One step of the programmer's step list: tag letter, caption length, caption (31 bytes).
struct TStepRecord {
    std::array<std::uint8_t, 33> Bytes{};
};

// One row of the option value table: the choice text and the byte values of its choices.
struct TOptionValueRow {
    QString Name;
    int Count = 0;
    std::vector<std::uint8_t> Values;
};

class AppState {
public:
    AppState();
    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // Back to the state after the window's creation (buffers released, gChannelCount 4).
    void reset();

    // --- Chip record and family identity ---
    TChipRecord gChip;
    TStm8ChipRecord gStm8Chip;
    TUICR_NRF51 gUicr;
    TPicChipRecord gPicChip;
    TChipAuxRange gPicConfigArea;    // the loader's gChipAuxRange
    std::uint8_t gChipParam23 = 0;   // row 23 (gChipRow23Value)
    std::uint32_t gChipParam42 = 0, gChipParam43 = 0, gChipParam44 = 0;
    std::array<std::uint16_t, 5> gAvrChipWords{};
    std::array<std::uint8_t, 16> gTiccLockBits{};
    int gTiccLastPage = 0;
    QString gChipFamily, gChipFamily2, gChipFamily3;
    QString gChipDbFileName;
    int gChipIndex = -1;
    QString gChipModelName;          // text of cbb1 for the chosen model

    // The 32-bit families that share the generic image builder and data-file routines.
    bool Is32BitFamily() const;

    // --- Data regions ---
    std::int32_t gFlashSize = 0, gEepromSize = 0, gOtpromSize = 0;
    std::int32_t gData4Size = 0, gData5Size = 0;
    std::uint32_t gFlashUsed = 0, gEepromUsed = 0, gOtpromUsed = 0;
    std::uint32_t gFlashChecksum = 0, gEepromChecksum = 0, gOtpromChecksum = 0;
    std::uint32_t gOptionChecksum = 0;
    std::vector<std::uint8_t> gFlashData, gEepromData, gOtpromData;
    QString gFlashFilePath, gEepromFilePath, gOtpromFilePath;
    QString gFlashFileDate, gEepromFileDate, gOtpromFileDate;
    QString gDataFileName;
    std::array<QString, 3> gRegionNames{QStringLiteral("FLASH"), QStringLiteral("EEPROM"),
                                        QStringLiteral("OTPROM")};
    std::int32_t gActiveRegion = 0;
    std::int32_t gBinLoadOffset = 0;
    // 1: data files are opened as single files (every family but NRF5, which composes FLASH
    // from several files).
    std::uint8_t gSingleFileOpen = 1;
    // The multiple the serial-number byte count is raised to (4, or 2 for the 8-bit families).
    std::uint8_t gSerialByteMultiple = 4;
    // The FLASH length remembered by the composed-image pages (nRF5, TI CC).
    std::uint32_t gComposedFlashLength = 0;
    std::uint32_t gMergedFlashUsed = 0;
    bool gFlashLoaded = false, gEepromLoaded = false, gOtpromLoaded = false;
    bool gCombinedFileLoaded = false;
    TImageBuffer gImageBuffer;

    // --- Option bytes ---
    std::array<std::uint8_t, 64> gOptionBytes{};
    int gOptionByteCount = 0;
    std::array<TOptionValueRow, 32> gOptionValueTable;

    // --- Serial number, key algorithm, pages, steps ---
    int gSerialByteCount = 4;
    std::array<std::uint8_t, 12> gSerialBytes{};
    bool gSerialValid = false;
    std::array<std::uint8_t, 16> gKeyResults{};
    std::array<std::uint32_t, 16> gKeyTargetAddresses{};
    QString gHc32LockKey = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFF");
    std::vector<std::uint8_t> gPageEraseMask;
    std::array<TStepRecord, 32> gStepList{};
    int gStepCount = 0;
    QString gBurnFileName;
    QString gImagePassword;          // Edit2: up to 11 hexadecimal digits, upper case

    // --- Job and device state ---
    bool gBusy = false;
    bool gClosing = false;
    bool gRemoteSessionActive = false;
    bool gProgrammerPresent = false;
    int gDriveNumber = 0;            // 1-based position of the programmer in the last scan
    QString gDrivePath;              // its block device (or emulated disk) path
    std::uint64_t gDriveDevice = 0;  // its device number, checked again when a job opens it
    QString gRemovableDrives;        // the candidate set of the last detection scan
    int gChannelCount = 4;
    std::uint32_t gDeviceId = 0;
    std::uint16_t gUiVersion = 0, gVedarVersion = 0;
    int gDeviceType = 1;
    QString gDeviceModel;
    QString gProgrammerMcu;
    std::array<std::uint16_t, 4> gCurrentImages{};
    std::array<std::uint8_t, 12> gProgrammerId{};
    std::array<std::uint8_t, 32> gDeviceKeyMaterial{};
    std::array<std::array<std::uint8_t, 16>, 4> gChannelKeys{};
    std::array<std::uint8_t, 3> gCheckPositions{};
    std::array<std::uint8_t, 1024> gFlashHead{};
    QString gRemoteModel;
    std::array<std::uint8_t, 32> gRemoteKeyMaterial{};

    // The main window's controls (not owned); nullptr until a window or a test sets one.
    IProgrammerUi *ui = nullptr;
};

// Whether a family code belongs to the 32-bit families (AppState::Is32BitFamily for gChipFamily).
bool Is32BitFamilyCode(const QString &family);

// The process's one state object.
AppState &appState();

// --- Choosing a chip model ---

// Checks a loaded model before any of its values is used as a size or an index: region
// windows (start <= end, capacity within the image slot region), option and STM8 counts within
// their arrays, the UICR and PIC ranges, the page count and size. family is the model's first
// family prefix. Returns an empty text when the record is sound, else the reason.
QString ValidateChipModel(const TChipModel &model, const QString &family);

// Validates the model and, when sound, makes it the chosen one: the records, capacities and
// the three data arrays (exactly the capacities, filled with the blank byte); used lengths and
// checksums start at 0. A record that fails changes nothing and returns false with the
// message to show ("芯片型号 <name> 的数据库记录无效: <reason>").
bool ChooseChipModel(AppState &state, const TChipModel &model, QString *message = nullptr);
