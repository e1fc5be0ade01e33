#pragma once
// The skin engine's private messages, as events of their own, and the property by which a
// widget asks to stay plain.
#include <QEvent>
#include <QWidget>

namespace skinevents {

// Re-apply the skin (the window re-reads its skin data).
QEvent::Type reapplyType();
// Repaint the skinned frame.
QEvent::Type repaintFrameType();
// Skinning finished: posted right after a window was skinned.
QEvent::Type skinnedType();

// A widget with this property set to true is never skinned.
inline constexpr const char *kStayPlain = "skinStayPlain";
bool staysPlain(const QWidget *w);

// The widget's Tag (the dynamic property "Tag"; 0 when unset).
int tagOf(const QObject *o);

} // namespace skinevents
