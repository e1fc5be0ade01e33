/*
 * Holds the registered skin data, the skinned windows and the skinned popup menus, and decides
 * which skin a window or menu gets. Once hooked into the application, eventFilter skins windows as
 * they are activated and menus for as long as they are shown. Work on many windows goes through
 * SetAction, which starts a timer; DoTimerAction then carries it out for the skin data in
 * m_actionData. Only one action can wait, so a later SetAction replaces it. TSkinPopMenu filters
 * the paint events of a single menu.
 */
#include "SkinManage.h"

#include "SkinEvents.h"
#include "SkinForm.h"
#include "SkinMenu.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSizeGrip>
#include <QTimer>

namespace {
TSkinManage *g_manager = nullptr;
}

// With create false the result may be null, which lets a caller ask for the manager without
// bringing one into being.
TSkinManage *TSkinManage::instance(bool create)
{
    if (!g_manager && create)
        g_manager = new TSkinManage;
    return g_manager;
}

void TSkinManage::destroyInstance()
{
    delete g_manager;
    g_manager = nullptr;
}

TSkinManage::TSkinManage()
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { DoTimerAction(); });
    // Timer access goes through these two callables, so SetAction and DoTimerAction never touch
    // m_timer themselves.
    StartTimer = [this](int ms) { m_timer->start(ms); };
    StopTimer = [this] { m_timer->stop(); };
}

TSkinManage::~TSkinManage()
{
    // Both flags share one installed filter, so one removal is enough. The application object may
    // already be gone here.
    if ((m_hook || m_dialogs) && qApp)
        qApp->removeEventFilter(this);
    m_timer->stop();
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        if (TSkinForm *f = *it) {
            f->Detach();
            delete f;
        }
    m_forms.clear();
    for (TSkinPopMenu *p : m_popups)
        delete p;
    m_popups.clear();
    if (g_manager == this)
        g_manager = nullptr;
}

// While Activated is 0 no timer starts: skin-all and unskin-all merely flip Enabled, and windows
// are then picked up as they are activated.
void TSkinManage::SetAction(int action, int intervalMs)
{
    m_action = action;
    m_interval = intervalMs;
    if (Activated != 0) {
        m_timerRunning = true;
        StartTimer(intervalMs);
    } else if (action == ActionSkinAll) {
        Enabled = true;
    } else if (action == ActionUnskinAll) {
        Enabled = false;
    }
}

void TSkinManage::DoTimerAction()
{
    m_timerRunning = false;
    StopTimer();
    TSkinData *d = m_actionData;
    if (!d)
        return;
    const int action = m_action;
    m_action = 0;
    // Skin data of any other type acts on the whole application; the sfOnlyThisForm type touches
    // just its owner's window, or the first form found that uses it.
    if (d->SkinFormtype != TSkinFormType::sfOnlyThisForm) {
        switch (action) {
        case ActionSkinAll: {
            // SkinWindow refuses everything while Enabled is off, so it must be set before the
            // loop.
            Enabled = SkinAll = true;
            const QWidgetList tops = QApplication::topLevelWidgets();
            for (auto it = tops.rbegin(); it != tops.rend(); ++it)
                SkinWindow(*it);
            SkinAll = false;
            break;
        }
        case ActionUnskinAll: {
            Enabled = false;
            // unskinForm erases from m_forms, which would invalidate the iterators, so the loop
            // walks a copy.
            const auto forms = m_forms;
            for (auto it = forms.rbegin(); it != forms.rend(); ++it)
                if (*it)
                    unskinForm(*it);
            break;
        }
        case ActionReload: {
            const auto forms = m_forms;
            for (const auto &f : forms)
                if (f && f->SkinData() == d)
                    f->Reapply();
            for (const auto &f : forms)
                if (f && f->SkinData() == d && f->Window())
                    f->Window()->update();
            break;
        }
        case ActionFreeClosed: FreeClosedForms(); break;
        default: break;
        }
    } else {
        QWidget *owner = qobject_cast<QWidget *>(d->parent());
        switch (action) {
        case ActionSkinAll:
            if (owner)
                SkinWindow(owner->window());
            break;
        case ActionUnskinAll:
            // Walking m_forms itself works here only because the loop breaks right after
            // unskinForm has changed it.
            for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
                if (*it && (*it)->SkinData() == d) {
                    unskinForm(*it);
                    break;
                }
            break;
        case ActionReload:
            for (const auto &f : m_forms)
                if (f && f->SkinData() == d) {
                    f->Reapply();
                    break;
                }
            break;
        case ActionFreeClosed: FreeClosedForms(); break;
        default: break;
        }
    }
    d->DoSkinChanged();
    m_actionData = nullptr;
}

void TSkinManage::AddSkinData(TSkinData *d)
{
    if (!d)
        return;
    for (const auto &p : m_datas)
        if (p == d)
            return;
    m_datas.emplace_back(d);
}

