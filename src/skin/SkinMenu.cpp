/*
 * Paints the menus of a skinned window onto a painter handed in by the caller. PaintPopup lays
 * down the menu's background, cuts from it the patch under each visible action and passes that
 * patch to PaintMenuItem, then puts the border on top through PaintPopupFrame. An item is composed
 * in an image of its own and reaches the painter in one draw. TSkinMenuBar::Paint draws the bar
 * and its captions directly. Where an element has no bitmap, plain skin colours stand in or the
 * part is left out.
 */
#include "SkinMenu.h"

#include "SkinPaint.h"

#include <QMenu>
#include <QMenuBar>
#include <QPainter>

namespace skinmenu {

// Disabled is tested before selected, so a disabled item never gets the highlight text colour.
QColor ItemTextColour(const TSkinData &skin, const ItemLook &item)
{
    if (!item.enabled) {
        // The disabled colour, unless it cannot be told from the menu text.
        const int disabled = SkinSystemColour(TSystemColour::ButtonShadow);
        return SkinColourToQColor(disabled == skin.Colours.MenuText ? skin.Colours.ButtonShadow : disabled);
    }
    return SkinColourToQColor(item.selected ? skin.Colours.HilightText : skin.Colours.MenuText);
}

// Caption and shortcut use the painter's current font, so the caller sets it first. The background
// image has its origin at the item's top left corner, not at the menu's.
void PaintMenuItem(QPainter &p, const QRect &r, const TSkinData &skin, const ItemLook &item, const QImage &background)
{
    if (r.isEmpty())
        return;
    QImage bmp(r.size(), QImage::Format_ARGB32);
    const TDataSkinObject *e = skin.MenuItem.get();
    const bool skinned = e && !e->Map.isNull();
    if (!background.isNull())
        bmp = background.copy(QRect(QPoint(0, 0), r.size())).convertToFormat(QImage::Format_ARGB32);
    else
        bmp.fill(SkinColourToQColor(skinned || !item.selected ? skin.Colours.Menu : skin.Colours.Hilight));
    QPainter bp(&bmp);
    if (item.separator) {
        if (skinned) {
            // The lowest rows of frame 2: left margin, stretched middle, right margin.
            const QImage f = skinpaint::frameOf(e->Map, 5, 2);
            // A frame taller than the item gives only its bottom rows: a 20-row frame in an
            // 8-pixel separator uses rows 12 to 19. A shorter one sits on the item's bottom edge.
            const int h = std::min(f.height(), r.height());
            const QImage strip = f.copy(0, f.height() - h, f.width(), h);
            const QImage line = skinpaint::composeNineSlice(QSize(r.width(), h), strip,
                                                            QMargins(e->LeftWidth, 0, e->RightWidth, 0), false);
            skinpaint::drawImage(bp, QPoint(0, r.height() - h), line, true);
        } else {
            bp.setPen(SkinColourToQColor(skin.Colours.ButtonShadow));
            bp.drawLine(0, 4, r.width() - 1, 4);
            bp.setPen(SkinColourToQColor(skin.Colours.ButtonHilight));
            bp.drawLine(0, 5, r.width() - 1, 5);
        }
        bp.end();
        p.drawImage(r.topLeft(), bmp);
        return;
    }
    if (skinned) {
        const QImage look = skinpaint::composeNineSlice(
            r.size(), e->Map, QMargins(e->LeftWidth, e->TopHeight, e->RightWidth, e->BottomHeight), false,
            e->Tile == 1, 5, item.selected ? 4 : 1);
        skinpaint::drawImage(bp, QPoint(0, 0), look, e->Trans == 1);
    }
    // Glyph column, caption, shortcut.
    const int left = (skinned ? e->LeftWidth : 0) + 2;
    // The 16-pixel glyph is centred by height, at row 3 of a 22-pixel item. Its column stays
    // reserved without an icon or check mark, so captions line up.
    const QRect glyph(left, (r.height() - 16) / 2, 16, 16);
    if (!item.icon.isNull()) {
        if (item.checked)
            bp.fillRect(glyph, QBrush(SkinColourToQColor(skin.Colours.ButtonShadow), Qt::Dense4Pattern));
        bp.drawPixmap(glyph.topLeft(), item.icon.pixmap(16, 16, item.enabled ? QIcon::Normal : QIcon::Disabled));
    } else if (item.checked) {
        bp.setPen(ItemTextColour(skin, item));
        bp.drawText(glyph, Qt::AlignCenter, QString(QChar(0x2713)));
    }
    QFont font = p.font();
    // Set both ways, so that a bold painter font does not make an ordinary item look like the
    // default one.
    font.setBold(item.isDefault);
    bp.setFont(font);
    bp.setPen(ItemTextColour(skin, item));
    // The text starts 6 pixels after the glyph's last column and ends 6 before the item's right
    // edge: unskinned and 200 wide, the glyph ends at column 17 and the text spans 23 to 193.
    const QRect text(glyph.right() + 6, 0, r.width() - glyph.right() - 12, r.height());
    bp.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, item.text);
    if (!item.shortcut.isEmpty())
        bp.drawText(text, Qt::AlignRight | Qt::AlignVCenter, item.shortcut);
    bp.end();
    p.drawImage(r.topLeft(), bmp);
}

