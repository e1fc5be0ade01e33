// The custom key algorithm page: 16 lines of six operands and five operations each with the
// address their result is written to, the per-family address fields and enable rules, and the
// .key32 files.
#include "MainWindow.h"

#include "KeySerialRules.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QScopeGuard>

using keyrules::TAddressState;
using platform::MsgIcon;

namespace {

const QString kKeyFieldsEmpty = QStringLiteral("定义算法加密的编辑框不能有空白,请填上合适的16进制值");

// Field background for each state: green for an address inside the chip, red for one outside, two
// greys for derived and unused lines. The return after the switch only serves a value outside the
// enumeration.
QColor stateColour(TAddressState s)
{
    switch (s) {
    case TAddressState::Empty: return Qt::white;
    case TAddressState::Inside: return QColor(0x00, 0xFF, 0x00);
    case TAddressState::Outside: return QColor(0xFF, 0x00, 0x00);
    case TAddressState::Derived: return QColor(0x80, 0x80, 0x80);
    case TAddressState::Unused: return QColor(0xC0, 0xC0, 0xC0);
    }
    return Qt::white;
}

} // namespace

// Upper-case hex digits only (a blank too where allowed), as typed or pasted.
class THexValidator : public QValidator {
public:
    THexValidator(bool blanks, bool decimalOnly, QObject *parent) : QValidator(parent), m_blanks(blanks), m_decimal(decimalOnly) {}
    // Checks the whole text and rewrites it in place through the reference, so "1f" becomes "1F"
    // while "1g" is refused. Empty text is acceptable here, so completeness has to be checked
    // separately, as KeyFieldsComplete does.
    State validate(QString &input, int &) const override
    {
        for (QChar &c : input) {
            if (c == QLatin1Char(' ') && m_blanks)
                continue;
            // QChar::isDigit is also true for digits of other scripts; the limit of 128 keeps
            // those out.
            if (c.isDigit() && c.unicode() < 128)
                continue;
            // What gets here is neither an ASCII digit nor an allowed blank, so a decimal field
            // refuses it before hex letters are considered.
            if (m_decimal)
                return Invalid;
            const QChar up = c.toUpper();
            if (up < QLatin1Char('A') || up > QLatin1Char('F'))
                return Invalid;
            c = up;
        }
        return Acceptable;
    }

private:
    bool m_blanks, m_decimal;
};

// setValidator takes no ownership; the line edit is passed as the validator's parent so that it is
// deleted along with the field.
void TForm1::setHexFilter(QLineEdit *e, bool blanks, bool decimalOnly)
{
    e->setValidator(new THexValidator(blanks, decimalOnly, e));
}

// Keeps the state twice: as the background colour for the user and as a dynamic property for
// addressRed, so code never has to compare colours.
void TForm1::setAddressState(QLineEdit *e, TAddressState s)
{
    QPalette p = e->palette();
    p.setColor(QPalette::Base, stateColour(s));
    // A disabled address on its state colour stays readable (not light grey on green or red).
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x40, 0x40, 0x40));
    e->setPalette(p);
    e->setProperty("AddressState", int(s));
}

// A field that was never given a state has no property. The isValid test keeps its missing value
// from being converted to 0 and compared as if it were a state.
bool TForm1::addressRed(const QLineEdit *e)
{
    return e->property("AddressState").isValid() && e->property("AddressState").toInt() == int(TAddressState::Outside);
}

namespace keygrid {

// Columns of a key line: the enable box, "UID<i>值", operand 0, then operation k and operand
// k + 1 in turn, the result, "写入地址<i>" and the address.
int FieldColumn(int field)
{
    // Operands 0 to 5 land in columns 2, 4, ... 12, the result in 13 and the address in 15; column
    // 14 is left for the address caption.
    return field < 6 ? 2 + 2 * field : (field == 6 ? 13 : 15);
}

// Operations 0 to 4 land in the odd columns 3 to 11, each between the two operands it joins.
int OperationColumn(int operation)
{
    return 3 + 2 * operation;
}

void AddLineCaptions(QGridLayout *grid, int line)
{
    const QString i = QString::number(line, 16).toUpper();
    grid->addWidget(new QLabel(QStringLiteral("UID") + i + QStringLiteral("值")), 1 + line, 1);
    grid->addWidget(new QLabel(QStringLiteral("写入地址") + i), 1 + line, 14);
}

} // namespace keygrid

