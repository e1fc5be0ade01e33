#pragma once
// The project and settings file: the whole job of the window as values, written to and read from
// a fixed cell grid on sheet 0 of a workbook (the data regions as hex text from row 301). A file
// is read completely and checked (cell kinds, hex texts, indexes, used lengths, the seven sums)
// before anything of the window changes.
#include "ChipWorkbook.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// A project that cannot be used: its text says where.
class EProjectDamaged : public std::runtime_error {
public:
    explicit EProjectDamaged(const QString &reason)
        : std::runtime_error(reason.toStdString()), m_reason(reason)
    {
    }
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// What reading and writing need to know of the configured (or about to be configured) chip.
struct TProjectLayout {
    int OptionCount = 0;                       // option bytes in row 35
    std::int64_t FlashSize = 0, EepromSize = 0, OtpromSize = 0;
    bool OtpAreas = false;                     // the 17 OTPROM area flags are in the file
    bool Cc25 = false;                         // the TI CC lock bits are in the file
    bool Data = true;                          // false: no chip, its option bytes and data not read
};

struct TProjectState {
    QString Model, Alias, Password;
    std::optional<int> ImageIndex;             // nullopt: the list stays as it is
    std::array<bool, 18> Steps{};              // PROchk1 .. PROchk18
    bool HidePassword = false, SwitchImage = true, ShowFileName = false;
    bool UidAsSerial = false, SerialBigEndian = true;
    std::optional<QString> SerialAddress;      // nullopt: the field stays as it is
    QString SerialValue;
    int SerialIncrement = 0;
    bool AutoAssign = true;
    QString CascadeCount = QStringLiteral("1"), CascadePosition = QStringLiteral("1");
    std::vector<std::uint8_t> OptionBytes;
    QString FlashPath, EepromPath, OtpromPath;
    std::optional<QString> UicrHex, AuxHex;    // applied pair by pair; a missing pair is FF
    int LpcLevel = 3;
    QString Hc32Code = QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFF");

    // Custom key algorithm: 16 lines.
    std::array<bool, 16> KeyRowChecks{};
    std::array<std::array<QString, 16>, 8> KeyEdits{};  // [field][line]
    std::array<std::array<int, 16>, 5> KeyOps{};        // [operation][line]
    bool KeyLines12To15 = true;                         // false: lines 12..15 stay as they are
    std::array<bool, 5> KeyOpColumns{};
    bool ExternalKeyDevice = false;

    // AVR8.
    std::array<int, 5> AvrRcCombos{};
    std::array<QString, 3> AvrRcEdits{QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("00")};
    QString AvrRcAddress;                      // empty: FLASH end - 15
    QString AvrFuse1 = QStringLiteral("FFFF"), AvrFuse2 = QStringLiteral("FFFF"), AvrLock = QStringLiteral("FF");
    int AvrSerialSpace = 0;

    std::optional<std::array<bool, 17>> OtpAreas;
    std::optional<std::vector<std::uint8_t>> PageMask;
    std::optional<std::array<std::uint8_t, 16>> TiccLockBits;

    int Voltage = 0;
    bool AutoProgram = true;
    std::array<bool, 4> Channels{true, true, true, true}, DataUpdate{true, true, true, true};
    QString CountLimit = QStringLiteral("10000000");
    bool SwdEncryption = true, Socket = true;
    std::array<bool, 3> FillEnabled{};
    std::array<QString, 6> FillAddresses;      // empty: the defaults below the end of FLASH

    // The data block.
    bool HasData = false;
    std::uint32_t FlashUsed = 0, EepromUsed = 0, OtpromUsed = 0;
    std::uint32_t FlashChecksum = 0, EepromChecksum = 0, OtpromChecksum = 0, OptionChecksum = 0;
    std::uint32_t FlashSum = 0, EepromSum = 0, OtpromSum = 0;   // over the whole capacities
    // The region bytes read (a region's rows end at its first empty row); on writing the whole
    // capacities.
    std::vector<std::uint8_t> Flash, Eeprom, Otprom;
    QString Description;

