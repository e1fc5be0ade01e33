/*
 * Walks the direct children of a container and gives the widgets it recognises a skin object that
 * fits their kind, going down into containers such as group boxes and plain frames.
 * DispatchControls hands the children to dispatchOne, which tries the exclusions first, then the
 * OnSkinControl handler, then the class=kind pairs of Skin3rd, and last a chain of type,
 * class-name and tag tests in which the first match wins. Most attachments also need their bit in
 * SkinControls. The lookups search form->Controls, so a repeated pass skips widgets already listed
 * there.
 */
#include "SkinDispatch.h"

#include "SkinControls.h"
#include "SkinEvents.h"
#include "SkinForm.h"
#include "SkinMenu.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaProperty>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

namespace skindispatch {

namespace {

// Tests one bit of the option set: xcCombo has the value 4, so it is looked up with the mask 1 <<
// 4 = 16.
bool has(const TSkinData *skin, TSkinControlType t)
{
    return skin->SkinControls & skinControlBit(t);
}

// Tabs is null until a description has been loaded, so the pointer is tested before its bitmap.
// Without a bitmap the callers leave tab controls as they are.
bool tabImages(const TSkinData *skin)
{
    return skin->Tabs && !skin->Tabs->Map.isNull();
}

// Whether the widget's class, or a class it derives from, has this name.
bool inheritsName(const QWidget *w, const char *name)
{
    // Compares names along the meta-object chain, so a class can be recognised without its header
    // being included here.
    for (const QMetaObject *m = w->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), name) == 0)
            return true;
    return false;
}

// Unlike qobject_cast this rejects derived classes. QLabel derives from QFrame, for example, and
// must not be taken for a plain frame.
bool exactClass(const QWidget *w, const char *name)
{
    return qstrcmp(w->metaObject()->className(), name) == 0;
}

// Only the last two digits of the tag count here, so the tags 99 and 199 both match the default
// DisableTag of 99. A DisableTag of 100 or more would match nothing.
int tagMod(const QWidget *w)
{
    return skinevents::tagOf(w) % 100;
}

// T picks the kind of skin object; recolour is passed on to AttachControl unchanged. Callers check
// the SkinControls bit themselves beforehand where one applies.
template <class T>
T *attach(TSkinForm *form, QWidget *w, TSkinData *skin, bool recolour)
{
    auto *c = new T(form);
    c->AttachControl(w, skin, recolour);
    return c;
}

// Sets a Boolean property by name; other properties, or none, are left alone.
void setBoolProperty(QWidget *w, const char *name, bool value)
{
    // The index is checked first because QObject::setProperty would create a dynamic property when
    // the class declares none of that name.
    const int i = w->metaObject()->indexOfProperty(name);
    if (i >= 0 && w->metaObject()->property(i).metaType().id() == QMetaType::Bool)
        w->setProperty(name, value);
}

void clearParentColour(QWidget *w)
{
    // A child that took its colour from the parent gets a palette of its own.
    w->setAttribute(Qt::WA_SetPalette, true);
}

// Skins the buttons directly inside a group, then the group itself as a box. checkBoxes selects
// the skin class for all the buttons, whatever their own class is. With the radio button bit clear
// the buttons are passed over but the box is still attached.
void dispatchGroup(TSkinForm *form, QWidget *group, TSkinData *skin, bool checkBoxes)
{
    if (has(skin, xcRadioButton)) {
        for (QWidget *child : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() || !qobject_cast<QAbstractButton *>(child))
                continue;
            clearParentColour(child);
            if (checkBoxes)
                attach<TSkinCheckBox>(form, child, skin, true);
            else
                attach<TSkinRadioButton>(form, child, skin, true);
        }
    }
    attach<TSkinBox>(form, group, skin, true);
}

