// The readers of the hub's music state over arbitrary JSON: the player value
// functions, the volume owner and transfer source, the projection, the
// request bodies and the Music submenu's rows must take any document without
// crashing, hanging or producing numbers that are not finite.
#include "hub/request_bodies.h"
#include "menu/menu_model.h"
#include "music/music_artwork_loader.h"
#include "music/music_player_values.h"
#include "music/music_projection.h"
#include "music/music_submenu_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

using namespace corvane::menubar;

namespace {

// Aborts instead of using assert, so the check also works in builds that define NDEBUG, and the
// fuzzer records the input as a crash.
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Most results are dropped on purpose: those calls only have to return. The player need not be a
// member of the list, so the lookups that take both also meet a player they cannot find there.
void readPlayer(const QJsonObject& player, const JsonObjectList& players, double now)
{
    musicTitle(player);
    musicStatusText(player);
    musicSourceLine(player);
    const double duration = musicDuration(player);
    const double position = musicPosition(player, now);
    require(std::isfinite(duration) && duration >= 0);
    require(std::isfinite(position) && position >= 0);
    // A duration of 0 sets no upper bound, so the position is held to the duration only when that
    // is positive.
    require(duration <= 0 || position <= duration);
    require(!formatDuration(position).isEmpty());
    for (const char* name : {"seek", "volume", "mute", "queue", "transfer", "other"}) {
        musicCapability(player, QString::fromLatin1(name), true);
    }
    const QString mode = normalizedRepeatMode(player);
    require(mode == u"off" || mode == u"all" || mode == u"one");
    musicMuted(player);
    musicShuffleOn(player);
    // Only finiteness is required here, because the volume comes straight from the input. The
    // range 0 to 100 is checked later, after a set_volume projection.
    if (const auto volume = musicVolume(player)) {
        require(std::isfinite(*volume));
    }
    const int score = musicRouteSourceScore(player);
    require(score >= 0 && score <= 150);
    notchVolumePlayer(player, players);
    musicRouteSource(players, player);
    musicOutputKey(player);
    MusicArtworkLoader::musicArtworkKey(player);
    queueSummaryText(player);
    musicVolumeAvailable(player);
    musicItemSubtitle(player);
    // One object serves as both arguments here and in the transfer and playlist bodies, so the
    // builders meet fields of any kind on either side.
    musicCommandBody(QStringLiteral("seek"), player, player);
    musicTransferBody(player, player);
    listenLaterShuffleBody(player);
    playlistPlayBody(player, player);
}

// Builds a document from raw bytes, so that every input reaches the readers
// (random bytes are rarely JSON): the bytes pick keys the music readers know
// and values of every kind, numbers from their bit patterns included.
class DocumentBuilder {
public:
    // Keeps the pointer without copying, so the bytes must outlive the builder.
    DocumentBuilder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Makes at most 11 members. A key picked twice replaces its earlier value, and the loop ends
    // early once the bytes run out, so the result can be smaller than the count drawn.
    QJsonObject object(int depth)
    {
        static const char* keys[] = {
            "title", "label", "artist", "subtitle", "album", "qualityLabel", "playback", "positionMs", "durationMs",
            "lastUpdatedAt", "capabilities", "repeat", "muted", "mute", "metadata", "targetSemantics", "available",
            "volume", "localBrowserPlayback", "serviceKey", "streamUrl", "uri", "filePath", "contentId",
            "contentType", "id", "targetId", "targetType", "queue", "items", "total", "count", "size", "owned",
            "shuffle", "artworkUrl", "commandOwner", "targetFamily", "seek", "canSeek", "trackCount", "listenLater",
            "activePlayer", "players", "musicPlayer", "payload", "playlists", "name", "providerFamily"};
        QJsonObject result;
        const int members = next() % 12;
        for (int i = 0; i < members && !done(); ++i) {
            result.insert(QLatin1String(keys[next() % std::size(keys)]), value(depth));
        }
        return result;
    }

private:
    QJsonValue value(int depth)
    {
        static const char* words[] = {"playing", "paused", "PLAYING", "local_output", "LOCAL_LIBRARY", "LOCAL_DEVICE",
                                      "track", "one", "all", "context", "yes", "off", "0", "1", "-1", "1e400", "nan",
                                      "", "/media-services/library/stream/x", "file:///x", "http://h/a.png", "3.5"};
        // Remainders 6, 7 and 8 all reach the default case, so nested objects come up more often
        // than any other kind.
        switch (next() % 9) {
        case 0: return QJsonValue(QLatin1String(words[next() % std::size(words)]));
        case 1: {
            // Eight bytes, the highest first, become the bits of a double. This reaches infinities
            // and NaN, which JSON text cannot write: 7F F0 followed by six zero bytes gives
            // infinity.
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | next();
            double number = 0;
            std::memcpy(&number, &bits, sizeof number);
            return QJsonValue(number);
        }
        // The byte is read as signed, giving -128000 to 127000 in steps of 1000; 0xFF gives -1000.
        case 2: return QJsonValue(static_cast<double>(static_cast<std::int8_t>(next())) * 1000);
        case 3: return QJsonValue(next() % 2 == 0);
        case 4: return QJsonValue(QJsonValue::Null);
        case 5:
            // The depth limit bounds the recursion: from depth 4 on, lists become 1 and objects
            // become "x".
            if (depth < 4) {
                QJsonArray list;
                const int count = next() % 5;
                for (int i = 0; i < count && !done(); ++i) {
                    list.append(next() % 4 == 0 ? value(depth + 1) : QJsonValue(object(depth + 1)));
                }
                return list;
            }
            return QJsonValue(1);
        default: return depth < 4 ? QJsonValue(object(depth + 1)) : QJsonValue(QStringLiteral("x"));
        }
    }

