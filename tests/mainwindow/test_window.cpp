// The main window's controls: every named control with its kind, caption, items and initial
// state; the image-number captions; the job lock; the label copies; the programmer UI wiring.
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "fileimport/OpenRoutines.h"
#include "fileimport/ReadProtection.h"
#include "platform/Dialogs.h"
#include "skin/SkinData.h"
#include "skin/SkinForm.h"

#include <QFile>
#include <QTemporaryDir>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Any leaves a property untested. On and Off need a control that casts to QAbstractButton, and
// Enabled and Disabled need a QWidget; the table test stops with a failure if a row asks for a
// state its control cannot have.
enum class Tick { Any, On, Off };
enum class Use { Any, Enabled, Disabled };

// One expected control. The last two members have defaults, so a row of three values tests kind
// and caption alone. Tick comes before Use, so a row that cares about the enabled state but not
// the tick has to write Tick::Any first.
struct ControlRow {
    // Qt object name, looked up among all descendants of the window. It must be unique there: a
    // second object of the same name fails the row just as a missing one does.
    const char *name;
    // Compared through QObject::inherits, which walks up the meta-object chain, so a subclass of
    // the named class passes too.
    const char *kind;     // class the control must inherit
    // An empty string is a real expectation and differs from nullptr: "Edt16" with "" must be
    // empty, while "mmo1" with nullptr may hold anything.
    const char *caption;  // text, title, current item or tab caption; nullptr: not checked
    Tick tick = Tick::Any;
    Use use = Use::Any;
};

// The visible text of a control, by kind.
QString captionOf(QObject *o)
{
    // The specific kinds are tried before the plain QWidget branch, because each of them is a
    // widget as well and would otherwise be treated as a tab page. QAbstractButton covers check
    // boxes, radio buttons, push buttons and tool buttons in one cast.
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(o))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(o))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(o))
        return c->currentText();
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->title();
    // A QTextEdit is not a QPlainTextEdit and falls through to the widget branch, so a row for
    // one, such as redt1, cannot have its text checked here and passes nullptr.
    if (auto *m = qobject_cast<QPlainTextEdit *>(o))
        return m->toPlainText();
    if (auto *w = qobject_cast<QWidget *>(o)) {
        // A tab page: the caption of its tab.
        for (QWidget *p = w->parentWidget(); p != nullptr; p = p->parentWidget())
            if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
                // A page's direct parent is the tab widget's internal stack, which is why the loop
                // climbs instead of asking the parent alone. indexOf gives -1 for a widget that is
                // not itself a page of these tabs, and the climb then goes on to an outer tab
                // widget, if there is one.
                const int i = tabs->indexOf(w);
                if (i >= 0)
                    return tabs->tabText(i);
            }
    }
    // Reached by kinds without a text and by widgets that are no tab page. A null QString equals
    // an empty one, so such a control would satisfy a row whose caption is "".
    return {};
}

