// Closures as control actions.
//
// A `ButtonTarget` holds a handler; a control whose target it is calls
// `invoke` whenever it sends its action, whatever the sender. Controls hold
// their target weakly (a QPointer), so whoever wires a target keeps it alive
// for as long as the control may fire (the menu builder's `buttonTargets`).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace corvane::menubar {

class ButtonTarget : public QObject {
    Q_OBJECT
public:
    explicit ButtonTarget(std::function<void()> handler, QObject* parent = nullptr);

    // Calls the handler; the sender is ignored.
    Q_INVOKABLE void invoke(QObject* sender = nullptr);

    // Makes this target receive `signal` of `sender` (any Qt signal, e.g.
    // &QAbstractButton::clicked): the connection calls `invoke`. The
    // connection ends with either object.
    template <typename Sender, typename Signal>
    QMetaObject::Connection connectTo(Sender* sender, Signal signal)
    {
        return QObject::connect(sender, signal, this, [this, sender] { invoke(sender); });
    }

private:
    std::function<void()> handler_;
};

// The target/action pair of our controls: a weak target plus the control's own
// sending. Controls inherit this next to their QWidget base.
class TargetActionControl {
public:
    virtual ~TargetActionControl() = default;

    void setTarget(ButtonTarget* target) { target_ = target; }
    ButtonTarget* target() const { return target_.data(); }

protected:
    // Calls the target's `invoke` with `sender` when a target is set and alive.
    // Returns whether a target was called.
    bool sendActionToTarget(QObject* sender);

private:
    QPointer<ButtonTarget> target_;
};

} // namespace corvane::menubar
