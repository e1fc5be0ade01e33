// What a FLASH open does to the family's read-protection choice (said in the open's log line and
// in one box), and the download's checks of what the job is about to write: ticked data steps
// with nothing to write, serial numbers past their bytes, and two steps over the same bytes.
#include "JobWriteChecks.h"
#include "MainWindow.h"
#include "NrfUicr.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

using platform::MsgIcon;

namespace {

std::uint32_t hexField(const QString &text, bool *ok)
{
    QString t = text;
    t.remove(QLatin1Char(' '));
    return t.toUInt(ok, 16);
}

} // namespace

QString TForm1::protectionChoiceText() const
{
    const QString &f = m_state.gChipFamily;
    const QString model = cbb1->currentText();
    if (f == QLatin1String("LPC")) {
        // Data that ends before the CRP word holds no choice: a file that brings one changes
        // nothing the user chose.
        if (ComboBox1->currentIndex() < 0 && m_state.gFlashUsed < std::uint32_t(jobchecks::kLpcWordOffset + 4))
            return {};
        return lpcChoiceText();
    }
    if (model.startsWith(QLatin1String("HC32F4")))
        return shownChoiceText(ComboBox2) + QStringLiteral(" + ") + shownChoiceText(ComboBox3);
    if (f == QLatin1String("CC25")) {
        QStringList pages;
        for (int p = 0; p <= std::min(m_state.gTiccLastPage, 126); ++p)
            if (ticcPageBoxChecked(p))
                pages << QString::number(p);
        return TICClockCBB1->currentText() + QStringLiteral(" + FLASH页写保护:")
               + (pages.isEmpty() ? QStringLiteral("无") : QStringLiteral("第") + pages.join(QLatin1Char(',')) + QStringLiteral("页"));
    }
    if (f == QLatin1String("NRF5")) {
        if (nrfuicr::GroupOf(model) == nrfuicr::TUicrGroup::Nrf51)
            return N51_Cbb1 == nullptr || N51_Cbb2 == nullptr
                       ? QString()
                       : QStringLiteral("RBPCONF.PR0:") + N51_Cbb1->currentText() + QStringLiteral(" + RBPCONF.PALL:")
                             + N51_Cbb2->currentText();
        return N52_Cbb[3] == nullptr ? QString() : QStringLiteral("APPROTECT:") + N52_Cbb[3]->currentText();
    }
    return {};
}

void TForm1::reportProtectionChange(const QString &before)
{
    const QString after = protectionChoiceText();
    if (before.isEmpty() || after == before)
        return;
    const QString change =
        QStringLiteral("读保护设置已按文件内容改为:") + after + QStringLiteral("(原为:") + before + QStringLiteral(")");
    // The open's own log line says it; without one (nothing logged) a line of its own.
    QTextBlock last = mmo1->document()->lastBlock();
    if (last.isValid() && last.text().startsWith(QStringLiteral("导入数据文件成功"))) {
        QTextCursor c(last);
        c.movePosition(QTextCursor::EndOfBlock);
        c.insertText(QStringLiteral(",") + change);
    } else {
        appendLog(change);
    }
    platform::messageBox(change, QStringLiteral("提示"), MsgIcon::Warning);
}

bool TForm1::confirmDataSteps()
{
    const AppState &s = m_state;
    auto ticked = [this](int n) { return PROchk[std::size_t(n)]->isEnabled() && PROchk[std::size_t(n)]->isChecked(); };
    const QStringList empty = jobchecks::EmptyDataSteps({{s.gRegionNames[0], ticked(5), s.gFlashUsed},
                                                         {s.gRegionNames[1], ticked(7), s.gEepromUsed},
                                                         {s.gRegionNames[2], ticked(9), s.gOtpromUsed}});
    if (empty.isEmpty())
        return true;
    const QString question = jobchecks::EmptyDataQuestion(empty);
    if (platform::messageBox(question, QStringLiteral("提示"), MsgIcon::Question, platform::MsgButtons::YesNoDefaultNo)
        == platform::MsgResult::Yes)
        return true;
    appendLog(QStringLiteral("下载已取消:") + empty.join(QStringLiteral("、")) + QStringLiteral("没有数据."));
    return false;
}

void TForm1::logWriteWarnings()
{
    const AppState &s = m_state;
    std::vector<jobchecks::TWriteRange> ranges;
    const bool serialStep = PROchk[11]->isEnabled() && PROchk[11]->isChecked();
    if (serialStep) {
        const int bytes = std::clamp(s.gSerialByteCount, 1, 12);
        bool ok = false;
        const std::uint32_t at = hexField(edt3->text(), &ok);
        if (ok)
            ranges.push_back({QStringLiteral("序列号(MAC)"), at, std::uint32_t(std::min<std::uint64_t>(
                                                                       std::uint64_t(at) + std::uint64_t(bytes) - 1, 0xFFFFFFFFu))});
        if (!chk16->isChecked()) {
            QString digits = edt4->text();
            digits.remove(QLatin1Char(' '));
            bool valueOk = false;
            const std::uint64_t start = digits.toULongLong(&valueOk, 16);
            // One download hands out a number per channel, counted from this programmer's
            // position among cascaded ones; without the cascade each channel starts at the value.
            std::uint64_t count = 1;
            if (CheckBox[11]->isEnabled() && CheckBox[11]->isChecked()) {
                const int position = std::max(1, Edit4->text().trimmed().toInt());
                count = std::uint64_t(position) * std::uint64_t(std::max(1, s.gChannelCount));
            }
            if (valueOk)
                if (const auto w = jobchecks::SerialWrapWarning(start, count, s.gSerialByteCount))
                    appendLog(*w);
        }
    }
    if (PROchk[16]->isEnabled() && PROchk[16]->isChecked())
        for (int k = 0; k < 3; ++k) {
            if (!CheckBox[std::size_t(12 + k)]->isChecked())
                continue;
            bool okA = false, okB = false;
            const std::uint32_t first = hexField(EditFill[std::size_t(5 + 2 * k)]->text(), &okA);
            const std::uint32_t last = hexField(EditFill[std::size_t(6 + 2 * k)]->text(), &okB);
            if (okA && okB && first <= last)
                ranges.push_back({QStringLiteral("随机数填充%1区").arg(k + 1), first, last});
        }
    for (const QString &w : jobchecks::OverlapWarnings(ranges))
        appendLog(w);
}