// Attaches by the kind named in a Skin3rd pair instead of by the widget's real type. An unknown
// kind, or one whose bit is clear, attaches nothing, and the caller does not fall back to the type
// tests.
void dispatchSkin3rd(TSkinForm *form, QWidget *w, TSkinData *skin, const QString &kind)
{
    const QString k = kind.toLower();
    if (k == QLatin1String("combobox")) {
        if (has(skin, xcCombo))
            attach<TSkinComBox>(form, w, skin, false);
    } else if (k == QLatin1String("edit")) {
        if (has(skin, xcEdit))
            attach<TSkinEdit>(form, w, skin, false);
    } else if (k == QLatin1String("radiobutton")) {
        if (has(skin, xcRadioButton))
            attach<TSkinRadioButton>(form, w, skin, true);
    } else if (k == QLatin1String("panel")) {
        if (has(skin, xcPanel)) {
            setBoolProperty(w, "Transparent", true);
            attach<TSkinBox>(form, w, skin, true);
        }
    } else if (k == QLatin1String("trackbar")) {
        if (has(skin, xcButton)) {
            setBoolProperty(w, "Transparent", true);
            attach<TSkinTrackBar>(form, w, skin, false);
        }
    } else if (k == QLatin1String("button")) {
        if (has(skin, xcButton))
            attach<TSkinButton>(form, w, skin, false);
    } else if (k == QLatin1String("tab")) {
        if (has(skin, xcTab) && tabImages(skin))
            attach<TSkinTab>(form, w, skin, false);
    } else if (k == QLatin1String("progress")) {
        if (has(skin, xcProgress))
            attach<TSkinProgress>(form, w, skin, false);
    } else if (k == QLatin1String("scrollbar")) {
        if (has(skin, xcScrollbar))
            attach<TSkinScrollBar>(form, w, skin, true);
    } else if (k == QLatin1String("radiogroup")) {
        // The panel bit admits the group here; dispatchGroup then checks the radio button bit for
        // the buttons inside.
        if (has(skin, xcPanel))
            dispatchGroup(form, w, skin, false);
    } else if (k == QLatin1String("checkgroup")) {
        if (has(skin, xcPanel))
            dispatchGroup(form, w, skin, true);
    } else if (k == QLatin1String("checkbox")) {
        if (has(skin, xcCheckBox))
            attach<TSkinCheckBox>(form, w, skin, true);
    }
}

