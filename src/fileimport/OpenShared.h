#pragma once
// Pieces of the data-file open routines that every family unit uses: a region's bookkeeping,
// its editor and labels, and the raw (.bin) loads.
#include "IMainWindowFiles.h"
#include "appstate/AppState.h"

#include "HexRecords.h"
#include "OpenResult.h"

#include <QString>
#include <functional>
#include <cstdint>
#include <vector>

namespace openshared {

// A warning box with caption "提示".
void warn(const QString &text);

struct Region {
    int index;                          // 0 FLASH, 1 EEPROM, 2 OTPROM
    std::uint32_t *used;
    std::int32_t capacity;
    std::vector<std::uint8_t> *data;
    QString *path;
    std::uint32_t *checksum;
    std::uint32_t stagingOffset;        // the region's place in the image buffer
    std::uint32_t stagingMax;
    TFileLabel usedLabel, checksumLabel, pathLabel;
};

Region region(AppState &st, int r);
// The capacity that the data array and the staging region can both hold.
std::uint32_t capacityOf(const Region &r);
// The data array holds exactly the capacity (filled with the blank byte when it did not).
void ensureDataArray(AppState &st, const Region &r);
// Loads the region's editor from its whole data array.
void loadEditor(IMainWindowFiles &w, const Region &r);
// Used-length, checksum (sum of the first used bytes) and path labels.
void refreshLabels(AppState &st, IMainWindowFiles &w, const Region &r);
// Copies the region's staging area of the image buffer into its data array and editor and
// refreshes its labels; the region's path becomes path unless path is null (a failed import
// keeps the path of before).
void showStagedRegion(AppState &st, IMainWindowFiles &w, const Region &r, const QString *path);
// Sets bytes of the editor at an offset (the whole array is loaded when the editor's size differs).
void placeInEditor(IMainWindowFiles &w, const Region &r, std::uint32_t offset, const std::uint8_t *bytes,
                   std::uint32_t n);
// A raw file into the region from its start, the rest blank; cut to the capacity with
// tooLargeText (the generic text when empty). False when the file was cut.
bool loadRawRegion(AppState &st, IMainWindowFiles &w, const Region &r, const QString &fileName,
                   const QString &tooLargeText);
// A raw file into FLASH: mode 0 from offset 0 (the rest blank), mode 1 at a start address
// asked in the start-address dialog (false when it is cancelled; a start outside the window
// is refused and asked again). The bytes go to the same place in the data array, the staging
// region and the editor. Empty texts give the generic messages. A file cut to the room it has
// is kImportCut.
TOpenResult importRawFlash(AppState &st, IMainWindowFiles &w, const QString &fileName, int mode,
                           const QString &tooLargeText, const QString &tooLateText);
// A raw file into the EEPROM (1) or OTPROM (2) region, with its labels (kImportCut when the
// file was cut to the region).
TOpenResult importRawSmall(AppState &st, IMainWindowFiles &w, const QString &fileName, int index,
                           const QString &tooLargeText);
// The outcome of an open whose parser ended with parseResult: the end (imported), a region's
// capacity exceeded (cut: what fits was stored) or another failure.
TOpenResult OutcomeOf(int parseResult);
// The failure message of a data file of no known kind (nothing imported).
TOpenResult refuseUnknownKind(const QString &fileName);

// A unit whose parser stages FLASH, EEPROM and OTPROM at their places in the image buffer (the
// 32-bit families, STM8, PIC8).
struct TStagedUnit {
    int regionCount = 3;
    // The parse of one file; line is the unit's line counter afterwards.
    std::function<int(hexrec::TRecordFormat, const QString &, int &line)> parse;
    // Single-file mode's clearing of the image buffer (the blank byte everywhere when empty).
    std::function<void()> singleFill;
};
// The open routine of such a unit (Stm32OpenFlashFile and its members).
TOpenResult OpenStagedFile(AppState &st, IMainWindowFiles &w, const QString &fileName, const TStagedUnit &unit);

} // namespace openshared
