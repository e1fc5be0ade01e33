/*
 * Manages the program's one shared state: its image buffer, its return to starting values, and the
 * choice of a chip model. ChooseChipModel passes the model and the current family to
 * ValidateChipModel and copies the record into the state only when no fault comes back, so a
 * refused model leaves the previous chip in place. The family code must therefore be in the state
 * before a model is chosen. The sizes derived from the record rest on those checks and are not
 * tested again.
 */
#include "AppState.h"

#include <sys/mman.h>

#include <new>

// ---------------------------------------------------------------- image buffer

TImageBuffer::~TImageBuffer()
{
    release();
}

// Maps the block on the first call and returns the same address until release; a pointer kept
// beyond that is no longer valid. Throws std::bad_alloc when the mapping fails, and the next call
// tries again.
std::uint8_t *TImageBuffer::data()
{
    if (m_data == nullptr) {
        // Anonymous pages: zero, page-aligned, and only backed by memory once written.
        void *p = ::mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, size(), MADV_HUGEPAGE);  // fewer page faults when a region is filled
        m_data = static_cast<std::uint8_t *>(p);
    }
    return m_data;
}

// Does nothing when no block is mapped, so it may run twice.
void TImageBuffer::release()
{
    if (m_data != nullptr) {
        ::munmap(m_data, size());
        m_data = nullptr;
    }
}

// ---------------------------------------------------------------- state

AppState::AppState() = default;

// Members are assigned one by one, so a member added to AppState needs a line here too. Not every
// starting value is zero: the chip index is -1, the serial byte count 4 and the device type 1.
void AppState::reset()
{
    // Every member back to its initial value; the image buffer's memory is given back and
    // reserved again on its next use. The UI stays attached.
    IProgrammerUi *keepUi = ui;
    gChip = {};
    gStm8Chip = {};
    gUicr = {};
    gPicChip = {};
    gPicConfigArea = {};
    gChipParam23 = 0;
    gChipParam42 = gChipParam43 = gChipParam44 = 0;
    gAvrChipWords = {};
    gTiccLockBits = {};
    gTiccLastPage = 0;
    gChipFamily.clear();
    gChipFamily2.clear();
    gChipFamily3.clear();
    gChipDbFileName.clear();
    gChipIndex = -1;
    gChipModelName.clear();

    gFlashSize = gEepromSize = gOtpromSize = gData4Size = gData5Size = 0;
    gFlashUsed = gEepromUsed = gOtpromUsed = 0;
    gFlashChecksum = gEepromChecksum = gOtpromChecksum = gOptionChecksum = 0;
    gFlashData.clear();
    gEepromData.clear();
    gOtpromData.clear();
    gFlashFilePath.clear();
    gEepromFilePath.clear();
    gOtpromFilePath.clear();
    gFlashFileDate.clear();
    gEepromFileDate.clear();
    gOtpromFileDate.clear();
    gDataFileName.clear();
    gRegionNames = {QStringLiteral("FLASH"), QStringLiteral("EEPROM"), QStringLiteral("OTPROM")};
    gActiveRegion = 0;
    gBinLoadOffset = 0;
    gSingleFileOpen = 1;
    gSerialByteMultiple = 4;
    gComposedFlashLength = 0;
    gMergedFlashUsed = 0;
    gFlashLoaded = gEepromLoaded = gOtpromLoaded = gCombinedFileLoaded = false;
    gImageBuffer.release();

    gOptionBytes = {};
    gOptionByteCount = 0;
    for (auto &row : gOptionValueTable)
        row = {};

    gSerialByteCount = 4;
    gSerialBytes = {};
    gSerialValid = false;
    gKeyResults = {};
    gKeyTargetAddresses = {};
    gHc32LockKey = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFF");
    gPageEraseMask.clear();
    gStepList = {};
    gStepCount = 0;
    gBurnFileName.clear();
    gImagePassword.clear();

    gBusy = gClosing = gRemoteSessionActive = gProgrammerPresent = false;
    gDriveNumber = 0;
    gDrivePath.clear();
    gDriveDevice = 0;
    gRemovableDrives.clear();
    gChannelCount = 4;
    gDeviceId = 0;
    gUiVersion = gVedarVersion = 0;
    gDeviceType = 1;
    gDeviceModel.clear();
    gProgrammerMcu.clear();
    gCurrentImages = {};
    gProgrammerId = {};
    gDeviceKeyMaterial = {};
    gChannelKeys = {};
    gCheckPositions = {};
    gFlashHead = {};
    gRemoteModel.clear();
    gRemoteKeyMaterial = {};
    ui = keepUi;
}

bool AppState::Is32BitFamily() const
{
    return Is32BitFamilyCode(gChipFamily);
}

