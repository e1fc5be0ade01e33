#pragma once
// Print settings of a sheet: header, footer, margins and page breaks are held here; the other
// settings are views on the sheet's SETUP, PRINTHEADERS, PRINTGRIDLINES, HCENTER and VCENTER
// default records.
#include "XLSDefaultRecords.h"

#include <QString>

#include <cstdint>
#include <vector>

// TPrintSetupOptions members (bit flags).
enum TPrintSetupOption : unsigned {
    psoLeftToRight = 0x0001,
    psoPortrait = 0x0002,
    psoNoColor = 0x0004,
    psoDraftQuality = 0x0008,
    psoNotes = 0x0010,
    psoRowColHeading = 0x0020,
    psoGridlines = 0x0040,
    psoHorizCenter = 0x0080,
    psoVertCenter = 0x0100,
};
using TPrintSetupOptions = unsigned;

struct THorizPagebreak {
    int Row = 0;
    int Col1 = 0;
    int Col2; // defaults to the last valid column
    THorizPagebreak();
};

struct TVertPagebreak {
    int Col = 0;
    int Row1 = 0;
    int Row2; // defaults to the last valid row
    TVertPagebreak();
};

using THorizPagebreaks = std::vector<THorizPagebreak>;
using TVertPagebreaks = std::vector<TVertPagebreak>;

class TPrintSettings : public TCellHeapObject {
public:
    // records: the sheet's default set (SETUP and the Boolean print records live there).
    TPrintSettings(TRecordStorageSheet *records, int defaultPaperSize);

    QString Header;
    QString Footer;
    // Inches; a negative margin is not set (no record is written for it).
    double MarginLeft = 0.75;
    double MarginRight = 0.75;
    double MarginTop = 1.0;
    double MarginBottom = 1.0;
    THorizPagebreaks HorizPagebreaks;
    TVertPagebreaks VertPagebreaks;

    // Starting page 1, options [psoPortrait], the default margins, no page breaks, no header
    // or footer.
    void Reset();
    void Assign(const TPrintSettings &other);

    TPrintSetupOptions GetOptions() const;
    void SetOptions(TPrintSetupOptions options);

    int GetPaperSize() const;
    void SetPaperSize(int v);
    int GetScalingFactor() const;
    void SetScalingFactor(int v);
    int GetStartingPage() const;
    // Any value other than 1 sets SETUP option 0x0080 (use the starting page), 1 clears it.
    void SetStartingPage(int v);
    int GetFitWidth() const;
    // Values outside 0..65535 store 0.
    void SetFitWidth(int v);
    int GetFitHeight() const;
    void SetFitHeight(int v);
    int GetResolution() const;
    void SetResolution(int v);
    double GetHeaderMargin() const;
    void SetHeaderMargin(double v);
    double GetFooterMargin() const;
    void SetFooterMargin(double v);
    int GetCopies() const;
    void SetCopies(int v);
    int GetSetupOptions() const;

    // Centimetre views of the margins.
    double MarginLeftCm() const { return MarginLeft * 2.54; }
    void SetMarginLeftCm(double v) { MarginLeft = v / 2.54; }
    double MarginRightCm() const { return MarginRight * 2.54; }
    void SetMarginRightCm(double v) { MarginRight = v / 2.54; }
    double MarginTopCm() const { return MarginTop * 2.54; }
    void SetMarginTopCm(double v) { MarginTop = v / 2.54; }
    double MarginBottomCm() const { return MarginBottom * 2.54; }
    void SetMarginBottomCm(double v) { MarginBottom = v / 2.54; }
    double HeaderMarginCm() const { return GetHeaderMargin() * 2.54; }
    void SetHeaderMarginCm(double v) { SetHeaderMargin(v / 2.54); }
    double FooterMarginCm() const { return GetFooterMargin() * 2.54; }
    void SetFooterMarginCm(double v) { SetFooterMargin(v / 2.54); }

    TRecordStorageSheet *Records() const { return FRecords; }

private:
    TRecordStorageSheet *FRecords;
};