    // Past the end it yields 0 rather than reading on, so a value begun with no bytes left becomes
    // the word "playing".
    std::uint8_t next() { return done() ? 0 : data_[position_++]; }
    bool done() const { return position_ >= size_; }

    const std::uint8_t* data_;
    std::size_t size_;
    // Shared by all the nested calls, so each byte is used once, in the order the calls ask for
    // it.
    std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    QJsonObject top = document.object();
    // Null means the bytes did not parse. A valid document with an array at its root is not null:
    // it leaves top empty and is read by the loop over the array below.
    if (document.isNull()) {
        top = DocumentBuilder(data, size).object(0);
    }
    const QJsonObject music = object(top.value(u"musicPlayer"));
    const JsonObjectList players = array(music.value(u"players"));
    // A fixed time instead of the clock, so a saved input gives the same positions when replayed.
    const double now = 1.7e12;

    // The top object is also read as a player itself, so player keys count even without a
    // musicPlayer around them.
    readPlayer(top, players, now);
    readPlayer(object(music.value(u"activePlayer")), players, now);
    for (const QJsonObject& player : players) {
        readPlayer(player, players, now);
    }
    for (const QJsonValue& value : document.array()) {
        readPlayer(object(value), players, now);
        formatDuration(value.toDouble());
        truncatedCount(value);
        musicPlaylistTitle(object(value));
        musicPlaylistSubtitle(object(value));
    }

    const QJsonObject effective = effectiveMusicPlayer(music, idText(top.value(u"localActive")));
    MusicPlaylistsState playlists;
    playlists.cache = array(top.value(u"playlists"));
    const MenuRows rows = musicSubmenuRows(effective, playlists);
    musicRowsStructure(rows);
    listenLaterText(listenLaterCount(music));

    for (const char* action : {"pause", "resume", "set_volume", "mute", "unmute", "set_shuffle", "set_repeat", "next"}) {
        const QJsonObject payload = object(top.value(u"payload"));
        const auto projected = projectedMusicState(top, QString::fromLatin1(action),
                                                   object(music.value(u"activePlayer")), payload, now);
        if (projected) {
            const QJsonObject active = object(object(projected->value(u"musicPlayer")).value(u"activePlayer"));
            // The range is required only when the action sets a volume and the payload holds a
            // readable one. After "pause", for example, a volume from the input may remain, and no
            // range is required of it.
            const bool setsVolume = QLatin1String(action) == "set_volume" && optionalDouble(payload.value(u"volume"));
            if (const auto volume = musicVolume(active); volume && setsVolume) {
                require(*volume >= 0 && *volume <= 100);
            }
        }
    }
    return 0;
}
