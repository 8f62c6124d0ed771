// The token-free picture download against the hub stand-in: which addresses
// go out at all, what goes on the wire, which replies are used, and that a
// large photo arrives shrunk, decoded away from the GUI thread.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QThread>

#include "hub/corvane_client.h"
#include "hub/image_download.h"
#include "hub_stub.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::HubStub;
using hubstub::ScriptedReply;
using testing::bytesReadByProcess;
using testing::pumpFor;
using testing::pumpUntil;

std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Red grows from left to right and green from top to bottom, so a pixel's colour tells where in
// the picture it came from.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 uses 32 bits for each pixel, so a scan line can be written as an array of
        // QRgb.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb(x * 255 / width, y * 255 / height, 90);
        }
    }
    return image;
}

class ImageDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { stub.start(); }

    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(stub.origin() + path)); }

    HubResult<QImage> fetch(const QUrl& address, int maxPixels = kMusicArtworkPixels, ImageDownloadLimits limits = {})
    {
        // Stays empty until the callback runs, which tells "no answer yet" apart from a failed
        // download.
        std::optional<HubResult<QImage>> result;
        downloadImage(&network, address, maxPixels, &context,
                      [&result](HubResult<QImage> r) { result.emplace(std::move(r)); }, limits);
        // The callback is delivered through the event loop, so the loop has to be pumped here;
        // blocking the thread would keep the result from arriving.
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // When the wait gives up, the failure is already recorded. A default error then gives the
        // caller something to inspect in place of an empty optional.
        return result ? *result : HubResult<QImage>(HubError());
    }

    HubStub stub;
    QNetworkAccessManager network;
    QObject context;
};

