#include "widgets/button_target.h"

namespace corvane::menubar {

ButtonTarget::ButtonTarget(std::function<void()> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
}

void ButtonTarget::invoke(QObject* /*sender*/)
{
    if (handler_) {
        // A copy: the handler may drop the last reference to this target.
        auto handler = handler_;
        handler();
    }
}

bool TargetActionControl::sendActionToTarget(QObject* sender)
{
    if (target_.isNull()) {
        return false;
    }
    target_->invoke(sender);
    return true;
}

} // namespace corvane::menubar
