/*
 * Keeps sent music commands in order and replays them over the hub's last own player whenever a
 * state is shown. hold() adds a command, ended() marks it with a fetch count or removes it, and
 * overlaid() drops marked ones before replaying the rest. Starting from the hub's copy keeps a
 * command from being applied twice.
 */
#include "music/held_music_commands.h"

#include "hub/state_values.h"
#include "music/music_projection.h"

#include <algorithm>

namespace corvane::menubar {

quint64 HeldMusicCommands::hold(const QString& action, const QJsonObject& player, const QJsonObject& payload,
                                double stampMilliseconds)
{
    const quint64 serial = ++serial_;
    held_.push_back({serial, action, player, payload, stampMilliseconds, std::nullopt});
    return serial;
}

void HeldMusicCommands::ended(quint64 serial, bool succeeded, std::uint64_t fetchesStarted)
{
    const auto held
        = std::find_if(held_.begin(), held_.end(), [serial](const Held& command) { return command.serial == serial; });
    if (held == held_.end()) {
        return;
    }
    if (succeeded) {
        held->endedAfterFetch = fetchesStarted;
    } else {
        held_.erase(held);
    }
}

StateDocument HeldMusicCommands::overlaid(const StateDocument& state)
{
    const QJsonValue music = state.value(u"musicPlayer");
    if (!shownMusic_ || !music.isObject() || music.toObject() != *shownMusic_) {
        // A state from the hub: the commands that ended before its fetch
        // began are in it (or were not applied); it shows as it is.
        hubMusic_ = music;
        const std::uint64_t fetched = state.fetchNumber();
        // With a mark of 5, fetch 5 may predate the request's end, so the command stays; fetch 6
        // drops it. Unmarked commands stay whatever arrives.
        std::erase_if(held_, [fetched](const Held& held) {
            return held.endedAfterFetch && (fetched == 0 || fetched > *held.endedAfterFetch);
        });
    }
    // Cleared before the early returns, so after either one the next state counts as the hub's.
    shownMusic_.reset();
    if (!hubMusic_.isObject()) {
        return state;
    }
    StateDocument shown = state;
    shown.insert(QStringLiteral("musicPlayer"), hubMusic_);
    if (held_.empty()) {
        return shown;
    }
    for (const Held& held : held_) {
        // A command that yields no projection changes nothing here but stays held.
        if (std::optional<StateDocument> projected
            = projectedMusicState(shown, held.action, held.player, held.payload, held.stamp)) {
            shown = std::move(*projected);
        }
    }
    shownMusic_ = object(shown.value(u"musicPlayer"));
    return shown;
}

}  // namespace corvane::menubar