// Compares the whole code, with case: STM32 matches, while stm32, STM32F1 and STM8 do not.
bool Is32BitFamilyCode(const QString &family)
{
    static const char *const kFamilies[] = {
        "STM32", "GD32", "MM32", "BLM32", "HK32", "LKS32", "APM32", "HC32", "AT32", "MS16", "WN70",
        "CX32", "AC10", "CS32", "HW32", "N32", "CKS32", "CH32", "RX32", "CMS32", "FM33", "SWM"};
    for (const char *f : kFamilies)
        if (family == QLatin1String(f))
            return true;
    return false;
}

// The object is built once, on the first call, even with several threads calling; access to its
// members is not guarded here.
AppState &appState()
{
    static AppState state;
    return state;
}

// ---------------------------------------------------------------- model choice

namespace {

// Capacity of a window, or an error text. An end of 0 means the chip has no such window.
QString windowCapacity(const char *name, std::uint32_t start, std::uint32_t end,
                       std::uint32_t maximum, std::int64_t *capacity)
{
    *capacity = 0;
    // This test comes first, so an absent window with a start above 0 is not reported as reversed.
    // The capacity stays 0 here and on each error.
    if (end == 0)
        return {};
    if (start > end)
        return QStringLiteral("%1 起始地址 0x%2 大于结束地址 0x%3")
            .arg(QLatin1String(name))
            .arg(start, 8, 16, QLatin1Char('0'))
            .arg(end, 8, 16, QLatin1Char('0'))
            .toUpper();
    // Both ends belong to the window: 0x08000000 to 0x0800FFFF gives 65536 bytes. The 64-bit sum
    // matters for 0 to 0xFFFFFFFF, which would wrap to 0 in 32 bits.
    const std::int64_t cap = std::int64_t(end) - std::int64_t(start) + 1;
    if (cap > std::int64_t(maximum))
        return QStringLiteral("%1 容量 %2 字节超过镜像区域的 %3 字节")
            .arg(QLatin1String(name))
            .arg(cap)
            .arg(maximum);
    *capacity = cap;
    return {};
}

} // namespace

// Returns an empty string for a usable model, else the text of the first fault found. Checks
// common to all chips run first; a family not named below gets those alone. Nothing is stored.
QString ValidateChipModel(const TChipModel &model, const QString &family)
{
    using namespace imagelayout;
    const TChipRecord &c = model.Chip;
    std::int64_t cap = 0;
    struct Window {
        const char *name;
        std::uint32_t start, end, max;
    } windows[] = {
        {"FLASH", c.FlashStart, c.FlashEnd, kFlashMax},
        {"EEPROM", c.EepromStart, c.EepromEnd, kEepromMax},
        {"OTPROM", c.OtpromStart, c.OtpromEnd, kOtpromMax},
        {"DATA4", c.Data4Start, c.Data4End, kData4Max},
        {"DATA5", c.Data5Start, c.Data5End, kData5Max},
    };
    for (const Window &w : windows) {
        QString err = windowCapacity(w.name, w.start, w.end, w.max, &cap);
        if (!err.isEmpty())
            return err;
    }
    // Has to come before the loop below, which uses this count to index OptionFieldCount.
    if (c.OptionWordCount > 32)
        return QStringLiteral("配置字数量 %1 超过 32").arg(c.OptionWordCount);
    int fields = 0;
    for (int i = 0; i < c.OptionWordCount; ++i)
        fields += c.OptionFieldCount[i];
    if (fields > 256)
        return QStringLiteral("配置字段数量 %1 超过 256").arg(fields);
    // One check box per page, and the page-erase mask ((count div 8) + 1 bytes) fills at most
    // 526 bytes of the image block.
    if (c.PageCount > 4207)
        return QStringLiteral("页数量 %1 超过 4207").arg(c.PageCount);

    if (family == QLatin1String("STM8")) {
        if (model.Stm8.OptionWordCount > 18)
            return QStringLiteral("STM8 选项字节数量 %1 超过 18").arg(model.Stm8.OptionWordCount);
    }
    if (family == QLatin1String("NRF5")) {
        // The UICR bytes travel in the OTPROM region of the image.
        QString err = windowCapacity("UICR", model.Uicr.Start, model.Uicr.End, kOtpromMax, &cap);
        if (!err.isEmpty())
            return err;
        // The UICR bytes are kept in an array of PageSize bytes.
        if (cap > std::int64_t(c.PageSize))
            return QStringLiteral("UICR 长度 %1 超过页大小 %2").arg(cap).arg(c.PageSize);
        // The loop above has accepted this window, so the error text is dropped and only the
        // capacity is wanted. PageSize may equal it but not exceed it.
        std::int64_t flash = 0;
        windowCapacity("FLASH", c.FlashStart, c.FlashEnd, kFlashMax, &flash);
        if (std::int64_t(c.PageSize) > flash)
            return QStringLiteral("引导设置距离 %1 超过 FLASH 容量").arg(c.PageSize);
    }
    if (family == QLatin1String("CC25")) {
        // 16 lock-bit bytes: one bit per FLASH page; the last page holds the lock bits.
        if (c.PageCount < 2 || c.PageCount > 128)
            return QStringLiteral("FLASH 页数量 %1 不在 2 到 128 之间").arg(c.PageCount);
        std::int64_t flash = 0;
        windowCapacity("FLASH", c.FlashStart, c.FlashEnd, kFlashMax, &flash);
        // Pages need not fill FLASH, only fit: 128 pages of 2048 bytes need 262144. Without a
        // FLASH window the capacity is 0 and the model is refused.
        if (c.PageSize == 0 || std::int64_t(c.PageSize) * c.PageCount > flash)
            return QStringLiteral("FLASH 页大小 %1 与 FLASH 容量不符").arg(c.PageSize);
        // Still needed after the page test: 2 pages of 4 bytes fit into 8 bytes of FLASH, too few
        // for the lock bits.
        if (flash < 16)
            return QStringLiteral("FLASH 容量不足以存放锁定位");
    }
    if (family == QLatin1String("PIC")) {
        const TPicChipRecord &p = model.Pic;
        if (p.UserIdEnd < p.UserIdStart || std::int64_t(p.UserIdEnd) - p.UserIdStart + 1 > 32)
            return QStringLiteral("配置字字节范围 0x%1-0x%2 无效")
                .arg(p.UserIdStart, 0, 16)
                .arg(p.UserIdEnd, 0, 16);
        // The code-protect byte is one of the model's configuration bytes.
        if (p.CodeProtectIndex >= 32 || p.CodeProtectBit >= 8
            || (c.OptionWordCount > 0 && p.CodeProtectIndex >= c.OptionWordCount))
            return QStringLiteral("代码保护位 %1/%2 无效").arg(p.CodeProtectIndex).arg(p.CodeProtectBit);
        // An end of 0 does not mean absent here: 0 to 0 counts as one byte and passes, while a
        // higher start fails. 0 to 0xFFFF is the longest range from 0.
        const TChipAuxRange &a = model.AuxRange;
        if (a.End < a.Start || std::int64_t(a.End) - a.Start + 1 > 0x10000)
            return QStringLiteral("配置字区域 0x%1-0x%2 无效").arg(a.Start, 0, 16).arg(a.End, 0, 16);
    }
    return {};
}