// The state of a window that has just been built, with no programmer found and no chip chosen.
// Captions are compared exactly, including trailing spaces ("下载FLASH数据> ") and line breaks. A
// doubled "&&" in a tab caption is Qt's escape for one visible ampersand, and tabText returns it
// still doubled.
const ControlRow kControls[] = {
    // window level
    {"cbb4", "QComboBox", "", Tick::Any, Use::Enabled},
    {"cbb1", "QComboBox", "", Tick::Any, Use::Enabled},
    {"mmo1", "QPlainTextEdit", nullptr},
    {"btn4", "QPushButton", "清\n\n除\n\n信\n\n息", Tick::Any, Use::Enabled},
    {"stat1", "QStatusBar", nullptr},
    {"gProgressGauge", "QProgressBar", nullptr},
    {"btnOpenPro", "QPushButton", "导入镜像工程文件", Tick::Any, Use::Enabled},
    {"btnSavePro", "QPushButton", "保存镜像工程文件", Tick::Any, Use::Enabled},
    {"DEVTypeLBL1", "QLabel", "没发现编程器!"},
    {"DEVNameLBL", "QLabel", "请插入编程器!"},
    {"VISLBL1", "QLabel", "设备版本:"},
    {"DEVIDLBL", "QLabel", "设备ID:"},
    {"img2", "QLabel", nullptr},
    {"img3", "QLabel", nullptr},
    // step list
    {"PROchk1", "QCheckBox", "比较识别芯片ID"},
    {"PROchk2", "QCheckBox", "擦除芯片全部数据", Tick::On},
    {"PROchk3", "QCheckBox", "擦除所选页数据>", Tick::Off},
    {"PROchk4", "QCheckBox", "芯片查空"},
    {"PROchk5", "QCheckBox", "下载FLASH数据> ", Tick::On},
    {"PROchk6", "QCheckBox", "校验FLASH数据"},
    {"PROchk7", "QCheckBox", "下载EEPROM数据>", Tick::Off},
    {"PROchk8", "QCheckBox", "校验EEPROM数据", Tick::Off},
    {"PROchk9", "QCheckBox", "下载OTPROM数据>", Tick::Off},
    {"PROchk10", "QCheckBox", "校验OTPROM数据", Tick::Off},
    {"PROchk11", "QCheckBox", "执行序列号(MAC)写入", Tick::Off},
    {"PROchk12", "QCheckBox", "执行定义算法加密>", Tick::Off},
    {"PROchk13", "QCheckBox", "配置字写入并校验>", Tick::On},
    {"PROchk14", "QCheckBox", "烧录完成声音提示"},
    {"PROchk15", "QCheckBox", "重新上电运行芯片代码"},
    {"PROchk16", "QCheckBox", "执行随机数据填充>", Tick::Off},
    {"PROchk17", "QCheckBox", "未使用(保留)", Tick::Off, Use::Disabled},
    {"PROchk18", "QCheckBox", "未使用(保留)", Tick::Off, Use::Disabled},
    {"FdataBtn1", "QPushButton", "导入数据", Tick::Any, Use::Enabled},
    {"EdataBtn1", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    {"OdataBtn1", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    {"EpageBtn1", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    {"MykeyBtn1", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    {"MykeyBtn2", "QPushButton", "去配置", Tick::Any, Use::Enabled},
    {"MykeyBtn3", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    {"RANBtn1", "QPushButton", "无功能", Tick::Any, Use::Disabled},
    // region information
    {"grp6", "QGroupBox", "芯片信息"},
    {"grp2", "QGroupBox", "编程步骤"},
    {"GroupBox10", "QGroupBox", "编程器设置"},
    {"DEVLabel1", "QLabel", "FLASH大小: 0 字节"},
    {"DEVLabel2", "QLabel", "已用FLASH: 0 字节"},
    {"DEV3", "QLabel", "Check Sum: 0x00"},
    {"DEVLabel3", "QLabel", "EEPROM大小: 0 字节"},
    {"DEVLabel4", "QLabel", "已用EEPROM: 0 字节"},
    {"DEV6", "QLabel", "Check Sum: 0x00"},
    {"DEVLabel5", "QLabel", "OTPROM大小: 0 字节"},
    {"DEVLabel6", "QLabel", "已用OTPROM: 0 字节"},
    {"DEV9", "QLabel", "Check Sum: 0x00"},
    {"DEV10", "QLabel", "配置字校验和: 0x00"},
    {"FFilePachLB", "QLabel", "FLASH文件路径:"},
    {"EFilePachLB", "QLabel", "EEPROM文件路径:"},
    {"OFilePachLB", "QLabel", "OTPROM文件路径:"},
    {"btnOpenFLASH", "QToolButton", "打开FLASH数据文件", Tick::Any, Use::Enabled},
    {"btnOpenEEPROM", "QToolButton", "打开EEPROM数据文件"},
    {"btnOpenOTPROM", "QToolButton", "打开OTPROM数据文件"},
    {"btnOpenOPT", "QToolButton", nullptr, Tick::Any, Use::Enabled},
    {"OPTlbl1", "QLabel", "配置字结果:"},
    {"Edt16", "QLineEdit", ""},
    {"lbloptcs", "QLabel", "校验和:"},
    {"Edt17", "QLineEdit", ""},
    {"AVR_FuseEdit1", "QLineEdit", "FF9962"},
    {"AVR_FuseEdit2", "QLineEdit", "FF9962"},
    {"AVR_LockEdit1", "QLineEdit", "FF"},
    // programmer settings and image
    {"cbbVCCout", "QComboBox", "输出3.3V", Tick::Any, Use::Enabled},
    {"CheckBox1", "QCheckBox", "检测到IC自动烧录(自动烧录模式)", Tick::On},
    {"CheckBox2", "QCheckBox", nullptr, Tick::On},
    {"CheckBox3", "QCheckBox", nullptr, Tick::On},
    {"CheckBox4", "QCheckBox", nullptr, Tick::On},
    {"CheckBox5", "QCheckBox", nullptr, Tick::On},
    {"CheckBox6", "QCheckBox", nullptr, Tick::On},
    {"CheckBox7", "QCheckBox", nullptr, Tick::On},
    {"CheckBox8", "QCheckBox", nullptr, Tick::On},
    {"CheckBox9", "QCheckBox", nullptr, Tick::On},
    {"CheckBox10", "QCheckBox", nullptr, Tick::Off},
    {"CheckBox11", "QCheckBox", "自动分配", Tick::On},
    {"CheckBox15", "QCheckBox", "隐藏", Tick::Off},
    {"CheckBox16", "QCheckBox", "下载镜像后切换该镜像号为当前镜像"},
    {"CheckBox17", "QCheckBox", "不检查固件版本,直接更换固件", Tick::Off},
    {"CheckBox18", "QCheckBox", "显示烧录文件名", Tick::On},
    {"ZCheckBox1", "QCheckBox", "是否用烧录座烧录", Tick::Off},
    {"edt18", "QLineEdit", "99999999"},
    {"ImageNumCbb", "QComboBox", "1号镜像"},
    {"btnSTARTDOWN", "QPushButton", "将数据下载到1号镜像位置", Tick::Any, Use::Disabled},
    {"Edit1", "QLineEdit", ""},
    {"Edit2", "QLineEdit", ""},
    {"mmo3", "QPlainTextEdit", "可以详细说明镜像的信息,\n用于什么机种,什么项目等等,\n例如:此镜像是STM32/GD32脱机编程\n器的引导代码."},
    // serial number
    {"grp5", "QGroupBox", "序列号(MAC)写入选项"},
    {"chk16", "QCheckBox", "UID作为序列号写入", Tick::Off},
    {"SN_checkbox1", "QCheckBox", "序列号大端模式写入", Tick::On},
    {"lbl25", "QLabel", nullptr},
    {"edt3", "QLineEdit", "0800FFE0"},
    {"lbl26", "QLabel", nullptr},
    {"edt4", "QLineEdit", "00000000"},
    {"Label1", "QLabel", "写入后加"},
    {"cbb3", "QComboBox", nullptr},
    {"Label6", "QLabel", "共"},
    {"Edit3", "QLineEdit", "1"},
    {"Label7", "QLabel", "台级联,此为第"},
    {"Edit4", "QLineEdit", "1"},
    {"Label8", "QLabel", "台"},
    {"AVR_SN_CBB1", "QComboBox", "写到FLASH空间"},
    // option words
    {"ts2", "QWidget", "配置字选项"},
    {"ScrollBox18", "QScrollArea", nullptr},
    {"cbb2", "QComboBox", "Read Out Portection OFF(不加密)"},
    {"lbl3", "QLabel", nullptr},
    {"lblTemp", "QLabel", nullptr},
    {"edt1", "QLineEdit", ""},
    {"edt2", "QLineEdit", ""},
    {"btn6", "QPushButton", "将配置字设为默认值", Tick::Any, Use::Enabled},
    {"btn18", "QPushButton", "打开配置字(OPT)文件", Tick::Any, Use::Enabled},
    {"btn20", "QPushButton", "保存配置字(OPT)文件", Tick::Any, Use::Enabled},
    // data pages
    {"ts1", "QWidget", nullptr},
    {"ts3", "QWidget", "数据编辑选项"},
    {"pgc3", "QTabWidget", nullptr},
    {"ts6", "QWidget", "FLASH数据"},
    {"ts7", "QWidget", "EEPROM数据"},
    {"ts8", "QWidget", "OTP ROM数据"},
    {"ts10", "QWidget", "页擦除选择"},
    {"HexEditorEx1", "TCustomHexEditor", nullptr},
    {"HexEditorEx2", "TCustomHexEditor", nullptr},
    {"HexEditorEx3", "TCustomHexEditor", nullptr},
    {"PEscrollbox1", "QScrollArea", nullptr},
    {"PECheckBox1", "QCheckBox", nullptr},
    {"PEedt1", "QLineEdit", "0"},
    {"PEedt2", "QLineEdit", "10"},
    {"btn21", "QPushButton", nullptr},
    {"btn22", "QPushButton", nullptr},
    {"btn23", "QPushButton", nullptr},
    {"STM32GroupBox1", "QGroupBox", nullptr},
    {"btn2", "QPushButton", "打开FLASH文件", Tick::Any, Use::Enabled},
    {"btn3", "QPushButton", "保存FLASH文件", Tick::Any, Use::Enabled},
    {"btn7", "QPushButton", "FLASH数据缓冲区清0", Tick::Any, Use::Enabled},
    {"btn15", "QPushButton", "将FLASH,EEPROM,OTPROM另存为整体文件"},
    {"STM32FileRG1", "TRadioGroup", "打开文件方式"},
    {"Label57", "QLabel", nullptr},
    {"grp11", "QGroupBox", nullptr},
    {"ScrollBox1", "QScrollArea", nullptr},
    {"OTPPageCB1", "QCheckBox", nullptr},
    {"btn8", "QPushButton", "全部选择"},
    {"btn9", "QPushButton", "取消全部选择"},
    {"nRFGroupBox1", "QGroupBox", nullptr},
    {"nRFFileRG1", "TRadioGroup", "打开文件方式"},
    {"nRFOpenSDFile", "QPushButton", "打开SoftDevice文件"},
    {"nRFOpenAPPFile", "QPushButton", "打开Application文件"},
    {"nRFOpenBTFile", "QPushButton", "打开Bootloader/boot_setting文件"},
    {"nRFOpenAllFile", "QPushButton", "打开已合并的文件(SD+AP+BT)"},
    {"nRFClearData", "QPushButton", "FLASH数据缓冲区清0"},
    {"nRFSaveAllFile", "QPushButton", "保存FLASH文件(SD+AP+BT合并)"},
    {"TICCGroupBox1", "QGroupBox", nullptr},
    {"TICCOpenAPPFile", "QPushButton", "打开Application文件  "},
    {"TICCOpenBTFile", "QPushButton", "打开Bootloader文件  "},
    {"TICCClearData", "QPushButton", "FLASH数据缓冲区清0"},
    {"TICCSaveAllFile", "QPushButton", "保存FLASH文件(AP+BT合并)"},
    // key algorithm
    {"ts4", "QWidget", "定义算法加密"},
    {"KEYedt1", "QLineEdit", "1"},
    {"KEYedt2", "QLineEdit", "1"},
    {"KEYedt3", "QLineEdit", "0"},
    {"KEYedt6", "QLineEdit", "0"},
    {"KEYedt7", "QLineEdit", "00"},
    {"KEYedt8", "QLineEdit", "0800FFF0"},
    {"KEYchk1", "QCheckBox", nullptr},
    {"KEYchk2", "QCheckBox", "使能算法1"},
    {"KEYchk16", "QCheckBox", "使能算法F"},
    {"KEYchk17", "QCheckBox", "运算法则1"},
    {"KEYchk21", "QCheckBox", "运算法则5"},
    {"RadioButton1", "QRadioButton", "使用软件上的算法 ", Tick::On},
    {"RadioButton2", "QRadioButton", "使用外部加密器算法(这时只有'写入地址'有效)", Tick::Off, Use::Disabled},
    {"btn1", "QPushButton", "保存自定义算法", Tick::Any, Use::Enabled},
    {"btn28", "QPushButton", "导入自定义算法", Tick::Any, Use::Enabled},
    // random fill
    {"TabSheet2", "QWidget", "随机数填充"},
    {"CheckBox12", "QCheckBox", "使能1区填充", Tick::Off},
    {"CheckBox13", "QCheckBox", "使能2区填充", Tick::Off},
    {"CheckBox14", "QCheckBox", "使能3区填充", Tick::Off},
    {"Edit5", "QLineEdit", nullptr},
    {"Edit10", "QLineEdit", nullptr},
    {"Label11", "QLabel", nullptr},
    {"Label15", "QLabel", nullptr},
    {"Label19", "QLabel", nullptr},
    {"Label21", "QLabel", nullptr},
    // family pages
    {"TabSheet3", "QWidget", "芯片读保护"},
    {"ComboBox1", "QComboBox", "CRP2(二级读保护)"},
    {"nRFUICRts1", "QWidget", "UICR配置选项"},
    {"ScrollBox2", "QScrollArea", nullptr},
    {"NRF51_UICRgrb1", "QGroupBox", nullptr},
    {"NRF52_UICRgrb1", "QGroupBox", nullptr},
    {"CLENR0_EDT", "QLineEdit", "FFFFFFFF"},
    {"N51_Cbb1", "QComboBox", "Disable(Region 0不使能读保护)"},
    {"N51_Cbb2", "QComboBox", "Disable(全片FLASH不使能读保护)"},
    {"N51_Cbb3", "QComboBox", "16 MHZ crystal is used"},
    {"FWID_EDT", "QLineEdit", "FFFF"},
    {"BOOTADDR_EDT", "QLineEdit", "FFFFFFFF"},
    {"N52_Cbb1", "QComboBox", "RESET Pin 连到 P0.21"},
    {"N52_Cbb2", "QComboBox", "RESET Pin 连到 P0.21"},
    {"N52_Cbb3", "QComboBox", "Disable (芯片没加密,数据可读出)"},
    {"N52_Cbb4", "QComboBox", nullptr},
    {"N52_Cbb8", "QComboBox", "默认1.8V"},
    {"N52_Label4", "QLabel", nullptr},
    {"N52_Label8", "QLabel", nullptr},
    {"N52_checkbox1", "QCheckBox", "Connect"},
    {"N52_checkbox2", "QCheckBox", "Connect"},
    {"nRFUICRedt", "QLineEdit", nullptr},
    {"nRFUICR_CSedt", "QLineEdit", nullptr},
    {"BitBtn3", "QPushButton", "将UICR设为默认值"},
    {"TICCts1", "QWidget", "芯片加密&&页写保护"},
    {"TICClockCBB1", "QComboBox", nullptr},
    {"FLScrollBox1", "QScrollArea", nullptr},
    {"FLCheckBox1", "QCheckBox", "第0页FLASH写保护,地址范围:0x00000000-0x000003FF"},
    {"FLEdit1", "QLineEdit", nullptr},
    {"FLEdit2", "QLineEdit", "14"},
    {"FLBitBtn1", "QPushButton", "选择全部页"},
    {"FLBitBtn2", "QPushButton", "取消全部页"},
    {"FLBitBtn4", "QPushButton", nullptr},
    {"AVR8ts1", "QWidget", "熔丝位&&加密位"},
    {"FuseLEdit1", "QLineEdit", nullptr},
    {"FuseHEdit1", "QLineEdit", nullptr},
    {"FuseEXEdit1", "QLineEdit", nullptr},
    {"LockEdit1", "QLineEdit", nullptr},
    {"Label26", "QLabel", "熔丝高位值:0x"},
    {"Label27", "QLabel", "熔丝扩展位值:0x"},
    {"ScrollBox4", "QScrollArea", nullptr},
    {"FuseCBB1", "QComboBox", nullptr},
    {"FuseLbl1", "QLabel", nullptr},
    {"BitBtn6", "QPushButton", "将熔丝位和加密位设为默认值"},
    {"AVR_RCts1", "QWidget", "RC校准字配置"},
    {"AVR_RC_cbb1", "QComboBox", "1Mhz"},
    {"AVR_RC_cbb2", "QComboBox", "加上"},
    {"AVR_RC_cbb4", "QComboBox", "加上"},
    {"AVR_RC_cbb5", "QComboBox", "FLASH"},
    {"AVR_RC_edt1", "QLineEdit", "0"},
    {"AVR_RC_edt3", "QLineEdit", "0"},
    {"AVR_RC_edt4", "QLineEdit", "0800FFF0"},
    {"HC32Lockts1", "QWidget", "读保护加密配置"},
    {"ScrollBox5", "QScrollArea", nullptr},
    {"ComboBox2", "QComboBox", "无读保护,数据可读"},
    {"ComboBox3", "QComboBox", "不加密,FLASH数据明文存储"},
    {"Edit11", "QLineEdit", nullptr},
    {"Edit22", "QLineEdit", nullptr},
    {"PIC_UserIDts1", "QWidget", "用户ID配置"},
    {"User_ID1_edt1", "QLineEdit", "3FFF"},
    {"User_ID8_edt8", "QLineEdit", "3FFF"},
    {"User_ID5_lb5", "QLabel", nullptr},
    {"User_ID8_lb8", "QLabel", nullptr},
    {"Button1", "QPushButton", "全部ID恢复为默认值"},
    // read-back, updates, remote update, one-time file
    {"ImageNumCbb2", "QComboBox", "1号镜像"},
    {"btn16", "QPushButton", "读取编程器1号镜像配置参数", Tick::Any, Use::Enabled},
    {"DelImageBtn1", "QPushButton", "删除1号镜像数据", Tick::Any, Use::Enabled},
    {"redt1", "QTextEdit", nullptr},
    {"btn5", "QPushButton", "检查版本并更新(编程器固件)", Tick::Any, Use::Enabled},
    {"btn27", "QPushButton", "检查版本并下载(上位机软件)", Tick::Any, Use::Enabled},
    {"S_Edit1", "QLineEdit", ""},
    {"S_Button1", "QPushButton", "启动服务器并下载数据到远程客户端编程器", Tick::Any, Use::Enabled},
    {"S_Button2", "QPushButton", "关闭服务器", Tick::Any, Use::Disabled},
    {"S_Button3", "QPushButton", "清空全部信息"},
    {"S_mmo1", "QPlainTextEdit", nullptr},
    {"Memo1", "QPlainTextEdit", "此版本生成的一次性文件,请使用1.6或者以上版本的远程客户端软件导入"},
    {"BitBtn1", "QPushButton", "生成一次性文件"},
    {"BitBtn2", "QPushButton", "清空授权码"},
    // non-visual
    {"DiskTimer", "QTimer", nullptr},
    {"DeleteTimer", "QTimer", nullptr},
    {"tmr3", "QTimer", nullptr},
    {"tmr4", "QTimer", nullptr},
    {"tmr5", "QTimer", nullptr},
    {"S_Timer1", "QTimer", nullptr},
    {"S_Timer4", "QTimer", nullptr},
    {"FtpClient1", "QObject", nullptr},
    {"AntiFreeze1", "QObject", nullptr},
    {"SkinData1", "QObject", nullptr},
    {"OpenDialog1", "TFileDialogSpec", nullptr},
    {"OpenDialog4", "TFileDialogSpec", nullptr},
    {"SaveDialog1", "TFileDialogSpec", nullptr},
    {"SaveDialog7", "TFileDialogSpec", nullptr},
};

// Gives each test its own state and its own window. The window is built but not shown; a test that
// needs real geometry, painting or the start-up calls show() itself.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come before the window is built, because building it writes to the
        // state: state.ui already points to the form when a test body starts.
        state.reset();
        form = std::make_unique<TForm1>(state);
    }
    AppState state;
    // Declared after state, so it is destroyed before it. The window was given the state in its
    // constructor and clears state.ui when it goes, so the state must live longer.
    std::unique_ptr<TForm1> form;
};

} // namespace

// Walks kControls and looks each control up by name, then checks kind, caption, tick and enabled
// state as far as the row asks for them. A control that is renamed, added twice or given another
// default shows up here.
TEST_F(WindowTest, EveryNamedControlHasItsKindCaptionAndState)
{
    for (const ControlRow &row : kControls) {
        // Adds the control's name to a failure message; without it a failure inside the loop would
        // not tell which row it came from.
        SCOPED_TRACE(row.name);
        // Searching for QObject instead of QWidget lets the same loop find timers, dialog
        // specifications and other non-visual children. The search is recursive, so the nesting of
        // pages and groups does not matter.
        const QList<QObject *> found = form->findChildren<QObject *>(QLatin1String(row.name));
        // Must be an ASSERT, since front() on an empty list is undefined. It ends the whole test
        // at the first missing or doubled name, whereas a wrong kind or caption is recorded and
        // the loop goes on.
        ASSERT_EQ(found.size(), 1) << "one control of that name";
        QObject *o = found.front();
        EXPECT_TRUE(o->inherits(row.kind)) << "kind " << row.kind << ", is " << o->metaObject()->className();
        if (row.caption != nullptr)
            EXPECT_EQ(captionOf(o), QString::fromUtf8(row.caption));
        if (row.tick != Tick::Any) {
            auto *b = qobject_cast<QAbstractButton *>(o);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->isChecked(), row.tick == Tick::On);
        }
        if (row.use != Use::Any) {
            auto *w = qobject_cast<QWidget *>(o);
            ASSERT_NE(w, nullptr);
            // isEnabled() is the effective state and is false when a parent is disabled. A row
            // marked Enabled therefore also requires that the group and page around the control
            // are enabled.
            EXPECT_EQ(w->isEnabled(), row.use == Use::Enabled);
        }
    }
}

// The skin component carries the window's stored settings, loads the program's own skin and
// skins this window alone: the skinned frame replaces the window manager's.
TEST_F(WindowTest, SkinComponentHoldsItsSettingsAndSkinsTheWindowWithTheProgramSkin)
{
    TSkinData *skin = form->SkinData1;
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->parent(), form.get());
    // Active is expected to be false although the skin is loaded and the frame is in place, so it
    // cannot serve as a sign that the window is skinned. The checks on Empty and SkinStream below
    // cover the loading.
    EXPECT_FALSE(skin->Active);
    EXPECT_EQ(skin->DisableTag, 99);
    EXPECT_EQ(skin->SkinFormtype, TSkinFormType::sfDialog);
    EXPECT_TRUE(skin->MenuUpdate);
    // The expected set is built by joining one bit per control type, and the comparison is for
    // equality. A type that is skinned by mistake fails the test as surely as one that is left
    // out.
    TSkinControlSet expected = 0;
    for (TSkinControlType t : {xcMainMenu, xcToolbar, xcControlbar, xcCombo, xcRadioButton, xcProgress, xcButton,
                               xcBitBtn, xcSpeedButton, xcPanel, xcGroupBox, xcStatusBar, xcTab})
        expected |= skinControlBit(t);
    EXPECT_EQ(skin->SkinControls, expected);  // check boxes, edits, scroll bars, popups stay plain
    EXPECT_EQ(skin->Skin3rd, TSkinData::MainWindowSkin3rd());
    EXPECT_FALSE(skin->Empty);
    EXPECT_FALSE(skin->SkinStream.isEmpty());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The order is left, top, right, bottom: 30 pixels are kept free at the top and 4 on the other
    // sides, so that the layout does not cover the drawn frame.
    EXPECT_EQ(form->contentsMargins(), QMargins(4, 30, 4, 4));
    QCoreApplication::processEvents();     // skinning finished: the frame fitted, the region cut
    EXPECT_FALSE(form->mask().isEmpty());  // the corners cut from the key colour
    // A mask holds the points that stay visible, in the window's own coordinates, so a cut corner
    // is a point it does not contain. A mask covering the full rectangle would pass the check
    // above and fail here.
    EXPECT_FALSE(form->mask().contains(QPoint(0, 0)));
}

