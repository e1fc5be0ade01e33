// Projects, settings and data pages in the window, with real workbook files: saving and opening
// a project, damaged projects and unknown models refused before anything changes, start-up and
// shutdown with system32.bck, the data pages' open, edit, clear, save and merged save.
#include "Stm32Window.h"
#include "../fileimport/RecordText.h"
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/CompoundFile.h"
#include "platform/Dialogs.h"
#include "fileimport/StartAddressDialog.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using platform::MsgResult;
using platform::ScriptedDialogs;

namespace {

class ProjectWindowTest : public Stm32WindowTest {
protected:
    explicit ProjectWindowTest(const char *moreModels = "") : Stm32WindowTest(moreModels) {}
    // Types a byte into the FLASH editor as a user would, on the FLASH page.
    void editFlash(std::int64_t at, std::uint8_t value)
    {
        form->pgc1->setCurrentWidget(form->ts3);
        form->pgc3->setCurrentWidget(form->ts6);
        form->HexEditorEx1->SetDataByte(at, value);
        form->HexEditorEx1->SetSelStart(at);
        form->HexEditorChange(0);
    }
    QString settings() const { return platform::AppPaths::settingsFile(); }
    // Opens a project, answering No to the download question: the text of the last box.
    QString openProject(const QString &project)
    {
        dialogs.shown.clear();
        dialogs.answerFile(project);
        dialogs.answerMessage(MsgResult::No);
        form->btnOpenProClick();
        return dialogs.shown.empty() ? QString() : dialogs.shown.back().text;
    }
    // A file of the test's folder holding text: its path.
    QString write(const QString &name, const QByteArray &text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // Opens a data file on the FLASH page as the user does.
    void open(const QString &path)
    {
        form->btnOpenRegionClick(0);
        dialogs.answerFile(path);
        form->btn2Click();
    }
    // Opens a small STM32 HEX file (four bytes at 0x08000010) on the FLASH page: its path.
    QString openSmallFlashHex(const QString &name)
    {
        const QString hex = write(name, ":020000040800F2\r\n:0400100001020304E2\r\n:00000001FF\r\n");
        open(hex);
        return hex;
    }
    const QString kOpenedAsk = QStringLiteral("工程文件已成功导入!是否马上将数据下载到烧录器?");
    // The next start of the program: a new window started up, taking the settings file without a
    // box.
    void restartQuietly()
    {
        dialogs.shown.clear();
        makeForm();
        form->FormActivate();
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    }
};

// A chip with lists in three option words, beside the window's STM32 chips.
constexpr const char *kOptionListsModel = R"(model STM32F072RB
  flash = 8000000 801FFFF
  blank = FF
  pages = 128 1024
  option_base = 1FFFF800
  word 0
    field "OPT0.RDP" code=8 default=0
      item "无读保护" AA
      item "读保护" 00
  word 1
    field "OPT1.WDG_SW" code=0 default=1
      item "硬件看门狗"
      item "软件看门狗"
    field "OPT1.nRST_STOP" code=1 default=1
      item "复位"
      item "不复位"
  word 2
    field "OPT2.DATA0" code=8 default=0
      item "5A" 5A
      item "A5" A5
      item "00" 00
)";

class OptionListsRestartTest : public ProjectWindowTest {
protected:
    OptionListsRestartTest() : ProjectWindowTest(kOptionListsModel) {}
    // What the option page shows: per list its caption, place, items and choice, and the room
    // the page takes.
    QStringList optionPage() const
    {
        QStringList out;
        for (int s = 0; s < 4; ++s) {
            const QComboBox *c = form->ConfigCombos[std::size_t(s)];
            const QLabel *l = form->ConfigLabels[std::size_t(s)];
            if (c == nullptr || l == nullptr) {
                out << QStringLiteral("slot %1 empty").arg(s);
                continue;
            }
            QStringList items;
            for (int i = 0; i < c->count(); ++i)
                items << c->itemText(i);
            out << QStringLiteral("%1 at %2,%3 %4x%5; %6 at %7,%8 [%9] %10 %11")
                       .arg(l->text()).arg(l->x()).arg(l->y()).arg(l->width()).arg(l->height())
                       .arg(c->property("FieldName").toString()).arg(c->x()).arg(c->y())
                       .arg(items.join(QLatin1Char('|'))).arg(c->currentIndex()).arg(c->isHidden());
        }
        out << QStringLiteral("height %1").arg(form->ScrollBox18Content->minimumHeight());
        return out;
    }
};

} // namespace