void TForm1::InitKeyControlTables()
{
    // The KEYedt, KEYcbb and KEYchk arrays are used from index 1, the tables from 0: KEYedt[8] is
    // the address field, m_keyEdits[7][0].
    for (int k = 0; k < 8; ++k)
        m_keyEdits[std::size_t(k)][0] = KEYedt[std::size_t(k + 1)];
    for (int k = 0; k < 5; ++k)
        m_keyOps[std::size_t(k)][0] = KEYcbb[std::size_t(k + 1)];
    for (int line = 0; line < 16; ++line)
        gKeyRowChecks[std::size_t(line)] = KEYchk[std::size_t(1 + line)];
    // Lines 1..15 copy line 0 as it is now, whenever they are made.
    for (int k = 0; k < 8; ++k) {
        const QLineEdit *t = KEYedt[std::size_t(k + 1)];
        m_keyFieldTemplates[std::size_t(k)] = {t->text(), t->maxLength(), t->width(), t->minimumWidth(),
                                               t->maximumWidth(), t->isReadOnly()};
    }
    m_keyOperationItems.clear();
    for (int i = 0; i < KEYcbb[1]->count(); ++i)
        m_keyOperationItems << KEYcbb[1]->itemText(i);
    for (int k = 0; k < 8; ++k)
        connectKeyField(k, 0);
    // Unlike the edits and combo boxes, the tick boxes of all 16 lines exist from the start, so
    // they are connected here at once.
    for (int line = 0; line < 16; ++line)
        connect(gKeyRowChecks[std::size_t(line)], &QAbstractButton::toggled, this,
                [this] { guarded([this] { KEYchk1Click(); }); });
    // Boxes 17 to 21 belong to the operation columns 0 to 4, not to lines.
    for (int k = 0; k < 5; ++k)
        connect(KEYchk[std::size_t(17 + k)], &QAbstractButton::toggled, this,
                [this, k] { guarded([this, k] { KEYchkOperationClick(k); }); });
}

// Attaches the hex filter and the handlers for field k of one line. The result field (k = 6) gets
// no change handler, so EvaluateKeyAlgorithm can write it without calling itself.
void TForm1::connectKeyField(int k, int line)
{
    QLineEdit *e = m_keyEdits[std::size_t(k)][std::size_t(line)];
    setHexFilter(e, false, false);
    if (k <= 1)
        connect(e, &QLineEdit::textChanged, this, [this] { guarded([this] { KEYedt1Change(); }); });
    if (k == 0)
        e->installEventFilter(this);  // leaving operand 0 checks the fields
    if (k == 7)
        connect(e, &QLineEdit::textChanged, this, [this] { guarded([this] { KeyAddressChange(); }); });
}

// Reacts to an edited address: derives the rest of its group first, then evaluates, because the
// evaluation reads the target addresses back from the fields.
void TForm1::KeyAddressChange()
{
    // Deriving rewrites the other addresses of the group, which calls this again.
    if (!keyPageShowing() || m_keyDeriving)
        return;
    m_keyDeriving = true;
    applyKeyAddressFields(true);
    EvaluateKeyAlgorithm();
    m_keyDeriving = false;
}

// Returns false and brings up the key page when an address is marked outside the chip, true
// otherwise. It relies on the states set by the last applyKeyAddressFields and does not check the
// addresses again.
bool TForm1::refuseKeyAddressOutside()
{
    for (int line = 0; line < 16; ++line)
        if (addressRed(gKeyEdits()[7][std::size_t(line)])) {
            showTab(ts4, true);
            pgc1->setCurrentWidget(ts4);
            reportError(QStringLiteral("自定义算法加密的地址已超出") + cbb1->currentText() + QStringLiteral("的EEPROM或FLASH地址!"));
            return false;
        }
    return true;
}

