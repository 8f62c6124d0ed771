#include "hub/hub_clock.h"

#include <QPointer>
#include <QTimer>

namespace corvane::menubar {

void ScheduledCall::cancel()
{
    if (!state_ || !state_->pending) {
        return;
    }
    state_->pending = false;
    if (auto onCancel = std::move(state_->onCancel)) {
        state_->onCancel = nullptr;
        onCancel();
    }
}

bool ScheduledCall::isPending() const
{
    return state_ && state_->pending;
}

namespace {

class SystemClock final : public HubClock {
public:
    HubTimePoint now() const override
    {
        return std::chrono::time_point_cast<HubDuration>(std::chrono::steady_clock::now());
    }

    ScheduledCall schedule(HubDuration delay, QObject* context, std::function<void()> call) override
    {
        auto state = std::make_shared<ScheduledCall::State>();
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, HubDuration{0}));
        timer->setInterval(ms);
        QPointer<QTimer> guard(timer);
        state->onCancel = [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
        // The timer keeps the state alive, so a caller may drop the handle.
        // The call may destroy the context (and with it this timer and lambda),
        // so everything it needs is moved to locals first.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, state, call = std::move(call)]() mutable {
            auto keep = state;
            auto run = std::move(call);
            timer->deleteLater();
            if (!keep->pending) {
                return;
            }
            keep->pending = false;
            keep->onCancel = nullptr;
            run();
        });
        timer->start();
        return ScheduledCall(state);
    }
};

}  // namespace

HubClock& HubClock::system()
{
    static SystemClock clock;
    return clock;
}

}  // namespace corvane::menubar
