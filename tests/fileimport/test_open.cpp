// Data-file open routines: single and merged modes, raw files with the start-address dialog,
// messages, used lengths and labels, with memory editors and scripted dialogs.
#include "FileImportError.h"
#include "MemoryHexBuffer.h"
#include "OpenRoutines.h"
#include "RecordText.h"
#include "TestFiles.h"
#include "StartAddressDialog.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QValidator>
#include <gtest/gtest.h>

using namespace rectext;
using platform::ScriptedDialogs;

namespace {

constexpr std::uint32_t kFlash = 0x08000000, kEeprom = 0x08080000, kOtp = 0x1FFF7800;
constexpr int kFlashSize = 0x1000, kEepromSize = 0x100, kOtpSize = 0x40;
const QString kModel = QStringLiteral("STM32F103C8");

class OpenTest : public ::testing::Test {
protected:
    AppState st;
    THeadlessMainWindowFiles win;
    ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped{dialogs};
    QTemporaryDir dir;

    void SetUp() override
    {
        st.gChip.FlashStart = kFlash;
        st.gChip.FlashEnd = kFlash + kFlashSize - 1;
        st.gChip.EepromStart = kEeprom;
        st.gChip.EepromEnd = kEeprom + kEepromSize - 1;
        st.gChip.OtpromStart = kOtp;
        st.gChip.OtpromEnd = kOtp + kOtpSize - 1;
        st.gChip.BlankByte = 0xFF;
        st.gFlashSize = kFlashSize;
        st.gEepromSize = kEepromSize;
        st.gOtpromSize = kOtpSize;
        st.gFlashData.assign(kFlashSize, 0xFF);
        st.gEepromData.assign(kEepromSize, 0xFF);
        st.gOtpromData.assign(kOtpSize, 0xFF);
        win.editors[0].bytes = QByteArray(kFlashSize, char(0xFF));
        win.editors[1].bytes = QByteArray(kEepromSize, char(0xFF));
        win.editors[2].bytes = QByteArray(kOtpSize, char(0xFF));
        win.model = kModel;
    }

    QString file(const QString &name, const QByteArray &content)
    {
        return testfiles::writeFile(dir.filePath(name), content);
    }

    QByteArray editor(int r, int offset, int n) const { return win.editors[r].bytes.mid(offset, n); }

    void answerStart(const QString &text)
    {
        dialogs.answerDialog([text](QDialog &d) {
            d.findChild<QLineEdit *>("Edit1")->setText(text);
            return int(QDialog::Accepted);
        });
    }
};

QByteArray blank(int n)
{
    return QByteArray(n, char(0xFF));
}

QByteArray flashHex(int offset, const QByteArray &data)
{
    return hexLinear(0x0800) + hex(0, std::uint16_t(offset), data);
}

} // namespace

// A HEX file with FLASH and EEPROM data fills both editors; a later FLASH-only file reloads
// the EEPROM editor blank with used length 0 (the previous file was a combined one).
TEST_F(OpenTest, SingleModeCombinedThenFlashOnly)
{
    const QByteArray f = bytes(32, 1), e = bytes(8, 2);
    const QString both = file("both.hex", flashHex(0, f) + hexLinear(0x0808) + hex(0, 0x10, e) + hex(1, 0, {}));
    ASSERT_EQ(Stm32OpenFlashFile(st, win, both), kImported);
    EXPECT_EQ(editor(0, 0, 32), f);
    EXPECT_EQ(editor(1, 0x10, 8), e);
    EXPECT_EQ(win.editors[0].GetDataSize(), kFlashSize);
    EXPECT_EQ(st.gFlashUsed, 32u);
    EXPECT_EQ(st.gEepromUsed, 0x18u);
    EXPECT_TRUE(st.gCombinedFileLoaded);
    std::uint32_t sum = 0;
    for (char c : f)
        sum += std::uint8_t(c);
    EXPECT_EQ(st.gFlashChecksum, sum);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel2), QStringLiteral("已用FLASH: 32 字节"));
    EXPECT_EQ(win.label(TFileLabel::DEV3), QStringLiteral("Check Sum: 0x") + QString::number(sum, 16).toUpper());
    EXPECT_EQ(win.label(TFileLabel::FFilePachLB), QStringLiteral("FLASH文件路径:") + both);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel4), QStringLiteral("已用EEPROM: 24 字节"));
    EXPECT_EQ(win.label(TFileLabel::EFilePachLB), QStringLiteral("EEPROM文件路径:") + both);
    EXPECT_EQ(st.gDataFileName, QStringLiteral("both.hex"));
    EXPECT_EQ(win.copyInfoCalls, 1);
    EXPECT_TRUE(dialogs.shown.empty());

    const QString flashOnly = file("flash.hex", flashHex(0, f.left(16)));
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, flashOnly));
    EXPECT_EQ(editor(1, 0, kEepromSize), blank(kEepromSize));
    EXPECT_EQ(st.gEepromUsed, 0u);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel4), QStringLiteral("已用EEPROM: 0 字节"));
    EXPECT_EQ(win.label(TFileLabel::DEV6), QStringLiteral("Check Sum: 0x00"));
    EXPECT_EQ(st.gFlashUsed, 16u);
    EXPECT_EQ(editor(0, 16, 16), blank(16));
    EXPECT_FALSE(st.gCombinedFileLoaded);
}