TEST_F(ProjectWindowTest, SaveAndOpenAProject)
{
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    editFlash(0x1F, 0x12);
    EXPECT_EQ(state.gFlashUsed, 32u);  // editing byte 0x1F of an empty buffer uses 32 bytes
    EXPECT_EQ(state.gFlashChecksum, 31u * 0xFF + 0x12);
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 32 字节"));
    editFlash(3, 0x00);                  // below the used length: the length stays
    EXPECT_EQ(state.gFlashUsed, 32u);
    form->Edit1->setText(QStringLiteral("别名"));
    form->PROchk[4]->setChecked(true);
    form->ConfigCombos[0]->setCurrentIndex(0);
    form->cbb2Change();

    // Saved under a name without the extension: it is added, and the save is confirmed.
    dialogs.answerFile(dir.filePath(QStringLiteral("job")));
    form->btnSaveProClick();
    const QString project = dir.filePath(QStringLiteral("job.qzpro328"));
    ASSERT_TRUE(QFile::exists(project));
    ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("工程文件已成功保存!")});
    EXPECT_TRUE(form->mmo1->toPlainText().endsWith(QStringLiteral("******工程文件已成功保存!")));
    // A name ending in the extension in capitals keeps its name.
    dialogs.answerFile(dir.filePath(QStringLiteral("CAPS.QZPRO328")));
    form->btnSaveProClick();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("CAPS.QZPRO328"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("CAPS.QZPRO328.qzpro328"))));
    // A save that cannot be written says so and confirms nothing.
    dialogs.shown.clear();
    dialogs.answerFile(dir.filePath(QStringLiteral("no/such/folder/x.qzpro328")));
    form->btnSaveProClick();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith(QStringLiteral("工程文件保存失败!"))) << dialogs.messages()[0].toStdString();

    // Another chip and other data, then the project again.
    // The project also brings its image number back: the question says where a download goes.
    choose(QStringLiteral("STM32F030x4"));
    form->Edit1->clear();
    form->ImageNumCbb->setCurrentIndex(4);
    const QString moved = QStringLiteral("镜像号已按工程文件由5号镜像改为1号镜像,数据将下载到1号镜像位置!");
    EXPECT_EQ(openProject(project), kOpenedAsk + QStringLiteral("\n") + moved);
    EXPECT_EQ(form->ImageNumCbb->currentIndex(), 0);
    EXPECT_TRUE(form->mmo1->toPlainText().contains(moved));
    // Opened again on the same image: the question alone.
    EXPECT_EQ(openProject(project), kOpenedAsk);
    EXPECT_EQ(form->cbb1->currentText(), QStringLiteral("STM32F103C8"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("别名"));
    EXPECT_TRUE(form->PROchk[4]->isChecked());
    EXPECT_EQ(state.gFlashUsed, 32u);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x1F), 0x12);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(3), 0x00);
    EXPECT_EQ(form->HexEditorEx1->GetDataSize(), 0x10000);
    EXPECT_EQ(state.gOptionBytes[0], 0xA5);
    EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 0);
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 32 字节"));
    EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + project);
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("工程文件已成功导入!")));
}

TEST_F(ProjectWindowTest, DamagedProjectsAndUnknownModelsChangeNothing)
{
    choose(QStringLiteral("STM32F103C8"));
    dialogs.answerFile(dir.filePath(QStringLiteral("good.qzpro328")));
    form->btnSaveProClick();
    form->HexEditorEx1->SetDataByte(0, 0x42);

    struct Bad {
        const char *what;
        std::function<void(TXlsChipWorkbook &)> damage;
    };
    const Bad cases[] = {
        {"a data row that is not hex", [](TXlsChipWorkbook &b) { b.SetAsString(0, 1, 305, QStringLiteral("ZZ")); }},
        {"a used length above the capacity", [](TXlsChipWorkbook &b) { b.SetAsString(0, 1, 300, QStringLiteral("70000")); }},
        {"a sum that does not match", [](TXlsChipWorkbook &b) { b.SetAsString(0, 8, 300, QStringLiteral("1")); }},
        {"no data block", [](TXlsChipWorkbook &b) { b.SetAsString(0, 1, 300, QString()); }},
        {"a model the database does not hold", [](TXlsChipWorkbook &b) { b.SetAsString(0, 1, 1, QStringLiteral("STM32NONE")); }},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        TXlsChipWorkbook book;
        book.Read(dir.filePath(QStringLiteral("good.qzpro328")));
        c.damage(book);
        const QString bad = dir.filePath(QStringLiteral("bad.qzpro328"));
        book.Write(bad);
        dialogs.shown.clear();
        dialogs.answerFile(bad);
        form->btnOpenProClick();
        ASSERT_EQ(dialogs.shown.size(), 2u);  // the open dialog and the message
        EXPECT_EQ(dialogs.shown[1].caption, QStringLiteral("错误"));
        // The chip and the data in the editor are as they were.
        EXPECT_EQ(form->cbb1->currentText(), QStringLiteral("STM32F103C8"));
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0x42);
    }
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("工程文件导入失败!工程文件已损坏!")));
}