// Decides what happens to one widget. The order of the tests matters: exclusions come before the
// handler, the handler before the table, and narrower types before the wider ones they derive
// from.
void dispatchOne(TSkinForm *form, QWidget *container, QWidget *w)
{
    TSkinData *skin = form->SkinData();
    if (!skin || w->isWindow() || skinevents::staysPlain(w))
        return;
    const QString cls = ControlClassName(w);
    // The tag check lets a single control opt out of skinning; the second check keeps a repeated
    // pass from attaching twice.
    if (tagMod(w) == skin->DisableTag || AlreadySkinned(form, w))
        return;

    // If the handler leaves skinned null, the widget goes on to the normal tests below.
    if (skin->OnSkinControl) {
        TSkinControl *skinned = nullptr;
        skin->OnSkinControl(form, skin, container, w, cls, skinned);
        if (skinned) {
            // The handler may already have attached its object itself, in which case the form
            // lists the widget and a second attach is skipped.
            if (!AlreadySkinned(form, w))
                skinned->AttachControl(w, skin, skinned->ChangeColour());
            // Returning here bypasses the branches below that descend into these containers, so
            // their children are dispatched now.
            if (qobject_cast<QGroupBox *>(w) || exactClass(w, "QFrame"))
                DispatchControls(form, w);
            return;
        }
    }
    // The names are in upper case because ControlClassName returns upper case. The handler has
    // already had its chance at these classes.
    static const char *const leftAlone[] = {"TDBCOMBOBOXEH", "TQRPREVIEW", "TFRDESIGNERPAGE", "TFRPBOX"};
    for (const char *name : leftAlone)
        if (cls == QLatin1String(name))
            return;
    // Menu bars and toolbars return before the Skin3rd lookup, so pairs naming their classes have
    // no effect.
    if (qobject_cast<QMenuBar *>(w)) {
        if (has(skin, xcMainMenu))
            attach<TSkinMenuBar>(form, w, skin, false);
        return;
    }
    if (qobject_cast<QToolBar *>(w)) {
        // The toolbar draws its own background in the skin's face colour.
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, SkinColourToQColor(skin->Colours.ButtonFace));
        w->setPalette(pal);
        return;
    }
    // A null result means that no pair matched. Any match ends the dispatch here, even when
    // nothing gets attached.
    const QString kind = Skin3rdKind(skin->Skin3rd, QString::fromLatin1(w->metaObject()->className()));
    if (!kind.isNull()) {
        dispatchSkin3rd(form, w, skin, kind);
        return;
    }

    // The whole tag is compared here, not its last two digits, so 55 counts as scrollable and 155
    // does not.
    const bool scrollable = qobject_cast<QAbstractScrollArea *>(w) || skinevents::tagOf(w) == 55;
    auto *push = qobject_cast<QPushButton *>(w);
    auto *tabSet = qobject_cast<QTabBar *>(w);
    if (cls == QLatin1String("TTABSET") || (tabSet && !qobject_cast<QTabWidget *>(w->parentWidget()))) {
        // The old tab set: a tab bar without pages.
        if (has(skin, xcTab) && tabImages(skin))
            attach<TSkinTab31>(form, w, skin, false);
    } else if (cls == QLatin1String("TTABBEDNOTEBOOK")) {
        if (has(skin, xcTab) && tabImages(skin))
            attach<TSkinTab>(form, w, skin, false);
    } else if (cls == QLatin1String("TMVCPANEL")) {
        DispatchControls(form, w);
    } else if (qobject_cast<QTabWidget *>(w)) {
        if (has(skin, xcTab) && tabImages(skin))
            attach<TSkinTab>(form, w, skin, false);
    } else if (qobject_cast<QCheckBox *>(w)) {
        if (has(skin, xcCheckBox))
            attach<TSkinCheckBox>(form, w, skin, true);
    } else if (qobject_cast<QSlider *>(w)) {
        if (has(skin, xcButton))
            attach<TSkinTrackBar>(form, w, skin, false);
    } else if (cls == QLatin1String("TUPDOWN")) {
        if (has(skin, xcButton))
            attach<TSkinUpDown>(form, w, skin, false);
    } else if (inheritsName(w, "TRadioGroup")) {
        if (has(skin, xcRadioButton))
            dispatchGroup(form, w, skin, false);
    } else if (cls == QLatin1String("TDBNAVIGATOR")) {
        if (has(skin, xcPanel)) {
            setBoolProperty(w, "Flat", true);
            attach<TSkinBox>(form, w, skin, true);
        }
    } else if (qobject_cast<QGroupBox *>(w)) {
        // With the panel bit clear the children are not visited either, since the descent is
        // inside this test.
        if (has(skin, xcPanel)) {
            for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                clearParentColour(child);
            attach<TSkinBox>(form, w, skin, true);
            DispatchControls(form, w);
        }
    } else if (qobject_cast<QRadioButton *>(w)) {
        if (has(skin, xcRadioButton))
            attach<TSkinRadioButton>(form, w, skin, true);
    } else if (auto *bar = qobject_cast<QStatusBar *>(w)) {
        if (has(skin, xcStatusBar)) {
            bar->setSizeGripEnabled(false);
            attach<TSkinStatusBar>(form, w, skin, false);
        }
    } else if (qobject_cast<QComboBox *>(w) || tagMod(w) == 95) {
        if (has(skin, xcCombo))
            attach<TSkinComBox>(form, w, skin, false);
    } else if (auto *picker = qobject_cast<QDateTimeEdit *>(w)) {
        if (has(skin, xcEdit)) {
            if (picker->calendarPopup())
                attach<TSkinComBox>(form, w, skin, false);
            else
                attach<TSkinEdit>(form, w, skin, false);
        }
    } else if (qobject_cast<QTextEdit *>(w) || cls == QLatin1String("TWWDBRICHEDIT") ||
               cls == QLatin1String("TDXDBMEMO")) {
        if (has(skin, xcScrollbar))
            attach<TSkinScrollBar>(form, w, skin, true);
    } else if (push && !push->icon().isNull()) {
        if (has(skin, xcBitBtn))
            attach<TSkinBitButton>(form, w, skin, false);
    } else if (qobject_cast<QToolButton *>(w)) {
        if (has(skin, xcSpeedButton))
            attach<TSkinSpeedButton>(form, w, skin, false);
    } else if (exactClass(w, "QFrame")) {
        if (has(skin, xcPanel)) {
            attach<TSkinBox>(form, w, skin, true);
            DispatchControls(form, w);
        }
    } else if (cls == QLatin1String("TDXTREELIST") || cls == QLatin1String("TDXDBTREELIST") ||
               cls == QLatin1String("TDXDBGRID")) {
        if (has(skin, xcScrollbar))
            attach<TSkinScrollBar>(form, w, skin, false);
    } else if (qobject_cast<QPlainTextEdit *>(w)) {
        if (has(skin, xcScrollbar))
            attach<TSkinScrollBar>(form, w, skin, true);
    } else if (auto *grid = qobject_cast<QTableView *>(w)) {
        if (has(skin, xcScrollbar)) {
            attach<TSkinScrollBar>(form, w, skin, true);
            QPalette pal = grid->palette();
            pal.setColor(QPalette::Base, SkinColourToQColor(skin->Colours.ButtonFace));
            grid->setPalette(pal);
        }
    } else if (qobject_cast<QScrollBar *>(w)) {
        // A scroll bar of its own (not a scrolling control's).
        if (has(skin, xcScrollbar))
            attach<TSkinScControl>(form, w, skin, false);
    } else if (tagMod(w) == 96 || scrollable) {
        if (has(skin, xcScrollbar))
            attach<TSkinScrollBar>(form, w, skin, true);
    } else if (push) {
        if (has(skin, xcButton))
            attach<TSkinButton>(form, w, skin, false);
    } else if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w) || tagMod(w) == 97) {
        if (has(skin, xcEdit))
            attach<TSkinEdit>(form, w, skin, false);
    } else if (qobject_cast<QMainWindow *>(w) || qobject_cast<QDialog *>(w)) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, SkinColourToQColor(skin->Colours.ButtonFace));
        w->setPalette(pal);
        DispatchControls(form, w);
    } else if (qobject_cast<QSizeGrip *>(w)) {
        attach<TSkinSizer>(form, w, skin, false);
    } else if (exactClass(w, "QWidget")) {
        // A plain container (a layout's holder) passes its controls on.
        DispatchControls(form, w);
    }
}

} // namespace

