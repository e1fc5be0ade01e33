// A data file that fails part-way on the family pages (the nRF5 opens, the TI CC application and
// bootloader opens): the importers write as they read, so the window must put back the data,
// sums, lengths, paths, UICR bytes and the TI CC application length of before.
#include "FamilyDatabases.h"
#include "WindowOnDatabase.h"
#include "fileimport/Nrf5xImport.h"
#include "mainwindow/MainWindow.h"

#include "../fileimport/RecordText.h"

#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What a failed open must leave as it was.
struct TDataSeen {
    QByteArray editor;
    std::vector<std::uint8_t> flash, uicr;
    std::uint32_t used = 0, checksum = 0, appUsed = 0;
    QString path, pathLabel, dataFileName;
    bool operator==(const TDataSeen &) const = default;
};

TDataSeen seen(const TForm1 &form, const AppState &state)
{
    return {form.HexEditorEx1->Data(), state.gFlashData, state.gUicr.Data, state.gFlashUsed, state.gFlashChecksum,
            form.gAppFlashUsed, state.gFlashFilePath, form.FFilePachLB->text(), state.gDataFileName};
}

// Three good records, then one whose checksum is wrong: the first three are written before the
// import fails.
QByteArray failingHex(std::uint32_t address)
{
    using namespace rectext;
    const QByteArray d(16, char(0x5A));
    QByteArray text = hexLinear(std::uint16_t(address >> 16));
    for (std::uint16_t a = 0; a < 0x30; a += 0x10)
        text += hex(0, std::uint16_t((address & 0xFFFF) + a), d);
    return text + hex(0, std::uint16_t((address & 0xFFFF) + 0x30), d, 1) + hex(1, 0, {});
}

class FailedOpenTest : public WindowOnDatabaseTest {
protected:
    using WindowOnDatabaseTest::WindowOnDatabaseTest;
    QString write(const QString &name, const QByteArray &text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // Opens a good file with goodOpen, then the failing file with each of the opens: one message
    // each time and nothing of the failed file left.
    void expectFailedOpensUndone(const std::function<void()> &goodOpen,
                                 const std::vector<std::pair<const char *, std::function<void()>>> &opens)
    {
        goodOpen();
        ASSERT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
        ASSERT_GT(state.gFlashUsed, 0u);
        const TDataSeen before = seen(*form, state);
        const QString bad = write(QStringLiteral("bad.hex"), failingHex(0));
        for (const auto &[name, open] : opens) {
            SCOPED_TRACE(name);
            dialogs.shown.clear();
            dialogs.answerFile(bad);
            open();
            EXPECT_EQ(dialogs.messages().size(), 1) << dialogs.messages().join(u'|').toStdString();
            EXPECT_TRUE(seen(*form, state) == before);
        }
    }
};



class TiccFailedOpenTest : public FailedOpenTest {
protected:
    TiccFailedOpenTest() : FailedOpenTest(kTiccDatabase) {}
};

class NrfFailedOpenTest : public FailedOpenTest {
protected:
    NrfFailedOpenTest() : FailedOpenTest(kNrfDatabase) {}
};

} // namespace

TEST_F(TiccFailedOpenTest, ApplicationAndBootloaderLeaveTheDataOfBefore)
{
    choose(QStringLiteral("CC25"), QStringLiteral("CC2530F32"));
    const QString app = write(QStringLiteral("app.hex"), rectext::hexAt(0, QByteArray(20480, char(0x11))) + rectext::hex(1, 0, {}));
    expectFailedOpensUndone(
        [&] {
            dialogs.answerFile(app);
            form->TICCOpenAPPFileClick();
            ASSERT_EQ(form->gAppFlashUsed, 20480u);
            // The file's lock bytes lock the debug interface: the box saying so is the only one.
            ASSERT_EQ(dialogs.messages().size(), 1) << dialogs.messages().join(u'|').toStdString();
            ASSERT_TRUE(dialogs.messages()[0].contains(QStringLiteral("读保护设置已按文件内容改为")));
            dialogs.shown.clear();
        },
        {{"application", [&] { form->TICCOpenAPPFileClick(); }},
         {"bootloader", [&] { form->TICCOpenBTFileClick(); }}});
}

TEST_F(NrfFailedOpenTest, EachOpenLeavesTheDataAndUicrOfBefore)
{
    choose(QStringLiteral("NRF5"), QStringLiteral("NRF52840"));
    // UICR bytes of their own, which the SoftDevice and merged opens clear before they read.
    form->N52_Cbb[3]->setCurrentIndex(1);
    form->N52_Cbb1Change();
    const QString app = write(QStringLiteral("app.hex"), rectext::hexAt(0x1000, QByteArray(4096, char(0x22))) + rectext::hex(1, 0, {}));
    auto open = [&](TNrfOpenCommand c) { return [this, c] { form->nRFOpenClick(int(c)); }; };
    expectFailedOpensUndone(
        [&] {
            dialogs.answerFile(app);
            form->nRFOpenClick(int(TNrfOpenCommand::Application));
        },
        {{"SoftDevice", open(TNrfOpenCommand::SoftDevice)},
         {"application", open(TNrfOpenCommand::Application)},
         {"bootloader", open(TNrfOpenCommand::Bootloader)},
         {"merged", open(TNrfOpenCommand::Merged)}});
}
