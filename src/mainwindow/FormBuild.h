#pragma once
// Makers of named controls for the builders of the main window's pages: each control carries its
// object name, by which the handlers' tests and the project file find it, and its first text,
// items or state.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QToolButton>

namespace formbuild {

template <class W>
W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

inline QLabel *mkLabel(const QString &name, const QString &text)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    return l;
}

inline QLabel *caption(const QString &text)
{
    return new QLabel(text);
}

inline QCheckBox *mkCheck(const QString &name, const QString &text, bool checked = false)
{
    auto *c = new QCheckBox(text);
    c->setObjectName(name);
    c->setChecked(checked);
    return c;
}

inline QPushButton *mkButton(const QString &name, const QString &text)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

inline QToolButton *mkSpeedButton(const QString &name, const QString &text)
{
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

inline QLineEdit *mkEdit(const QString &name, const QString &text, int maxLength = 0, bool readOnly = false)
{
    auto *e = new QLineEdit;
    e->setObjectName(name);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    e->setText(text);
    e->setReadOnly(readOnly);
    return e;
}

inline QComboBox *mkCombo(const QString &name, const QStringList &items, int index = 0)
{
    auto *c = new QComboBox;
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(items.isEmpty() ? -1 : index);
    return c;
}

inline QGroupBox *mkGroup(const QString &name, const QString &title)
{
    auto *g = new QGroupBox(title);
    g->setObjectName(name);
    return g;
}

// A scroll box: the scroll area carries the name, its content widget name + "Content".
inline QScrollArea *mkScroll(const QString &name, QWidget **content)
{
    auto *s = new QScrollArea;
    s->setObjectName(name);
    auto *w = new QWidget;
    w->setObjectName(name + QStringLiteral("Content"));
    s->setWidget(w);
    s->setWidgetResizable(true);
    *content = w;
    return s;
}

inline QStringList keyOperations()
{
    return {QStringLiteral("加上"), QStringLiteral("减去"), QStringLiteral("乘以"),
            QStringLiteral("与"),   QStringLiteral("或"),   QStringLiteral("异或"),
            QStringLiteral("左移"), QStringLiteral("右移")};
}

} // namespace formbuild
