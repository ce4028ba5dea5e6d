#pragma once

// Widget changes from any thread. Each call reaches the widget's own thread
// (the GUI thread) with the automatic connection type: at once when the
// caller is on that thread, else queued, so the changes of one caller are
// applied in the order it made them. Background tasks never touch a widget
// any other way.

#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

namespace GuiPost {

inline void SetText(QObject* target, const QString& text)
{
    QMetaObject::invokeMethod(target, "setText", Qt::AutoConnection, Q_ARG(QString, text));
}

inline void SetEnabled(QObject* target, bool enabled)
{
    QMetaObject::invokeMethod(target, "setEnabled", Qt::AutoConnection, Q_ARG(bool, enabled));
}

inline void SetVisible(QObject* target, bool visible)
{
    QMetaObject::invokeMethod(target, "setVisible", Qt::AutoConnection, Q_ARG(bool, visible));
}

inline void SetChecked(QObject* target, bool checked)
{
    QMetaObject::invokeMethod(target, "setChecked", Qt::AutoConnection, Q_ARG(bool, checked));
}

inline void SetValue(QObject* target, int value)
{
    QMetaObject::invokeMethod(target, "setValue", Qt::AutoConnection, Q_ARG(int, value));
}

inline void Show(QObject* target)
{
    QMetaObject::invokeMethod(target, "show", Qt::AutoConnection);
}

inline void Hide(QObject* target)
{
    QMetaObject::invokeMethod(target, "hide", Qt::AutoConnection);
}

// The pixmap is made on the GUI thread: pixmaps belong to it.
inline void SetPixmap(QLabel* target, const QString& resource)
{
    QMetaObject::invokeMethod(
        target, [target, resource] { target->setPixmap(QPixmap(resource)); }, Qt::AutoConnection);
}

// Runs `call` on `context`'s thread; dropped when the context is gone.
template <typename Call>
void Run(QObject* context, Call call)
{
    QMetaObject::invokeMethod(context, std::move(call), Qt::AutoConnection);
}

} // namespace GuiPost