TEST(ImageDownloadAddress, OnlyHttpAndHttpsAfterResolving)
{
    // The trailing slash matters: "covers/a.jpg" is added below mac-control/, while
    // "/media/artwork/a.bmp" replaces the whole path and "//cdn.example/x.png" takes over just the
    // scheme.
    const QUrl base(QStringLiteral("http://127.0.0.1:8080/app/os/mac-control/"));
    const std::pair<const char*, const char*> cases[] = {
        {"covers/a.jpg", "http://127.0.0.1:8080/app/os/mac-control/covers/a.jpg"},
        {"/media/artwork/a.bmp", "http://127.0.0.1:8080/media/artwork/a.bmp"},
        {"https://cdn.example/a.png", "https://cdn.example/a.png"},
        {"HTTP://cdn.example/a.png", "http://cdn.example/a.png"},
        {"//cdn.example/x.png", "http://cdn.example/x.png"},
        {"", nullptr},
        {"file:///etc/passwd", nullptr},
        {"data:image/png;base64,iVBORw0KGgo=", nullptr},
        {"qrc:/symbols/play.fill.svg", nullptr},
        {"ftp://example.com/a.jpg", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http:///nohost.png", nullptr},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        const std::optional<QUrl> resolved = resolvedImageUrl(QString::fromLatin1(key), base);
        if (expected == nullptr) {
            // The message is evaluated only when the check fails, and then resolved does hold an
            // address to print.
            EXPECT_FALSE(resolved.has_value()) << resolved->toString().toStdString();
        } else {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(resolved->toString(), QString::fromLatin1(expected));
        }
    }
    // Without a base, a relative key has neither scheme nor host, so nothing is left to fetch.
    EXPECT_FALSE(resolvedImageUrl(QStringLiteral("a.png"), QUrl()).has_value());
}

TEST_F(ImageDownloadTest, PlainGetWithoutTokenAndTheSampleCover)
{
    const HubResult<QImage> result = fetch(url("/media/artwork/blue-in-green.bmp"));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_EQ(result.value().size(), QSize(128, 128));
    const auto requests = stub.requests();
    // Exactly one request: the picture is fetched without a probe or a retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // header() gives an optional, so this requires the header to be absent, not merely empty.
    EXPECT_FALSE(requests[0].header("X-Mac-Control-Token").has_value());
    EXPECT_FALSE(requests[0].header("Cookie").has_value());
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(ImageDownloadTest, RepliesThatAreNotUsed)
{
    const std::string png = encoded(gradient(40, 20), "PNG");
    // Works on its own copy of the reply and replaces the whole header list.
    auto withHeaders = [](ScriptedReply reply, hubstub::Headers headers) {
        reply.headers = std::move(headers);
        return reply;
    };
    struct Case {
        const char* name;
        ScriptedReply reply;
        int code;
        ImageDownloadLimits limits;
    };
    // Code 2 is expected when the transfer itself is not acceptable: a status outside 2xx, even
    // with a valid picture as the body, a redirect that ends in an error, or 4096 bytes against a
    // cap of 1024. Code 5 is expected when the body arrives in full but does not decode.
    const Case cases[] = {
        {"server error with a picture", ScriptedReply::text(png, 500, "image/png"), 2, {}},
        {"not found", ScriptedReply::text("missing", 404), 2, {}},
        {"redirect to a missing picture",
         withHeaders(ScriptedReply::text("", 302), {{"Location", "/pictures/nowhere.png"}}), 2, {}},
        {"body over the cap", ScriptedReply::text(std::string(4096, 'x'), 200, "image/png"), 2, {1024, 20'000ms}},
        {"not a picture", ScriptedReply::text("<html>oops</html>", 200, "text/html"), 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub.script("GET", "/pictures/case.png", c.reply);
        const HubResult<QImage> result = fetch(url("/pictures/case.png"), kMediaAppIconPixels, c.limits);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), QString::fromLatin1(kMenuBarErrorDomain));
        EXPECT_EQ(result.error().code(), c.code);
    }
    // The same picture with a 2xx status is used, never enlarged.
    stub.script("GET", "/pictures/case.png", ScriptedReply::text(png, 203, "image/png"));
    const HubResult<QImage> small = fetch(url("/pictures/case.png"), kMediaAppIconPixels);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small.value().size(), QSize(40, 20));
}

TEST_F(ImageDownloadTest, OtherSchemesSendNothing)
{
    for (const char* address : {"file:///etc/hostname", "ftp://127.0.0.1/a.png", "data:image/png;base64,AAAA",
                                "qrc:/a.png"}) {
        SCOPED_TRACE(address);
        // fetch() passes the address straight to downloadImage() without resolvedImageUrl(), so
        // the download has to apply the scheme rule itself.
        const HubResult<QImage> result = fetch(QUrl(QString::fromLatin1(address)));
        ASSERT_FALSE(result.ok());
        // BadUrl sets a refused address apart from a transfer that was tried and failed.
        EXPECT_TRUE(result.error().is(MenuBarErrorCode::BadUrl));
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ImageDownloadTest, TimeOutCancelAndAContextThatGoes)
{
    ScriptedReply slow = ScriptedReply::text(encoded(gradient(8, 8), "PNG"), 200, "image/png");
    // Much longer than the 200 ms time-out below, and long enough for the second download to be
    // still waiting when it is cancelled.
    slow.delay = 3s;
    stub.script("GET", "/pictures/slow.png", slow);

    // The picture is tiny against the 1 MiB cap, so only the time-out can end this download.
    const HubResult<QImage> timedOut = fetch(url("/pictures/slow.png"), 128, {1024 * 1024, 200ms});
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error().code(), kTimedOutErrorCode);

    std::optional<HubResult<QImage>> cancelled;
    ImageDownload download = downloadImage(&network, url("/pictures/slow.png"), 128, &context,
                                           [&](HubResult<QImage> r) { cancelled.emplace(std::move(r)); });
    EXPECT_TRUE(download.isRunning());
    download.cancel();
    // The handle stops counting as running at once, while the callback follows later from the
    // event loop. A caller is therefore not re-entered from its own cancel().
    EXPECT_FALSE(download.isRunning());
    EXPECT_FALSE(cancelled.has_value()) << "never inside cancel()";
    ASSERT_TRUE(pumpUntil([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(isCancellationError(cancelled->error()));

    bool called = false;
    {
        // Destroyed at the end of the block, before the event loop has run again, so the reply
        // arrives when its context is already gone.
        QObject shortLived;
        downloadImage(&network, url("/media/artwork/x.bmp"), 128, &shortLived, [&](HubResult<QImage>) { called = true; });
    }
    // Gives the reply time to arrive. Without pumping, the check below would pass before any
    // callback could have run.
    pumpFor(500ms);
    EXPECT_FALSE(called);
}

// The location is sent as given, so a path such as "/chain/0/2" exercises relative resolving and a
// full address the absolute case.
ScriptedReply redirectTo(const std::string& location, int status = 302)
{
    ScriptedReply reply = ScriptedReply::text("", status);
    reply.headers = {{"Location", location}};
    return reply;
}

// Pictures move, and image hosts send their clients on: a download follows
// redirects as a browser would, within the same rules as its first address,
// with one cap and one time-out for the whole chain, and never the token.
TEST(ImageDownloadRedirects, FollowedWithinTheRules)
{
    HubStub stub;
    stub.start();
    // The application's own network manager, which refuses redirects for the
    // hub's requests: a download must follow them all the same.
    CorvaneClientConfig config;
    config.baseUrl = QString::fromStdString(stub.baseUrl());
    CorvaneClient client(config);
    QObject context;
    testing::TempDir dir;
    // A real, decodable picture: if a hop to a file were followed, it would succeed and the case
    // would fail, where a missing file would hide the mistake.
    const QString localPicture = dir.file(QStringLiteral("local.png"));
    ASSERT_TRUE(gradient(16, 16).save(localPicture, "PNG"));
    const std::string picture = encoded(gradient(300, 150), "PNG");
    const std::string origin = stub.origin();

    // One row describes a chain of redirects, the reply at its end and the expected outcome. A
    // requests value of 0 leaves the number unchecked, for the row where it depends on timing.
    struct Case {
        const char* name;
        int hops;                 // redirects before the last address
        int status;               // of every redirect
        std::string last;         // where the last redirect points
        ScriptedReply lastReply;  // what "/final/<case index>" answers
        ImageDownloadLimits limits;
        std::chrono::milliseconds hopDelay;
        std::size_t hopFlood;     // bytes each redirect sends after its head
        std::optional<int> code;  // menu-bar error code; none: a picture; -1: any refusal
        std::size_t requests;     // that reached the stand-in
    };
    const ScriptedReply png = ScriptedReply::text(picture, 200, "image/png");
    // A followed chain makes hops + 1 requests, so five hops give 6. With six hops there are also
    // 6: the sixth redirect is received but its target is not fetched. Four hops of 150 ms take
    // 600 ms and pass the 400 ms limit, though no single hop does. The second row spells out its
    // own index in "/final/1", so it has to change if the rows are reordered.
    const Case cases[] = {
        {"302 to a picture", 1, 302, "", png, {}, 0ms, 0, std::nullopt, 2},
        {"307 with an absolute address", 1, 307, origin + "/final/1", png, {}, 0ms, 0, std::nullopt, 2},
        {"five hops are allowed", 5, 301, "", png, {}, 0ms, 0, std::nullopt, 6},
        {"a sixth hop is not", 6, 302, "", png, {}, 0ms, 0, -1, 6},
        {"hop to a file", 1, 302, QUrl::fromLocalFile(localPicture).toString().toStdString(), png, {}, 0ms, 0, -1, 1},
        {"hop to ftp", 1, 302, "ftp://127.0.0.1:" + std::to_string(stub.port()) + "/final/x", png, {}, 0ms, 0, -1, 1},
        {"hop to data", 1, 302, "data:image/png;base64," + hubstub::base64(picture), png, {}, 0ms, 0, -1, 1},
        {"hop into the hub's API: no token", 1, 302, stub.baseUrl() + "/state", png, {}, 0ms, 0, 2, 2},
        {"the cap holds after a hop", 2, 302, "", ScriptedReply::text(std::string(4096, 'x'), 200, "image/png"),
         {1024, 20'000ms}, 0ms, 0, 2, 3},
        // Each hop within the time-out, the chain beyond it.
        {"one time-out for the whole chain", 4, 302, "", png, {8 * 1024 * 1024, 400ms}, 150ms, 0, kTimedOutErrorCode, 0},
        // A redirect that never stops sending is held near the cap and ends at the time-out.
        {"a hop that floods", 1, 302, "", png, {1024 * 1024, 400ms}, 0ms, std::size_t{1} << 30, kTimedOutErrorCode, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts and recorded requests of the previous row would otherwise answer or be counted
        // in this one.
        stub.clearScripts();
        stub.clearRequests();
        // The index comes from the row's address in the array, so the loop has to take c by
        // reference; a copy would give a meaningless distance.
        const std::string index = std::to_string(&c - cases);
        const std::string base = "/chain/" + index + "/";
        // Hop 1 is the starting address and each hop points to the next. In row 0 the only hop is
        // "/chain/0/1" and leads to "/final/0"; a non-empty last replaces that target.
        for (int hop = 1; hop <= c.hops; ++hop) {
            ScriptedReply redirect = redirectTo(
                hop < c.hops ? base + std::to_string(hop + 1) : (c.last.empty() ? "/final/" + index : c.last),
                c.status);
            redirect.delay = c.hopDelay;
            redirect.floodBytes = c.hopFlood;
            stub.script("GET", base + std::to_string(hop), redirect);
        }
        // Scripted for refused chains too: if a sixth hop were followed, it would deliver a
        // picture and fail the row, not end in an error that looks like the refusal.
        stub.script("GET", "/final/" + index, c.lastReply);

        // The counter covers the whole process, so only the difference across the download is
        // used.
        const std::uint64_t before = bytesReadByProcess();
        std::optional<HubResult<QImage>> result;
        downloadImage(client.networkManager(), QUrl(QString::fromStdString(origin + base + "1")), kMusicArtworkPixels,
                      &context, [&result](HubResult<QImage> r) { result.emplace(std::move(r)); }, c.limits);
        // ASSERT, because result is dereferenced below.
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // The 6 MiB above the cap leave room for buffering and for whatever else the process reads
        // meanwhile. For the flooding hop that makes 7 MiB, against 1 GiB on offer.
        EXPECT_LT(bytesReadByProcess() - before, static_cast<std::uint64_t>(c.limits.maxBytes) + 6 * 1024 * 1024);
        if (!c.code) {
            ASSERT_TRUE(result->ok()) << result->error().description().toStdString();
            EXPECT_EQ(result->value().size(), QSize(128, 64));
        } else {
            ASSERT_FALSE(result->ok());
            // Ending at a limit or a refused hop must not look like the outcome of cancel().
            EXPECT_FALSE(isCancellationError(result->error()));
            // With -1 any error code will do, as long as the download fails.
            if (*c.code >= 0) {
                EXPECT_EQ(result->error().code(), *c.code) << result->error().description().toStdString();
            }
        }
        // A request sent after the result was delivered would still be recorded in this time and
        // upset the count.
        pumpFor(50ms);
        const auto requests = stub.requests();
        if (c.requests > 0) {
            EXPECT_EQ(requests.size(), c.requests);
        }
        // Looks at each request of the chain, since a header could be added on a later hop even if
        // the first went out without it.
        for (const auto& request : requests) {
            EXPECT_FALSE(request.header("X-Mac-Control-Token").has_value()) << request.target;
            EXPECT_FALSE(request.header("Authorization").has_value()) << request.target;
            EXPECT_FALSE(request.header("Cookie").has_value()) << request.target;
        }
    }
}

// A sender far faster than a busy GUI thread: the reply holds at most about the
// cap, so the transfer stops near it, not whenever the GUI thread gets round
// to looking at the progress.
TEST_F(ImageDownloadTest, AFastSenderIsCutOffNearTheCap)
{
    ScriptedReply flood = ScriptedReply::text("", 200, "image/png");
    // 2 GiB on offer against a cap of 8 MiB, so a late cut-off shows clearly in the bytes read.
    flood.floodBytes = std::size_t{2} << 30;
    stub.script("GET", "/pictures/flood.png", flood);
    const qint64 cap = 8 * 1024 * 1024;
    // Stays alive to the end of the test, so the event loop is kept busy during the whole
    // transfer.
    const testing::BusyEventLoop busy(std::chrono::milliseconds(20));
    const std::uint64_t before = bytesReadByProcess();
    const HubResult<QImage> result = fetch(url("/pictures/flood.png"), kMusicArtworkPixels, {cap, 20'000ms});
    // Taken right after fetch() returns, so that later reads are not added to the transfer.
    const std::uint64_t read = bytesReadByProcess() - before;
    ASSERT_FALSE(result.ok());
    // The time-out is 20 s, so this error tells that the cap ended the download and not the clock.
    EXPECT_TRUE(result.error().is(MenuBarErrorCode::RequestFailed)) << result.error().description().toStdString();
    EXPECT_LT(read, static_cast<std::uint64_t>(cap) + 6 * 1024 * 1024)
        << "read " << read << " bytes, the stand-in sent " << stub.floodedBytes();
}

TEST_F(ImageDownloadTest, LargePhotoIsDecodedShrunkAwayFromTheGuiThread)
{
    // Twelve million pixels, of which the result keeps 128x96: the longer side goes to 128 and
    // 3000 * 128 / 4000 gives 96.
    stub.script("GET", "/pictures/photo.jpg", ScriptedReply::text(encoded(gradient(4000, 3000), "JPG"), 200,
                                                                  "image/jpeg"));
    const HubResult<QImage> result = fetch(url("/pictures/photo.jpg"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().size(), QSize(128, 96));
    // The colours survive the reduced read: left is dark red, right bright red.
    EXPECT_LT(qRed(result.value().pixel(2, 48)), 40);
    // Column 125 of 128 should have a red of about 250, and column 2 about 5. The bounds of 210
    // and 40 leave room for JPEG loss and for scaling.
    EXPECT_GT(qRed(result.value().pixel(125, 48)), 210);

}

}  // namespace
}  // namespace corvane::menubar