bool ChooseChipModel(AppState &state, const TChipModel &model, QString *message)
{
    const QString family = state.gChipFamily;
    const QString reason = ValidateChipModel(model, family);
    if (!reason.isEmpty()) {
        if (message)
            *message = QStringLiteral("芯片型号 %1 的数据库记录无效: %2").arg(model.Name, reason);
        return false;
    }
    const TChipRecord &c = model.Chip;
    // Subtracts without a check of its own: validation has ruled out a start above the end and
    // sizes over the region limits.
    auto capacity = [](std::uint32_t start, std::uint32_t end) -> std::int32_t {
        return end == 0 ? 0 : std::int32_t(end - start + 1);
    };
    state.gChip = c;
    state.gStm8Chip = model.Stm8;
    state.gUicr = model.Uicr;
    state.gPicChip = model.Pic;
    state.gPicConfigArea = model.AuxRange;
    state.gChipModelName = model.Name;
    state.gFlashSize = capacity(c.FlashStart, c.FlashEnd);
    state.gEepromSize = capacity(c.EepromStart, c.EepromEnd);
    state.gOtpromSize = capacity(c.OtpromStart, c.OtpromEnd);
    state.gData4Size = capacity(c.Data4Start, c.Data4End);
    state.gData5Size = capacity(c.Data5Start, c.Data5End);
    // Replaces any loaded image by blank bytes of the new sizes. DATA4 and DATA5 get only a size
    // here.
    state.gFlashData.assign(std::size_t(state.gFlashSize), c.BlankByte);
    state.gEepromData.assign(std::size_t(state.gEepromSize), c.BlankByte);
    state.gOtpromData.assign(std::size_t(state.gOtpromSize), c.BlankByte);
    if (family == QLatin1String("NRF5")) {
        // Must follow the copy of model.Uicr above. resize keeps the bytes the record brought and
        // pads with 0xFF: 4 given bytes in a window of 8 gain four.
        const std::int32_t n = capacity(model.Uicr.Start, model.Uicr.End);
        state.gUicr.Data.resize(std::size_t(n), 0xFF);
    }
    state.gFlashUsed = state.gEepromUsed = state.gOtpromUsed = 0;
    state.gFlashChecksum = state.gEepromChecksum = state.gOtpromChecksum = 0;
    if (message)
        message->clear();
    return true;
}
