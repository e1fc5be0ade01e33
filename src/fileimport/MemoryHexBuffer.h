#pragma once
// An IHexBuffer over a plain byte array, for headless use (command-line tools, tests).
#include "hexeditor/HexBuffer.h"

#include <QByteArray>

class TMemoryHexBuffer : public IHexBuffer {
public:
    QByteArray bytes;

    int64_t GetDataSize() const override { return bytes.size(); }
    void LoadFromStream(QIODevice &stream) override;
    void LoadFromFile(const QString &fileName) override;
    int64_t GetCaretPosition() const override { return 0; }
    uint8_t GetDataByte(int64_t index) const override;
    void SetDataByte(int64_t index, uint8_t value) override;
    QString GetOffsetString(uint64_t number) override;
};

#include "IMainWindowFiles.h"

#include <QMap>
#include <QStringList>

// The main window's data-file controls kept in members: three memory editors, the labels, the
// open mode, the page shown and the option controls. Used by tools and tests.
class THeadlessMainWindowFiles : public IMainWindowFiles {
public:
    TMemoryHexBuffer editors[3];
    QMap<TFileLabel, QString> labels;
    QStringList labelLog;             // "<index>=<text>" for every label written, in order
    int mode = 0;                     // STM32FileRG1
    bool flashShowing = true;         // ts6
    QString model;                    // cbb1
    int focused = -1;                 // last editor given the focus
    int copyInfoCalls = 0;
    int protectionItems = 2;          // cbb2 item count
    int protectionIndex = 0;
    QStringList configCaptions;       // ConfigLabels
    QList<int> configItems;           // item counts of ConfigCombos
    QList<int> configIndexes;         // item indexes of ConfigCombos

    IHexBuffer &hexEditor(int region) override { return editors[region < 0 ? 0 : region > 2 ? 2 : region]; }
    void focusHexEditor(int region) override { focused = region; }
    void setFileLabel(TFileLabel label, const QString &text) override
    {
        labels[label] = text;
        labelLog << QString::number(int(label)) + QLatin1Char('=') + text;
    }
    int openFileMode() const override { return mode; }
    bool flashPageShowing() const override { return flashShowing; }
    QString chipModelText() const override { return model; }
    void CopyMemoryInfoLabels() override { ++copyInfoCalls; }
    int readProtectionItemCount() const override { return protectionItems; }
    void setReadProtectionIndex(int index) override { protectionIndex = index; }
    int configControlCount() const override { return int(configCaptions.size()); }
    QString configLabelCaption(int i) const override { return configCaptions.value(i); }
    int configComboItemCount(int i) const override { return configItems.value(i); }
    void setConfigComboIndex(int i, int index) override
    {
        while (configIndexes.size() <= i)
            configIndexes.append(-1);
        configIndexes[i] = index;
    }
    QString label(TFileLabel l) const { return labels.value(l); }

    // Family controls.
    int pageShowing = 0;              // ts6 / ts7 / ts8, -1 none
    int nrfMode = 0;                  // nRFFileRG1
    bool steps[19] = {};              // PROchk1..PROchk18
    QString bootAddress;              // BOOTADDR_EDT
    QStringList log;                  // mmo1
    QStringList ticcCaptions;         // page box captions, box 0 the template
    QList<bool> ticcChecks;
    int ticcRebuilds = 0;
    int ticcLock = 1;                 // TICClockCBB1
    QString avrFuse1 = QStringLiteral("FF9962"), avrFuse2 = QStringLiteral("FF9962");
    QString avrLock = QStringLiteral("FF");

    int dataPageShowing() const override { return pageShowing; }
    int nrfOpenFileMode() const override { return nrfMode; }
    bool stepBoxChecked(int n) const override { return n >= 1 && n <= 18 && steps[n]; }
    void setStepBoxChecked(int n, bool checked) override
    {
        if (n >= 1 && n <= 18)
            steps[n] = checked;
    }
    void setBootAddressText(const QString &text) override { bootAddress = text; }
    void appendLog(const QString &line) override { log << line; }
    void ticcRebuildPageBoxes(const QStringList &captions) override
    {
        // The created boxes take the template's state.
        const bool templ = ticcChecks.value(0, false);
        ticcCaptions = captions;
        ticcChecks = QList<bool>(captions.size(), templ);
        ++ticcRebuilds;
    }
    int ticcPageBoxCount() const override { return int(ticcCaptions.size()); }
    bool ticcPageBoxChecked(int page) const override { return ticcChecks.value(page, false); }
    void setTiccPageBoxChecked(int page, bool checked) override
    {
        if (page >= 0 && page < ticcChecks.size())
            ticcChecks[page] = checked;
    }
    int ticcLockIndex() const override { return ticcLock; }
    void setTiccLockIndex(int index) override { ticcLock = index; }
    QString avrFuseText(int which) const override { return which == 1 ? avrFuse1 : avrFuse2; }
    QString avrLockText() const override { return avrLock; }
};