// The skinned window at its start: the whole of it, frame and status bar included, lies in
// the screen's room, and its system menu is the usual one in the program's language.
TEST_F(WindowTest, SkinnedWindowFitsTheScreenWithTheUsualSystemMenu)
{
    // Installed before show(), because showing the window runs the start-up. The scope is declared
    // after the dialogs it refers to and therefore ends before them.
    platform::ScriptedDialogs dialogs;  // the start-up's questions, answered
    platform::ScopedDialogs scope{dialogs};
    form->show();
    QCoreApplication::processEvents();
    // The available geometry leaves out space that the desktop reserves, such as a task bar, so it
    // can be smaller than the screen.
    const QRect room = form->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(form->geometry()))
        << form->geometry().width() << "x" << form->geometry().height() << " in " << room.width() << "x"
        << room.height();
    // The status bar's geometry is relative to the window, so it is moved by the window's position
    // to be compared in screen coordinates. This works without a correction because the frameless
    // window has no outer frame that would separate pos() from the client area.
    EXPECT_TRUE(room.contains(form->stat1->geometry().translated(form->pos())));
    TSkinForm *frame = TSkinForm::of(form.get());
    ASSERT_NE(frame, nullptr);
    // Each entry becomes its text, a bar and its shortcut, so one list comparison covers wording,
    // shortcuts, order and number of entries. An entry without a shortcut ends in the bar, as in
    // "还原(&R)|", while the last gives "关闭(&C)|Alt+F4". Separators are skipped.
    QStringList texts;
    for (QAction *a : frame->SystemMenu()->actions())
        if (!a->isSeparator())
            texts << a->text() + QLatin1Char('|') + a->shortcut().toString();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("还原(&R)|"), QStringLiteral("移动(&M)|"), QStringLiteral("大小(&S)|"),
                                  QStringLiteral("最小化(&N)|"), QStringLiteral("最大化(&X)|"),
                                  QStringLiteral("关闭(&C)|Alt+F4")}));
}

