// The HC32F4 read-protection page (protection and encryption words in FLASH, the security code)
// and the PIC user-ID page.
#include "Hc32PicRules.h"
#include "JobWriteChecks.h"
#include "MainWindow.h"
#include "OptionFieldRules.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

using platform::MsgIcon;

namespace {

// Bytes beyond the editor's data size are dropped, so the data never grows here. With 1050 bytes
// loaded, six bytes written at 1048 leave only the first two in place.
void writeFlash(TDataHexEditor *e, std::int64_t at, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        if (at < e->GetDataSize())
            e->SetDataByte(at, b);
        ++at;
    }
}

// EditKey 11..22 hold two digits each, first byte first, so a full row joins to 24 characters. The
// readers split it again with mid(2 * (k - 11), 2), which only fits while each edit holds exactly
// two digits; Edit11Exit pads short ones for that reason.
QString joinedCode(const TForm1 &w)
{
    QString code;
    for (int k = 11; k <= 22; ++k)
        code += w.EditKey[std::size_t(k)]->text();
    return code;
}

// Focus leaving the HC32 code edits and the PIC user-ID edits.
class THc32PicFilter : public QObject {
public:
    // The form is the filter's QObject parent and deletes it, so m_w stays valid for as long as
    // the filter receives events.
    explicit THc32PicFilter(TForm1 &w) : QObject(&w), m_w(w) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (IsFieldExit(event)) {
            // The object name picks the handler, so the names given in buildPicPage must keep the
            // prefix "User_ID". A watched object with another name is taken for a code edit.
            if (watched->objectName().startsWith(QLatin1String("User_ID")))
                m_w.guarded([this] { m_w.User_ID1_edt1Exit(); });
            else
                m_w.guarded([this, watched] { m_w.Edit11Exit(qobject_cast<QLineEdit *>(watched)); });
        }
        // False passes the event on, so the edit still does its own focus handling.
        return false;
    }

private:
    TForm1 &m_w;
};

} // namespace

void TForm1::ShowHc32f4Config()
{
    AppState &s = m_state;
    // Edit 11 takes characters 0-1 and edit 22 takes 22-23. A stored code that is too short leaves
    // the remaining edits empty.
    for (int k = 11; k <= 22; ++k)
        EditKey[std::size_t(k)]->setText(s.gHc32LockKey.mid(2 * (k - 11), 2));
    // 1054 is the end of the encryption words (1048 + 6). With less data both combo boxes and the
    // option lists keep what they show; only the code edits have been refreshed by then.
    if (HexEditorEx1->GetDataSize() < 1054)
        return;
    // Words that are no level or no encryption mark (a file's) are shown as such: the download
    // writes them as the data holds them, and no item of the page would.
    std::array<std::uint8_t, 8> level{};
    for (int i = 0; i < 8; ++i)
        level[std::size_t(i)] = HexEditorEx1->GetDataByte(1040 + i);
    if (const auto l = hc32pic::LevelOf(level)) {
        ComboBox2->setCurrentIndex(*l);
    } else {
        // Qt shows the placeholder only while no item is selected, hence the index -1 that
        // follows.
        ComboBox2->setPlaceholderText(QStringLiteral("保护字") + jobchecks::WordText(level)
                                      + QStringLiteral("(不是读保护级别,按文件内容写入)"));
        ComboBox2->setCurrentIndex(-1);
    }
    std::array<std::uint8_t, 4> enc{};
    for (int i = 0; i < 4; ++i)
        enc[std::size_t(i)] = HexEditorEx1->GetDataByte(1048 + i);
    // Only the four mark bytes are compared. Bytes 1052 and 1053 carry option bytes when
    // encryption is on, so they vary and cannot identify the item.
    if (const auto e = hc32pic::EncryptionOf(enc)) {
        ComboBox3->setCurrentIndex(*e);
    } else {
        ComboBox3->setPlaceholderText(QStringLiteral("加密字") + jobchecks::WordText(enc)
                                      + QStringLiteral("(不是加密标记,按文件内容写入)"));
        ComboBox3->setCurrentIndex(-1);
    }
    // The single-bit lists after the encryption list follow their option bytes (a whole-byte list
    // keeps its choice: its value is not a bit).
    const std::vector<optionfields::TFieldState> fields = optionFieldStates();
    for (int i = 1; i < gOptionFieldCount && i < int(fields.size()); ++i) {
        const optionfields::TFieldState &f = fields[std::size_t(i)];
        const int n = optionfields::ByteNumber(f.Name);
        // Codes 0..7 and 9 go on; the others, and names whose byte number falls outside
        // gOptionBytes, are skipped before n is used as an index.
        if (f.Code < 0 || f.Code >= 10 || f.Code == 8 || n < 0 || n >= int(s.gOptionBytes.size()))
            continue;
        // When no selection fits the byte, the list keeps its current one.
        if (const auto sel = optionfields::SelectionForByte(f, s.gOptionBytes[std::size_t(n)],
                                                            s.gOptionValueTable[std::size_t(n)], false))
            setOptionFieldSelection(i, *sel);
    }
}

