#pragma once
// A window whose chip database (a text source of the chip tool) is written as a real workbook
// into a temporary executable folder and read with the program's workbook reader; settings go
// to a folder of their own, dialogs are scripted.
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class WindowOnDatabaseTest : public ::testing::Test {
protected:
    // source: "database CODE\n" followed by the models.
    explicit WindowOnDatabaseTest(const char *source) : m_source(QString::fromUtf8(source)) {}

    void SetUp() override
    {
        QDir(dir.path()).mkpath(QStringLiteral("exe/chip"));
        QDir(dir.path()).mkpath(QStringLiteral("settings"));
        platform::AppPaths::setExeDirOverride(dir.filePath(QStringLiteral("exe")));
        platform::AppPaths::setSettingsDirOverride(dir.filePath(QStringLiteral("settings")));
        const chipdb::TChipDbSource db = chipdb::ParseChipDbSource(m_source, QStringLiteral("t.chip"));
        m_dbFile = QStringLiteral("system_") + db.FileCode + QStringLiteral(".kfl");
        chipdb::WriteChipDatabase(db.Book, dir.filePath(QStringLiteral("exe/chip/") + m_dbFile));
        setChipWorkbookFactory(&makeXlsChipWorkbook);
        platform::setDialogs(&dialogs);
        makeForm();
    }
    void TearDown() override
    {
        form.reset();
        platform::setDialogs(nullptr);
        setChipWorkbookFactory(nullptr);
        platform::AppPaths::setExeDirOverride(QString());
        platform::AppPaths::setSettingsDirOverride(QString());
    }
    void makeForm()
    {
        form.reset();
        state.reset();
        form = std::make_unique<TForm1>(state);
    }
    // The model of the family picked in the list as a user picks it; the messages shown on the
    // way are forgotten.
    void choose(const QString &family, const QString &model)
    {
        state.gChipFamily = family;
        state.gChipDbFileName = m_dbFile;
        form->cbb1->clear();
        form->LoadFamilyChipList(form->chipDatabasePath());
        form->cbb1->setCurrentIndex(form->cbb1->findText(model));
        form->cbb1Change();
        dialogs.shown.clear();
    }

    QTemporaryDir dir;
    platform::ScriptedDialogs dialogs;
    AppState state;
    std::unique_ptr<TForm1> form;

private:
    QString m_source;
    QString m_dbFile;
};
