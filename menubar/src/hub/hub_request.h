// The handle of an asynchronous hub operation.
//
// Every asynchronous operation of the hub layer takes a context object and a
// completion callback and returns a HubRequest:
//
//   client.fetchState(this, [this](HubResult<StateDocument> result) { ... });
//
// - The callback is always called later from the event loop of the context's
//   thread (the main thread), never inside the call that started the
//   operation, and at most once.
// - It is not called at all once the context object has been destroyed (and
//   destroying the context cancels the network work), so a callback may use
//   the context freely.
// - cancel() ends the operation; the callback then receives the cancellation
//   error (isCancellationError() is true) unless it had already been queued
//   with the real result.
// - Destroying the CorvaneClient drops its pending operations without calling
//   their callbacks.
#pragma once

#include <QPointer>

#include <functional>

#include "hub/hub_error.h"

namespace corvane::menubar {

template <typename T>
using HubCompletion = std::function<void(HubResult<T>)>;

class HubOperation;  // internal

class HubRequest {
public:
    HubRequest() = default;
    explicit HubRequest(HubOperation* operation);

    // Cancels the operation if it is still running.
    void cancel();
    // True while the operation runs (its result has not been queued yet).
    bool isRunning() const;

private:
    QPointer<HubOperation> operation_;
};

}  // namespace corvane::menubar