void TForm1::MakeKeyLines()
{
    if (m_keyLinesMade)
        return;
    m_keyLinesMade = true;
    auto *grid = qobject_cast<QGridLayout *>(KeyLinesContent->layout());
    for (int line = 1; line < 16; ++line) {
        for (int k = 0; k < 8; ++k) {
            const TKeyFieldTemplate &t = m_keyFieldTemplates[std::size_t(k)];
            auto *e = new QLineEdit(KeyLinesContent);
            e->setObjectName(QStringLiteral("KEYedt%1_%2").arg(k + 1).arg(line));
            e->setMaxLength(t.maxLength);
            // setFixedWidth sets the width but also pins both limits to it, so the template's own
            // minimum and maximum are put back afterwards.
            e->setFixedWidth(t.width);
            e->setMinimumWidth(t.minimumWidth);
            e->setMaximumWidth(t.maximumWidth);
            const std::optional<QString> &pending = m_keyPendingTexts[std::size_t(k)][std::size_t(line)];
            e->setText(pending ? *pending : t.text);
            e->setReadOnly(t.readOnly);
            // Only the address field carries a state; one computed before the line existed is
            // applied now.
            if (const std::optional<TAddressState> &state = m_keyPendingStates[std::size_t(line)]; k == 7 && state)
                setAddressState(e, *state);
            m_keyEdits[std::size_t(k)][std::size_t(line)] = e;
            grid->addWidget(e, 1 + line, keygrid::FieldColumn(k));
        }
        for (int k = 0; k < 5; ++k) {
            auto *c = new QComboBox(KeyLinesContent);
            c->setObjectName(QStringLiteral("KEYcbb%1_%2").arg(k + 1).arg(line));
            c->addItems(m_keyOperationItems);
            c->setCurrentIndex(m_keyPendingOps[std::size_t(k)][std::size_t(line)].value_or(0));
            m_keyOps[std::size_t(k)][std::size_t(line)] = c;
            grid->addWidget(c, 1 + line, keygrid::OperationColumn(k));
        }
        keygrid::AddLineCaptions(grid, line);
    }
    // Connected only after all lines are filled, so the initial texts trigger no deriving or
    // evaluation on a half-built table.
    for (int line = 1; line < 16; ++line)
        for (int k = 0; k < 8; ++k)
            connectKeyField(k, line);
    // From here on the widgets hold the values; the setters no longer write to the pending tables.
    m_keyPendingTexts = {};
    m_keyPendingOps = {};
    m_keyPendingStates = {};
}

// Writes to the widget, or stores the text for MakeKeyLines if the line is not made yet. It does
// not create the lines, so a project can be loaded without building the page.
void TForm1::setKeyFieldText(int k, int line, const QString &text)
{
    if (QLineEdit *e = m_keyEdits[std::size_t(k)][std::size_t(line)])
        e->setText(text);
    else
        m_keyPendingTexts[std::size_t(k)][std::size_t(line)] = text;
}

// An index beyond the item list becomes -1, no selection, both for an existing box and for a
// pending one. KeyByteOp then yields 0 for that operation.
void TForm1::setKeyOperationIndex(int k, int line, int index)
{
    if (QComboBox *c = m_keyOps[std::size_t(k)][std::size_t(line)])
        c->setCurrentIndex(index < c->count() ? index : -1);
    else
        m_keyPendingOps[std::size_t(k)][std::size_t(line)] = index >= 0 && index < m_keyOperationItems.size() ? index : -1;
}

// Creates the missing lines before handing out the table, so callers may use every pointer
// unchecked. Code that must not build the page uses keyFieldText and setKeyFieldText instead.
std::array<std::array<QLineEdit *, 16>, 8> &TForm1::gKeyEdits()
{
    MakeKeyLines();
    return m_keyEdits;
}

std::array<std::array<QComboBox *, 16>, 5> &TForm1::gKeyOps()
{
    MakeKeyLines();
    return m_keyOps;
}

// Reads a field without making the lines: the widget if there is one, then the pending text, then
// the template. MakeKeyLines fills new widgets by the same precedence, so the answer does not
// change when they appear.
QString TForm1::keyFieldText(int k, int line) const
{
    const QLineEdit *e = m_keyEdits[std::size_t(k)][std::size_t(line)];
    if (e != nullptr)
        return e->text();
    const std::optional<QString> &pending = m_keyPendingTexts[std::size_t(k)][std::size_t(line)];
    return pending ? *pending : m_keyFieldTemplates[std::size_t(k)].text;
}

int TForm1::keyOperationIndex(int k, int line) const
{
    const QComboBox *c = m_keyOps[std::size_t(k)][std::size_t(line)];
    if (c != nullptr)
        return c->currentIndex();
    if (const std::optional<int> &pending = m_keyPendingOps[std::size_t(k)][std::size_t(line)])
        return *pending;
    // With neither widget nor pending value, a new box would show its first item, or nothing if
    // the list is empty.
    return m_keyOperationItems.isEmpty() ? -1 : 0;
}

bool TForm1::keyPageShowing() const
{
    return pgc1->currentWidget() == ts4;
}