// Each parser result shows its message and is a failed import, also after a whole FLASH was
// loaded: what was read before the failure is shown, and the used length, the checksum, the
// editor, the data array and the staging area agree on it (a used length beyond the capacity
// is cut back); the paths, the data file name and the path labels stay the previous file's,
// except for a file cut to the capacity, whose data the region holds as its message says.
// A number field that is not hexadecimal, or a one-digit checksum, is that line's format error.
TEST_F(OpenTest, ResultMessages)
{
    const QByteArray d = bytes(16);
    const QString cut = QStringLiteral("\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!");
    const QString good = file("good.hex", hexAt(kFlash, bytes(kFlashSize, 7)));
    QByteArray zz = hex(0, 0x30, d);
    zz.replace(11, 2, "ZZ");
    struct Case { const char *name; QByteArray text; QString message; std::uint32_t used; TOpenResult outcome = kImportFailed; };
    const Case cases[] = {
        {"zz.hex", flashHex(0, d) + hex(0, 0x10, d) + hex(0, 0x20, d) + zz + hex(0, 0x40, d),
         QStringLiteral("你所打开的文件不符合Intel的Hex文件格式,第5行不符合!"), 48},
        {"digit.hex", flashHex(0, d) + hex(0, 0x10, d).chopped(3) + "\r\n" + hex(0, 0x20, d),
         QStringLiteral("你所打开的文件不符合Intel的Hex文件格式,第3行不符合!"), 16},
        {"short.hex", flashHex(0, d) + ":1000100001\r\n",
         QStringLiteral("你所打开的文件不符合Intel的Hex文件格式,第3行不符合!"), 16},
        // S-records let the used length grow from the previous file's.
        {"zz.s19", srec(3, kFlash, d) + srec(3, kFlash + 0x10, d).replace(14, 2, "ZZ"),
         QStringLiteral("你所打开的文件不符合Motorola的S-record文件格式,第2行不符合!"), kFlashSize},
        {"outside.hex", flashHex(0, d) + hexLinear(0x0900) + hex(0, 0, d),
         QStringLiteral("你所导入的数据地址已超出STM32F103C8的FLASH地址或EEPROM地址"), 16},
        {"large.hex", flashHex(0, d) + hex(0, kFlashSize - 8, d),
         QStringLiteral("你所导入的文件太大,已超出STM32F103C8的FLASH容量") + cut, kFlashSize, kImportCut},
        {"sum.hex", flashHex(0, d) + "\r\n" + hex(0, 0x10, d, 1),
         QStringLiteral("文件Check Sum错误,第4行错误!"), 16},
        {"format.hex", flashHex(0, d) + "0" + hex(0, 0x10, d),
         QStringLiteral("你所打开的文件不符合Intel的Hex文件格式,第3行不符合!"), 16},
        {"format.s19", srec(3, kFlash, d) + "T" + srec(3, kFlash, d).mid(1),
         QStringLiteral("你所打开的文件不符合Motorola的S-record文件格式,第2行不符合!"), kFlashSize},
        {"count.s19", srec(3, kFlash, d) + "S10500",
         QStringLiteral("你所打开的文件不符合Motorola的S-record文件格式,第2行不符合!"), kFlashSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Stm32OpenFlashFile(st, win, good), kImported);
        const QString pathLabel = win.label(TFileLabel::FFilePachLB);
        ASSERT_EQ(pathLabel, QStringLiteral("FLASH文件路径:") + good);
        dialogs.shown.clear();
        const QString opened = file(c.name, c.text);
        ASSERT_EQ(Stm32OpenFlashFile(st, win, opened), c.outcome);
        ASSERT_EQ(dialogs.messages(), QStringList{c.message});
        EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(dialogs.shown[0].icon, platform::MsgIcon::Warning);
        EXPECT_EQ(editor(0, 0, 16), d);
        EXPECT_EQ(st.gFlashUsed, c.used);
        // One content everywhere: the editor, the data array, the staging area.
        const QByteArray &shown = win.editors[0].bytes;
        ASSERT_EQ(shown.size(), kFlashSize);
        EXPECT_EQ(shown.mid(int(c.used)), blank(kFlashSize - int(c.used)));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gFlashData.data()), kFlashSize), shown);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gImageBuffer.data()) + imagelayout::kFlashOffset,
                             kFlashSize), shown);
        std::uint32_t sum = 0;
        for (int i = 0; i < int(c.used); ++i)
            sum += std::uint8_t(shown[i]);
        EXPECT_EQ(st.gFlashChecksum, sum);
        EXPECT_EQ(win.label(TFileLabel::DEV3), openmsg::checksumLabel(sum));
        EXPECT_EQ(win.label(TFileLabel::DEVLabel2), openmsg::usedLabel(QStringLiteral("FLASH"), c.used));
        const QString shownPath = c.outcome == kImportCut ? opened : good;
        EXPECT_EQ(win.label(TFileLabel::FFilePachLB), QStringLiteral("FLASH文件路径:") + shownPath);
        EXPECT_EQ(st.gFlashFilePath, shownPath);
        EXPECT_EQ(st.gDataFileName, QFileInfo(shownPath).fileName());
    }
}

