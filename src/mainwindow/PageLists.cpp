// The page-erase list (one check box per FLASH page or sector), the OTP area list, the
// page-erase mask, the erase steps that switch between them, and the wheel on the scroll boxes.
#include "MainWindow.h"

#include "platform/Dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

using platform::MsgIcon;

// Rebuilds a list of check boxes from its template (element 0): the boxes made before are freed,
// new ones copy the template's geometry, tick and parent, one below the other.
static void rebuildChecks(std::vector<QCheckBox *> &checks, int &created, QCheckBox *templ,
                          const std::vector<QString> &captions, int top0, QObject *filterOwner)
{
    // Starts at 1 because element 0 is the template itself, which must survive to be reused for
    // the next list.
    for (std::size_t i = 1; i < checks.size(); ++i)
        delete checks[i];
    // Emptied right after the deletes, so no pointer to a freed box remains, even when the
    // function returns early for an empty list.
    checks.clear();
    created = 0;
    if (captions.empty()) {
        templ->setVisible(false);
        return;
    }
    templ->setVisible(true);
    templ->setText(captions[0]);
    templ->adjustSize();
    checks.push_back(templ);
    const int step = templ->height() + 10;
    int width = templ->width();
    for (std::size_t k = 1; k < captions.size(); ++k) {
        auto *c = new QCheckBox(captions[k], templ->parentWidget());
        // Replaces the last character of the template's name with the box number: from a name
        // ending in "Box1" come "Box2" and, for the tenth box, "Box10". The template's name must
        // therefore end in a single digit.
        c->setObjectName(templ->objectName().left(templ->objectName().size() - 1) + QString::number(k + 1));
        c->setChecked(templ->isChecked());
        c->adjustSize();
        // Rows are one template height plus 10 apart. With a height of 20 and top0 of 8, the box
        // at index 2 sits at y = 68.
        c->setGeometry(templ->x(), step * int(k) + top0, c->width(), templ->height());
        // Each new box needs the filter itself; otherwise the wheel over it would not reach the
        // scrolling code in eventFilter.
        c->installEventFilter(filterOwner);
        c->setVisible(true);
        width = std::max(width, c->width());
        checks.push_back(c);
        // Ends as the index of the last copy, not the number of boxes: five captions give 4, and a
        // single caption gives 0.
        created = int(k);
    }
    // Gives the content room for the widest caption and the last row. Three rows with a step of 30
    // and top0 of 8 need a height of 108.
    if (QWidget *content = templ->parentWidget())
        content->setMinimumSize(templ->x() + width + 10, step * int(captions.size()) + top0 + 10);
}

void TForm1::buildEraseChecks(const std::vector<pageranges::TRange> &ranges)
{
    std::vector<QString> captions;
    captions.reserve(ranges.size());
    // Range, caption and check box share the index k, and the erase mask is packed in the same
    // order, so the ranges must not be reordered.
    for (std::size_t k = 0; k < ranges.size(); ++k)
        captions.push_back(pageranges::PageCaption(int(k), ranges[k]));
    int created = 0;
    rebuildChecks(gPageEraseChecks, created, PECheckBox1, captions, PECheckBox1->y(), this);
    // The count includes the template, so it can bound loops over gPageEraseChecks; the value in
    // created would be one short and is dropped.
    gPageEraseCheckCount = int(gPageEraseChecks.size());
}

void TForm1::BuildPageEraseChecks()
{
    const TChipRecord &c = m_state.gChip;
    buildEraseChecks(pageranges::Pages(c.FlashStart, c.PageSize, c.PageCount));
}

void TForm1::BuildSectorEraseChecks()
{
    const TChipRecord &c = m_state.gChip;
    // Fills the same boxes as BuildPageEraseChecks, so whichever ran last decides which ranges the
    // ticks stand for.
    buildEraseChecks(pageranges::Sectors(c.FlashStart, c.FlashEnd, c.PageCount));
}

void TForm1::BuildOtpAreaChecks()
{
    const std::vector<pageranges::TRange> areas = pageranges::OtpAreas(m_state.gChip.OtpromStart);
    std::vector<QString> captions;
    for (std::size_t k = 0; k < areas.size(); ++k)
        captions.push_back(pageranges::OtpAreaCaption(int(k), areas[k]));
    // Unlike gPageEraseCheckCount, gOtpPageCheckCount receives the index of the last box, one less
    // than the number of areas.
    rebuildChecks(gOtpPageChecks, gOtpPageCheckCount, OTPPageCB1, captions, 0, this);
}

