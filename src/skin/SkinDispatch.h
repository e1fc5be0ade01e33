#pragma once
// Which control of a skinned window gets which control skin: the decision table, by widget
// kind and class name, the classes listed in the skin data's Skin3rd pairs, the tags that
// keep a control plain.
#include <QString>

class QWidget;
class TSkinForm;
class TSkinControl;

namespace skindispatch {

// Dispatches every child widget of the container (in child order), recursing where the
// table says so.
void DispatchControls(TSkinForm *form, QWidget *container);

// Whether a skin object of the form already wraps the widget.
bool AlreadySkinned(const TSkinForm *form, const QWidget *w);

// The widget's class name as the table compares it: the Qt class name upper-cased.
QString ControlClassName(const QWidget *w);

// The kind a Skin3rd list gives a class ("" when the class is not listed).
QString Skin3rdKind(const QStringList &pairs, const QString &className);

// The kind of skin object a widget got ("" when none), for tests and diagnostics.
QString SkinKindOf(const TSkinForm *form, const QWidget *w);

} // namespace skindispatch