TEST_F(ProjectWindowTest, StartUpAndShutdownKeepTheSettings)
{
    // No settings file: start-up says so twice and configures nothing; closing writes one.
    form->FormActivate();
    EXPECT_EQ(dialogs.messages(), (QStringList{QStringLiteral("文件丢失!"), QStringLiteral("文件丢失!")}));
    EXPECT_EQ(form->ImageNumCbb->count(), 200);
    EXPECT_EQ(form->ImageNumCbb2->count(), 201);
    EXPECT_EQ(form->ImageNumCbb2->itemText(200), QStringLiteral("全部镜像"));
    choose(QStringLiteral("STM32F103C8"));
    editFlash(0x100, 0x77);
    form->Edit1->setText(QStringLiteral("设置"));
    form->FormClose();
    ASSERT_TRUE(QFile::exists(settings()));

    // The next start finds the chip, the settings and the data again.
    restartQuietly();
    EXPECT_EQ(form->cbb1->currentText(), QStringLiteral("STM32F103C8"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("设置"));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x100), 0x77);
    EXPECT_EQ(state.gFlashUsed, 0x101u);
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 257 字节"));
    EXPECT_TRUE(form->gSettingsLoaded);
    EXPECT_TRUE(form->gBuffersReady);
    // Start-up runs once.
    form->FormActivate();
    EXPECT_TRUE(dialogs.shown.empty());

    // A damaged settings file is reported; start-up goes on; closing keeps it as a backup.
    form.reset();
    QFile f(settings());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a workbook");
    f.close();
    makeForm();
    form->FormActivate();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.shown.back().text.contains(QStringLiteral("无法读取")));
    EXPECT_TRUE(form->gSettingsLoaded);
    form->FormClose();
    const QStringList backups = QDir(QFileInfo(settings()).path()).entryList({QStringLiteral("system32.bck.damaged-*")});
    ASSERT_EQ(backups.size(), 1);
    QFile kept(QDir(QFileInfo(settings()).path()).filePath(backups[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a workbook"));
    EXPECT_TRUE(QFile::exists(settings()));
}

// The settings file is restored setting by setting: the program's own file written with no
// model restores quietly, with no box and no backup. A cell of the wrong kind, undecodable
// EEPROM rows and one bad digit in a FLASH row restore everything else; the log names what was
// left out by the cell a spreadsheet shows, one box says so, and closing keeps the file as it
// was beside the new one, so nothing of it is lost.
TEST_F(ProjectWindowTest, SettingsAreRestoredCellByCell)
{
    // No settings file, both boxes dismissed, closed at once: the next start takes that file.
    form->FormActivate();
    form->FormClose();
    ASSERT_TRUE(QFile::exists(settings()));
    restartQuietly();
    EXPECT_EQ(form->cbb1->currentText(), QStringLiteral("STM32F030x4"));
    EXPECT_EQ(state.gFlashUsed, 0u);
    form->FormClose();
    const QString folder = QFileInfo(settings()).path();
    auto backups = [&] { return QDir(folder).entryList({QStringLiteral("system32.bck.damaged-*")}); };
    EXPECT_TRUE(backups().isEmpty());

    // A file with data, then spoiled as other writers leave files.
    makeForm();
    form->FormActivate();
    choose(QStringLiteral("STM32F103C8"));
    editFlash(0x10, 0x5A);
    form->pgc3->setCurrentWidget(form->ts7);
    form->HexEditorEx2->SetDataByte(3, 0x11);
    form->HexEditorEx2->SetSelStart(3);
    form->HexEditorChange(1);
    form->Edit1->setText(QStringLiteral("别名"));
    form->PROchk[4]->setChecked(true);
    form->PROchk[5]->setChecked(true);
    form->FormClose();
    auto spoil = [&](const std::function<void(IChipWorkbook &)> &change) {
        auto book = makeXlsChipWorkbook();
        book->Read(settings());
        change(*book);
        book->Write(settings());
    };

    // The file as written restores whole, the sums as shown.
    restartQuietly();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x10), 0x5A);
    EXPECT_EQ(state.gFlashUsed, 0x11u);
    EXPECT_EQ(state.gFlashChecksum, 0x10u * 0xFF + 0x5A);
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x104A"));
    EXPECT_EQ(state.gEepromUsed, 4u);
    form->FormClose();
    EXPECT_TRUE(backups().isEmpty());

    spoil([](IChipWorkbook &book) {
        book.SetAsString(0, 1, 5, QStringLiteral("x"));  // PROchk4: a text, not a flag
        book.SetAsString(0, 2, 301, QStringLiteral("ZZ") + book.GetAsString(0, 2, 301).mid(2));  // EEPROM row
        const QString flash = book.GetAsString(0, 1, 301);
        book.SetAsString(0, 1, 301, flash.left(7) + QLatin1Char('G') + flash.mid(8));  // one FLASH digit
    });
    QFile spoiled(settings());
    ASSERT_TRUE(spoiled.open(QIODevice::ReadOnly));
    const QByteArray original = spoiled.readAll();
    spoiled.close();
    dialogs.shown.clear();
    makeForm();
    form->FormActivate();
    EXPECT_EQ(form->cbb1->currentText(), QStringLiteral("STM32F103C8"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("别名"));
    EXPECT_TRUE(form->PROchk[5]->isChecked());
    EXPECT_FALSE(form->PROchk[4]->isChecked());  // the unreadable flag keeps its default
    // The undecodable regions are blank and the log says so, cell by cell.
    EXPECT_EQ(state.gEepromUsed, 0u);
    EXPECT_EQ(form->HexEditorEx2->GetDataByte(3), 0xFF);
    EXPECT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x10), 0xFF);
    const QString log = form->mmo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("EEPROM数据及其文件路径未恢复, 单元格 C302"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("FLASH数据及其文件路径未恢复, 单元格 B302: 不是十六进制数据"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("单元格 B6: 缺少该单元格或类型不符"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("(1,"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("关闭软件时原文件将另存为备份"))) << log.toStdString();
    // One box for the file, however many settings were lost.
    ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.messages().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("3 项设置无法恢复"))) << dialogs.shown[0].text.toStdString();
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("备份")));
    // Closing writes the file anew and keeps the spoiled one, byte for byte, beside it.
    form->FormClose();
    const QStringList kept = backups();
    ASSERT_EQ(kept.size(), 1);
    QFile backup(QDir(folder).filePath(kept[0]));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), original);
    ASSERT_TRUE(QFile::exists(settings()));
    // The new file restores whole: the next start is quiet.
    restartQuietly();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("别名"));
}

// The Workbook stream of a settings file cut at the record boundary before the first cell of
// a row at or past cutRow (as a copy broken off part-way leaves it).
static QByteArray cutWorkbookStream(const QString &file, int cutRow)
{
    auto doc = platform::cfb::Document::fromFile(file);
    QByteArray &stream = doc->root().stream(QStringLiteral("Workbook"))->data();
    auto u16 = [&](qsizetype at) { return int(std::uint8_t(stream[at])) | int(std::uint8_t(stream[at + 1])) << 8; };
    qsizetype at = 0, lastBof = -1;
    for (; at + 4 <= stream.size(); at += 4 + u16(at + 2))
        if (u16(at) == 0x0809)
            lastBof = at;
    EXPECT_GE(lastBof, 0);
    const QSet<int> cellRecords = {0x00FD, 0x0204, 0x0203, 0x027E, 0x0201, 0x0205, 0x00BD, 0x0006};
    for (at = lastBof; at + 8 <= stream.size(); at += 4 + u16(at + 2))
        if (cellRecords.contains(u16(at)) && u16(at + 4) >= cutRow)
            break;
    EXPECT_LT(at + 8, stream.size());
    stream.truncate(at);
    return doc->toBytes();
}