// The progress gauge fills the status bar beyond its first two panels: it stretches with the
// window.
TEST_F(WindowTest, ProgressGaugeStretchesWithTheWindow)
{
    platform::ScriptedDialogs dialogs;  // the start-up's questions, answered
    platform::ScopedDialogs scope{dialogs};
    form->show();
    // Lifts the explicit minimum size, which could otherwise keep the window wider than the first
    // test width of 1100 and shrink the measured difference.
    form->setMinimumSize(0, 0);
    int widths[2] = {};
    const int windowWidths[2] = {1100, 1500};
    for (int k = 0; k < 2; ++k) {
        form->resize(windowWidths[k], 700);
        // Layouts are recalculated while events are processed; a width read straight after
        // resize() could still be the old one.
        QCoreApplication::processEvents();
        widths[k] = form->gProgressGauge->width();
    }
    // The window grows by 1500 - 1100 = 400 pixels and the gauge must take at least 350 of them,
    // which leaves 50 for rounding and neighbours. A gauge of fixed width would give a difference
    // of 0.
    EXPECT_GE(widths[1] - widths[0], 350) << widths[0] << " then " << widths[1];
    // Read at the window width of 1500: the first panel stands at its full 600 and has taken none
    // of the extra room.
    EXPECT_EQ(form->stat1Panels[0]->width(), 600);
}

// The image lists open as a list of bounded height beneath their box, not as tall as the
// screen.
TEST_F(WindowTest, ImageListsOpenWithABoundedHeight)
{
    platform::ScriptedDialogs dialogs;  // the start-up's questions, answered
    platform::ScopedDialogs scope{dialogs};
    form->show();
    QCoreApplication::processEvents();
    // These two lists hold 200 and 201 entries, so a popup sized to its contents would run over
    // the whole screen.
    for (QComboBox *list : {form->ImageNumCbb, form->ImageNumCbb2}) {
        SCOPED_TRACE(list->objectName().toStdString());
        list->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView *view = list->view();
        ASSERT_TRUE(view->isVisible());
        const int row = view->sizeHintForRow(0);
        // The row height is the unit of the limit below. Zero or a negative hint would turn that
        // limit into nonsense, so the test stops here instead.
        ASSERT_GT(row, 0);
        // The whole popup window is measured, not just the view inside it; the two extra rows
        // allow for its border and margins. With 30 visible items and rows of 20 pixels, the limit
        // would be 32 * 20 = 640.
        EXPECT_LE(view->window()->height(), (list->maxVisibleItems() + 2) * row);
        // Bounds the factor used above. Without it, a list set to show 200 items at once would
        // meet the previous check and still fill the screen.
        EXPECT_LE(list->maxVisibleItems(), 30);
        list->hidePopup();
    }
}

