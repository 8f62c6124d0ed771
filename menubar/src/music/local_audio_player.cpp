#include "music/local_audio_player.h"

namespace corvane::menubar {

LocalAudioPlayer& LocalAudioPlayer::shared()
{
    static LocalAudioPlayer player;
    return player;
}

void LocalAudioPlayer::sync(const StateDocument&, const QUrl&)
{
    ++syncs_;
}

}  // namespace corvane::menubar