// Computes every line strictly from left to right, without operator precedence, and stores the
// result byte and target address in the state. With operands 12, 34 and FF, an addition and then
// an exclusive or give 46 and then B9; the remaining operations continue from there.
void TForm1::EvaluateKeyAlgorithm()
{
    AppState &s = m_state;
    for (int line = 0; line < 16; ++line) {
        std::uint8_t operand[6];
        for (int k = 0; k < 6; ++k)
            operand[k] = keyrules::OperandByte(gKeyEdits()[std::size_t(k)][std::size_t(line)]->text());
        // The first operation joins operands 0 and 1; operation k then joins the running result
        // with operand k + 1.
        std::uint8_t r = keyrules::KeyByteOp(operand[0], operand[1], gKeyOps()[0][std::size_t(line)]->currentIndex());
        for (int k = 1; k < 5; ++k)
            r = keyrules::KeyByteOp(r, operand[k + 1], gKeyOps()[std::size_t(k)][std::size_t(line)]->currentIndex());
        s.gKeyResults[std::size_t(line)] = r;
        gKeyEdits()[6][std::size_t(line)]->setText(QStringLiteral("%1").arg(r, 2, 16, QLatin1Char('0')).toUpper());
        const QString address = gKeyEdits()[7][std::size_t(line)]->text().trimmed();
        bool ok = false;
        const std::uint32_t a = address.toUInt(&ok, 16);
        // An unticked line, or one whose address does not parse as a 32-bit hex number, gets
        // target address 0.
        s.gKeyTargetAddresses[std::size_t(line)] = gKeyRowChecks[std::size_t(line)]->isChecked() && ok ? a : 0;
    }
}

// Covers the result and address fields too, and reads through keyFieldText so that the check does
// not build the page.
bool TForm1::KeyFieldsComplete() const
{
    for (int k = 0; k < 8; ++k)
        for (int line = 0; line < 16; ++line)
            if (keyFieldText(k, line).isEmpty())
                return false;
    return true;
}

// Makes the lines if needed and puts 00 in each empty field, addresses included. While the page is
// showing, these writes run the change handlers like typed input.
void TForm1::FillEmptyKeyFields()
{
    for (auto &row : gKeyEdits())
        for (QLineEdit *e : row)
            if (e->text().isEmpty())
                e->setText(QStringLiteral("00"));
}

keyrules::TChipRanges TForm1::chipRanges() const
{
    return {m_state.gChip, m_state.gUicr.Start, m_state.gUicr.End};
}

// Runs the family's address rules over all 16 texts and writes texts and states back. With derive
// false only states are refreshed; with derive true the grouped and unused lines are rewritten as
// well.
void TForm1::applyKeyAddressFields(bool derive)
{
    const bool deriving = m_keyDeriving;
    m_keyDeriving = true;  // the texts written here are no user edits
    // Restores the previous value rather than false, because KeyAddressChange calls this with the
    // flag already set and still has to evaluate under it.
    const auto done = qScopeGuard([this, deriving] { m_keyDeriving = deriving; });
    std::array<QString, 16> texts;
    for (int line = 0; line < 16; ++line)
        texts[std::size_t(line)] = keyFieldText(7, line);
    const keyrules::TKeyAddressFields f =
        keyrules::KeyAddressFields(m_state.gChipFamily, m_state.Is32BitFamily(), chipRanges(), texts, derive);
    // Lines not made yet (a model chosen at start) keep their addresses and states until they are.
    for (int line = 0; line < 16; ++line) {
        // Unchanged texts are not written again: setText would move the cursor to the end of the
        // field being typed in.
        if (texts[std::size_t(line)] != f.Texts[std::size_t(line)])
            setKeyFieldText(7, line, f.Texts[std::size_t(line)]);
        // No state means the rules said nothing about this line, so it keeps the colour it has.
        if (!f.States[std::size_t(line)])
            continue;
        if (QLineEdit *e = m_keyEdits[7][std::size_t(line)])
            setAddressState(e, *f.States[std::size_t(line)]);
        else
            m_keyPendingStates[std::size_t(line)] = *f.States[std::size_t(line)];
    }
}

// Starts the lines afresh: every box ticked and navy, then the addresses derived. Which lines
// follow another or are left out is applied by KEYchk1Click, which ts4Show also runs.
void TForm1::UpdateKeyAddressFields()
{
    for (QCheckBox *b : gKeyRowChecks) {
        if (b == nullptr)
            return;  // before the tables are made
        b->setChecked(true);
        QPalette p = b->palette();
        p.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));  // navy
        b->setPalette(p);
    }
    applyKeyAddressFields(true);
}

// Recolours the first lines of the groups without rewriting any address.
void TForm1::CheckKeyAddressFields()
{
    applyKeyAddressFields(false);
}