// Used lengths over two files: single mode restarts the FLASH bookkeeping; S-records carry the
// used length over, HEX files restart it; merged mode keeps the largest.
TEST_F(OpenTest, UsedLengthsOverTwoFiles)
{
    struct Case { const char *name; int mode; QByteArray first; QByteArray second; const char *secondName; std::uint32_t used; };
    const QByteArray big = flashHex(0x200, bytes(16)), small = flashHex(0x10, bytes(16));
    const Case cases[] = {
        {"single hex then hex", 0, big, small, "b.hex", 0x20},
        {"single hex then s19", 0, big, srec(3, kFlash + 0x10, bytes(16)), "b.s19", 0x210},
        {"merged hex then hex", 1, big, small, "b.hex", 0x210},
        {"merged hex then s19", 1, big, srec(3, kFlash + 0x10, bytes(16)), "b.s19", 0x210},
        {"single, EEPROM page shown", 0, big, small, "b.hex", 0x20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        st.gFlashUsed = st.gMergedFlashUsed = 0;
        win.mode = c.mode;
        ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("a.hex", c.first)));
        ASSERT_TRUE(Stm32OpenFlashFile(st, win, file(c.secondName, c.second)));
        EXPECT_EQ(st.gFlashUsed, c.used);
        if (c.mode == 1) {
            EXPECT_EQ(editor(0, 0x200, 16), bytes(16));  // merged: the first file stays
            EXPECT_EQ(editor(0, 0x10, 16), bytes(16));
        } else {
            EXPECT_EQ(editor(0, 0x200, 16), blank(16));
        }
    }
}

// Merged raw files: each placed at its start address in the editor, the data array and the
// staging area; a later merged HEX file keeps them.
TEST_F(OpenTest, MergedRawFiles)
{
    win.mode = 1;
    const QByteArray a = bytes(0x100, 1), b = bytes(0x80, 2);
    answerStart("08000100");
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("a.bin", a)));
    EXPECT_EQ(st.gBinLoadOffset, 0x100);
    EXPECT_EQ(st.gFlashUsed, 0x200u);
    EXPECT_EQ(win.focused, 0);
    answerStart("8000400");
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("b.bin", b)));
    EXPECT_EQ(editor(0, 0x100, 0x100), a);
    EXPECT_EQ(editor(0, 0x400, 0x80), b);
    EXPECT_EQ(st.gFlashUsed, 0x480u);
    EXPECT_EQ(st.gMergedFlashUsed, 0x480u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gFlashData.data()) + 0x100, 0x100), a);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel2), QStringLiteral("已用FLASH: 1152 字节"));
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Enter start address"));

    // A merged HEX file reloads the editor from the staging area: the raw files are still there.
    const QByteArray h = bytes(16, 3);
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("c.hex", flashHex(0x800, h))));
    EXPECT_EQ(editor(0, 0x100, 0x100), a);
    EXPECT_EQ(editor(0, 0x400, 0x80), b);
    EXPECT_EQ(editor(0, 0x800, 16), h);
    EXPECT_EQ(st.gFlashUsed, 0x810u);
    EXPECT_FALSE(dialogs.anyUnexpected());
}

