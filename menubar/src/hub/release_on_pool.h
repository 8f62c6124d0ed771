// Letting go of large values away from the GUI thread.
//
// The last copy of a state with megabyte texts, or of a large home's reply,
// hands its memory back to the system when it goes, and giving pages back
// takes longer than the update that replaced it. ReleaseOnPool holds such
// copies and lets them go on the thread pool instead.
#pragma once

#include <QThreadPool>

#include <tuple>
#include <utility>

namespace corvane::menubar {

// Holds VALUES and, when it goes itself, lets them go on the thread pool.
// Keep it until whatever else held the same data has moved on, so that the
// pool's copies are the last ones. What it holds must be safe to let go on
// any thread: implicitly shared Qt values and documents made of them.
template <typename... T>
class ReleaseOnPool {
public:
    explicit ReleaseOnPool(T... values) : held_(std::move(values)...) {}
    ReleaseOnPool(const ReleaseOnPool&) = delete;
    ReleaseOnPool& operator=(const ReleaseOnPool&) = delete;
    ~ReleaseOnPool()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        if (pool == nullptr) {
            return;  // the process is ending: they go here
        }
        pool->start([held = std::move(held_)]() mutable { held = std::tuple<T...>(); });
    }

private:
    std::tuple<T...> held_;
};

}  // namespace corvane::menubar