// The option pages' scroll bars: at the top of a list twice the page's height, the thumb in
// the upper half is drawn darker than the track below it, so the bar does not read upside down.
TEST_F(WindowTest, OptionPageScrollBarThumbIsDarkerThanItsTrack)
{
    // The dialogs are replaced first because show() runs the start-up. The window has to be shown
    // here, since the scroll bar needs a real layout before it has a range and can be drawn.
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scope{dialogs};
    form->show();
    form->pgc1->setCurrentWidget(form->ts2);
    QCoreApplication::processEvents();
    const int page = form->ScrollBox18->viewport()->height();
    // Content twice as high as the page makes the thumb about half as long as its track. At value
    // 0 it fills the upper half, which the two sample points below depend on.
    form->ScrollBox18Content->setMinimumHeight(2 * page);
    QCoreApplication::processEvents();
    QScrollBar *bar = form->ScrollBox18->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->value(), 0);
    // The bar is drawn into an image and judged by its pixels. The sample positions are taken from
    // the image's own size, so they stay right when the screen scales its pixels.
    const QImage img = bar->grab().toImage();
    const int x = img.width() / 2;
    // A quarter of the way down lies in the thumb and three quarters down lies in the bare track:
    // in an image 400 pixels high, rows 100 and 300. The middle column keeps clear of the edges.
    const int thumb = qGray(img.pixel(x, img.height() / 4));
    const int track = qGray(img.pixel(x, img.height() * 3 / 4));
    // The margin of 16 grey levels out of 255 rules out a difference too faint to see. A thumb of
    // 180 passes against a track of 200 (196 < 200) but fails against one of 190.
    EXPECT_LT(thumb + 16, track) << "thumb " << thumb << ", track " << track;
}

// Checks number, wording and position of list items. Position matters most, because other code
// takes the chosen index and not the text, as the job settings do for the voltage and the key
// operations.
TEST_F(WindowTest, ListsHoldTheirItems)
{
    EXPECT_EQ(form->cbb4->count(), 1);
    EXPECT_EQ(form->cbb4->itemText(0), QStringLiteral("SWM Family"));
    // The one family is listed but not chosen, which is why the control table expects an empty
    // text for cbb4. The model list cbb1 has no entries at this point.
    EXPECT_EQ(form->cbb4->currentIndex(), -1);
    EXPECT_EQ(form->cbb1->count(), 0);

    ASSERT_EQ(form->ImageNumCbb->count(), 200);
    EXPECT_EQ(form->ImageNumCbb->itemText(199), QStringLiteral("200号镜像"));
    // One entry more than the download list. Indexes 0 to 199 mean the same image in both lists,
    // and index 200, found only here, stands for all images.
    ASSERT_EQ(form->ImageNumCbb2->count(), 201);
    EXPECT_EQ(form->ImageNumCbb2->itemText(199), QStringLiteral("200号镜像"));
    EXPECT_EQ(form->ImageNumCbb2->itemText(200), QStringLiteral("全部镜像"));

    // The order is fixed, since the job settings carry the index as voltageIndex: index 3 is
    // "输出1.8V".
    const QStringList vcc{QStringLiteral("输出3.3V"), QStringLiteral("输出5.0V"), QStringLiteral("不输出电压"),
                          QStringLiteral("输出1.8V")};
    for (int i = 0; i < vcc.size(); ++i)
        EXPECT_EQ(form->cbbVCCout->itemText(i), vcc[i]);
    // The entries run from 0 to 128, which makes 129, and the last one shows that index and number
    // agree. setChannelNumberIndex relies on this when index 8 has to show "8".
    EXPECT_EQ(form->cbb3->count(), 129);
    EXPECT_EQ(form->cbb3->itemText(128), QStringLiteral("128"));
    EXPECT_EQ(form->N52_Cbb[1]->count(), 32);
    EXPECT_EQ(form->N52_Cbb[1]->itemText(0), QStringLiteral("RESET Pin 连到 P0.00"));
    EXPECT_EQ(form->N52_Cbb[8]->count(), 8);
    EXPECT_EQ(form->ComboBox1->count(), 5);
    EXPECT_EQ(form->ComboBox1->itemText(4), QStringLiteral("CRP3(三级读保护,请谨慎选择)"));
    // The job settings store a key operation as its index in this list, so reordering it would
    // change the meaning of stored values: 5 is "异或". The four lists checked below must agree in
    // content and order.
    const QStringList ops{QStringLiteral("加上"), QStringLiteral("减去"), QStringLiteral("乘以"), QStringLiteral("与"),
                          QStringLiteral("或"),   QStringLiteral("异或"), QStringLiteral("左移"), QStringLiteral("右移")};
    for (QComboBox *c : {form->KEYcbb[1], form->KEYcbb[5], form->AVR_RC_cbb[2], form->AVR_RC_cbb[4]}) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        EXPECT_EQ(items, ops) << c->objectName().toStdString();
    }
    EXPECT_EQ(form->STM32FileRG1->items(),
              (QStringList{QStringLiteral("单个文件方式打开"), QStringLiteral("合并文件方式打开")}));
    EXPECT_EQ(form->STM32FileRG1->itemIndex(), 0);
    EXPECT_EQ(form->nRFFileRG1->items(),
              (QStringList{QStringLiteral("单个文件方式打开"), QStringLiteral("已合并的文件打开")}));
    EXPECT_EQ(form->cbb2->count(), 2);
    EXPECT_EQ(form->cbb2->itemText(1), QStringLiteral("Read Out Portection ON(加密)"));
}

TEST_F(WindowTest, FieldLimitsAndDialogs)
{
    // Pairs a field with its greatest text length. The array is filled from the form's pointers,
    // so it can be built only while the window exists.
    struct Limit {
        QLineEdit *edit;
        int max;
    } limits[] = {{form->edt3, 8},  {form->edt4, 23},  {form->edt18, 8},    {form->Edit1, 24},
                  {form->Edit2, 11}, {form->PEedt1, 4}, {form->PEedt2, 4},    {form->S_Edit1, 32},
                  {form->EditFill[5], 8}, {form->EditFill[10], 8}, {form->AVR_RC_edt[4], 8}};
    for (const Limit &l : limits)
        EXPECT_EQ(l.edit->maxLength(), l.max) << l.edit->objectName().toStdString();
    EXPECT_TRUE(form->AVR_FuseEdit1->isReadOnly());
    EXPECT_TRUE(form->Edt16->isReadOnly());
    // isHidden() asks whether the widget itself was hidden explicitly. isVisible() would prove
    // nothing here, because it is false for every control of a window that was never shown.
    EXPECT_TRUE(form->lblTemp->isHidden());

    // A filter is a chain of description and pattern pairs separated by bars, with semicolons
    // between the patterns of one pair. SaveDialog[3] below therefore offers three choices. The
    // order counts where a choice is identified by its index.
    EXPECT_EQ(form->OpenDialog[2]->filter, QStringLiteral("kflpro32文件 & qzpro328文件|*.kflpro32;*.qzpro328"));
    EXPECT_EQ(form->OpenDialog[3]->filter, QStringLiteral("*.hex;*.s19|*.hex;*.s19"));
    EXPECT_EQ(form->SaveDialog[1]->filter, QStringLiteral("qzpro328|*.qzpro328"));
    EXPECT_EQ(form->SaveDialog[3]->filter, QStringLiteral("HEX File |*.hex|S19 File|*.s19|EEP File|*.eep"));
    EXPECT_EQ(form->SaveDialog[5]->filter, QStringLiteral("*.hex|*.hex|*.s19|*.s19"));

    EXPECT_EQ(form->DiskTimer->interval(), 1000);
    EXPECT_EQ(form->tmr3->interval(), 50);
    EXPECT_EQ(form->DeleteTimer->interval(), 100);

    // Status bar: three panels of 600, 100 and the rest (the first gives way down to 400 on a
    // narrow screen, the last stretches with the window), the middle one names the gauge.
    EXPECT_EQ(form->stat1Panels[0]->maximumWidth(), 600);
    EXPECT_EQ(form->stat1Panels[0]->minimumWidth(), 400);
    EXPECT_EQ(form->stat1Panels[1]->minimumWidth(), 100);
    // The last panel takes whatever width is left, so its actual width is only tested against its
    // own minimum, unlike the first panel, whose limits are fixed numbers.
    EXPECT_GE(form->stat1Panels[2]->width(), form->stat1Panels[2]->minimumWidth());
    EXPECT_EQ(form->stat1Panels[2]->minimumWidth(), 100);
    EXPECT_EQ(form->stat1Panels[1]->text(), QStringLiteral("功能执行进度为"));
    EXPECT_EQ(form->gProgressGauge->value(), 0);
    EXPECT_FALSE(form->gProgressGauge->isTextVisible());

    // Slot 0 of the option editor is the template pair.
    EXPECT_EQ(form->ConfigCombos[0].data(), form->cbb2);
    EXPECT_EQ(form->ConfigLabels[0].data(), form->lbl3);
    // The next slot is null in a new window, so code that walks the slots must be ready for a null
    // entry.
    EXPECT_EQ(form->ConfigCombos[1].data(), nullptr);
}

