/*
 * Gives access to the print settings, most of which live as fixed byte offsets in the sheet's
 * SETUP record, so getters and setters work on the record itself and hold no second copy. Margins,
 * header, footer and page breaks are plain members. The option flags are gathered from SETUP bits
 * and four Boolean records. SetOptions and SetStartingPage share one option word, and each keeps
 * the bits of the other.
 */
#include "XLSSheetPrint.h"

#include "XLSUtils.h"

namespace {
constexpr int SetupOptions = 10;
// SETUP option bits of the print options.
constexpr int setupLeftToRight = 0x0001;
constexpr int setupPortrait = 0x0002;
constexpr int setupNoColor = 0x0008;
constexpr int setupDraft = 0x0010;
constexpr int setupNotes = 0x0020;
// Not in SetupBits: this bit follows the starting page, so GetOptions does not report it and
// SetOptions leaves it as it is.
constexpr int setupUseStartPage = 0x0080;

// The print options kept as SETUP option bits.
struct SetupBit {
    int setup;
    TPrintSetupOptions option;
};
// Needed because the two sets of bits differ: option word 0x000A (portrait, no colour) becomes
// psoPortrait | psoNoColor = 0x0006.
constexpr SetupBit SetupBits[] = {
    {setupLeftToRight, psoLeftToRight}, {setupPortrait, psoPortrait}, {setupNoColor, psoNoColor},
    {setupDraft, psoDraftQuality},      {setupNotes, psoNotes},
};
} // namespace

THorizPagebreak::THorizPagebreak() : Col2(XLSLastCol()) {}
TVertPagebreak::TVertPagebreak() : Row2(XLSLastRow()) {}

// The record set is used through the pointer by nearly every getter and setter, so it must outlive
// this object. The paper size is set apart because Reset does not touch it.
TPrintSettings::TPrintSettings(TRecordStorageSheet *records, int defaultPaperSize)
    : FRecords(records)
{
    Reset();
    SetPaperSize(defaultPaperSize);
}

// Paper size, scaling, fit, resolution, copies and the header and footer margins keep their
// values. SetOptions also turns off headings, gridlines and centring, as those flags are missing
// from the argument.
void TPrintSettings::Reset()
{
    Header.clear();
    Footer.clear();
    MarginLeft = 0.75;
    MarginRight = 0.75;
    MarginTop = 1.0;
    MarginBottom = 1.0;
    HorizPagebreaks.clear();
    VertPagebreaks.clear();
    SetStartingPage(1);
    SetOptions(psoPortrait);
}

void TPrintSettings::Assign(const TPrintSettings &other)
{
    if (&other == this)
        return;
    Header = other.Header;
    Footer = other.Footer;
    MarginLeft = other.MarginLeft;
    MarginRight = other.MarginRight;
    MarginTop = other.MarginTop;
    MarginBottom = other.MarginBottom;
    HorizPagebreaks = other.HorizPagebreaks;
    VertPagebreaks = other.VertPagebreaks;
    // Copies the whole record, and with it paper size, scaling, starting page, copies and the
    // rest.
    FRecords->SetData(XLSRec::SETUP, other.FRecords->GetData(XLSRec::SETUP));
    // Still needed after the SETUP copy, since headings, gridlines and centring lie in records of
    // their own.
    SetOptions(other.GetOptions());
}

TPrintSetupOptions TPrintSettings::GetOptions() const
{
    const int o = GetSetupOptions();
    TPrintSetupOptions r = 0;
    for (const SetupBit &b : SetupBits)
        if (o & b.setup)
            r |= b.option;
    if (FRecords->GetPrintHeaders())
        r |= psoRowColHeading;
    if (FRecords->GetPrintGridlines())
        r |= psoGridlines;
    if (FRecords->GetHCenter())
        r |= psoHorizCenter;
    if (FRecords->GetVCenter())
        r |= psoVertCenter;
    return r;
}