void PaintPopupFrame(QPainter &p, const QRect &r, const TSkinData &skin)
{
    const TDataSkinObject *e = skin.MenuBackground.get();
    if (!e || e->Map.isNull() || r.isEmpty())
        return;
    const QImage frame = skinpaint::composeNineSlice(
        r.size(), e->Map, QMargins(e->LeftWidth, e->TopHeight, e->RightWidth, e->BottomHeight), false, e->Tile == 1,
        std::max(1, e->Frame), 1);
    p.save();
    // Only a ring 3 pixels wide may be painted, so the items inside it survive although the whole
    // frame image is drawn.
    p.setClipRegion(QRegion(r) - QRegion(r.adjusted(3, 3, -3, -3)));
    skinpaint::drawImage(p, r.topLeft(), frame, false);
    p.restore();
}

void PaintPopup(QPainter &p, QMenu *menu, const TSkinData &skin)
{
    const QRect r = menu->rect();
    QImage background(r.size(), QImage::Format_ARGB32);
    background.fill(SkinColourToQColor(skin.Colours.Menu));
    if (const TDataSkinObject *e = skin.MenuBackground.get(); e && !e->Map.isNull()) {
        const QImage bg = skinpaint::composeNineSlice(
            r.size(), e->Map, QMargins(e->LeftWidth, e->TopHeight, e->RightWidth, e->BottomHeight), false,
            e->Tile == 1, std::max(1, e->Frame), 1);
        QPainter bp(&background);
        skinpaint::drawImage(bp, QPoint(0, 0), bg, false);
    }
    p.drawImage(0, 0, background);
    p.setFont(menu->font());
    for (QAction *a : menu->actions()) {
        if (!a->isVisible())
            continue;
        const QRect ir = menu->actionGeometry(a);
        ItemLook item;
        item.separator = a->isSeparator();
        item.text = a->text();
        item.shortcut = a->shortcut().toString(QKeySequence::NativeText);
        // An active but disabled action does not count as selected and keeps the normal frame.
        item.selected = menu->activeAction() == a && a->isEnabled();
        item.enabled = a->isEnabled();
        item.checked = a->isChecked();
        item.isDefault = menu->defaultAction() == a;
        item.icon = a->icon();
        PaintMenuItem(p, ir, skin, item, background.copy(ir));
    }
    // Drawn last, because an item's image covers its whole rectangle and would hide any border
    // pixels it overlaps.
    PaintPopupFrame(p, r, skin);
}

} // namespace skinmenu

void TSkinMenuBar::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    auto *bar = qobject_cast<QMenuBar *>(Control());
    if (!s || !bar)
        return;
    // A window that is not shown yet counts as active, so a bar painted before the first show uses
    // frame 1.
    const bool active = bar->window()->isActiveWindow() || !bar->window()->isVisible();
    if (const TDataSkinObject *e = s->MenuBar.get(); e && !e->Map.isNull()) {
        const int frame = active ? 1 : 2;
        if (e->Tile == 1)
            skinpaint::drawImage(p, r.topLeft(),
                                 skinpaint::composeNineSlice(r.size(), e->Map,
                                                             QMargins(e->LeftWidth, e->TopHeight, e->RightWidth,
                                                                      e->BottomHeight),
                                                             true, false, 2, frame),
                                 false);
        else
            skinpaint::drawThreePart(p, r, e->Map, true, false, 2, frame, e->LeftWidth, e->RightWidth);
    } else {
        p.fillRect(r, SkinColourToQColor(s->Colours.Menubar));
    }
    p.setFont(bar->font());
    for (QAction *a : bar->actions()) {
        // Actions without text, such as plain separators, draw nothing; the bar's background shows
        // there.
        if (!a->isVisible() || a->text().isEmpty())
            continue;
        const QRect ir = bar->actionGeometry(a);
        if (bar->activeAction() == a && a->isEnabled())
            p.fillRect(ir, SkinColourToQColor(s->Colours.Hilight));
        const QColor colour = a->isEnabled() ? SkinColourToQColor(s->Colours.MenuBarText)
                                             : SkinColourToQColor(SkinSystemColour(TSystemColour::ButtonShadow));
        skindraw::DrawCaption(p, ir, a->text(), colour);
    }
}