void TForm1::ComboBox2Change()
{
    AppState &s = m_state;
    const int level = ComboBox2->currentIndex();
    // Index -1 stands for a file's unknown word. Leaving here keeps that word in FLASH unchanged.
    if (level < 0 || level > 2)
        return;
    const auto words = hc32pic::LevelWords(level);
    writeFlash(HexEditorEx1, 1040, words);
    // The edits are read before the loop below overwrites them. Going from level 0 to level 1,
    // they still hold all FF, so CodeForLevel answers with the sample code.
    s.gHc32LockKey = hc32pic::CodeForLevel(level, joinedCode(*this));
    for (int k = 11; k <= 22; ++k) {
        EditKey[std::size_t(k)]->setText(s.gHc32LockKey.mid(2 * (k - 11), 2));
        // Level 2 fixes the code at all zeros, so its edits are locked; levels 0 and 1 open them
        // again.
        EditKey[std::size_t(k)]->setEnabled(level != 2);
    }
    // The protection words are FLASH data: the checksum follows them.
    RefreshFlashFigures();
}

void TForm1::ComboBox3Change()
{
    AppState &s = m_state;
    // Has to come before gOptionBytes[1] and [2] are read below, because with encryption on they
    // become FLASH bytes 1052 and 1053.
    ControlsToOptionBytes();
    const int item = ComboBox3->currentIndex();
    if (item < 0 || item > 1)
        return;
    const auto words = hc32pic::EncryptionWords(item == 1, s.gOptionBytes[1], s.gOptionBytes[2]);
    writeFlash(HexEditorEx1, 1048, words);
    RefreshFlashFigures();
}

void TForm1::Edit11Exit(QLineEdit *edit)
{
    // The qobject_cast in the filter gives null for anything but a line edit. The code is then
    // just joined again from the twelve edits.
    if (edit != nullptr) {
        const QString t = hc32pic::NormaliseCodeByte(edit->text());
        // setText moves the cursor and clears the undo history, so it is called only when the text
        // really changes.
        if (t != edit->text())
            edit->setText(t);
    }
    m_state.gHc32LockKey = joinedCode(*this);
}

int TForm1::picUserIdCount() const
{
    return hc32pic::UserIdCount(m_state.gPicChip.UserIdStart, m_state.gPicChip.UserIdEnd);
}

void TForm1::ShowPicConfigWords()
{
    OptionBytesToControls();
    const std::vector<std::uint8_t> &area = m_state.gPicConfigArea.Data;
    // A short area yields fewer IDs than the count, and the edits beyond them keep their text. The
    // list starts at 0, the edits at 1.
    const QStringList ids = hc32pic::UserIdsFromBytes(area, picUserIdCount());
    for (qsizetype k = 0; k < ids.size(); ++k)
        User_ID_edt[std::size_t(k + 1)]->setText(ids[k]);
}