void TPrintSettings::SetOptions(TPrintSetupOptions options)
{
    // Starts from the stored word so that bits outside the table, such as 0x0080, survive.
    int o = GetSetupOptions();
    for (const SetupBit &b : SetupBits)
        o = (options & b.option) ? (o | b.setup) : (o & ~b.setup);
    FRecords->SetWord(XLSRec::SETUP, SetupOptions, static_cast<std::uint16_t>(o));
    FRecords->SetPrintHeaders(options & psoRowColHeading);
    FRecords->SetPrintGridlines(options & psoGridlines);
    FRecords->SetHCenter(options & psoHorizCenter);
    FRecords->SetVCenter(options & psoVertCenter);
}

int TPrintSettings::GetSetupOptions() const
{
    return FRecords->GetWord(XLSRec::SETUP, SetupOptions);
}

int TPrintSettings::GetPaperSize() const { return FRecords->GetByte(XLSRec::SETUP, 0); }
void TPrintSettings::SetPaperSize(int v)
{
    FRecords->SetByte(XLSRec::SETUP, 0, static_cast<std::uint8_t>(v));
}
int TPrintSettings::GetScalingFactor() const { return FRecords->GetWord(XLSRec::SETUP, 2); }
void TPrintSettings::SetScalingFactor(int v)
{
    FRecords->SetWord(XLSRec::SETUP, 2, static_cast<std::uint16_t>(v));
}
int TPrintSettings::GetStartingPage() const { return FRecords->GetWord(XLSRec::SETUP, 4); }
void TPrintSettings::SetStartingPage(int v)
{
    // Page and flag change together: page 5 on option word 0x0002 gives 0x0082, and going back to
    // page 1 gives 0x0002 again.
    FRecords->SetWord(XLSRec::SETUP, 4, static_cast<std::uint16_t>(v));
    int o = GetSetupOptions();
    o = v != 1 ? (o | setupUseStartPage) : (o & ~setupUseStartPage);
    FRecords->SetWord(XLSRec::SETUP, SetupOptions, static_cast<std::uint16_t>(o));
}
int TPrintSettings::GetFitWidth() const { return FRecords->GetWord(XLSRec::SETUP, 6); }
void TPrintSettings::SetFitWidth(int v)
{
    // Without the range test the cast would wrap, and 70000 would be stored as 4464.
    FRecords->SetWord(XLSRec::SETUP, 6, static_cast<std::uint16_t>(v < 0 || v > 65535 ? 0 : v));
}
int TPrintSettings::GetFitHeight() const { return FRecords->GetWord(XLSRec::SETUP, 8); }
void TPrintSettings::SetFitHeight(int v)
{
    FRecords->SetWord(XLSRec::SETUP, 8, static_cast<std::uint16_t>(v < 0 || v > 65535 ? 0 : v));
}
int TPrintSettings::GetResolution() const { return FRecords->GetWord(XLSRec::SETUP, 12); }
void TPrintSettings::SetResolution(int v)
{
    FRecords->SetWord(XLSRec::SETUP, 12, static_cast<std::uint16_t>(v));
}
// The two margins are 8-byte doubles at 16 and 24, which is why the next field, the copies, starts
// at 32.
double TPrintSettings::GetHeaderMargin() const { return FRecords->GetDouble(XLSRec::SETUP, 16); }
void TPrintSettings::SetHeaderMargin(double v) { FRecords->SetDouble(XLSRec::SETUP, 16, v); }
double TPrintSettings::GetFooterMargin() const { return FRecords->GetDouble(XLSRec::SETUP, 24); }
void TPrintSettings::SetFooterMargin(double v) { FRecords->SetDouble(XLSRec::SETUP, 24, v); }
int TPrintSettings::GetCopies() const { return FRecords->GetWord(XLSRec::SETUP, 32); }
void TPrintSettings::SetCopies(int v)
{
    FRecords->SetWord(XLSRec::SETUP, 32, static_cast<std::uint16_t>(v));
}
