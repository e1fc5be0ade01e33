#pragma once
// Menus drawn from the skin: the menu bar of a skinned window (the menu-bar element and the
// menu-bar text colour), the items of drop-down and popup menus (the MenuItem element,
// frame 1 normal, 4 selected, separators cut from frame 2) and the popup frame (the
// MenuBackground element's 3-pixel border).
#include "SkinControl.h"

#include <QRect>

class QMenu;
class QMenuBar;

namespace skinmenu {

struct ItemLook {
    QString text;
    QString shortcut;
    bool separator = false;
    bool selected = false;
    bool enabled = true;
    bool checked = false;
    bool isDefault = false;
    QIcon icon;
};

// One item of a drop-down or popup menu; `background` is what lies under the item (the
// menu's background), null for the skin's menu colour.
void PaintMenuItem(QPainter &p, const QRect &r, const TSkinData &skin, const ItemLook &item,
                   const QImage &background = QImage());
// The item's text colour.
QColor ItemTextColour(const TSkinData &skin, const ItemLook &item);
// The popup's border: the 3-pixel bands of the MenuBackground element (nothing without it).
void PaintPopupFrame(QPainter &p, const QRect &r, const TSkinData &skin);
// A whole popup menu: background, every item, frame.
void PaintPopup(QPainter &p, QMenu *menu, const TSkinData &skin);

} // namespace skinmenu

// A skinned window's menu bar: painted wholly by the skin.
class TSkinMenuBar : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
};