// Start addresses: beyond the room the file is cut with the start-address message; outside the
// window it is refused and asked again; Cancel returns false and changes only the path and name.
TEST_F(OpenTest, StartAddressDialogCases)
{
    win.mode = 1;
    const QByteArray a = bytes(0x100, 1);
    const QString path = file("a.bin", a);
    answerStart("08000F80");
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, path));
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("你所导入的文件太大或者输入的开始地址太后了,已超出STM32F103C8的有效FLASH空间\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!")});
    EXPECT_EQ(st.gFlashUsed, std::uint32_t(kFlashSize));
    EXPECT_EQ(editor(0, 0xF80, 0x80), a.left(0x80));

    dialogs.shown.clear();
    answerStart("07FFFFFF");
    answerStart("08001000");
    dialogs.answerDialog([](QDialog &) { return int(QDialog::Rejected); });
    const QByteArray before = win.editors[0].bytes;
    const std::uint32_t usedBefore = st.gFlashUsed;
    win.labels.clear();
    EXPECT_FALSE(Stm32OpenFlashFile(st, win, dir.filePath("a.bin")));
    ASSERT_EQ(dialogs.messages().size(), 2);
    EXPECT_EQ(dialogs.messages()[0], QStringLiteral("输入的开始地址不在STM32F103C8的FLASH地址范围内(0x08000000 - 0x08000FFF)"));
    EXPECT_EQ(win.editors[0].bytes, before);
    EXPECT_EQ(st.gFlashUsed, usedBefore);
    EXPECT_TRUE(win.labels.isEmpty());
    EXPECT_EQ(st.gFlashFilePath, path);
    EXPECT_EQ(win.copyInfoCalls, 1);

    answerStart("");
    EXPECT_THROW(Stm32OpenFlashFile(st, win, path), EConvertError);
}

// Single-mode raw files: from offset 0; one byte over the capacity is cut with the capacity
// message; EEPROM and OTPROM files are read only up to their capacity.
TEST_F(OpenTest, SingleRawFiles)
{
    const QByteArray over = bytes(kFlashSize + 1, 4);
    ASSERT_EQ(Stm32OpenFlashFile(st, win, file("big.bin", over)), kImportCut);
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("你所导入的文件太大,已超出STM32F103C8的FLASH容量\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!")});
    EXPECT_EQ(st.gFlashUsed, std::uint32_t(kFlashSize));
    EXPECT_EQ(win.editors[0].bytes, over.left(kFlashSize));
    EXPECT_EQ(st.gBinLoadOffset, 0);
    // Cut to the capacity: the region holds the file's data and names it.
    EXPECT_EQ(st.gFlashFilePath, dir.filePath("big.bin"));
    EXPECT_EQ(st.gDataFileName, QStringLiteral("big.bin"));
    EXPECT_EQ(win.label(TFileLabel::FFilePachLB), QStringLiteral("FLASH文件路径:") + dir.filePath("big.bin"));

    dialogs.shown.clear();
    st.gActiveRegion = 1;
    const QByteArray e = bytes(kEepromSize * 4, 5);
    ASSERT_EQ(Stm32OpenFlashFile(st, win, file("e.bin", e)), kImportCut);
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("你所导入的文件太大,已超出STM32F103C8的EEPROM容量\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!")});
    EXPECT_EQ(win.editors[1].bytes, e.left(kEepromSize));
    EXPECT_EQ(st.gEepromUsed, std::uint32_t(kEepromSize));
    EXPECT_EQ(st.gEepromFilePath, dir.filePath("e.bin"));

    dialogs.shown.clear();
    st.gActiveRegion = 2;
    const QByteArray o = bytes(10, 6);
    ASSERT_EQ(Stm32OpenFlashFile(st, win, file("o.bin", o)), kImported);
    EXPECT_EQ(st.gOtpromFilePath, dir.filePath("o.bin"));
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(win.editors[2].bytes, o + blank(kOtpSize - 10));
    EXPECT_EQ(win.label(TFileLabel::DEVLabel6), QStringLiteral("已用OTPROM: 10 字节"));

    // The STM8 unit has no OTPROM: the raw file is not imported.
    const QByteArray otpBefore = win.editors[2].bytes;
    ASSERT_TRUE(Stm8OpenFlashFile(st, win, file("o2.bin", bytes(10, 7))));
    EXPECT_EQ(win.editors[2].bytes, otpBefore);
}

