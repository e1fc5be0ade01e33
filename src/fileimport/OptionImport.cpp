/*
 * Reads option bytes out of a record file and puts them into gOptionBytes with their sum. The open
 * functions for each unit share openOptFile, which picks the record format from the name, lets
 * importOpt parse into a local vector, and copies that vector to the state only after the failure
 * results have been dealt with. During the parse, OptionSink matches record bytes to the address
 * list built from the chip record. The unit chooses both that list and the line counter, which
 * lives outside the parse so that the message can read it afterwards.
 */
#include "OptionImport.h"

#include "DataImport.h"
#include "IMainWindowFiles.h"
#include "OpenRoutines.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <algorithm>

QString optmsg::addressOutside(const QString &model)
{
    return QStringLiteral("你所导入的数据地址已超出") + model + QStringLiteral("的OPT配置字地址");
}

namespace {

// Keeps references only, so the address list and the option vector must outlive the parse. The two
// run in parallel: options[k] belongs to addresses[k], and options must already have one entry for
// each address.
class OptionSink : public hexrec::IRecordSink {
public:
    const std::vector<std::uint32_t> &addresses;
    std::vector<std::uint8_t> &options;

    OptionSink(const std::vector<std::uint32_t> &a, std::vector<std::uint8_t> &o) : addresses(a), options(o) {}

    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override
    {
        // The first and last entries serve as the lowest and highest address, so the list must be
        // ascending. Only the record's start is tested: a record that starts in range may run past
        // the last option, and its surplus bytes match nothing. An empty list refuses every
        // record.
        if (addresses.empty() || address < addresses.front() || address > addresses.back())
            return hexrec::kAddressOutside;
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            // For a record at 0x1000 with 16 bytes, the option at 0x1004 gets i = 4 and takes
            // bytes[4]. An option address below the record would wrap to a huge index, which the
            // condition below rejects. Record bytes between option addresses are passed over.
            const std::uint64_t i = std::uint64_t(addresses[k]) - address;
            if (addresses[k] >= address && i < std::uint64_t(length))
                options[k] = bytes[i];
        }
        return 0;
    }
};

enum class Unit { Stm32, Stm8, N76e };

// Returns a reference into the shared import state, so importOpt counts in the same variable that
// openOptFile later reads for the message.
int &lineCounter(Unit u)
{
    TFileImportState &s = fileImportState();
    return u == Unit::Stm8 ? s.gStm8HexLineNumber : u == Unit::N76e ? s.gN76eHexLineNumber : s.gStm32HexLineNumber;
}

// N76e takes the same base-plus-offset list as Stm32; only its line counter differs.
std::vector<std::uint32_t> addressesOf(const AppState &st, Unit u)
{
    return u == Unit::Stm8 ? Stm8OptionAddresses(st) : Stm32OptionAddresses(st);
}

int importOpt(AppState &st, Unit u, hexrec::TRecordFormat format, const QString &fileName,
              std::vector<std::uint8_t> &options)
{
    int &line = lineCounter(u);
    line = 0;
    const std::vector<std::uint32_t> addresses = addressesOf(st, u);
    // Filling before the parse means an option that the file does not mention ends up blank
    // instead of keeping its earlier value. After a failure the vector may be partly filled, so
    // callers must look at the result first.
    options.assign(addresses.size(), st.gChip.BlankByte);
    OptionSink sink(addresses, options);
    return ParseRecordFile(format, fileName, sink, line);
}