void TForm1::PicAfterFlashImport(bool configSeen, bool userIdsSeen)
{
    AppState &s = m_state;
    if (s.gEepromLoaded) {
        PROchk[7]->setChecked(true);
        PROchk[8]->setChecked(true);
    }
    const std::uint8_t high = std::uint8_t(s.gChipParam42);
    const int count = picUserIdCount();
    auto showIds = [this, count](std::span<const std::uint8_t> bytes) {
        const QStringList ids = hc32pic::UserIdsFromBytes(bytes, count);
        for (qsizetype k = 0; k < ids.size(); ++k)
            User_ID_edt[std::size_t(k + 1)]->setText(ids[k]);
    };
    if (configSeen) {
        const std::vector<std::uint8_t> &area = s.gPicConfigArea.Data;
        // K22 parts keep the image's bits in erased configuration bytes; the others may carry
        // their user IDs at the start of the configuration area.
        const bool k22 = cbb1->currentText().endsWith(QLatin1String("K22"));
        if (!k22 && s.gPicChip.UserIdStart == s.gPicConfigArea.Start) {
            showIds(area);
            // The copy is limited by the shorter of the two buffers.
            std::copy_n(area.begin(), std::min(area.size(), s.gPicChip.UserIds.size()), s.gPicChip.UserIds.begin());
            // The box is ticked only when an ID differs from the erased word, so a file with blank
            // IDs does not select this step.
            if (hc32pic::UserIdsGiven(area, s.gChip.BlankByte, high))
                PROchk[17]->setChecked(true);
        }
        // The area is read here before User_ID1_edt1Exit, called at the end, writes the IDs over
        // its front bytes.
        hc32pic::OptionBytesFromArea(area, s.gChip.OptionOffset, std::min<int>(s.gChip.OptionWordCount, 32), high, k22,
                                     s.gChip.OptionValues, s.gOptionBytes);
        OptionBytesToControls();
    }
    // IDs found in their own address range are shown last and so replace those taken from the
    // configuration area above.
    if (userIdsSeen) {
        showIds(s.gPicChip.UserIds);
        PROchk[17]->setChecked(true);
    }
    // Clamps the texts just shown and stores them in both buffers, as if the user had left an
    // edit.
    User_ID1_edt1Exit();
}

void TForm1::User_ID1_edt1Exit()
{
    AppState &s = m_state;
    const int n = picUserIdCount();
    QStringList texts;
    for (int k = 1; k <= n; ++k)
        texts << User_ID_edt[std::size_t(k)]->text();
    const std::uint8_t high = std::uint8_t(s.gChipParam42);
    bool clamped = false;
    // With a largest value of 3FFF, "4000" becomes "3FFF" and sets clamped. An empty edit is
    // filled with the largest value too, but without the warning.
    texts = hc32pic::ClampUserIds(texts, hc32pic::UserIdMax(high, s.gChip.BlankByte), clamped);
    for (int k = 1; k <= n; ++k)
        User_ID_edt[std::size_t(k)]->setText(texts[k - 1]);
    std::vector<std::uint8_t> &area = s.gPicConfigArea.Data;
    hc32pic::StoreUserIds(texts, area);
    // Sixteen bytes are eight IDs of two bytes; either buffer may be shorter.
    const std::size_t copy = std::min<std::size_t>({16, area.size(), s.gPicChip.UserIds.size()});
    std::copy_n(area.begin(), copy, s.gPicChip.UserIds.begin());
    // The warning waits until edits and buffers agree, so nothing half stored is visible while the
    // box is open.
    if (clamped) {
        platform::messageBox(QStringLiteral("User ID最大值为:") + hc32pic::UserIdMaxText(high, s.gChip.BlankByte),
                             QStringLiteral("提示"), MsgIcon::Warning);
        User_ID_edt[1]->setFocus();
    }
}

void TForm1::Button1Click()
{
    const AppState &s = m_state;
    const QString max = hc32pic::UserIdMaxText(std::uint8_t(s.gChipParam42), s.gChip.BlankByte);
    // setText does not emit textEdited, so UserIdFlag keeps its value here.
    for (int k = 1; k <= picUserIdCount(); ++k)
        User_ID_edt[std::size_t(k)]->setText(max);
}

// The edits, combo boxes and button must exist already, so buildHc32Page and buildPicPage have to
// run first.
void TForm1::connectHc32PicPages()
{
    auto *filter = new THc32PicFilter(*this);
    for (int k = 11; k <= 22; ++k) {
        setHexFilter(EditKey[std::size_t(k)], false, false);
        EditKey[std::size_t(k)]->installEventFilter(filter);
    }
    // All eight user-ID edits get the hexadecimal filter.
    for (int k = 1; k <= 8; ++k) {
        setHexFilter(User_ID_edt[std::size_t(k)], false, false);
        User_ID_edt[std::size_t(k)]->setMaxLength(4);
        User_ID_edt[std::size_t(k)]->installEventFilter(filter);
        // Typing marks the user IDs as the user's.
        connect(User_ID_edt[std::size_t(k)], &QLineEdit::textEdited, this, [this] { m_state.gPicChip.UserIdFlag = 1; });
    }
    // activated fires for a user's choice only, not for setCurrentIndex. ShowHc32f4Config can
    // therefore select items without writing words back into FLASH.
    connect(ComboBox2, &QComboBox::activated, this, [this] { guarded([this] { ComboBox2Change(); }); });
    connect(ComboBox3, &QComboBox::activated, this, [this] { guarded([this] { ComboBox3Change(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
}
