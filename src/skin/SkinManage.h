#pragma once
// The one skin manager of the process: which windows get skinned, with which skin data, and
// when. It keeps the registered skin data components, the skinned windows and the skinned
// popup menus; changes of the active state and of the skin run 250 ms after they are asked
// for. With a skin data component of the main-form type it watches every window of the
// application (shown, activated, popup menus opened).
#include "SkinData.h"

#include <QObject>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>


class QTimer;
class TSkinForm;
class TSkinPopMenu;

class TSkinManage : public QObject {
    Q_OBJECT
public:
    // Queued actions.
    enum { ActionSkinAll = 1, ActionUnskinAll = 2, ActionReload = 3, ActionFreeClosed = 6 };

    // The process's manager (made on first use unless create is false).
    static TSkinManage *instance(bool create = true);
    // Frees the manager: every skinned window and popup is given back.
    static void destroyInstance();

    bool Enabled = false;
    bool SkinAll = false;
    int Activated = 0;
    bool MdiMaximized = false;
    bool PopupOpen = false;

    // The queued action and the skin data that queued it.
    int Action() const { return m_action; }
    TSkinData *ActionData() const { return m_actionData; }
    void SetCurrentSkinData(TSkinData *d) { m_actionData = d; }
    // Queues an action; before the first activation action 1 only sets Enabled and action 2
    // only clears it.
    void SetAction(int action, int intervalMs);
    // The timer: started with the interval, stopped; tests may replace both and fire the
    // action themselves.
    std::function<void(int intervalMs)> StartTimer;
    std::function<void()> StopTimer;
    bool TimerRunning() const { return m_timerRunning; }
    void DoTimerAction();

    void AddSkinData(TSkinData *d);
    // Unregisters a skin data component: a queued action of it is cancelled and the windows
    // that use it are given back first.
    void RemoveSkinData(TSkinData *d);
    const std::vector<QPointer<TSkinData>> &SkinDatas() const { return m_datas; }

    // Watches every window of the application (the main-form skin data's way).
    void InstallHook();
    bool HookInstalled() const { return m_hook; }
    // Watches the application's dialogs and message boxes only: each is skinned before it is
    // first shown (the dialog skin data's way; its owner window is skinned at once).
    void WatchDialogs();
    bool WatchingDialogs() const { return m_dialogs; }

    // Skins a window; false when any of the rules refuses it.
    bool SkinWindow(QWidget *w);
    TSkinData *FindSkinData(const QWidget *w) const;
    bool CanSkinClass(const QString &className) const;

    TSkinForm *FindSkinnedForm(const QWidget *w) const;
    const std::vector<QPointer<TSkinForm>> &Forms() const { return m_forms; }
    void RemoveForm(const QWidget *w);
    void FreeClosedForms();
    void ReloadAllForms();

    // Popup menus.
    bool SkinPopupMenu(QMenu *menu);
    void UnskinPopupMenu(QMenu *menu);
    int PopupCount() const { return int(m_popups.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TSkinManage();
    ~TSkinManage() override;
    void unskinForm(TSkinForm *f);
    void formGone(TSkinForm *f);

    QTimer *m_timer = nullptr;
    bool m_timerRunning = false;
    int m_action = 0;
    int m_interval = 250;
    QPointer<TSkinData> m_actionData;
    std::vector<QPointer<TSkinData>> m_datas;
    std::vector<QPointer<TSkinForm>> m_forms;
    std::vector<TSkinPopMenu *> m_popups;
    bool m_hook = false;
    bool m_dialogs = false;
};

// A popup menu painted from the skin: its 3-pixel frame from the MenuBackground element
// and its items from the MenuItem element.
class TSkinPopMenu : public QObject {
    Q_OBJECT
public:
    TSkinPopMenu(QMenu *menu, TSkinData *skin, QObject *owner = nullptr);
    ~TSkinPopMenu() override;
    void Detach();
    QMenu *Menu() const { return m_menu; }
    bool Closing = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QMenu> m_menu;
    QPointer<TSkinData> m_skin;
};
