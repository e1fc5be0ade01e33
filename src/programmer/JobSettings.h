#pragma once
// What a download reads of the main window, taken once when the download button is pressed
// (and again after the preparation's checks, which may fill empty fields). The job never reads
// a control after that, so changing the image list or the count while it runs changes nothing.
//
// Also the checks of the chip and project configuration that the download preparation calls,
// behind an interface the main window implements and tests fake.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

// A check box or radio button as the job sees it.
struct TBoxState {
    bool checked = false;
    bool enabled = true;
    bool on() const { return checked && enabled; }  // "checked and enabled"
};

// One step box PROchk1..PROchk18 with its current caption.
struct TStepBoxState : TBoxState {
    QString caption;
};

struct JobSettings {
    // --- Steps: steps[n - 1] is PROchkn ---
    std::array<TStepBoxState, 18> steps{};
    const TStepBoxState &step(int n) const { return steps[std::size_t(n - 1)]; }
    TStepBoxState &step(int n) { return steps[std::size_t(n - 1)]; }

    // --- Channels A to D: CheckBox2 .. CheckBox5 ---
    std::array<TBoxState, 4> channels{};

    // --- Serial number ---
    TBoxState uidAsSerial;          // chk16 "UID作为序列号写入"
    int serialIncrementIndex = 0;   // cbb3 item index
    QString serialAddressText;      // edt3 (hexadecimal)
    QString serialStartText;        // edt4 (hexadecimal, blanks allowed)
    TBoxState autoAssign;           // CheckBox11 "自动分配"
    QString positionText = QStringLiteral("1");  // Edit4 (decimal)
    TBoxState serialBigEndian;      // SN_checkbox1 "序列号大端模式写入"

    // --- Random-fill areas ---
    std::array<bool, 3> randomAreaEnabled{};       // CheckBox12, CheckBox13, CheckBox14
    std::array<QString, 6> randomAreaTexts{};      // Edit5 .. Edit10 (hexadecimal)

    // --- Custom key algorithm ---
    bool externalKeyDevice = false;                // RadioButton2
    std::array<std::array<QString, 16>, 8> keyEdits{};  // gKeyEdits[row][line]
    std::array<std::array<int, 16>, 5> keyOps{};        // gKeyOps[operation][line]
    std::array<bool, 16> keyRowChecks{};                // gKeyRowChecks

    // --- The image ---
    int imageNumber = 0;            // ImageNumCbb item index, 0..199
    int voltageIndex = 0;           // cbbVCCout: 0 3.3 V, 1 5.0 V, 2 none, 3 1.8 V
    QString countText = QStringLiteral("99999999");  // edt18 (decimal)
    QString alias;                  // Edit1 "芯片重新命名"
    QString password;               // Edit2 (gImagePassword)
    QString modelName;              // cbb1 text
    int modelIndex = -1;            // cbb1 item index
    QString descriptionText;        // mmo3
    TBoxState showFileName{true, true};  // CheckBox18 "显示烧录文件名"
    QByteArray description;         // gBurnFileName, gBurnFileNameLength = its size (<= 200)

    // --- Options ---
    bool autoProgram = false;       // CheckBox1
    TBoxState swdEncryption;        // CheckBox10 "SWD数据传输加密"
    TBoxState socket;               // ZCheckBox1 "是否用烧录座烧录"
    bool switchToImage = false;     // CheckBox16 "下载镜像后切换该镜像号为当前镜像"
    std::vector<bool> otpPages;     // gOtpPageChecks

    // --- Family extras read by the preparation ---
    QString avrFuseText1 = QStringLiteral("FF9962");  // AVR_FuseEdit1
    QString avrFuseText2 = QStringLiteral("FF9962");  // AVR_FuseEdit2
    QString avrLockText = QStringLiteral("FF");       // AVR_LockEdit1
    // AVR8 RC calibration ("RC校准字配置"): item indexes of AVR_RC_cbb1..AVR_RC_cbb5 (frequency,
    // three operations, target memory), texts of AVR_RC_edt1..AVR_RC_edt3 (operands, 2 digits)
    // and AVR_RC_edt4 (target address, 8 digits), and the item index of AVR_SN_CBB1 (memory
    // that receives the serial number).
    std::array<int, 5> avrRcIndexes{};
    std::array<QString, 4> avrRcTexts{QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("00"),
                                      QStringLiteral("00000000")};
    int avrSerialTarget = 0;
};

// A number field whose text is not a number. The message is the one the string-to-integer
// conversion gives ("'12G' is not a valid integer value").
class EJobConvertError : public std::runtime_error {
public:
    explicit EJobConvertError(const QString &text);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Field readers of the job: "$" + text as hexadecimal (1 to 8 significant digits, 32 bits) and
// decimal (a 32-bit signed integer). Anything else raises EJobConvertError.
std::uint32_t JobHexField(const QString &text);
std::int32_t JobDecimalField(const QString &text);
// The serial-number start: blanks removed, up to 16 hexadecimal digits.
std::uint64_t JobHex64Field(const QString &text);

// The checks of the chip and project configuration that the download preparation calls.
class IDownloadChecks {
public:
    virtual ~IDownloadChecks() = default;
    // edt4Exit: checks the serial-number settings; true when it marked them valid.
    virtual bool serialNumberExit() = 0;
    // CheckSerialAndKeyAddresses: shows its own message and clears the busy flag on failure.
    virtual bool checkSerialAndKeyAddresses() = 0;
    // KeyFieldsComplete: all 8 x 16 custom-algorithm fields are non-empty.
    virtual bool keyFieldsComplete() = 0;
    // CheckKeyAddressFields, with the derived addresses written again from their group's first
    // address: false (its message shown) when an address lies outside the chip.
    virtual bool checkKeyAddressFields() = 0;
    // EvaluateKeyAlgorithm (gKeyResults, gKeyTargetAddresses) on the lines as they are shown,
    // derived addresses included.
    virtual void evaluateKeyAlgorithm() = 0;
    virtual void fillEmptyKeyFields() = 0;      // FillEmptyKeyFields ("00")
    virtual void showKeyAlgorithmPage() = 0;    // shows the custom-algorithm page ts4
    virtual void ticcLockPageExit() = 0;        // TICCts1Exit
    virtual void optionPageExit() = 0;          // ts2Exit (SWM protection word into the FLASH data)
    // The serial step's cascade fields (programmers in the cascade, this one's position): false
    // (its message shown) when one is empty or out of range.
    virtual bool cascadeFieldsValid() = 0;
    virtual void picUserIdExit() = 0;           // User_ID1_edt1Exit
    virtual void packPageEraseMask() = 0;       // PackPageEraseMask (gPageEraseMask)
    // A ticked data step whose region holds no data: one question (No by default); false when
    // the download is not to go on.
    virtual bool confirmDataSteps() { return true; }
};