// A settings file whose stored checks find damage is never repaired: the data they fail to
// confirm is not restored and takes its file's path and name with it, every setting that
// cannot be restored is logged by the cell a spreadsheet shows, one box counts them, and the
// file is kept byte for byte as a .damaged- copy when the program closes and writes anew.
TEST_F(ProjectWindowTest, DamagedSettingsAreCountedAndKeptNeverRepaired)
{
    // A job with a FLASH file, an increment of its own and an alias, saved at close.
    form->FormActivate();
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    const QString hex = openSmallFlashHex(QStringLiteral("fw.hex"));
    ASSERT_EQ(state.gFlashUsed, 0x14u);
    form->CheckBox[11]->setChecked(false);
    form->cbb3->setCurrentIndex(7);
    form->Edit1->setText(QStringLiteral("别名"));
    form->FormClose();
    QFile goodFile(settings());
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray good = goodFile.readAll();
    goodFile.close();
    const QString folder = QFileInfo(settings()).path();
    auto backups = [&] { return QDir(folder).entryList({QStringLiteral("system32.bck.damaged-*")}); };

    auto spoiled = [&](const std::function<void(IChipWorkbook &)> &change) {
        return [=, this] {
            auto book = makeXlsChipWorkbook();
            book->Read(settings());
            change(*book);
            book->Write(settings());
        };
    };
    auto flashRow = [](int at, QChar digit) {
        return [=](IChipWorkbook &b) {
            QString row = b.GetAsString(0, 1, 301);
            row[at] = digit;
            b.SetAsString(0, 1, 301, row);
        };
    };
    enum Flash { Restored, NotRestored };
    struct Case {
        const char *what;
        std::function<void()> damage;
        Flash flash;
        const char *logged;  // in the log, "" when the file cannot be read at all
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the used FLASH sum changed", spoiled([](IChipWorkbook &b) { b.SetAsString(0, 2, 300, QStringLiteral("12345")); }),
         NotRestored, "单元格 C301", nullptr},
        {"a FLASH digit changed to another hex digit", spoiled(flashRow(0x21, QLatin1Char('9'))), NotRestored, "C301", nullptr},
        {"a bad digit in the first FLASH row", spoiled(flashRow(7, QLatin1Char('G'))), NotRestored,
         "FLASH数据及其文件路径未恢复, 单元格 B302", nullptr},
        {"the FLASH rows end at row 20",
         spoiled([](IChipWorkbook &b) {
             for (int row = 320; row < 301 + 64; ++row)
                 b.SetAsString(0, 1, row, QString());
         }),
         NotRestored, "单元格 B321: 缺少数据行", nullptr},
        {"the Workbook stream cut before FLASH row 10",
         [&] {
             QFile f(settings());
             const QByteArray cut = cutWorkbookStream(settings(), 310);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(cut);
         },
         NotRestored, "", nullptr},
        {"a model the database lacks", spoiled([](IChipWorkbook &b) { b.SetAsString(0, 1, 1, QStringLiteral("STM32F103ZZ")); }),
         NotRestored, "单元格 B2: 芯片型号 \"STM32F103ZZ\" 无法恢复",
         [&] {
             EXPECT_EQ(form->cbb1->currentIndex(), -1);
             EXPECT_FALSE(form->mmo1->toPlainText().contains(QStringLiteral("你选择的芯片型号和上次选择的一样")));
             EXPECT_EQ(form->Edit1->text(), QStringLiteral("别名"));
         }},
        {"a bad digit in the serial address", spoiled([](IChipWorkbook &b) { b.SetAsString(0, 1, 32, QStringLiteral("0800FG00")); }),
         Restored, "单元格 B33",
         [&] { EXPECT_EQ(form->edt3->text(), QStringLiteral("0800FFE0")); }},
        {"a cascade count of 10^20",
         spoiled([](IChipWorkbook &b) { b.SetAsString(0, 3, 34, QStringLiteral("100000000000000000000")); }), Restored,
         "单元格 D35",
         [&] {
             EXPECT_EQ(form->Edit3->text(), QStringLiteral("1"));
             EXPECT_EQ(form->cbb3->currentIndex(), 7);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &old : backups())
            QFile::remove(QDir(folder).filePath(old));
        {
            QFile f(settings());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(good);
        }
        c.damage();
        QFile damagedFile(settings());
        ASSERT_TRUE(damagedFile.open(QIODevice::ReadOnly));
        const QByteArray damaged = damagedFile.readAll();
        damagedFile.close();
        ASSERT_NE(damaged, good);

        dialogs.shown.clear();
        makeForm();
        form->FormActivate();
        const QString log = form->mmo1->toPlainText();
        // One box, naming the file and its backup.
        ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.messages().join(u'|').toStdString();
        EXPECT_TRUE(dialogs.shown[0].text.contains(QDir::toNativeSeparators(settings())));
        EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("备份"))) << dialogs.shown[0].text.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("重新计算"))) << log.toStdString();
        if (c.flash == NotRestored) {
            EXPECT_EQ(state.gFlashUsed, 0u);
            EXPECT_NE(form->HexEditorEx1->GetDataSize() > 0x13 ? form->HexEditorEx1->GetDataByte(0x13) : 0xFF, 0x04);
            EXPECT_TRUE(state.gFlashFilePath.isEmpty());
            EXPECT_TRUE(state.gDataFileName.isEmpty());
            EXPECT_FALSE(form->FFilePachLB->text().contains(QStringLiteral("fw.hex"))) << form->FFilePachLB->text().toStdString();
        } else {
            EXPECT_EQ(state.gFlashUsed, 0x14u);
            EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x13), 0x04);
            EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + hex);
        }
        if (c.check)
            c.check();
        // Closing keeps the damaged file as it was and writes one that restores quietly.
        form->FormClose();
        const QStringList kept = backups();
        ASSERT_EQ(kept.size(), 1);
        QFile backup(QDir(folder).filePath(kept[0]));
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), damaged);
        restartQuietly();
        form->FormClose();
        EXPECT_EQ(backups().size(), 1);
    }
}

