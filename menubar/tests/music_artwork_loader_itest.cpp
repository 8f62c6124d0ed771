// Covers of the playing track and of the next queue items against the hub
// stand-in: keys, one download per key, preloads, and downloads that end
// after a newer one of the same key started.
#include <gtest/gtest.h>

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <functional>
#include <utility>

#include "hub/image_cache.h"
#include "hub/runtime_diagnostics.h"
#include "hub_stub.h"
#include "hub_test_env.h"
#include "music/music_artwork_loader.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::HubStub;
using hubstub::ScriptedReply;
using testing::pumpFor;
using testing::pumpUntil;

// Diagnostics are switched on once, when first used: before anything runs.
const bool kDiagnosticsOn = [] {
    // The initialiser of a namespace-scope constant runs before main hands control to gtest, so
    // the variable is set before a test body asks RuntimeDiagnostics for a counter.
    qputenv("CORVANE_RUNTIME_DIAGNOSTICS", "1");
    return true;
}();

// A typo in a literal does not fail here: Qt gives an empty object for text that does not parse or
// whose top level is no object.
QJsonObject obj(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

class ArtworkLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub.start();
        loader = std::make_unique<MusicArtworkLoader>(&network, QUrl(QString::fromStdString(stub.baseUrl() + "/")),
                                                      [this] { ++refreshes; }, nullptr, cache);
    }

    // Counts requests, not distinct keys, so a second download of the same cover shows up. The
    // rfind from position 0 is a prefix test: paths under /covers/ are left out.
    std::size_t artworkRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : stub.requests()) {
            count += request.path.rfind("/media/artwork/", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    HubStub stub;
    QNetworkAccessManager network;
    CostLimitedImageCache cache{4 * 1024 * 1024, 64};
    int refreshes = 0;
    // Declared last, so destroyed first: the loader holds a callback that writes to refreshes and
    // was given the address of network, and both must outlive it.
    std::unique_ptr<MusicArtworkLoader> loader;
};

TEST(ArtworkKeys, KeysAndAddresses)
{
    // A top-level artworkUrl wins whenever it is a string, even an empty one: the second row gives
    // "" and not "m.png". The metadata is consulted when the field is absent, and metadata that is
    // no object gives an empty key.
    const std::pair<const char*, const char*> keys[] = {
        {R"({"metadata": {"artworkUrl": "m.png"}})", "m.png"},
        {R"({"artworkUrl": "", "metadata": {"artworkUrl": "m.png"}})", ""},
        {R"({"artworkUrl": "a.png", "metadata": {"artworkUrl": "m.png"}})", "a.png"},
        {R"({"artworkUrl": null})", ""},
        {R"({"metadata": ["x"]})", ""},
    };
    for (const auto& [item, key] : keys) {
        SCOPED_TRACE(item);
        EXPECT_EQ(MusicArtworkLoader::musicArtworkKey(obj(item)), QString::fromLatin1(key));
    }
    QNetworkAccessManager network;
    MusicArtworkLoader loader(&network, QUrl(QStringLiteral("http://127.0.0.1:8080/app/os/mac-control/")), {});
    EXPECT_EQ(loader.resolvedArtworkURL(QStringLiteral("https://cdn/a.png"))->toString(), u"https://cdn/a.png");
    // The base ends in a slash, so the key is appended after mac-control/. By the usual URL rules
    // a base without it would lose that last segment.
    EXPECT_EQ(loader.resolvedArtworkURL(QStringLiteral("covers/a.png"))->toString(),
              u"http://127.0.0.1:8080/app/os/mac-control/covers/a.png");
    EXPECT_FALSE(loader.resolvedArtworkURL(QStringLiteral("file:///etc/passwd")).has_value());
}

TEST_F(ArtworkLoaderTest, OneDownloadPerKeyThenTheQueueIsPreloaded)
{
    const QJsonObject player = obj(R"({"artworkUrl": "/media/artwork/now.bmp", "queue": {"items": [
        {"artworkUrl": "/media/artwork/q1.bmp"}, {"metadata": {"artworkUrl": "/media/artwork/q2.bmp"}},
        {"artworkUrl": "/media/artwork/q3.bmp"}, {"artworkUrl": "/media/artwork/q4.bmp"},
        {"artworkUrl": "/media/artwork/q5.bmp"}]}})");
    EXPECT_TRUE(loader->musicArtwork(player).isNull());
    // Built twice before the first download ends: one download per key.
    loader->loadMusicArtworkIfNeeded(player);
    loader->loadMusicArtworkIfNeeded(player);
    // The cover, q1, q2 (its key comes from the metadata) and q3 make four; q4 and q5 lie beyond
    // the first three queue items. No events are pumped since the calls, so no download can have
    // ended yet.
    EXPECT_EQ(loader->runningKeys().size(), 4);
    ASSERT_TRUE(pumpUntil([&] { return loader->runningKeys().isEmpty(); }));
    EXPECT_EQ(artworkRequests(), 4u) << "the cover and the first three queue items";
    EXPECT_EQ(refreshes, 1) << "only the playing track's cover asks for a refresh";
    EXPECT_EQ(loader->musicArtwork(player).size(), QSize(128, 128));
    EXPECT_EQ(cache.count(), 4);

    // A cached cover starts nothing, but still preloads (q4 is new in the queue).
    QJsonObject moved = player;
    // The cover's key stays the same and q1 was preloaded above, which leaves q4 as the one key to
    // fetch.
    moved.insert(QStringLiteral("queue"), obj(R"({"items": [{"artworkUrl": "/media/artwork/q4.bmp"},
                                                            {"artworkUrl": "/media/artwork/q1.bmp"}]})"));
    loader->loadMusicArtworkIfNeeded(moved);
    EXPECT_EQ(loader->runningKeys(), QList<QString>{QStringLiteral("/media/artwork/q4.bmp")});
    ASSERT_TRUE(pumpUntil([&] { return loader->runningKeys().isEmpty(); }));
    EXPECT_EQ(refreshes, 1);

    // One queue item preloads nothing.
    loader->preloadNextTrackArtwork(obj(R"({"queue": {"items": [{"artworkUrl": "/media/artwork/lone.bmp"}]}})"));
    // The key is new to the cache, so it is the length of the queue that stops the preload: the
    // queue of two above did start one.
    EXPECT_TRUE(loader->runningKeys().isEmpty());
}

