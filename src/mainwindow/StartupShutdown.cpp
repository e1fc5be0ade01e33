// Start-up and shutdown: the state after the window is made, the previous run's chip, settings
// and data restored once the window is first shown, and everything saved when it closes.
#include "MainWindow.h"

#include "ChipFamilies.h"
#include "ProjectState.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/OpenRoutines.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"
#include "programmer/NetTransfer.h"

#include <utility>

#include <QBuffer>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

using platform::MsgIcon;

void TForm1::FormCreate()
{
    AppState &s = m_state;
    gBuffersReady = false;
    s.gClosing = false;
    m_activated = false;
    gOptionEditorBuilt = false;
    gSettingsLoaded = false;
    gTrackEdits = false;
    s.gPicChip.UserIdFlag = 0;
    s.gFlashFileDate.clear();
    s.gEepromFileDate.clear();
    s.gOtpromFileDate.clear();
    s.gChannelCount = 4;
    FillFamilyList();
    gPageEraseCheckCount = 0;
    gOtpPageCheckCount = 0;
    // The key tables first: unlocking the controls reads every field of the window.
    InitKeyControlTables();
    UnlockControlsAfterJob();
    s.gProgrammerPresent = false;
    btnSTARTDOWN->setEnabled(false);

    const QString release = QStringLiteral("28");
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    mmo1->appendPlainText(QStringLiteral("win7或以上系统请以管理员身份运行本软件."));
    mmo1->appendPlainText(QStringLiteral("如果不想每次都手动选择管理员身份运行,可按以下步骤设置,以V") + release
                          + QStringLiteral("版本为例:"));
    mmo1->appendPlainText(QStringLiteral("鼠标移到") + exe
                          + QStringLiteral(".exe --> 鼠标右击 --> 选择\"属性\" --> 选择\"兼容性\""));
    mmo1->appendPlainText(
        QStringLiteral("--> 勾上\"以管理员身份运行此程序\" --> 点\"应用\" --> 点\"确认\"  . 经过以上设置,"));
    mmo1->appendPlainText(QStringLiteral("每次运行程序都会自动以管理员身份运行的了"));
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_activated && !m_activationQueued) {
        // Start-up runs once, after the window is on the screen.
        m_activationQueued = true;
        QTimer::singleShot(0, this, [this] { guarded([this] { FormActivate(); }); });
    }
}

