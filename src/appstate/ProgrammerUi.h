#pragma once
// The controls of the main window that the data-file and programmer code read or write: the
// log memo, the progress gauge, the device labels, the download button and the channel boxes.
// The main window implements it; tests and headless runs use RecordingProgrammerUi.
#include <QString>
#include <QStringList>

enum class TDeviceLabel { DEVIDLBL, DEVNameLBL, DEVTypeLBL1, VISLBL1 };

class IProgrammerUi {
public:
    virtual ~IProgrammerUi() = default;
    // Appends one line to the main log memo (mmo1).
    virtual void appendLog(const QString &line) = 0;
    // The status-bar gauge (gProgressGauge), position 0..100.
    virtual int progressPosition() const = 0;
    virtual void setProgressPosition(int position) = 0;
    // The four device labels.
    virtual void setDeviceLabel(TDeviceLabel label, const QString &text) = 0;
    // btnSTARTDOWN.
    virtual void setDownloadEnabled(bool enabled) = 0;
    // Disables the channel boxes CheckBox2..CheckBox5 and CheckBox6..CheckBox9, then enables the
    // first count boxes of each group.
    virtual void setChannelBoxesEnabled(int count) = 0;
    // CheckBox11 ("自动分配").
    virtual bool autoAssignChecked() const = 0;
    // Sets the item index of cbb3 (the list of the numbers "0" upward).
    virtual void setChannelNumberIndex(int index) = 0;
};

// Keeps everything in members; the default UI when no window exists.
class RecordingProgrammerUi : public IProgrammerUi {
public:
    QStringList log;
    int gauge = 0;
    int gaugeChanges = 0;
    bool gaugeWrapped = false;  // went from 100 to 0 by a step
    QString labels[4] = {QStringLiteral("设备ID:"), QStringLiteral("请插入编程器!"),
                         QStringLiteral("没发现编程器!"), QStringLiteral("设备版本:")};
    bool downloadEnabled = false;
    int channelBoxes = 4;
    bool autoAssign = false;
    int channelNumberIndex = -1;

    QString label(TDeviceLabel l) const { return labels[int(l)]; }

    void appendLog(const QString &line) override { log << line; }
    int progressPosition() const override { return gauge; }
    void setProgressPosition(int position) override
    {
        if (gauge == 100 && position == 0)
            gaugeWrapped = true;
        gauge = position;
        ++gaugeChanges;
    }
    void setDeviceLabel(TDeviceLabel l, const QString &text) override { labels[int(l)] = text; }
    void setDownloadEnabled(bool enabled) override { downloadEnabled = enabled; }
    void setChannelBoxesEnabled(int count) override { channelBoxes = count; }
    bool autoAssignChecked() const override { return autoAssign; }
    void setChannelNumberIndex(int index) override { channelNumberIndex = index; }
};