// A stored model whose sheet the database has but cannot load (a damaged database): the
// database's box, then the start-up box counting the model, which configures nothing; the log
// says so truly and the settings file is kept.
TEST_F(ProjectWindowTest, StoredModelTheDatabaseCannotLoadIsCounted)
{
    form->FormActivate();
    choose(QStringLiteral("STM32F103C8"));
    form->Edit1->setText(QStringLiteral("别名"));
    form->FormClose();
    {
        auto db = makeXlsChipWorkbook();
        const QString path = form->chipDatabasePath();
        db->Read(path);
        int sheet = -1;
        for (int i = 0; i < db->SheetCount(); ++i)
            if (db->SheetName(i) == QLatin1String("STM32F103C8"))
                sheet = i;
        ASSERT_GE(sheet, 0);
        db->SetAsString(sheet, 3, 2, QStringLiteral("XYZ"));  // the end of FLASH, no hex
        db->Write(path);
    }
    dialogs.shown.clear();
    makeForm();
    form->FormActivate();
    ASSERT_EQ(dialogs.shown.size(), 2u) << dialogs.messages().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("1 项设置无法恢复"))) << dialogs.shown[1].text.toStdString();
    const QString log = form->mmo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("单元格 B2: 芯片型号 \"STM32F103C8\" 无法恢复"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("你选择的芯片型号和上次选择的一样"))) << log.toStdString();
    EXPECT_EQ(form->cbb1->currentIndex(), -1);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("别名"));
    form->FormClose();
    EXPECT_EQ(QDir(QFileInfo(settings()).path()).entryList({QStringLiteral("system32.bck.damaged-*")}).size(), 1);
}

// Bytes written straight into the FLASH editor (as protection words are) reach the settings
// file and a project with sums that agree with them: both read back whole, without a word.
TEST_F(ProjectWindowTest, DirectFlashWritesAreSavedWithAgreeingSums)
{
    form->FormActivate();
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    editFlash(0x10, 0x5A);
    ASSERT_EQ(state.gFlashUsed, 0x11u);
    form->gTrackEdits = false;                     // written by the program, not typed
    form->HexEditorEx1->SetDataByte(4, 0x12);     // inside the used length, no figures refreshed
    form->HexEditorEx1->SetDataByte(0x8000, 0x34);  // past it
    const QString project = dir.filePath(QStringLiteral("direct.qzpro328"));
    dialogs.answerFile(project);
    form->btnSaveProClick();
    form->btn7Click();
    EXPECT_EQ(openProject(project), kOpenedAsk) << dialogs.messages().join(u'|').toStdString();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(4), 0x12);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000), 0x34);
    EXPECT_EQ(state.gFlashChecksum, 0xFu * 0xFF + 0x12 + 0x5A);
    form->gTrackEdits = false;
    form->HexEditorEx1->SetDataByte(5, 0x00);
    form->FormClose();
    restartQuietly();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(4), 0x12);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(5), 0x00);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000), 0x34);
    EXPECT_EQ(state.gFlashChecksum, 0xEu * 0xFF + 0x12 + 0x5A);
}

// A data file that fails part-way after a whole 64 KiB FLASH was loaded (a stray character in
// the fifth record, a one-digit checksum, a wrong checksum): the line's message and no success
// line; the data, used length, checksum,
// labels, paths and the staged image of before stay exactly as they were, so a merged open
// after it and a project saved so still hold the whole file.
TEST_F(ProjectWindowTest, FailedImportLeavesThePreviousDataWhole)
{
    using namespace rectext;
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    const QByteArray image = bytes(0x10000, 3);
    std::uint32_t wholeSum = 0;
    for (char c : image)
        wholeSum += std::uint8_t(c);
    const QString whole = write(QStringLiteral("whole.hex"), hexAt(0x08000000, image) + hex(1, 0, {}));
    const QByteArray d = bytes(16, 5);
    const QByteArray good = hexLinear(0x0800) + hex(0, 0, d) + hex(0, 0x10, d) + hex(0, 0x20, d);
    QByteArray zz = hex(0, 0x30, d);
    zz.replace(11, 2, "ZZ");
    struct Case { const char *name; QByteArray text; const char *message; };
    const Case cases[] = {
        {"zz.hex", good + zz + hex(0, 0x40, d), "你所打开的文件不符合Intel的Hex文件格式,第5行不符合!"},
        {"digit.hex", good + hex(0, 0x30, d).chopped(3) + "\r\n", "你所打开的文件不符合Intel的Hex文件格式,第5行不符合!"},
        {"sum.hex", good + hex(0, 0x30, d, 1), "文件Check Sum错误,第5行错误!"},
    };
    auto expectWhole = [&] {
        EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + whole);
        EXPECT_EQ(state.gFlashFilePath, whole);
        EXPECT_EQ(state.gDataFileName, QStringLiteral("whole.hex"));
        EXPECT_EQ(state.gFlashUsed, 0x10000u);
        EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 65536 字节"));
        EXPECT_EQ(state.gFlashChecksum, wholeSum);
        EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x") + QString::number(wholeSum, 16).toUpper());
        ASSERT_GE(state.gFlashData.size(), std::size_t(0x10000));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(state.gFlashData.data()), 0x10000), image);
        EXPECT_EQ(form->HexEditorEx1->Data().left(0x10000), image);
    };
    int caseNo = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(whole);
        ASSERT_EQ(state.gFlashUsed, 0x10000u);
        const QString log = form->mmo1->toPlainText();
        dialogs.shown.clear();
        const QString bad = write(QString::fromLatin1(c.name), c.text);
        open(bad);
        ASSERT_EQ(dialogs.messages(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(form->mmo1->toPlainText(), log);  // no success line
        expectWhole();

        // Saved and opened again: accepted, the same data.
        const QString project = dir.filePath(QStringLiteral("failed%1.qzpro328").arg(++caseNo));
        dialogs.answerFile(project);
        form->btnSaveProClick();
        ASSERT_TRUE(QFile::exists(project));
        form->btn7Click();
        ASSERT_EQ(state.gFlashUsed, 0u);
        EXPECT_EQ(openProject(project), kOpenedAsk);
        EXPECT_EQ(state.gFlashUsed, 0x10000u);
        EXPECT_EQ(state.gFlashChecksum, wholeSum);
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000), std::uint8_t(image[0x8000]));
    }

    // Merged mode: a failed file adds nothing to the staged image, so the next good file
    // merges with the whole file of before.
    form->btnOpenRegionClick(0);
    form->STM32FileRG1->setItemIndex(1);
    form->STM32FileRG1Click(1);
    open(whole);
    dialogs.shown.clear();
    open(write(QStringLiteral("merged-bad.hex"), good + zz));
    ASSERT_EQ(dialogs.messages().size(), 1);
    expectWhole();
    dialogs.shown.clear();
    open(write(QStringLiteral("merged-good.hex"), hexAt(0x08000000, d) + hex(1, 0, {})));
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
    EXPECT_EQ(state.gFlashUsed, 0x10000u);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), std::uint8_t(d[0]));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x20), std::uint8_t(image[0x20]));  // the failed file wrote here
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0xFFFF), std::uint8_t(image[0xFFFF]));
}