void TForm1::FormActivate()
{
    AppState &s = m_state;
    if (m_activated)
        return;
    m_activated = true;
    fillImageLists();
    btn4->setText(QStringLiteral("清\n\n除\n\n信\n\n息"));

    // The restored chip's option lists are made when their page is first shown.
    m_deferOptionEditor = true;
    const auto deferred = qScopeGuard([this] { m_deferOptionEditor = false; });
    const QString settings = platform::AppPaths::settingsFile();
    bool restored = false;
    QStringList problems;
    QString unreadable;  // why the settings file is no workbook that can be read
    if (!QFileInfo::exists(settings)) {
        // No settings: each step says the file is missing and nothing is configured.
        try {
            SelectFamilyFromProject(settings);
            cbb1->setCurrentIndex(s.gChipIndex < cbb1->count() ? s.gChipIndex : -1);
            cbb1Change();
            LoadProjectFile(settings, &problems);
        } catch (const std::exception &e) {
            reportError(QString::fromUtf8(e.what()));
        }
    } else {
        QString stored;
        try {
            m_xls->Clear();
            m_xls->Read(settings);
            stored = m_xls->GetAsString(0, 1, 1);
        } catch (const std::exception &e) {
            unreadable = QString::fromUtf8(e.what());
        }
        m_xls->Clear();
        if (unreadable.isEmpty()) {
            // The stored model, configured as if the user had picked it; a model the database
            // lacks (or cannot load) configures nothing and is a setting not restored.
            try {
                SelectFamilyFromProjectModel(stored);
                cbb1->setCurrentIndex(s.gChipIndex >= 0 && s.gChipIndex < cbb1->count() ? s.gChipIndex : -1);
                if (cbb1->currentIndex() >= 0)
                    cbb1Change();
            } catch (const std::exception &e) {
                m_xls->Clear();
                reportError(QString::fromUtf8(e.what()));
            }
            const TFamilyFromModel wanted = FamilyFromStoredModel(stored, {});
            if (!stored.isEmpty() && (cbb1->currentIndex() < 0 || cbb1->currentText() != wanted.Model)) {
                const QString why = QStringLiteral("单元格 %1: 芯片型号 \"%2\" 无法恢复(芯片数据库 %3 中没有该型号或无法载入), "
                                                   "该型号的选项字节和数据未恢复")
                                        .arg(project::CellName(1, 1), stored, s.gChipDbFileName);
                appendLog(QStringLiteral("设置文件中有一项设置无法恢复: ") + why);
                problems << why;
            }
            restored = LoadProjectFile(settings, &problems);
            if (!restored)
                unreadable = QStringLiteral("不是可读取的工作簿");
        }
    }
    if (!unreadable.isEmpty()) {
        // The previous settings could not be used: they stay as a backup, shutdown writes anew.
        m_settingsDamaged = true;
        m_xls->Clear();
        const QString text = QStringLiteral("设置文件 %1 无法读取(%2), 已使用默认设置; 关闭软件时原文件将另存为备份.")
                                 .arg(QDir::toNativeSeparators(settings), unreadable);
        appendLog(text);
        reportError(text);
    } else if (restored && !problems.isEmpty()) {
        // Restored in part (one bad digit leaves a whole region blank): shutdown would write
        // over what could not be read, so the file is kept as a backup as an unreadable one is.
        // Each problem is in the log already; one box says what became of the file.
        m_settingsDamaged = true;
        const QString text = QStringLiteral("设置文件 %1 中有 %2 项设置无法恢复, 已使用默认值或保持空白(详见信息栏); "
                                            "关闭软件时原文件将另存为备份.")
                                 .arg(QDir::toNativeSeparators(settings))
                                 .arg(problems.size());
        appendLog(text);
        reportError(text);
    }

    gSettingsLoaded = true;
    m_deferOptionEditor = false;
    PROchk13Sync();
    if (PROchk[16]->isChecked())
        for (int area = 0; area < 3; ++area)
            RandomFillBoxClick(area);
    ImageNumCbbChange();

    showFamilyOptionViews();
    QLabel *pathLabels[3] = {FFilePachLB, EFilePachLB, OFilePachLB};
    const QString *paths[3] = {&s.gFlashFilePath, &s.gEepromFilePath, &s.gOtpromFilePath};
    QString *dates[3] = {&s.gFlashFileDate, &s.gEepromFileDate, &s.gOtpromFileDate};
    for (int r = 0; r < 3; ++r) {
        loadRegionEditor(r);
        ShowRegionFigures(r);
        pathLabels[r]->setText(openmsg::pathLabel(s.gRegionNames[std::size_t(r)], *paths[r]));
        if (!paths[r]->isEmpty())
            *dates[r] = GetFileDateTime(*paths[r], 1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    showHc32f4PageFromFlash();
    makeOptionEditorIfShown();
    gBuffersReady = true;
    gTrackEdits = true;
    if (!m_programmerProblem.isEmpty())
        ReportProgrammerProblem(std::exchange(m_programmerProblem, QString()));
}

void TForm1::FormClose()
{
    AppState &s = m_state;
    if (m_closed)
        return;
    m_closed = true;
    leaveFieldBeingTyped();
    if (PROchk[3]->isChecked() && PROchk[3]->isEnabled())
        PackPageEraseMask();
    // The settings name the configured model only: a list left with no model selected is saved
    // under the chip configured (closed while the model list of a family picked again was open)
    // or, when its model could not be loaded, without one rather than naming a model whose chip
    // the data does not belong to.
    if (cbb1->currentText().isEmpty())
        ShowConfiguredModel();
    const QString settings = platform::AppPaths::settingsFile();
    if (m_settingsDamaged && QFileInfo::exists(settings)) {
        const QString backup = settings + QStringLiteral(".damaged-")
                               + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        if (!QFile::rename(settings, backup)) {
            reportError(QStringLiteral("无法保存设置文件的备份 %1, 设置未保存.").arg(QDir::toNativeSeparators(backup)));
            s.gClosing = true;
            return;
        }
    }
    SaveProjectFile(settings);
    s.gClosing = true;
    for (int t = 1; t <= 3; ++t)
        if (S_Timer[std::size_t(t)] != nullptr)
            S_Timer[std::size_t(t)]->stop();
    // A remote update that has uploaded data leaves no files in the drop box.
    if (s.gRemoteSessionActive)
        ClearServerFiles();
}

void TForm1::leaveFieldBeingTyped()
{
    // A field still being typed in is left as a click elsewhere leaves it: its exit step (run
    // at once, or queued after the focus change) takes or corrects what was typed before the
    // settings are saved. A box such a step would show has nobody to answer it now (the window
    // is closing, perhaps at log-out): it is declined unseen, and the corrected value is saved.
    QWidget *field = QApplication::focusWidget();
    if (field == nullptr || !isAncestorOf(field))
        return;
    platform::DialogProvider &shown = platform::dialogs();
    platform::ScriptedDialogs unseen;
    platform::setDialogs(&unseen);
    const auto restore = qScopeGuard([&shown] { platform::setDialogs(&shown); });
    field->clearFocus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closed (or a termination signal) while an update check or an exchange with the drop box
    // waits on the network: those transfers end now, their temporary files removed, so the
    // handler below them returns and the program ends instead of waiting on the server.
    net::CancelAllTransfers();
    guarded([this] { FormClose(); });
    event->accept();
    // Closed from outside (a termination signal) while a modal box waits for an answer: the
    // settings are saved, so every event loop ends now, the box's included, and the program
    // with them instead of when someone answers the box.
    if (QApplication::activeModalWidget() != nullptr)
        QCoreApplication::exit(0);
}