TEST_F(WindowTest, TabPagesShownAtStart)
{
    QTabWidget *tabs = form->pgc1;
    // Asks for the tab's own visible flag by index. The page widget's isVisible() would be false
    // for all pages, since this test does not show the window.
    auto shown = [&](QWidget *page) { return tabs->isTabVisible(tabs->indexOf(page)); };
    for (QWidget *page : {form->ts1, form->ts2, form->ts3, form->tsReadBack, form->tsUpdate, form->tsRemote,
                          form->tsOnce})
        EXPECT_TRUE(shown(page)) << page->objectName().toStdString();
    // Pages that a step box or a family shows.
    for (QWidget *page : {form->ts4, form->TabSheet2, form->TabSheet3, form->nRFUICRts1, form->TICCts1,
                          form->AVR8ts1, form->AVR_RCts1, form->HC32Lockts1, form->PIC_UserIDts1})
        EXPECT_FALSE(shown(page)) << page->objectName().toStdString();
    // This page sits in the inner tab widget pgc3, so the helper above, which asks pgc1, does not
    // apply to it.
    EXPECT_FALSE(form->pgc3->isTabVisible(form->pgc3->indexOf(form->ts10)));
    // One command group beside the data pages.
    EXPECT_FALSE(form->STM32GroupBox1->isHidden());
    // Four command groups share the place beside the data pages. The STM32 group is the one left
    // unhidden at the start, so the other three must be hidden explicitly or they would appear
    // together with it.
    EXPECT_TRUE(form->nRFGroupBox1->isHidden());
    EXPECT_TRUE(form->TICCGroupBox1->isHidden());
    EXPECT_TRUE(form->grp11->isHidden());
}

TEST_F(WindowTest, ImageNumberCaptionsFollowTheLists)
{
    // The first two numbers are list indexes, which start at 0, while the captions count from 1:
    // index 41 must read 42号. Index 200 of the read-back list is the entry for all images, so its
    // captions carry no number.
    struct Case {
        int download, readBack;
        const char *start, *read, *del;
    } cases[] = {
        {0, 0, "将数据下载到1号镜像位置", "读取编程器1号镜像配置参数", "删除1号镜像数据"},
        {199, 199, "将数据下载到200号镜像位置", "读取编程器200号镜像配置参数", "删除200号镜像数据"},
        {41, 200, "将数据下载到42号镜像位置", "读取编程器全部镜像配置参数", "删除全部镜像数据"},
    };
    for (const Case &c : cases) {
        form->ImageNumCbb->setCurrentIndex(c.download);
        // Called by hand because setCurrentIndex does not emit activated(), the signal Qt sends
        // for a choice made by the user.
        form->ImageNumCbbChange();
        form->ImageNumCbb2->setCurrentIndex(c.readBack);
        form->ImageNumCbb2Change();
        EXPECT_EQ(form->btnSTARTDOWN->text(), QString::fromUtf8(c.start));
        EXPECT_EQ(form->btn16->text(), QString::fromUtf8(c.read));
        EXPECT_EQ(form->DelImageBtn1->text(), QString::fromUtf8(c.del));
    }
    // The user's choice runs the handler.
    form->ImageNumCbb->setCurrentIndex(4);
    // The signal is emitted by the test to prove that the handler is connected; the loop above
    // would pass without any connection. Index 4 gives image 5.
    emit form->ImageNumCbb->activated(4);
    EXPECT_EQ(form->btnSTARTDOWN->text(), QStringLiteral("将数据下载到5号镜像位置"));
}

TEST_F(WindowTest, JobLockAndUnlock)
{
    // Controls that must not be usable while a job runs, since they change its data or would start
    // another. S_Button2 is left out because it goes the other way: disabled when idle, enabled
    // during the lock.
    QWidget *locked[] = {form->cbb1,  form->cbb4,  form->cbbVCCout, form->btn4,  form->btnOpenPro,
                         form->btnSavePro, form->btnOpenFLASH, form->btnOpenEEPROM, form->btnOpenOTPROM,
                         form->btnOpenOPT, form->btn6, form->btn18, form->btn20, form->btn1, form->btn28,
                         form->btn7,  form->btn15, form->btn2,  form->btn3, form->btnSTARTDOWN, form->btn5,
                         form->btn16, form->btn27, form->DelImageBtn1, form->S_Button1};
    form->LockControlsForJob();
    EXPECT_TRUE(state.gBusy);
    for (QWidget *w : locked)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form->S_Button2->isEnabled());

    // Unlocking follows the family and the step boxes.
    state.gChipFamily = QStringLiteral("NRF5");
    state.gProgrammerPresent = true;
    // Steps 7 and 8 are the EEPROM download and verification. With both boxes disabled, the button
    // that opens an EEPROM file must stay disabled after the job, while the OTPROM button, whose
    // step boxes were not touched, comes back.
    form->PROchk[7]->setEnabled(false);
    form->PROchk[8]->setEnabled(false);
    form->UnlockControlsAfterJob();
    EXPECT_FALSE(state.gBusy);
    EXPECT_FALSE(form->btnOpenEEPROM->isEnabled());
    EXPECT_TRUE(form->btnOpenOTPROM->isEnabled());
    // For this family the option file button stays off even after unlocking; the AVR8 case below
    // turns it on and keeps btn15 off instead.
    EXPECT_FALSE(form->btnOpenOPT->isEnabled());
    EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
    EXPECT_TRUE(form->btn15->isEnabled());
    EXPECT_FALSE(form->S_Button2->isEnabled());

    // Unlocks a second time without a lock in between. The result is worked out from the present
    // family and programmer flags and is not a restored copy of earlier states, so the fields must
    // be set before the call. With no programmer present the download button is now disabled.
    state.gChipFamily = QStringLiteral("AT");
    state.gChipFamily2 = QStringLiteral("AVR8");
    state.gProgrammerPresent = false;
    form->UnlockControlsAfterJob();
    EXPECT_TRUE(form->btnOpenOPT->isEnabled());
    EXPECT_FALSE(form->btn15->isEnabled());
    EXPECT_FALSE(form->btnSTARTDOWN->isEnabled());
}