TEST_F(ArtworkLoaderTest, SwitchingTracksCancelsAndAStaleEndKeepsTheNewerDownload)
{
    // A counter without a value reads as 0. The test compares with readings taken beforehand,
    // since other tests in this process may already have raised the counters.
    const auto counter = [](const char* name) {
        return RuntimeDiagnostics::menuBar().counter(QLatin1String(name)).value_or(0);
    };
    ScriptedReply slow = *hubstub::sampleArtwork("/media/artwork/slow.bmp");
    // Long enough that the new download of this key is still waiting for its reply after the 50 ms
    // pumped below, while the cancelled one's end can be delivered in that time.
    slow.delay = 400ms;
    stub.script("GET", "/media/artwork/slow.bmp", slow);
    const QJsonObject first = obj(R"({"artworkUrl": "/media/artwork/slow.bmp"})");
    const QJsonObject second = obj(R"({"artworkUrl": "/media/artwork/other.bmp"})");
    const auto cancelledBefore = counter("music_artwork_request_cancelled");
    const auto failedBefore = counter("music_artwork_load_failed");
    const auto panelCancelledBefore = counter("notch_artwork_request_cancelled");

    loader->loadMusicArtworkIfNeeded(first);
    loader->loadMusicArtworkIfNeeded(second);
    EXPECT_EQ(loader->runningKeys(), QList<QString>{QStringLiteral("/media/artwork/other.bmp")});
    // Checked without pumping events: the cancellation is counted within the call that switches
    // tracks.
    EXPECT_EQ(counter("music_artwork_request_cancelled"), cancelledBefore + 1);

    // Back to the first track at once: its new download must survive the end
    // of the cancelled one.
    loader->loadMusicArtworkIfNeeded(first);
    ASSERT_TRUE(loader->isLoading(QStringLiteral("/media/artwork/slow.bmp")));
    pumpFor(50ms);
    EXPECT_TRUE(loader->isLoading(QStringLiteral("/media/artwork/slow.bmp")))
        << "the cancelled download removed the newer one's entry";
    // The two are the first download of slow.bmp and that of other.bmp, which the switch back
    // cancelled. The live download of slow.bmp must not be among them.
    EXPECT_EQ(counter("music_artwork_load_failed"), failedBefore + 2) << "both cancelled while fetching";
    ASSERT_TRUE(pumpUntil([&] { return !loader->isLoading(QStringLiteral("/media/artwork/slow.bmp")); }));
    EXPECT_FALSE(loader->musicArtwork(first).isNull());

    // An empty key cancels everything.
    loader->loadMusicArtworkIfNeeded(obj(R"({"artworkUrl": "/media/artwork/third.bmp"})"));
    loader->loadMusicArtworkIfNeeded(obj(R"({"artworkUrl": ""})"));
    EXPECT_TRUE(loader->runningKeys().isEmpty());
    EXPECT_EQ(counter("notch_artwork_request_cancelled"), panelCancelledBefore) << "the panel's counter is its own";
}