// A file larger than the FLASH after another file was loaded (a .bin file, a HEX file whose last
// record lies beyond the FLASH, a merged .bin file whose start leaves too little room): the box
// says the excess was cut off, so the FLASH holds the file's bytes up to its end, names the
// file, and a download takes them, not the previous file's. No success line is logged.
TEST_F(ProjectWindowTest, FileTooLargeForTheFlashIsKeptCutAsItsBoxSays)
{
    using namespace rectext;
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    const QString previous = write(QStringLiteral("previous.hex"), hexAt(0x08000000, bytes(0x100, 3)) + hex(1, 0, {}));
    const QByteArray big = bytes(0x10000 + 0x40, 9);
    const QString cut = QStringLiteral("\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!");
    struct Case {
        const char *name;
        QByteArray text;
        const char *start;  // the merged start address, or null for a single file
        std::uint32_t offset;  // where the file's first byte lands in the FLASH
        QByteArray kept;       // what the FLASH holds from there
        QString message;
    };
    // The HEX file's last record starts 8 bytes before the end of the FLASH: it is not stored.
    const Case cases[] = {
        {"big.bin", big, nullptr, 0, big.left(0x10000), QStringLiteral("你所导入的文件太大,已超出STM32F103C8的FLASH容量") + cut},
        {"big.hex", hexAt(0x08000000, big.left(0xFFF8)) + hex(0, 0xFFF8, big.mid(0xFFF8, 16)) + hex(1, 0, {}), nullptr, 0,
         big.left(0xFFF8) + QByteArray(8, char(0xFF)), QStringLiteral("你所导入的文件太大,已超出STM32F103C8的FLASH容量") + cut},
        {"late.bin", bytes(0x200, 5), "0800FF00", 0xFF00, bytes(0x200, 5).left(0x100),
         QStringLiteral("你所导入的文件太大或者输入的开始地址太后了,已超出STM32F103C8的有效FLASH空间") + cut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->btnOpenRegionClick(0);
        form->STM32FileRG1->setItemIndex(c.start ? 1 : 0);
        form->STM32FileRG1Click(c.start ? 1 : 0);
        open(previous);
        if (!c.start)
            ASSERT_EQ(state.gFlashUsed, 0x100u);
        const QString log = form->mmo1->toPlainText();
        dialogs.shown.clear();
        const QString file = write(QString::fromLatin1(c.name), c.text);
        if (c.start)
            dialogs.answerDialog([start = QString::fromLatin1(c.start)](QDialog &d) {
                d.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(start);
                return int(QDialog::Accepted);
            });
        open(file);
        ASSERT_EQ(dialogs.messages(), QStringList{c.message});
        EXPECT_EQ(form->mmo1->toPlainText(), log);  // no success line
        const QByteArray &kept = c.kept;
        EXPECT_EQ(form->HexEditorEx1->Data().mid(int(c.offset)), kept);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(state.gFlashData.data()) + c.offset, kept.size()), kept);
        EXPECT_EQ(state.gFlashUsed, 0x10000u);
        std::uint32_t sum = 0;
        for (char b : form->HexEditorEx1->Data())
            sum += std::uint8_t(b);
        EXPECT_EQ(state.gFlashChecksum, sum);
        EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + file);
        EXPECT_EQ(state.gFlashFilePath, file);
    }
}