void TForm1::PackPageEraseMask()
{
    std::vector<bool> ticks;
    for (int i = 0; i < gPageEraseCheckCount; ++i)
        ticks.push_back(gPageEraseChecks[std::size_t(i)]->isChecked());
    std::vector<std::uint8_t> packed = pageranges::PackMask(ticks);
    // The mask keeps the size the family gave it; the pages fill it from byte 0.
    std::vector<std::uint8_t> &mask = m_state.gPageEraseMask;
    // The mask only grows. Cutting it to the packed size would lose the length set for the family;
    // bytes past the packed ones keep their values.
    if (mask.size() < packed.size())
        mask.resize(packed.size(), 0);
    std::copy(packed.begin(), packed.end(), mask.begin());
}

void TForm1::UnpackPageEraseMask()
{
    const std::vector<bool> ticks =
        pageranges::UnpackMask(m_state.gPageEraseMask, std::size_t(gPageEraseCheckCount));
    for (int i = 0; i < gPageEraseCheckCount; ++i)
        gPageEraseChecks[std::size_t(i)]->setChecked(ticks[std::size_t(i)]);
}

void TForm1::packPageEraseMask()
{
    PackPageEraseMask();
}

void TForm1::PROchk2Click()
{
    if (!PROchk[2]->isChecked())
        return;
    // For N76E the boxes 2, 3 and 4 exclude one another, so ticking this one clears the other two
    // and leaves the tabs alone.
    if (m_state.gChipFamily == QLatin1String("N76E")) {
        PROchk[3]->setChecked(false);
        PROchk[4]->setChecked(false);
        return;
    }
    PROchk[3]->setChecked(false);
    showTab(ts10, false);
    pgc1->setTabText(pgc1->indexOf(ts3), QStringLiteral("数据编辑选项"));
}

void TForm1::PROchk3Click()
{
    const AppState &s = m_state;
    const bool avr = s.gChipFamily2 == QLatin1String("AVR8");
    if (avr || s.gChipFamily == QLatin1String("N76E")) {
        // The box is no page-erase step here: the page list of an earlier chip is out of reach.
        showTab(ts10, false);
        pgc1->setTabText(pgc1->indexOf(ts3), QStringLiteral("数据编辑选项"));
        setNoFunction(EpageBtn1);
    }
    if (avr) {
        // For AVR8 this box governs the fuse edit, which follows the tick in both directions.
        AVR_FuseEdit1->setEnabled(PROchk[3]->isChecked());
        return;
    }
    if (s.gChipFamily == QLatin1String("N76E")) {
        if (PROchk[3]->isChecked()) {
            PROchk[2]->setChecked(false);
            PROchk[4]->setChecked(false);
        }
        return;
    }
    // A box that is ticked but disabled takes the else branch, which hides the page list.
    if (PROchk[3]->isChecked() && PROchk[3]->isEnabled()) {
        PROchk[2]->setChecked(false);
        // In other families a tick clears box 2 but does not change the page list or its button
        // here.
        if (s.gChipFamily == QLatin1String("STM32") || s.gChipFamily == QLatin1String("NRF5")) {
            showTab(ts10, true);
            // Qt takes a single ampersand in a tab text as a shortcut mark, so it is doubled to
            // show one.
            pgc1->setTabText(pgc1->indexOf(ts3), QStringLiteral("数据编辑&&页擦除选项"));
            EpageBtn1->setEnabled(true);
            EpageBtn1->setText(QStringLiteral("去选择"));
        }
    } else {
        showTab(ts10, false);
        pgc1->setTabText(pgc1->indexOf(ts3), QStringLiteral("数据编辑选项"));
        setNoFunction(EpageBtn1);
    }
}

void TForm1::btn21Click()
{
    // The list includes the template as its first element, so page 0 is ticked along with the
    // copies.
    for (QCheckBox *b : gPageEraseChecks)
        b->setChecked(true);
    PECheckBox1->setFocus();
}

void TForm1::btn22Click()
{
    for (QCheckBox *b : gPageEraseChecks)
        b->setChecked(false);
    PECheckBox1->setFocus();
}