TEST_F(WindowTest, RegionLabelsAreCopiedToTheFamilyPages)
{
    // Three regions in the order FLASH, EEPROM, OTPROM, each with size, used bytes and checksum.
    // The name table below has to keep this order, because index i joins a source label to its
    // copy.
    QLabel *source[9] = {form->DEVLabel1, form->DEVLabel2, form->DEV3, form->DEVLabel3, form->DEVLabel4,
                         form->DEV6,      form->DEVLabel5, form->DEVLabel6, form->DEV9};
    for (int i = 0; i < 9; ++i)
        source[i]->setText(QStringLiteral("text %1").arg(i));
    form->CopyMemoryInfoLabels();
    // One row per set of copies, with its columns in the order of the source array. For example,
    // column 4, the used EEPROM, goes to DEVLabel10, nRFDEVLB5 and TICCDEVLB5.
    const char *copies[3][9] = {
        {"DEVLabel7", "DEVLabel8", "Melb3", "DEVLabel9", "DEVLabel10", "Melb6", "DEVLabel11", "DEVLabel12", "Melb9"},
        {"nRFDEVLB1", "nRFDEVLB2", "nRFDEVLB3", "nRFDEVLB4", "nRFDEVLB5", "nRFDEVLB6", "nRFDEVLB7", "nRFDEVLB8",
         "nRFDEVLB9"},
        {"TICCDEVLB1", "TICCDEVLB2", "TICCDEVLB3", "TICCDEVLB4", "TICCDEVLB5", "TICCDEVLB6", "TICCDEVLB7",
         "TICCDEVLB8", "TICCDEVLB9"}};
    for (auto &set : copies)
        for (int i = 0; i < 9; ++i) {
            auto *l = form->findChild<QLabel *>(QLatin1String(set[i]));
            ASSERT_NE(l, nullptr) << set[i];
            EXPECT_EQ(l->text(), QStringLiteral("text %1").arg(i)) << set[i];
        }
}

TEST_F(WindowTest, ProgrammerUiGoesToTheControls)
{
    EXPECT_EQ(state.ui, form.get());
    // The calls below go through the interface, as code that knows only the state would make them,
    // and the effects are read from the controls. The reference is valid only as long as the
    // window exists.
    IProgrammerUi &ui = *state.ui;
    // A new window starts with the five lines of advice on running the program.
    const QStringList advice = form->mmo1->toPlainText().split(QLatin1Char('\n'));
    // The ASSERT guards advice[4] below, which would be out of range if there were fewer lines.
    ASSERT_EQ(advice.size(), 5);
    EXPECT_EQ(advice[0], QStringLiteral("win7或以上系统请以管理员身份运行本软件."));
    EXPECT_EQ(advice[4], QStringLiteral("每次运行程序都会自动以管理员身份运行的了"));
    // Clears the start-up advice, so that the log can be compared as a whole. The expected text
    // shows that each entry starts a new line and that none follows the last entry.
    form->btn4Click();
    ui.appendLog(QStringLiteral("第一行"));
    ui.appendLog(QStringLiteral("第二行"));
    EXPECT_EQ(form->mmo1->toPlainText(), QStringLiteral("第一行\n第二行"));
    form->btn4Click();
    EXPECT_TRUE(form->mmo1->toPlainText().isEmpty());

    ui.setProgressPosition(40);
    EXPECT_EQ(ui.progressPosition(), 40);
    // The text replaces the whole label, so the caller has to supply the wording in front of the
    // value as well.
    ui.setDeviceLabel(TDeviceLabel::DEVIDLBL, QStringLiteral("设备ID号:TARVO00000001"));
    EXPECT_EQ(form->DEVIDLBL->text(), QStringLiteral("设备ID号:TARVO00000001"));
    ui.setDownloadEnabled(true);
    EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
    // The number sets how far the boxes are enabled, in two runs at once: with 2, the border falls
    // between boxes 3 and 4 and again between boxes 7 and 8.
    ui.setChannelBoxesEnabled(2);
    EXPECT_TRUE(form->CheckBox[3]->isEnabled());
    EXPECT_FALSE(form->CheckBox[4]->isEnabled());
    EXPECT_TRUE(form->CheckBox[7]->isEnabled());
    EXPECT_FALSE(form->CheckBox[8]->isEnabled());
    EXPECT_TRUE(ui.autoAssignChecked());
    ui.setChannelNumberIndex(8);
    EXPECT_EQ(form->cbb3->currentText(), QStringLiteral("8"));

    // Destroying the window must clear state.ui, because the state lives on and a stale pointer
    // there would be used after the window is gone. The reference ui is dead from here on as well.
    form.reset();
    EXPECT_EQ(state.ui, nullptr);
}

// Renders the window into a PNG when PQRSW_SCREENSHOT_DIR is set (for a look at the layout).
TEST_F(WindowTest, Screenshot)
{
    const QString dir = qEnvironmentVariable("PQRSW_SCREENSHOT_DIR");
    // GTEST_SKIP returns from the test at once and reports it as skipped, so a normal run neither
    // shows the window nor writes a file.
    if (dir.isEmpty())
        GTEST_SKIP() << "PQRSW_SCREENSHOT_DIR not set";
    // Showing the window runs start-up: its messages are answered by the script.
    platform::ScriptedDialogs dialogs;
    platform::setDialogs(&dialogs);
    form->show();
    QCoreApplication::processEvents();
    for (QWidget *page : {form->ts1, form->ts2, form->ts3, form->ts4}) {
        // A page such as ts4 starts with its tab hidden, so its tab is switched on before the page
        // is made current.
        form->pgc1->setTabVisible(form->pgc1->indexOf(page), true);
        form->pgc1->setCurrentWidget(page);
        QCoreApplication::processEvents();
        // The page's object name becomes the file name, for instance ts2.png, in a folder that
        // must already exist.
        form->grab().save(QDir(dir).filePath(page->objectName() + QStringLiteral(".png")));
    }
    // Takes the script out before the local object ends. The window belongs to the fixture and
    // outlives this function, so a pointer left in place would dangle.
    platform::setDialogs(nullptr);
}

// ---------------------------------------------------------------- data files and download

namespace {

// Keeps scripted dialogs installed for the whole life of the window, so tests can queue answers in
// advance and read back what was shown.
class LinkTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Installed before the base class builds the window, so that a message raised during
        // construction would already reach the script.
        platform::setDialogs(&dialogs);
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        // The window goes first, while the script is still installed. Left to the destructors, the
        // order would be reversed: members of this derived class die before those of the base, so
        // the dialogs would be gone before the window.
        form.reset();
        platform::setDialogs(nullptr);
    }
    platform::ScriptedDialogs dialogs;
};

} // namespace

TEST_F(LinkTest, SnapshotReadsTheControls)
{
    // Tick and enabled state are set against each other on purpose: the snapshot must report them
    // separately and must not treat a disabled step as unticked.
    form->PROchk[3]->setChecked(true);
    form->PROchk[3]->setEnabled(false);
    // The snapshot counts its arrays from 0, while the controls keep the numbers in their names.
    // Box 4 becomes channels[2], EditFill[6] becomes randomAreaTexts[1], and KEYedt[8] becomes
    // keyEdits[7][0], where the second index is the algorithm line.
    form->CheckBox[4]->setChecked(false);
    form->edt4->setText(QStringLiteral("12 34"));
    form->EditFill[6]->setText(QStringLiteral("0800FFB0"));
    form->KEYedt[8]->setText(QStringLiteral("0800FFF4"));
    form->KEYcbb[2]->setCurrentIndex(5);
    form->ImageNumCbb->setCurrentIndex(7);
    form->cbbVCCout->setCurrentIndex(3);
    form->Edit2->setText(QStringLiteral("pw"));
    form->mmo3->setPlainText(QStringLiteral("说明"));
    form->AVR_LockEdit1->setText(QStringLiteral("3C"));
    const JobSettings s = form->jobSettings();
    EXPECT_TRUE(s.step(3).checked);
    EXPECT_FALSE(s.step(3).enabled);
    EXPECT_EQ(s.step(5).caption, QStringLiteral("下载FLASH数据> "));
    EXPECT_FALSE(s.channels[2].checked);
    EXPECT_TRUE(s.channels[1].checked);
    EXPECT_EQ(s.serialStartText, QStringLiteral("12 34"));
    EXPECT_EQ(s.randomAreaTexts[1], QStringLiteral("0800FFB0"));
    EXPECT_EQ(s.keyEdits[7][0], QStringLiteral("0800FFF4"));
    EXPECT_EQ(s.keyOps[1][0], 5);
    // The image number stays a list index: 7 stands for the entry "8号镜像".
    EXPECT_EQ(s.imageNumber, 7);
    EXPECT_EQ(s.voltageIndex, 3);
    EXPECT_EQ(s.countText, QStringLiteral("99999999"));
    EXPECT_EQ(s.password, QStringLiteral("pw"));
    EXPECT_EQ(s.descriptionText, QStringLiteral("说明"));
    // -1 means that no model is chosen, as the model list is still empty. Users of the snapshot
    // must check for it before using it as an index.
    EXPECT_EQ(s.modelIndex, -1);
    EXPECT_TRUE(s.autoProgram);
    EXPECT_EQ(s.avrLockText, QStringLiteral("3C"));
}

