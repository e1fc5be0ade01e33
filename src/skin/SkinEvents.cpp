/*
 * Takes the skin engine's event types from Qt at first use and keeps each in a static, so later
 * calls give the same number; null objects read as unset.
 */
#include "SkinEvents.h"

#include <QVariant>

namespace skinevents {

QEvent::Type reapplyType()
{
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
}

QEvent::Type repaintFrameType()
{
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
}

QEvent::Type skinnedType()
{
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
}

bool staysPlain(const QWidget *w)
{
    return w && w->property(kStayPlain).toBool();
}

int tagOf(const QObject *o)
{
    return o ? o->property("Tag").toInt() : 0;
}

} // namespace skinevents