    bool operator==(const TProjectState &) const = default;
};

namespace project {

// Bytes per data row of the FLASH and of the EEPROM and OTPROM columns, and the first data row.
constexpr int kFlashRowBytes = 1024;
constexpr int kSmallRowBytes = 128;
constexpr int kFirstDataRow = 301;
// The last row an Excel 97 sheet has.
constexpr int kLastRow = 65535;

// The largest FLASH capacity whose rows fit below the sheet's last row.
constexpr std::int64_t kMaxFlashBytes = std::int64_t(kLastRow - kFirstDataRow + 1) * kFlashRowBytes;

// Writes the grid to sheet 0 of the (cleared) workbook. Raises EProjectDamaged when a region
// does not fit the sheet (the workbook is then left as it is, nothing written).
void WriteGrid(IChipWorkbook &book, const TProjectState &state, const TProjectLayout &layout);

// The custom key algorithm's cells alone (the .key32 file): written to sheet 0, and read into
// the key fields of a project (lines 12..15 only when the file has them). Reading raises
// EProjectDamaged for a cell of the wrong kind or a field that is not hex digits.
void WriteKeyBlock(IChipWorkbook &book, const TProjectState &state);
void ReadKeyBlock(const IChipWorkbook &book, TProjectState &state);

// Reads sheet 0 of a read workbook. Raises EProjectDamaged for a cell of the wrong kind, a
// missing cell without a default, a text that is not the hex or decimal it must be, an index
// outside its list, or a used length outside its region.
TProjectState ReadGrid(const IChipWorkbook &book, const TProjectLayout &layout);

// The byte sums of the regions read, taken while their rows are decoded (no second pass over
// megabytes): of each region's first used bytes and of the whole region, for the regions as
// they are once completed to the layout's capacities with blank bytes. Order: FLASH, EEPROM,
// OTPROM.
struct TRegionSums {
    std::array<std::uint32_t, 3> Used{}, Whole{};
};
TProjectState ReadGrid(const IChipWorkbook &book, const TProjectLayout &layout, std::uint8_t blank,
                       TRegionSums &sums);
// The same read cell by cell (the settings file, which only this program writes): a cell that
// cannot be read leaves its setting at its default. A region whose rows cannot be decoded, whose
// rows end before its capacity, or whose bytes disagree with its sums is not restored: it is
// left blank with no byte used and no file path; option bytes that disagree with their sum are
// left out (empty). Each setting not restored adds one reason to problems. With layout.Data
// false neither option bytes nor the data block are read.
TProjectState ReadGridCellByCell(const IChipWorkbook &book, const TProjectLayout &layout, std::uint8_t blank,
                                 TRegionSums &sums, QStringList &problems);

// The seven sums of the data block against the bytes read (regions given whole, as they will
// be after loading: the rows read over the blank fill). False when there is no data block.
bool IntegrityOk(const TProjectState &state, const std::vector<std::uint8_t> &flash,
                 const std::vector<std::uint8_t> &eeprom, const std::vector<std::uint8_t> &otprom);
// The same check against the sums taken by ReadGrid.
bool IntegrityOk(const TProjectState &state, const TRegionSums &sums);

// A cell as the user sees it in a spreadsheet: column 1, row 301 is "B302".
QString CellName(int col, int row);

// Hex text of bytes ("0A1B..."), and back (nullopt for an odd length or a non-hex pair).
QString HexText(const std::uint8_t *bytes, std::size_t count);
std::optional<std::vector<std::uint8_t>> HexBytes(const QString &text);
// The bytes of the first count digit pairs of a text (either case) into out; false when the
// text is shorter or a pair is not two hex digits (out then holds part of them).
bool HexDecode(QAnyStringView digits, std::size_t count, std::uint8_t *out);

// The 32-bit wrapping byte sum.
std::uint32_t ByteSum(const std::uint8_t *bytes, std::size_t count);

} // namespace project