TEST_F(ProjectWindowTest, DataPagesOpenSaveClearAndMerge)
{
    choose(QStringLiteral("STM32F103C8"));
    form->gTrackEdits = true;
    // Open a HEX file from the FLASH page.
    const QString hex = openSmallFlashHex(QStringLiteral("in.hex"));
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("导入数据文件成功,文件路径:") + hex));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x13), 0x04);
    EXPECT_EQ(state.gFlashUsed, 0x14u);
    // The offset column shows chip addresses.
    EXPECT_EQ(form->HexEditorEx1->GetOffsetString(0x10).right(4), QStringLiteral("0010").right(4));
    EXPECT_TRUE(form->HexEditorEx1->GetOffsetString(0x10).contains(QStringLiteral("8000010"), Qt::CaseInsensitive));

    // Save the page as S-records; srec_cat reads the same bytes at the chip addresses.
    dialogs.answerFile(dir.filePath(QStringLiteral("out")), 3);
    form->btn3Click();
    const QString s19 = dir.filePath(QStringLiteral("out.s19"));
    ASSERT_TRUE(QFile::exists(s19));
    const auto srec = testsupport::runProcess(QStringLiteral("srec_cat"),
                                              {s19, QStringLiteral("-crop"), QStringLiteral("0x8000010"), QStringLiteral("0x8000014"),
                                               QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-hex-dump")});
    if (srec.exitCode == -1)
        GTEST_SKIP() << "srec_cat is not installed";
    EXPECT_TRUE(srec.out.contains("01 02 03 04")) << srec.out.toStdString();

    // All three regions as one HEX file: srec_cat reads it, with one end record.
    form->HexEditorEx2->SetDataByte(0, 0xEE);
    dialogs.answerFile(dir.filePath(QStringLiteral("all")), 1);
    form->btn15Click();
    QFile all(dir.filePath(QStringLiteral("all.hex")));
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    const QByteArray text = all.readAll();
    EXPECT_EQ(text.count(":00000001FF"), 1);
    const auto merged = testsupport::runProcess(QStringLiteral("srec_cat"),
                                                {all.fileName(), QStringLiteral("-intel"), QStringLiteral("-crop"),
                                                 QStringLiteral("0x8080000"), QStringLiteral("0x8080001"), QStringLiteral("-o"),
                                                 QStringLiteral("-"), QStringLiteral("-hex-dump")});
    EXPECT_EQ(merged.exitCode, 0) << merged.err.toStdString();
    EXPECT_TRUE(merged.out.contains("EE")) << merged.out.toStdString();
    EXPECT_TRUE(QDir(platform::AppPaths::tempDir()).entryList({QStringLiteral("Temp*"), QStringLiteral("Filetemp*")}).isEmpty());

    // Clearing the FLASH page.
    form->btn7Click();
    EXPECT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x13), 0xFF);
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x00"));
    EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:"));
}

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// A raw file added in merged mode is on the screen at once, not only after scrolling.
TEST_F(ProjectWindowTest, MergedImportIsShownAtOnce)
{
    choose(QStringLiteral("STM32F103C8"));
    form->show();
    form->btnOpenRegionClick(0);
    form->STM32FileRG1->setItemIndex(1);
    form->STM32FileRG1Click(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(20);
    const QString bin = dir.filePath(QStringLiteral("part.bin"));
    {
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, char(0x11)));
    }
    // The editor has the focus already (a file opened before): no focus change repaints it.
    form->activateWindow();
    form->HexEditorEx1->setFocus();
    QTest::qWait(20);
    PaintCounter counter;
    form->HexEditorEx1->viewport()->installEventFilter(&counter);
    dialogs.answerFile(bin);
    dialogs.answerDialog([](QDialog &d) {
        auto *start = dynamic_cast<TForm2 *>(&d);
        if (start == nullptr)
            return int(QDialog::Rejected);
        start->Edit1->setText(QStringLiteral("08000000"));
        return int(QDialog::Accepted);
    });
    form->btn2Click();
    ASSERT_EQ(state.gFlashUsed, 16u);
    ASSERT_EQ(form->HexEditorEx1->GetDataByte(0), 0x11);
    // The repaint comes with the window's next update (the limit only ends a wait for one that
    // never comes).
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 30000)) << "no repaint";
}

// Cancelling the start address of a merged .bin file is the user's choice: nothing is opened
// and nothing is reported; a file that is not there is reported as a failed open.
TEST_F(ProjectWindowTest, CancelledStartAddressReportsNothing)
{
    choose(QStringLiteral("STM32F103C8"));
    form->btnOpenRegionClick(0);
    form->STM32FileRG1->setItemIndex(1);
    form->STM32FileRG1Click(1);
    const QString bin = dir.filePath(QStringLiteral("part.bin"));
    {
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, char(0x11)));
    }
    dialogs.shown.clear();
    dialogs.answerFile(bin);
    bool asked = false;
    dialogs.answerDialog([&asked](QDialog &d) {
        asked = dynamic_cast<TForm2 *>(&d) != nullptr;
        return int(QDialog::Rejected);
    });
    form->btn2Click();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(state.gFlashUsed, 0u);
    dialogs.answerFile(dir.filePath(QStringLiteral("gone.hex")));
    form->btn2Click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("文件打开失败!")});
}