bool openOptFile(AppState &st, IMainWindowFiles &w, const QString &fileName, Unit u)
{
    // A directory counts as a missing file, and false is returned without a message.
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return false;
    hexrec::TRecordFormat format{};
    if (!RecordFormatOf(fileName, format)) {
        // Nothing would be read: say so rather than report an open that read nothing.
        platform::messageBox(openmsg::unknownKind(fileName), QStringLiteral("提示"), platform::MsgIcon::Warning);
        return true;
    }
    std::vector<std::uint8_t> options;
    const int result = importOpt(st, u, format, fileName, options);
    // Checksum and format failures have the data files' messages; the address one is the
    // option addresses'. (The option sink never gives the too-large result.)
    if (result == hexrec::kAddressOutside) {
        platform::messageBox(optmsg::addressOutside(w.chipModelText()), QStringLiteral("提示"),
                             platform::MsgIcon::Warning);
        return true;
    }
    if (result == hexrec::kChecksum || result == hexrec::kFormat || result == hexrec::kNoData) {
        ReportImportResult(result, lineCounter(u), w.chipModelText(), format);
        return true;
    }
    std::uint32_t sum = 0;
    // The shorter of the two arrays sets the limit, and the sum covers exactly the bytes stored.
    // Entries of gOptionBytes beyond the parsed options keep their old values.
    for (std::size_t k = 0; k < options.size() && k < st.gOptionBytes.size(); ++k) {
        st.gOptionBytes[k] = options[k];
        sum += options[k];
    }
    st.gOptionChecksum = sum;
    // At least two digits, more when the sum needs them: 5 gives "0x05" and 0x1FE gives "0x1FE".
    // toUpper applies to the digits alone, so the prefix keeps its small x.
    const QString text = QStringLiteral("0x") + QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
    w.setFileLabel(TFileLabel::edt2, text);
    w.setFileLabel(TFileLabel::Edt17, text);
    w.setFileLabel(TFileLabel::DEV10, QStringLiteral("配置字校验和: ") + text);
    return true;
}

} // namespace

int ImportOptionRecords(hexrec::TRecordFormat format, const QByteArray &text,
                        const std::vector<std::uint32_t> &addresses, std::uint8_t blank,
                        std::vector<std::uint8_t> &options, int &lineNumber)
{
    options.assign(addresses.size(), blank);
    OptionSink sink(addresses, options);
    // The span views the bytes of text without copying them. Unlike importOpt, this function does
    // not zero lineNumber itself.
    return hexrec::ParseRecords(format, std::span<const char>(text.constData(), std::size_t(text.size())),
                                sink, lineNumber);
}

std::vector<std::uint32_t> Stm32OptionAddresses(const AppState &st)
{
    std::vector<std::uint32_t> a;
    // The count from the chip record is held to the size of the offset table. A count of zero or
    // less gives an empty list, with which OptionSink refuses each data record.
    const int n = std::min<int>(st.gChip.OptionWordCount, int(st.gChip.OptionOffset.size()));
    for (int k = 0; k < n; ++k)
        a.push_back(st.gChip.OptionBaseAddress + st.gChip.OptionOffset[std::size_t(k)]);
    return a;
}

std::vector<std::uint32_t> Stm8OptionAddresses(const AppState &st)
{
    std::vector<std::uint32_t> a;
    const int n = std::min<int>(st.gStm8Chip.OptionWordCount, int(st.gStm8Chip.OptionAddress.size()));
    for (int k = 0; k < n; ++k)
        a.push_back(st.gStm8Chip.OptionAddress[std::size_t(k)]);
    return a;
}

int Stm32ImportOptIntelHex(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::Stm32, hexrec::TRecordFormat::IntelHex, f, o);
}
int Stm32ImportOptSRecord(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::Stm32, hexrec::TRecordFormat::SRecord, f, o);
}
int Stm8ImportOptIntelHex(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::Stm8, hexrec::TRecordFormat::IntelHex, f, o);
}
int Stm8ImportOptSRecord(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::Stm8, hexrec::TRecordFormat::SRecord, f, o);
}
int N76eImportOptIntelHex(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::N76e, hexrec::TRecordFormat::IntelHex, f, o);
}
int N76eImportOptSRecord(AppState &s, const QString &f, std::vector<std::uint8_t> &o)
{
    return importOpt(s, Unit::N76e, hexrec::TRecordFormat::SRecord, f, o);
}

bool Stm32OpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return openOptFile(state, window, fileName, Unit::Stm32);
}
bool Stm8OpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return openOptFile(state, window, fileName, Unit::Stm8);
}
bool N76eOpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return openOptFile(state, window, fileName, Unit::N76e);
}