void TForm1::btn23Click()
{
    const QString firstText = PEedt1->text().trimmed(), lastText = PEedt2->text().trimmed();
    if (firstText.isEmpty() || lastText.isEmpty()) {
        platform::messageBox(QStringLiteral("页数不能为空!"), QStringLiteral("提示"), MsgIcon::Warning);
        return;
    }
    const std::optional<int> first = pageranges::PageNumber(firstText);
    const std::optional<int> last = pageranges::PageNumber(lastText);
    if (!first || !last) {
        // When the first number could be read, the last one must be the bad one. If both are bad,
        // the first is named.
        platform::messageBox(QStringLiteral("'%1' is not a valid integer value").arg(first ? lastText : firstText),
                             QStringLiteral("错误"), MsgIcon::Error);
        return;
    }
    const int count = gPageEraseCheckCount;
    // Page numbers count from 0, so 64 pages accept 0 to 63. With no pages each number is refused,
    // which keeps the indexing below inside the list.
    if (*first < 0 || *last < 0 || *first > count - 1 || *last > count - 1) {
        platform::messageBox(QStringLiteral("你所填写的页数,已超出芯片的最大页数!"), QStringLiteral("提示"),
                             MsgIcon::Warning);
        return;
    }
    // Adds to the ticks already there: 2 to 5 ticks four boxes and clears none.
    for (int i = *first; i <= *last; ++i)
        gPageEraseChecks[std::size_t(i)]->setChecked(true);
    gPageEraseChecks[std::size_t(*first)]->setFocus();
}

void TForm1::installWheelFilter(QScrollArea *box)
{
    box->viewport()->installEventFilter(this);
    // Covers only the widgets that exist at this moment. Boxes made later have to install the
    // filter themselves, as rebuildChecks does.
    if (QWidget *content = box->widget())
        for (QWidget *w : content->findChildren<QWidget *>())
            w->installEventFilter(this);
}

// The option text opens the option page. The wheel over a scroll box of check boxes or option lists scrolls the box by 10 per step; a
// closed drop-down list under the wheel keeps its selection.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edt16 && event->type() == QEvent::MouseButtonRelease) {
        // The option text on the main page leads to the family's option page.
        guarded([this] { MykeyBtn2Click(); });
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == mmo3 && event->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Tab && k->modifiers() == Qt::ControlModifier) {
            mmo3->insertPlainText(QStringLiteral("\t"));
            // Returning true swallows the key, so Ctrl+Tab inserts one tab and gets no further
            // handling.
            return true;
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusOut) {
        if (!IsFieldExit(event))
            return QMainWindow::eventFilter(watched, event);
        // Leaving a checked field: the check runs after the focus has moved, never inside it.
        if (watched == edt4)
            QTimer::singleShot(0, this, [this] { guarded([this] { edt4Exit(); }); });
        // The field number is captured by value because the loop has long ended when the timer
        // fires.
        for (int field = 5; field <= 10; ++field)
            if (watched == EditFill[std::size_t(field)])
                QTimer::singleShot(0, this, [this, field] { guarded([this, field] { FillFieldExit(field); }); });
        for (QLineEdit *e : m_keyEdits[0])
            if (watched == e)
                QTimer::singleShot(0, this, [this] { guarded([this] { KEYedt1Exit(); }); });
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() != QEvent::Wheel)
        return QMainWindow::eventFilter(watched, event);
    auto *w = qobject_cast<QWidget *>(watched);
    QScrollArea *box = nullptr;
    // Climbs from the watched widget to the nearest enclosing scroll area, so one filter serves
    // viewports, check boxes and lists alike.
    for (QWidget *p = w; p != nullptr && box == nullptr; p = p->parentWidget())
        box = qobject_cast<QScrollArea *>(p);
    if (box == nullptr)
        return QMainWindow::eventFilter(watched, event);
    auto *combo = qobject_cast<QComboBox *>(watched);
    // An open list keeps the wheel for its own scrolling.
    if (combo != nullptr && combo->view()->isVisible())
        return QMainWindow::eventFilter(watched, event);
    const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
    QScrollBar *bar = box->verticalScrollBar();
    // Only the sign of the wheel step counts: 120 and 240 both move the box by 10. The scroll bar
    // itself keeps the value within its range.
    bar->setValue(bar->value() + (delta >= 0 ? -10 : 10));
    // Ending the event here is what keeps a closed list from changing its selection, and with it
    // an option byte, while the user scrolls past.
    return true;
}