// Brings the tick boxes into line with the family's groups: a following line copies the tick of
// its first line and turns grey, a left-out line is unticked and turns lighter grey. The busy flag
// stops the setChecked calls below from running this again through toggled.
void TForm1::KEYchk1Click()
{
    if (!keyPageShowing() || m_keyTicksBusy)
        return;
    m_keyTicksBusy = true;
    const std::array<int, 16> follow =
        keyrules::KeyLineTicks(m_state.gChipFamily, m_state.Is32BitFamily(), m_state.gChip.ChipParam33);
    for (int line = 0; line < 16; ++line) {
        // A line that follows itself has a tick of its own and is left as the user set it.
        const int from = follow[std::size_t(line)];
        if (from == line)
            continue;
        QCheckBox *b = gKeyRowChecks[std::size_t(line)];
        b->setChecked(from >= 0 && gKeyRowChecks[std::size_t(from)]->isChecked());
        QPalette p = b->palette();
        p.setColor(QPalette::WindowText, from >= 0 ? QColor(0x80, 0x80, 0x80) : QColor(0xC0, 0xC0, 0xC0));
        b->setPalette(p);
    }
    m_keyTicksBusy = false;
}

void TForm1::KEYchkOperationClick(int k)
{
    if (KEYchk[std::size_t(17 + k)]->isChecked())
        for (int line = 1; line < 16; ++line)
            gKeyOps()[std::size_t(k)][std::size_t(line)]->setCurrentIndex(gKeyOps()[std::size_t(k)][0]->currentIndex());
    EvaluateKeyAlgorithm();
}

// The order matters: the lines must exist, then addresses and ticks are settled, and only then
// does KEYedt1Change evaluate, since the target addresses depend on both.
void TForm1::ts4Show()
{
    MakeKeyLines();
    // The derived addresses as their groups' first addresses give them now.
    applyKeyAddressFields(true);
    KEYchk1Click();
    KEYedt1Change();
}

void TForm1::KEYedt1Change()
{
    if (!keyPageShowing())
        return;
    CheckKeyAddressFields();
    EvaluateKeyAlgorithm();
}

// Only tells the user about empty fields; it neither fills them nor holds the focus.
void TForm1::KEYedt1Exit()
{
    if (!KeyFieldsComplete())
        platform::messageBox(kKeyFieldsEmpty, QStringLiteral("ERROR"), MsgIcon::Error);
}

// Writes the key lines to a .key32 file through m_xls, which is emptied before and after, also on
// failure, so no key block stays behind in it.
void TForm1::btn1Click()
{
    const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[4]);
    if (!file)
        return;
    QString name = file->fileName;
    // The ending is compared without regard to case: "a.KEY32" is kept, "a" becomes "a.key32".
    if (name.right(6).toLower() != QLatin1String(".key32"))
        name += QStringLiteral(".key32");
    try {
        m_xls->Clear();
        project::WriteKeyBlock(*m_xls, gatherProject());
        m_xls->Write(name);
        m_xls->Clear();
    } catch (const std::exception &e) {
        m_xls->Clear();
        reportError(QStringLiteral("保存自定义算法文件失败! ") + QString::fromUtf8(e.what()));
    }
}

void TForm1::btn28Click()
{
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[4]);
    if (!file)
        return;
    // The whole file is read and checked first: a file that cannot be used changes nothing.
    TProjectState p = gatherProject();
    try {
        m_xls->Clear();
        m_xls->Read(file->fileName);
        project::ReadKeyBlock(*m_xls, p);
        m_xls->Clear();
    } catch (const std::exception &) {
        // Reading may have failed halfway, so the partial content is dropped. The half-filled p is
        // dropped as well, because applyKeyLines is not reached.
        m_xls->Clear();
        appendLog(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"))
                  + QStringLiteral("******导入自定义算法文件失败!"));
        platform::messageBox(QStringLiteral("导入自定义算法文件失败!"), QStringLiteral("ERROR"), MsgIcon::Error);
        return;
    }
    applyKeyLines(p);
}

// Puts the key lines of a project into the controls, or into the pending tables for lines not made
// yet.
void TForm1::applyKeyLines(const TProjectState &p)
{
    for (int line = 0; line < 16; ++line) {
        if (line >= 12 && !p.KeyLines12To15)
            break;
        gKeyRowChecks[std::size_t(line)]->setChecked(p.KeyRowChecks[std::size_t(line)]);
        // Lines not made yet keep what the project holds until they are.
        for (int k = 0; k < 8; ++k)
            setKeyFieldText(k, line, p.KeyEdits[std::size_t(k)][std::size_t(line)]);
        for (int k = 0; k < 5; ++k)
            setKeyOperationIndex(k, line, p.KeyOps[std::size_t(k)][std::size_t(line)]);
    }
    for (int k = 0; k < 5; ++k)
        KEYchk[std::size_t(17 + k)]->setChecked(p.KeyOpColumns[std::size_t(k)]);
}