void TSkinManage::RemoveSkinData(TSkinData *d)
{
    if (m_actionData == d) {
        m_actionData = nullptr;
        m_action = 0;
        m_timerRunning = false;
        StopTimer();
    }
    const auto forms = m_forms;
    for (const auto &f : forms)
        if (f && f->SkinData() == d)
            unskinForm(f);
    for (TSkinPopMenu *p : std::vector<TSkinPopMenu *>(m_popups))
        if (!p->Menu() || FindSkinData(p->Menu()) == d)
            UnskinPopupMenu(p->Menu());
    // This comes last because FindSkinData must still find d above to recognise the menus that use
    // it. Entries whose data is already destroyed go too.
    std::erase_if(m_datas, [d](const QPointer<TSkinData> &p) { return p.isNull() || p == d; });
}

void TSkinManage::InstallHook()
{
    if (m_hook || !qApp)
        return;
    if (!m_dialogs)
        qApp->installEventFilter(this);
    m_hook = true;
}

void TSkinManage::WatchDialogs()
{
    if (m_dialogs || !qApp)
        return;
    // The filter is shared with InstallHook; whichever of the two runs first installs it.
    if (!m_hook)
        qApp->installEventFilter(this);
    m_dialogs = true;
}

// Picks by precedence: data parented to this very widget, then sfDialog data for dialogs, then
// sfMainform data, then the first one still alive. Among several data owned by the widget the last
// registered wins; within a type the first does. A null widget skips the first two steps.
TSkinData *TSkinManage::FindSkinData(const QWidget *w) const
{
    TSkinData *own = nullptr;
    for (const auto &d : m_datas)
        if (d && d->SkinFormtype == TSkinFormType::sfOnlyThisForm && w && d->parent() == w)
            own = d;
    if (own)
        return own;
    auto ofType = [this](TSkinFormType t) -> TSkinData * {
        for (const auto &d : m_datas)
            if (d && d->SkinFormtype == t)
                return d;
        return nullptr;
    };
    if (qobject_cast<const QDialog *>(w) || qobject_cast<const QMessageBox *>(w))
        if (TSkinData *d = ofType(TSkinFormType::sfDialog))
            return d;
    if (TSkinData *d = ofType(TSkinFormType::sfMainform))
        return d;
    for (const auto &d : m_datas)
        if (d)
            return d;
    return nullptr;
}

// The first sfMainform data decides for all windows, whichever skin they would get. Without such
// data every class is accepted.
bool TSkinManage::CanSkinClass(const QString &className) const
{
    for (const auto &d : m_datas)
        if (d && d->SkinFormtype == TSkinFormType::sfMainform) {
            bool doSkin = true;
            d->CanSkinClass(className, doSkin);
            return doSkin;
        }
    return true;
}