// Saving the data page: a name that ends in the extension of one of the offered kinds is
// written as that kind under that name, whichever filter was left chosen; other names get the
// filter's kind and extension.
TEST_F(ProjectWindowTest, SavedFileKindFollowsATypedExtension)
{
    choose(QStringLiteral("STM32F103C8"));
    form->btnOpenRegionClick(0);
    form->HexEditorEx1->SetDataByte(0, 0x5A);
    struct Case {
        const char *typed;
        int filter;
        const char *written;
        const char *start;  // the file's first bytes
    };
    const Case cases[] = {
        {"out2.hex", 1, "out2.hex", ":02000004"},
        {"OUT3.S19", 1, "OUT3.S19", "S"},
        {"out4.bin", 2, "out4.bin", "\x5A"},
        {"out5", 2, "out5.hex", ":02000004"},
        {"out6.txt", 1, "out6.txt.bin", "\x5A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs.answerFile(dir.filePath(QString::fromLatin1(c.typed)), c.filter);
        form->btn3Click();
        QFile f(dir.filePath(QString::fromLatin1(c.written)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().startsWith(QByteArray(c.start)));
        if (QString::fromLatin1(c.written) != QString::fromLatin1(c.typed) + QStringLiteral(".bin"))
            EXPECT_FALSE(QFile::exists(dir.filePath(QString::fromLatin1(c.typed) + QStringLiteral(".bin"))));
    }
}

// The custom algorithm's lines 1..15 are not made at start: the settings restore what they
// held without making them, the job and the next settings file read it, and the lines show it
// once they are made.
TEST_F(ProjectWindowTest, KeyLinesRestoredWithoutBeingMade)
{
    form->FormActivate();
    dialogs.shown.clear();
    choose(QStringLiteral("STM32F103C8"));
    form->gKeyEdits()[1][13]->setText(QStringLiteral("C3"));
    form->gKeyEdits()[7][15]->setText(QStringLiteral("0800F000"));
    form->gKeyOps()[2][3]->setCurrentIndex(5);
    const JobSettings before = form->jobSettings();
    form->FormClose();

    restartQuietly();
    EXPECT_FALSE(form->KeyLinesMade());
    const JobSettings job = form->jobSettings();
    EXPECT_EQ(job.keyEdits, before.keyEdits);
    EXPECT_EQ(job.keyOps, before.keyOps);
    EXPECT_EQ(job.keyEdits[1][13], QStringLiteral("C3"));
    EXPECT_EQ(job.keyEdits[7][15], QStringLiteral("0800F000"));
    EXPECT_EQ(job.keyOps[2][3], 5);
    // Closed again without the lines made: the settings keep them.
    form->FormClose();
    restartQuietly();
    EXPECT_EQ(form->jobSettings().keyEdits, before.keyEdits);
    EXPECT_EQ(form->gKeyEdits()[1][13]->text(), QStringLiteral("C3"));
    EXPECT_EQ(form->gKeyEdits()[7][15]->text(), QStringLiteral("0800F000"));
    EXPECT_EQ(form->gKeyOps()[2][3]->currentIndex(), 5);
    EXPECT_EQ(form->jobSettings().keyOps, before.keyOps);
}

// The restored chip's option lists past the first are made when the option page is first
// shown, with the choices the settings gave them; until then the option bytes, the defaults
// button and the next settings file take those choices all the same.
TEST_F(OptionListsRestartTest, RestoredOptionListsMadeWhenTheirPageIsShown)
{
    form->FormActivate();
    dialogs.shown.clear();
    choose(QStringLiteral("STM32F072RB"));
    form->ConfigCombos[1]->setCurrentIndex(0);
    form->ConfigCombos[3]->setCurrentIndex(2);
    form->cbb2Change();
    const auto bytes = state.gOptionBytes;
    const QString text = form->edt1->text();
    form->pgc1->setCurrentWidget(form->ts2);
    const QStringList page = optionPage();
    form->pgc1->setCurrentWidget(form->ts1);
    form->FormClose();

    // Closed again before the page was shown: the settings keep the choices.
    for (int start = 0; start < 2; ++start) {
        restartQuietly();
        EXPECT_EQ(form->ConfigCombos[1], nullptr) << start;
        EXPECT_EQ(state.gOptionBytes, bytes) << start;
        EXPECT_EQ(form->edt1->text(), text) << start;
        if (start == 0)
            form->FormClose();
    }
    form->pgc1->setCurrentWidget(form->ts2);
    EXPECT_EQ(optionPage(), page);
    EXPECT_NE(form->ConfigCombos[255], nullptr);  // every slot holds a list again
    EXPECT_TRUE(form->ConfigCombos[255]->isHidden());

    // The defaults button before the page is shown: the lists show the defaults once it is.
    restartQuietly();
    form->btn6Click();
    EXPECT_EQ(form->ConfigCombos[1], nullptr);
    const QString defaults = form->edt1->text();
    EXPECT_NE(defaults, text);
    form->pgc1->setCurrentWidget(form->ts2);
    EXPECT_EQ(form->ConfigCombos[1]->currentIndex(), 1);
    EXPECT_EQ(form->ConfigCombos[3]->currentIndex(), 0);
    form->cbb2Change();
    EXPECT_EQ(form->edt1->text(), defaults);
}

// A .key32 file: saved from the page, read by xlrd at the grid's cells, imported again; a file
// without the column of lines 12-15 leaves them; a damaged one changes nothing.
TEST_F(ProjectWindowTest, KeyAlgorithmFiles)
{
    choose(QStringLiteral("STM32F103C8"));
    form->gKeyRowChecks[0]->setChecked(true);
    form->gKeyEdits()[0][0]->setText(QStringLiteral("5A"));
    form->gKeyOps()[2][3]->setCurrentIndex(5);
    form->gKeyEdits()[1][13]->setText(QStringLiteral("C3"));
    dialogs.answerFile(dir.filePath(QStringLiteral("alg")));
    form->btn1Click();
    const QString file = dir.filePath(QStringLiteral("alg.key32"));
    ASSERT_TRUE(QFile::exists(file));
    const auto xlrd = testsupport::runPython(QStringLiteral(R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(int(s.cell_value(50, 1))); print(s.cell_value(62, 1)); print(int(s.cell_value(158 + 24 + 3, 1))); print(s.cell_value(62 + 12 + 1, 2))
)"), {file});
    ASSERT_EQ(xlrd.exitCode, 0) << xlrd.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(xlrd.out).split(QLatin1Char('\n')).mid(0, 4),
              (QStringList{QStringLiteral("1"), QStringLiteral("5A"), QStringLiteral("5"), QStringLiteral("C3")}));

    form->gKeyEdits()[0][0]->setText(QStringLiteral("00"));
    form->gKeyEdits()[1][13]->setText(QStringLiteral("11"));
    dialogs.answerFile(file);
    form->btn28Click();
    EXPECT_EQ(form->gKeyEdits()[0][0]->text(), QStringLiteral("5A"));
    EXPECT_EQ(form->gKeyEdits()[1][13]->text(), QStringLiteral("C3"));
    EXPECT_EQ(form->gKeyOps()[2][3]->currentIndex(), 5);

    // Without column 2 (an older file) lines 12-15 stay as they are.
    {
        TXlsChipWorkbook book;
        book.Read(file);
        for (int row = 0; row < 300; ++row)
            book.SetAsString(0, 2, row, QString());
        book.Write(dir.filePath(QStringLiteral("old.key32")));
    }
    form->gKeyEdits()[1][13]->setText(QStringLiteral("77"));
    dialogs.answerFile(dir.filePath(QStringLiteral("old.key32")));
    form->btn28Click();
    EXPECT_EQ(form->gKeyEdits()[1][13]->text(), QStringLiteral("77"));

    // Non-hex text in a field: refused, nothing changed.
    {
        TXlsChipWorkbook book;
        book.Read(file);
        book.SetAsString(0, 1, 63, QStringLiteral("ZZ"));
        book.Write(dir.filePath(QStringLiteral("bad.key32")));
    }
    form->gKeyEdits()[0][0]->setText(QStringLiteral("01"));
    dialogs.shown.clear();
    dialogs.answerFile(dir.filePath(QStringLiteral("bad.key32")));
    form->btn28Click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("导入自定义算法文件失败!")});
    EXPECT_EQ(form->gKeyEdits()[0][0]->text(), QStringLiteral("01"));
}