// Runs ACTION just before the first call queued to TARGET is delivered.
class BeforeQueuedCall : public QObject {
public:
    // Qt delivers a queued call as a MetaCall event to its receiver, so a filter on the target
    // sees it just before it runs. The filter does not own the target, and Qt drops it when this
    // object is destroyed.
    BeforeQueuedCall(QObject* target, std::function<void()> action) : action_(std::move(action))
    {
        target->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && action_) {
            // The member is emptied before the action runs, so a further queued call, even one
            // delivered during the action, does not run it again.
            std::exchange(action_, nullptr)();
        }
        // False lets the event go on to the target: the queued result still arrives, but after the
        // action has changed the state.
        return false;
    }

private:
    std::function<void()> action_;
};

TEST_F(ArtworkLoaderTest, ACoverCancelledWithItsResultAlreadyQueuedTouchesNothing)
{
    const QJsonObject playing = obj(R"({"artworkUrl": "/media/artwork/now.bmp"})");
    loader->loadMusicArtworkIfNeeded(playing);
    // The track changes while the finished download's result waits in the queue.
    BeforeQueuedCall trackChange(loader.get(), [&] { loader->loadMusicArtworkIfNeeded(obj(R"({"artworkUrl": ""})")); });
    // The keys also run out after an ordinary download, so this wait alone proves little. The
    // counts below do: a cover that was not cancelled would leave one cache entry and one refresh.
    ASSERT_TRUE(pumpUntil([&] { return loader->runningKeys().isEmpty(); }));
    // Gives the stale result time to arrive after the cancellation has already emptied the running
    // keys.
    pumpFor(100ms);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ArtworkLoaderTest, ACoverBehindARedirectIsShown)
{
    ScriptedReply moved = ScriptedReply::text("", 302);
    moved.headers = {{"Location", "/media/artwork/moved-here.bmp"}};
    stub.script("GET", "/covers/now.bmp", moved);
    const QJsonObject player = obj(R"({"artworkUrl": "/covers/now.bmp"})");
    loader->loadMusicArtworkIfNeeded(player);
    ASSERT_TRUE(pumpUntil([&] { return loader->runningKeys().isEmpty(); }));
    EXPECT_EQ(refreshes, 1);
    // The picture is looked up by the key the player names, /covers/now.bmp, not by the address
    // the redirect led to.
    EXPECT_EQ(loader->musicArtwork(player).size(), QSize(128, 128));
}

TEST_F(ArtworkLoaderTest, FailuresLeaveNoEntryAndUnsafeKeysDownloadNothing)
{
    // Two kinds of failure: a successful reply whose body does not decode, despite its image type,
    // and a server error.
    stub.script("GET", "/media/artwork/broken.bmp", ScriptedReply::text("not a picture", 200, "image/bmp"));
    stub.script("GET", "/media/artwork/gone.bmp", ScriptedReply::text("", 500));
    for (const char* key : {"/media/artwork/broken.bmp", "/media/artwork/gone.bmp"}) {
        loader->loadMusicArtworkIfNeeded(QJsonObject{{QStringLiteral("artworkUrl"), QString::fromLatin1(key)}});
        // Each download ends before the next key is asked for; otherwise the switch would cancel
        // it and its own failure would go untested.
        ASSERT_TRUE(pumpUntil([&] { return loader->runningKeys().isEmpty(); }));
    }
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(refreshes, 0);
    // Takes in requests to every path, so a fetch under an unexpected address would be noticed
    // too.
    const std::size_t before = stub.requests().size();
    for (const char* key : {"file:///etc/hostname", "data:image/png;base64,AAAA", "qrc:/x.png", "ftp://h/x.png"}) {
        loader->loadMusicArtworkIfNeeded(QJsonObject{{QStringLiteral("artworkUrl"), QString::fromLatin1(key)}});
        EXPECT_TRUE(loader->runningKeys().isEmpty()) << key;
    }
    pumpFor(100ms);
    EXPECT_EQ(stub.requests().size(), before);
}

}  // namespace
}  // namespace corvane::menubar