// Returns true only when a new frame was attached. A window that already has one is refused, so
// the event filter can call this on every activation.
bool TSkinManage::SkinWindow(QWidget *w)
{
    if (!w || !Enabled || skinevents::staysPlain(w) || FindSkinnedForm(w) || TSkinForm::of(w))
        return false;
    // SkinAll lifts only the demand for a top-level window; the other refusals still hold.
    if (!SkinAll && !w->isWindow())
        return false;
    if (w->isWindow() && (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
        return false;
    if (w->rect().isEmpty() || skinevents::tagOf(w) == 99)
        return false;
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    if (cls == QLatin1String("TApplication") || !CanSkinClass(cls))
        return false;
    TSkinData *d = FindSkinData(w);
    if (!d || d->Empty)
        return false;
    auto *f = new TSkinForm(w);
    f->Attach(w, d);
    connect(f, &TSkinForm::windowGone, this, [this](TSkinForm *form) { formGone(form); });
    m_forms.emplace_back(f);
    // Posted rather than sent, so the window handles it from the event loop, when the form is
    // already in m_forms.
    QCoreApplication::postEvent(w, new QEvent(skinevents::skinnedType()));
    return true;
}

TSkinForm *TSkinManage::FindSkinnedForm(const QWidget *w) const
{
    for (const auto &f : m_forms)
        if (f && f->Window() == w)
            return f;
    return nullptr;
}

// The form leaves the list before Detach, so events raised while the window gets its own frame
// back no longer find it through FindSkinnedForm. deleteLater keeps the object alive until control
// returns to the event loop.
void TSkinManage::unskinForm(TSkinForm *f)
{
    std::erase_if(m_forms, [f](const QPointer<TSkinForm> &p) { return p.isNull() || p == f; });
    f->Detach();
    if (f->Window())
        f->Window()->update();
    f->deleteLater();
}

void TSkinManage::RemoveForm(const QWidget *w)
{
    if (TSkinForm *f = FindSkinnedForm(w))
        unskinForm(f);
}

// Runs inside the form's own signal, so deleting the form here would destroy it while it is still
// emitting.
void TSkinManage::formGone(TSkinForm *f)
{
    // The window is gone: its skinner is freed on the next action.
    if (TSkinData *d = f->SkinData())
        m_actionData = d;
    SetAction(ActionFreeClosed, 250);
}

void TSkinManage::FreeClosedForms()
{
    // The copy keeps the loop valid while entries are erased from m_forms; its guarded pointers
    // turn null if a form dies on the way.
    const auto forms = m_forms;
    for (const auto &f : forms)
        if (f && (f->Phase == TSkinForm::PhaseDestroyed || !f->Window())) {
            std::erase_if(m_forms, [&](const QPointer<TSkinForm> &p) { return p == f; });
            delete f.data();
        }
    std::erase_if(m_forms, [](const QPointer<TSkinForm> &p) { return p.isNull(); });
}

// Acts at once, without the timer, and on every form whatever its skin data.
void TSkinManage::ReloadAllForms()
{
    for (const auto &f : std::vector<QPointer<TSkinForm>>(m_forms))
        if (f)
            f->Reapply();
}

bool TSkinManage::SkinPopupMenu(QMenu *menu)
{
    if (!menu || !Enabled || skinevents::staysPlain(menu))
        return false;
    for (TSkinPopMenu *p : m_popups)
        if (p->Menu() == menu)
            return false;
    TSkinData *d = FindSkinData(menu);
    if (!d || d->Empty || !(d->SkinControls & skinControlBit(xcMainMenu)))
        return false;
    auto *p = new TSkinPopMenu(menu, d);
    // Takes the flag as it was before this menu: the first menu gets false, and a submenu opened
    // while the first is still up gets true.
    p->Closing = PopupOpen;
    m_popups.push_back(p);
    PopupOpen = true;
    return true;
}

void TSkinManage::UnskinPopupMenu(QMenu *menu)
{
    for (auto it = m_popups.begin(); it != m_popups.end(); ++it)
        if ((*it)->Menu() == menu || !(*it)->Menu()) {
            delete *it;
            m_popups.erase(it);
            break;
        }
    // The flag falls only with the last menu, so closing a submenu leaves it set for its parent.
    if (m_popups.empty())
        PopupOpen = false;
}

// Sees the events of every object in the application. Dialog watching comes before the m_hook
// test, so it works without the full hook. Returning true swallows the event.
bool TSkinManage::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    // A dialog is polished once, when it is first shown: its native window exists then but is
    // not on screen yet, so it appears with the skinned frame from the start.
    if (m_dialogs && event->type() == QEvent::Polish && w->isWindow() && !w->isVisible() &&
        qobject_cast<QDialog *>(w))
        SkinWindow(w);
    if (!m_hook)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        if (auto *grip = qobject_cast<QSizeGrip *>(w); grip && FindSkinnedForm(grip->window())) {
            // Skinned windows have no size grip.
            grip->hide();
            return true;
        }
        if (auto *menu = qobject_cast<QMenu *>(w))
            SkinPopupMenu(menu);
        break;
    case QEvent::Hide:
        // A menu's skin object lasts for one showing; the next Show makes a new one and looks up
        // the skin again.
        if (auto *menu = qobject_cast<QMenu *>(w))
            UnskinPopupMenu(menu);
        break;
    case QEvent::WindowActivate:
        if (w->isWindow()) {
            // The first window activation ends the idle state, and from then on SetAction uses the
            // timer.
            if (Activated == 0)
                Activated = 1;
            SkinWindow(w);
        }
        break;
    default: break;
    }
    return false;
}

// ---- Popup menus ----

TSkinPopMenu::TSkinPopMenu(QMenu *menu, TSkinData *skin, QObject *owner) : QObject(owner), m_menu(menu), m_skin(skin)
{
    menu->installEventFilter(this);
    menu->update();
}

TSkinPopMenu::~TSkinPopMenu()
{
    Detach();
}

// Clearing m_menu makes a second call do nothing, which the destructor relies on after an explicit
// Detach.
void TSkinPopMenu::Detach()
{
    if (m_menu) {
        m_menu->removeEventFilter(this);
        m_menu->update();
    }
    m_menu.clear();
}

bool TSkinPopMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Only paints matter; testing the type first also keeps the menu pointer unread while a
    // menu is being destroyed (its widget part still sends events then).
    if (event->type() != QEvent::Paint || watched != m_menu || !m_skin || m_skin->Empty)
        return false;
    // Asks without creating, so that painting a menu never brings a manager into being.
    TSkinManage *m = TSkinManage::instance(false);
    if (m && !m->Enabled)
        return false;
    // With an item image the skin paints the whole menu and the menu's own painting is skipped;
    // otherwise the menu paints itself first and only the frame is drawn over it.
    if (m_skin->MenuItem && !m_skin->MenuItem->Map.isNull()) {
        QPainter p(m_menu);
        skinmenu::PaintPopup(p, m_menu, *m_skin);
        return true;
    }
    // Calling event directly bypasses the event filters, so this one is not entered again. The
    // QObject pointer is needed because event is public there but protected in the widget classes.
    // The painter is opened only afterwards, as a widget can have just one active at a time.
    QObject *target = m_menu.data();
    target->event(event);
    QPainter p(m_menu);
    skinmenu::PaintPopupFrame(p, m_menu->rect(), *m_skin);
    return true;
}
