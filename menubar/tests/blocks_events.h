// Synthetic input for the widget tests of the menu's building blocks: mouse
// and key events sent straight to a widget, as the window system would
// deliver them on the offscreen platform.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

#include <functional>

namespace blocks_test {

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos,
                      Qt::MouseButton button = Qt::LeftButton,
                      Qt::MouseButtons buttons = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF global = widget->mapToGlobal(pos);
    QMouseEvent event(type, pos, pos, global, button, buttons, modifiers,
                      QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* w, QPointF pos, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, m);
}

inline void drag(QWidget* w, QPointF pos)
{
    sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}

inline void release(QWidget* w, QPointF pos)
{
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void click(QWidget* w, QPointF pos)
{
    press(w, pos);
    release(w, pos);
}

inline void enter(QWidget* w, QPointF pos = {1, 1})
{
    QEnterEvent event(pos, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &event);
}

inline void leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

inline bool key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = QString())
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &event);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(w, &up);
    return event.isAccepted();
}

// Runs the event loop until `done` holds or `timeoutMs` passed (generous; only
// for waiting, never for judging speed).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace blocks_test