// File kinds by extension, in any case: the customary S-record and Intel HEX names are read;
// a file of any other kind imports nothing and says so; missing files are false.
TEST_F(OpenTest, FileKinds)
{
    const QByteArray d = bytes(16);
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("UPPER.HEX", flashHex(0, d))));
    EXPECT_EQ(editor(0, 0, 16), d);
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("data.EEP", flashHex(0x20, d))));
    EXPECT_EQ(editor(0, 0x20, 16), d);
    struct Kind {
        const char *name;
        bool srecord;
    } kinds[] = {{"a.ihx", false}, {"a.s19", true}, {"a.S28", true}, {"a.s37", true},
                 {"a.srec", true}, {"a.sx", true},  {"a.MOT", true}};
    int seed = 3;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const QByteArray v = bytes(16, ++seed);
        const QByteArray text = k.srecord ? srec(3, kFlash + 0x40, v) : flashHex(0x40, v);
        ASSERT_TRUE(Stm32OpenFlashFile(st, win, file(QString::fromLatin1(k.name), text)));
        EXPECT_EQ(editor(0, 0x40, 16), v);
    }
    EXPECT_TRUE(dialogs.shown.empty());

    const QByteArray before = win.editors[0].bytes;
    const int calls = win.copyInfoCalls;
    st.gImageBuffer.data()[imagelayout::kFlashOffset + 0x20] = 0x5A;
    const QString txt = file("data.txt", srec(3, kFlash, bytes(16, 9)));
    ASSERT_EQ(Stm32OpenFlashFile(st, win, txt), kImportFailed);
    EXPECT_EQ(win.editors[0].bytes, before);
    EXPECT_EQ(dialogs.messages(), QStringList{openmsg::unknownKind(txt)});
    EXPECT_TRUE(dialogs.messages().value(0).startsWith(QStringLiteral("无法识别的文件类型")));
    // Nothing imported, nothing cleared: the staging area still matches the editors.
    EXPECT_EQ(st.gImageBuffer.data()[imagelayout::kFlashOffset + 0x20], 0x5A);
    EXPECT_EQ(win.copyInfoCalls, calls);

    EXPECT_EQ(Stm32OpenFlashFile(st, win, dir.filePath("none.hex")), kNotOpened);
    EXPECT_EQ(win.copyInfoCalls, calls);

    // A file without data is refused: the regions keep what they held.
    dialogs.shown.clear();
    const QString empty = file("empty.hex", hexLinear(0x0800) + hex(1, 0, {}));
    ASSERT_EQ(Stm32OpenFlashFile(st, win, empty), kImportFailed);
    EXPECT_EQ(dialogs.messages(), QStringList{openmsg::noData()});
    EXPECT_EQ(win.editors[0].bytes, before);
    EXPECT_NE(st.gFlashFilePath, empty);
}

// The STM8 unit: FLASH and EEPROM only; the combined flag needs both.
TEST_F(OpenTest, Stm8Unit)
{
    const QByteArray f = bytes(16, 1), e = bytes(8, 2);
    ASSERT_TRUE(Stm8OpenFlashFile(st, win, file("both.hex", flashHex(0, f) + hexLinear(0x0808) + hex(0, 0, e))));
    EXPECT_TRUE(st.gCombinedFileLoaded);
    EXPECT_EQ(editor(1, 0, 8), e);
    ASSERT_TRUE(Stm8OpenFlashFile(st, win, file("otp.hex", hexLinear(0x1FFF) + hex(0, 0x7800, e))));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出STM32F103C8的FLASH地址或EEPROM地址")});
    // The previous file was combined: both editors reloaded from the blank staging area.
    EXPECT_EQ(editor(1, 0, 8), blank(8));
    EXPECT_EQ(st.gFlashUsed, 0u);
    EXPECT_FALSE(st.gCombinedFileLoaded);
}

TEST(StartAddressForm, Layout)
{
    TForm2 form(0x08000000);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Enter start address"));
    EXPECT_EQ(form.size(), QSize(322, 95));
    EXPECT_EQ(form.findChild<QLabel *>("Label1")->text(), QStringLiteral("Start address:0x"));
    QLineEdit *edit = form.findChild<QLineEdit *>("Edit1");
    EXPECT_EQ(edit->text(), QStringLiteral("08000000"));
    EXPECT_EQ(form.findChild<QPushButton *>("Button1")->text(), QStringLiteral("OK"));
    EXPECT_EQ(form.findChild<QPushButton *>("Button2")->text(), QStringLiteral("Cancel"));
    QString text = QStringLiteral("12G4");
    int pos = 0;
    EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Invalid);
    text = QStringLiteral("123456789");
    EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Invalid);
    text = QStringLiteral("0800abCD");
    EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Acceptable);
}
