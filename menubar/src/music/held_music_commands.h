// HeldMusicCommands: music commands whose outcome shows over the hub's states.
//
// A view that sends a music command shows its expected outcome at once and
// keeps showing it until the view is given the first state fetched after
// the command's request ended; from then on the hub's value shows, whatever
// it is. A request that ends in any error (unsupported included) drops its
// command at once. The menu's music section and the now-playing panel each
// keep one list for the states they show.
#pragma once

#include "hub/state_document.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::menubar {

class HeldMusicCommands {
public:
    // Starts holding ACTION on PLAYER with PAYLOAD, projected as at
    // STAMPMILLISECONDS (since 1970); returns its serial for ended().
    quint64 hold(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                 double stampMilliseconds);
    // The request of SERIAL ended: a success holds on until a state whose
    // fetch started after the FETCHESSTARTED-th (CorvaneClient's count now);
    // anything else drops the command at once.
    void ended(quint64 serial, bool succeeded, std::uint64_t fetchesStarted);

    // STATE as shown: the held commands projected over its "musicPlayer".
    // A state whose "musicPlayer" is the one last returned is taken as given
    // again (the view's own copy): the hub's player it was made from is used.
    // Any other state is the hub's, and ends the holds of the commands whose
    // requests ended before its fetch began (a document no fetch read ends
    // them all).
    StateDocument overlaid(const StateDocument& state);

    bool empty() const { return held_.empty(); }

private:
    struct Held {
        quint64 serial = 0;
        QString action;
        QJsonObject player;
        QJsonObject payload;
        double stamp = 0;
        // Once the request succeeded: the state fetches started by then.
        std::optional<std::uint64_t> endedAfterFetch;
    };
    std::vector<Held> held_;
    quint64 serial_ = 0;
    // The hub's own "musicPlayer" of the last state it sent, and the one last
    // shown with the held commands over it.
    QJsonValue hubMusic_;
    std::optional<QJsonObject> shownMusic_;
};

}  // namespace corvane::menubar