// The custom algorithm's lines 1..15 are not made with the window. Until they are, the job reads
// what they will hold: copies of line 0 as it was when the window was made (a later edit of line
// 0 is not copied). Asking for their fields makes them so.
TEST_F(LinkTest, KeyLinesMadeWhenFirstAskedForAsCopiesOfLineZero)
{
    EXPECT_FALSE(form->KeyLinesMade());
    form->KEYedt[1]->setText(QStringLiteral("5A"));
    form->KEYcbb[3]->setCurrentIndex(4);
    const JobSettings before = form->jobSettings();
    EXPECT_TRUE(form->KeyFieldsComplete());
    EXPECT_FALSE(form->KeyLinesMade());
    EXPECT_EQ(before.keyEdits[0][0], QStringLiteral("5A"));
    EXPECT_EQ(before.keyOps[2][0], 4);
    for (std::size_t line = 1; line < 16; ++line) {
        EXPECT_EQ(before.keyEdits[0][line], QStringLiteral("1"));
        EXPECT_EQ(before.keyEdits[6][line], QStringLiteral("00"));
        EXPECT_EQ(before.keyEdits[7][line], QStringLiteral("0800FFF0"));
        EXPECT_EQ(before.keyOps[2][line], 0);
    }

    QLineEdit *e = form->gKeyEdits()[0][15];
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(form->KeyLinesMade());
    // The name joins the field number, counted from 1, and the line number: element [0][15] is
    // KEYedt1_15, and the operation list at [2][9] is KEYcbb3_9.
    EXPECT_EQ(e->objectName(), QStringLiteral("KEYedt1_15"));
    EXPECT_EQ(e->text(), QStringLiteral("1"));
    EXPECT_EQ(e->maxLength(), 2);
    EXPECT_EQ(e->width(), 44);
    EXPECT_TRUE(form->gKeyEdits()[6][3]->isReadOnly());
    EXPECT_EQ(form->gKeyEdits()[7][1]->maxLength(), 8);
    QComboBox *op = form->gKeyOps()[2][9];
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->objectName(), QStringLiteral("KEYcbb3_9"));
    EXPECT_EQ(op->count(), 8);
    EXPECT_EQ(op->currentIndex(), 0);
    const JobSettings after = form->jobSettings();
    // The snapshots before and after must be identical, so that merely opening the editor cannot
    // change what a job writes.
    EXPECT_EQ(after.keyEdits, before.keyEdits);
    EXPECT_EQ(after.keyOps, before.keyOps);
}

TEST_F(LinkTest, DownloadButtonRefusesWithoutProgrammerOrModel)
{
    // The button is disabled without a programmer, and click() does nothing on a disabled button.
    // Enabling it lets the refusal inside the handler be tested through the real signal.
    form->btnSTARTDOWN->setEnabled(true);
    form->btnSTARTDOWN->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("没发现编程器,请检查连接!"));
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("错误"));
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("没发现编程器,请检查连接!")));
    EXPECT_FALSE(state.gBusy);

    // With a programmer and a drive number set, the handler gets past its first check and stops at
    // the next one, the missing model.
    state.gProgrammerPresent = true;
    state.gDriveNumber = 1;
    form->btnSTARTDOWNClick();
    // The earlier message is still in the list, so the newest one is read from the back.
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral("你还没选择芯片型号,请选择后再点击我!"));
    EXPECT_TRUE(form->cbb1->isEnabled());
}

// A download runs in two stages. The click checks the conditions, locks the controls, takes the
// settings and starts tmr4; the timer's handler then runs the job and unlocks.
TEST_F(LinkTest, ArmedDownloadLocksAndTheJobUnlocks)
{
    state.gProgrammerPresent = true;
    state.gDriveNumber = 1;
    state.gUiVersion = 12;
    state.gVedarVersion = 20;
    state.gChipFamily = QStringLiteral("SWM");
    // The model list is empty in a new window, so an entry is added and chosen; otherwise the
    // click would be refused for want of a model.
    form->cbb1->addItem(QStringLiteral("SWM181CBT6"));
    form->cbb1->setCurrentIndex(0);
    form->ImageNumCbb->setCurrentIndex(2);
    // The FLASH step is ticked with no data: the one question, answered Yes.
    dialogs.answerMessage(platform::MsgResult::Yes);
    form->btnSTARTDOWNClick();
    // Exactly one message proves that the preset state passed the other checks without a warning.
    // On failure the texts shown are printed, which tells which check objected.
    ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("没有数据")));
    ASSERT_TRUE(state.gBusy);
    EXPECT_FALSE(form->cbb1->isEnabled());
    EXPECT_FALSE(form->btnSTARTDOWN->isEnabled());
    EXPECT_TRUE(form->S_Button2->isEnabled());
    EXPECT_TRUE(form->tmr4->isActive());
    // The settings kept for the job hold the image chosen before the click, as list index 2.
    EXPECT_EQ(form->downloadSettings().imageNumber, 2);
    EXPECT_GT(state.gStepCount, 0);

    // Called directly instead of waiting for the event loop, so the state between click and job
    // can be checked above without depending on time.
    form->tmr4Timer();
    EXPECT_FALSE(state.gBusy);
    EXPECT_TRUE(form->cbb1->isEnabled());
    EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
}

TEST_F(LinkTest, OpenRoutinesWriteTheWindowsEditorsAndLabels)
{
    ASSERT_TRUE(ChooseTestChip(state, *form, QStringLiteral("SWM"), QStringLiteral("SWM181CBT6"), 0, 0x100));

    // The folder and the file in it are removed when this object goes out of scope, so it has to
    // stay alive until the file has been read.
    QTemporaryDir dir;
    const QString hex = QDir(dir.path()).filePath(QStringLiteral("app.hex"));
    QFile f(hex);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Intel HEX: 04 data bytes at address 0000, record type 00, then 01 02 03 04 and the checksum.
    // The sum 04 + 01 + 02 + 03 + 04 is 0E, and 100 - 0E gives F2 in hexadecimal. The second line
    // is the end record.
    f.write(":0400000001020304F2\r\n:00000001FF\r\n");
    // Closing flushes the buffered bytes; the routine opens the file by its path and could
    // otherwise find it empty.
    f.close();
    ASSERT_TRUE(Stm32OpenFlashFile(state, *form, hex));
    EXPECT_EQ(state.gFlashUsed, 4u);
    // The editor holds the full 0x100 bytes given when the chip was chosen, although the file
    // supplies four. Size and used bytes are separate values.
    EXPECT_EQ(form->HexEditorEx1->GetDataSize(), 0x100);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(3), 0x04);
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 4 字节"));
    // The sum of the data bytes: 1 + 2 + 3 + 4 = 10, shown as 0x0A.
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x0A"));
    EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + hex);
    // The copies on the family pages follow.
    EXPECT_EQ(form->RegionLabelCopies[0][1]->text(), QStringLiteral("已用FLASH: 4 字节"));

    // Read protection on by default for an STM32F1 model: item 1 of cbb2.
    SetReadProtectionDefaults(*form, QStringLiteral("SWM181CBT6"));
    // This model leaves the list at item 0, protection off, so the change to item 1 below must
    // come from the model name.
    EXPECT_EQ(form->cbb2->currentIndex(), 0);
    form->cbb1->addItem(QStringLiteral("STM32F103C8"));
    // Index 1 is the entry just added; this relies on the chip chosen at the start of the test
    // being the single entry before it.
    form->cbb1->setCurrentIndex(1);
    SetReadProtectionDefaults(*form, QStringLiteral("STM32F103C8"));
    EXPECT_EQ(form->cbb2->currentIndex(), 1);
}