QString ControlClassName(const QWidget *w)
{
    return QString::fromLatin1(w->metaObject()->className()).toUpper();
}

// Finds the first pair for the class, ignoring case. For "TMyEdit" the prefix is "tmyedit=", 8
// characters, so "TMyEdit=Edit" yields "Edit". The equals sign in the prefix keeps "TMyEditEx=..."
// from matching; a space before it would prevent the match. At most 50 characters are returned, in
// their original case.
QString Skin3rdKind(const QStringList &pairs, const QString &className)
{
    const QString prefix = className.toLower() + QLatin1Char('=');
    for (const QString &line : pairs) {
        const QString l = line.toLower();
        if (l.startsWith(prefix))
            return line.mid(prefix.size(), 50);
    }
    return QString();
}

// Linear search of the form's skin objects; null entries are skipped.
bool AlreadySkinned(const TSkinForm *form, const QWidget *w)
{
    for (const auto &c : form->Controls)
        if (c && c->Control() == w)
            return true;
    return false;
}

// Gives the class name of the skin object attached to the widget, not of the widget itself, or a
// null string when there is none.
QString SkinKindOf(const TSkinForm *form, const QWidget *w)
{
    for (const auto &c : form->Controls)
        if (c && c->Control() == w)
            return QString::fromLatin1(c->metaObject()->className());
    return QString();
}

void DispatchControls(TSkinForm *form, QWidget *container)
{
    if (!form || !container || !form->SkinData())
        return;
    // The list is a snapshot of plain pointers: children added during the pass are not visited,
    // and the listed ones must stay alive until it ends, handler calls included.
    const QList<QWidget *> children = container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        if (w)
            dispatchOne(form, container, w);
}

} // namespace skindispatch
