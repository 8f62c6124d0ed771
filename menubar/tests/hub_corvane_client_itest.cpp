// CorvaneClient against the hub stand-in on 127.0.0.1: what goes on the wire
// and how every kind of reply comes back.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "hub/corvane_client.h"
#include "hub/state_values.h"
#include "hub_stub.h"
#include "hub_test_env.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using hubstub::HubStub;
using hubstub::RecordedRequest;
using hubstub::ScriptedReply;
using nlohmann::json;
using testing::IsolatedHome;
using testing::pumpUntil;
using testing::toQtObject;

// Sends real HTTP requests from the client to a scripted local server and checks both directions:
// the request the server recorded and the HubResult that comes back. The fixture starts the
// server, writes its token into an isolated home and then makes a client for its address. A test
// scripts a route, starts an operation through await(), which pumps the event loop until the
// completion runs, and then looks at the result or the recorded requests. The later tests deal
// with limits, cancellation, contexts and clients that go away, and parsing on the global thread
// pool.
class ClientIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub.start();
        // The file ends in a newline, yet the header tests expect exactly the bare token, so the
        // client has to strip it when reading.
        home.writeHomeToken(QByteArray::fromStdString(stub.token()) + "\n");
        client = makeClient();
    }

    // The parameters set the idle time-out and the reply cap. The limit on a whole request is left
    // at the config's default here; the test that needs a short one builds its own config.
    std::unique_ptr<CorvaneClient> makeClient(std::chrono::milliseconds timeout = 60s,
                                              qint64 maxReplyBytes = kMaxReplyBytes)
    {
        CorvaneClientConfig config;
        config.baseUrl = QString::fromStdString(stub.baseUrl());  // no trailing slash: one is added
        config.requestTimeout = timeout;
        config.maxReplyBytes = maxReplyBytes;
        return std::make_unique<CorvaneClient>(config);
    }

    // Runs an operation and waits for its one result.
    template <typename T, typename Start>
    HubResult<T> await(Start start)
    {
        // Empty until the completion runs, which happens later from the event loop; has_value() is
        // therefore the sign that the wait is over.
        std::optional<HubResult<T>> result;
        start([&result](HubResult<T> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); })) << "no result";
        // When the wait ran out the test has already failed. A made-up error with code -1 is
        // returned so that the caller's checks read a real result and not an empty optional.
        return result ? std::move(*result) : HubResult<T>(HubError(QStringLiteral("test"), -1, QStringLiteral("none")));
    }

    // The parameter fixes the completion's type, so a lambda taking "auto done" is instantiated
    // for HubCompletion<void>, and the case tables can hold operations with different arguments in
    // one kind of field.
    HubResult<void> awaitVoid(const std::function<HubRequest(HubCompletion<void>)>& start)
    {
        return await<void>(start);
    }

    // Counts what the stub has recorded since the last clearRequests(), so a test with several
    // requests must clear between them. A wrong count fails the test but still returns the last
    // request, or an empty one, and the caller's checks go on.
    RecordedRequest onlyRequest()
    {
        const auto all = stub.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.back();
    }

    IsolatedHome home;
    HubStub stub;
    QObject context;
    std::unique_ptr<CorvaneClient> client;
};

TEST_F(ClientIntegrationTest, RequestHeadersOnTheWire)
{
    stub.setState(json{{"rooms", json::array()}});
    ASSERT_TRUE((await<StateDocument>([&](auto done) { return client->fetchState(&context, done); })));
    const RecordedRequest get = onlyRequest();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/app/os/mac-control/state");
    EXPECT_EQ(get.header("X-Mac-Control-Token"), stub.token());
    EXPECT_EQ(get.header("Content-Type"), "application/json");
    // has_value() tells a header that was not sent from one sent with an empty value, and the
    // latter would fail here as well.
    EXPECT_FALSE(get.header("Accept").has_value());
    EXPECT_FALSE(get.header("Cookie").has_value());
    // Cache headers belong to the event stream only.
    EXPECT_FALSE(get.header("Cache-Control").has_value());
    EXPECT_FALSE(get.header("Pragma").has_value());
    EXPECT_TRUE(get.body.empty());
}

TEST_F(ClientIntegrationTest, EveryPostBody)
{
    // targetId is a number here. The music command must send it as the text "42", while the
    // transfer repeats the player whole, with the number kept.
    const QJsonObject player = toQtObject({{"id", "p1"}, {"serviceKey", "LOCAL_LIBRARY"}, {"targetType", "group"},
                                      {"targetId", 42}, {"volume", 30}});
    // This target has no serviceKey, targetType or targetId; the pause case expects those keys in
    // the body all the same, as empty strings, and an empty object as payload.
    const QJsonObject target = toQtObject({{"id", "p2"}, {"label", "Den"}});
    const QJsonObject playlist = toQtObject({{"id", "pl"}, {"title", "Mix"}});
    struct Case {
        std::function<HubRequest(HubCompletion<void>)> start;
        std::string target;
        json body;
    };
    // An id must stay one path segment: "scene/1 a" becomes "scene%2F1%20a", since a bare slash
    // would split it in two. The two runItem rows also show that desiredState is left out for
    // nullopt but sent for false, so "no wish" and "off" stay different.
    const Case cases[] = {
        {[&](auto done) { return client->runItem(QStringLiteral("scene/1 a"), std::nullopt, &context, done); },
         "/app/os/mac-control/items/scene%2F1%20a/run", {{"source", "native-menubar"}, {"confirm", true}}},
        {[&](auto done) { return client->runItem(QStringLiteral("x"), false, &context, done); },
         "/app/os/mac-control/items/x/run",
         {{"source", "native-menubar"}, {"confirm", true}, {"desiredState", false}}},
        {[&](auto done) {
             // The payload goes out twice: unchanged under "payload", and with its keys laid over
             // the top level. Its own source therefore wins there, "slider" in place of the
             // "native-menubar" seen in other bodies.
             return client->runCommand(QStringLiteral("d/1"), QStringLiteral("set level"),
                                       toQtObject({{"level", 40}, {"source", "slider"}}), &context, done);
         },
         "/app/os/mac-control/devices/d%2F1/commands/set%20level/run",
         {{"source", "slider"}, {"level", 40}, {"payload", {{"level", 40}, {"source", "slider"}}}}},
        {[&](auto done) {
             // The new volume, 55, stands both in the payload and at the top level. The player's
             // current volume, 30, must not appear in the body at all.
             return client->runMusicCommand(QStringLiteral("volume"), player, toQtObject({{"volume", 55}}), &context,
                                            done);
         },
         "/app/os/mac-control/music/command",
         {{"source", "native-menubar"}, {"action", "volume"}, {"serviceKey", "LOCAL_LIBRARY"}, {"targetType", "group"},
          {"targetId", "42"}, {"payload", {{"volume", 55}}}, {"volume", 55}}},
        {[&](auto done) { return client->runMusicCommand(QStringLiteral("pause"), target, &context, done); },
         "/app/os/mac-control/music/command",
         {{"source", "native-menubar"}, {"action", "pause"}, {"serviceKey", ""}, {"targetType", ""}, {"targetId", ""},
          {"payload", json::object()}}},
        {[&](auto done) { return client->runMusicTransfer(player, target, &context, done); },
         "/app/os/mac-control/music/transfer",
         {{"requestSource", "native-menubar"}, {"sourcePlayerId", "p1"}, {"targetPlayerId", "p2"},
          {"source", json::parse(QJsonDocument(player).toJson().toStdString())},
          {"target", {{"id", "p2"}, {"label", "Den"}}}}},
        {[&](auto done) { return client->shuffleListenLater(target, &context, done); },
         "/app/os/mac-control/music/listen-later/shuffle",
         {{"source", "native-menubar"}, {"targetPlayerId", "p2"}, {"target", {{"id", "p2"}, {"label", "Den"}}}}},
        {[&](auto done) { return client->playMusicPlaylist(playlist, target, &context, done); },
         "/app/os/mac-control/music/playlists/play",
         {{"source", "native-menubar"}, {"playlist", {{"id", "pl"}, {"title", "Mix"}}},
          {"target", {{"id", "p2"}, {"label", "Den"}}}}},
        {[&](auto done) { return client->saveDeviceChoice(QStringLiteral("lamp"), true, &context, done); },
         "/app/os/mac-control/device-choices", {{"deviceId", "lamp"}, {"selected", true}}},
        {[&](auto done) {
             // The ids are given out of alphabetical order, and JSON arrays compare element by
             // element, so sorting them on the way would fail this row.
             return client->saveProgramChoices({QStringLiteral("b"), QStringLiteral("a")}, &context, done);
         },
         "/app/os/mac-control/program-choices", {{"programIds", {"b", "a"}}}},
        {[&](auto done) {
             // The app id is escaped in the path, where its slash becomes %2F, but goes into the
             // body as it is.
             return client->launchDeviceApp(QStringLiteral("tv 1"), QStringLiteral("com.app/x"), &context, done);
         },
         "/app/os/mac-control/devices/tv%201/apps/com.app%2Fx/launch",
         {{"source", "native-menubar"}, {"appId", "com.app/x"}}},
    };
    for (const Case& c : cases) {
        // onlyRequest() expects exactly one recorded request, so the one from the previous row has
        // to go first.
        stub.clearRequests();
        const HubResult<void> result = awaitVoid(c.start);
        EXPECT_TRUE(result) << c.target << ": " << (result ? "" : result.error().description().toStdString());
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.method, "POST") << c.target;
        EXPECT_EQ(request.target, c.target);
        // Both sides are compared as parsed JSON, so the order of keys in the body does not
        // matter.
        EXPECT_EQ(request.json(), c.body) << c.target << "\n" << request.body;
        // This works because no value in the rows' bodies contains a space: "set level" and "tv 1"
        // appear in paths only. A new row with a space in a body value would fail here even with
        // compact JSON.
        EXPECT_EQ(request.body.find(' '), std::string::npos) << "compact JSON: " << request.body;
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("X-Mac-Control-Token"), stub.token());
    }
}

TEST_F(ClientIntegrationTest, ReadingReplies)
{
    struct Case {
        std::string route;
        ScriptedReply reply;
        std::function<HubRequest(HubCompletion<JsonObjectList>)> start;
        // Entries expected in the list. 0 stands for a reply without a usable list, which is still
        // a success and not an error.
        int count;
    };
    // The list is found under its key inside an envelope's data or at the top level. In the third
    // row data is an array, not an object, so it is not taken for an envelope and "programs" is
    // still found. One entry that is not an object spoils the whole list: the fourth row gives 0
    // entries, not 1. A body that is itself an array gives an empty list too.
    const Case cases[] = {
        {"music/playlists", ScriptedReply::envelope({{"playlists", {{{"title", "A"}}, {{"title", "B"}}}}}),
         [&](auto done) { return client->fetchMusicPlaylists(&context, done); }, 2},
        {"device-choices", ScriptedReply::json({{"devices", {{{"id", "d"}}}}}),
         [&](auto done) { return client->fetchDeviceChoices(&context, done); }, 1},
        {"program-choices", ScriptedReply::json({{"data", {1}}, {"programs", {{{"id", "p"}}}}}),
         [&](auto done) { return client->fetchProgramChoices(&context, done); }, 1},
        {"devices/tv%2F1/apps", ScriptedReply::envelope({{"apps", {{{"id", "1"}}, 2}}}),
         [&](auto done) { return client->fetchDeviceApps(QStringLiteral("tv/1"), &context, done); }, 0},
        {"devices/tv/apps", ScriptedReply::json(json::array({1, 2})),
         [&](auto done) { return client->fetchDeviceApps(QStringLiteral("tv"), &context, done); }, 0},
    };
    for (const Case& c : cases) {
        stub.script("GET", c.route, c.reply);
        const HubResult<JsonObjectList> result = await<JsonObjectList>(c.start);
        ASSERT_TRUE(result) << c.route << ": " << result.error().description().toStdString();
        EXPECT_EQ(result.value().size(), c.count) << c.route;
    }
}

TEST_F(ClientIntegrationTest, StateDocumentShapes)
{
    struct Case {
        ScriptedReply reply;
        json expected;
    };
    // A data member is unwrapped only when it is an object: {"data":[1]} comes back whole, with
    // data still in it. A top-level array gives an empty document and no error.
    const Case cases[] = {
        {ScriptedReply::json({{"status", true}, {"data", {{"rooms", json::array()}}}}), {{"rooms", json::array()}}},
        {ScriptedReply::json({{"rooms", json::array()}}), {{"rooms", json::array()}}},
        {ScriptedReply::json(json::array({1, 2})), json::object()},
        {ScriptedReply::json({{"data", {1}}}), {{"data", {1}}}},
        {ScriptedReply::json({{"status", "false"}, {"data", {{"x", 1}}}}), {{"x", 1}}},  // a text status is ignored
    };
    for (const Case& c : cases) {
        stub.script("GET", "state", c.reply);
        const HubResult<StateDocument> result =
            await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
        ASSERT_TRUE(result) << c.reply.body;
        // The document holds Qt's JSON values and the table those of another library, so the
        // result goes through text to be compared.
        EXPECT_EQ(json::parse(QJsonDocument(result.value().toObject()).toJson().toStdString()), c.expected) << c.reply.body;
    }
}

TEST_F(ClientIntegrationTest, AStateKeepsItsRoomsDevicesAsTextUntilAskedFor)
{
    stub.setState(json{{"rooms", json::array({{{"id", "r1"}, {"name", "Den"},
                                               {"devices", json::array({{{"id", "lamp"}, {"kind", "light"}},
                                                                        {{"id", "fan"}, {"kind", "switch"}}})}}})}});
    const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_TRUE(state);
    EXPECT_TRUE(state.value().readsDevicesLazily());
    ASSERT_EQ(state.value().rooms().size(), 1);
    // Both indexes count from zero: room 0, device 1 is the second entry, "fan". One member can be
    // asked for this way before devices() has been called for the room.
    EXPECT_EQ(state.value().deviceText(0, 1, StateDocument::DeviceMember::Id), QStringLiteral("fan"));
    const JsonObjectList devices = state.value().devices(0);
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(string(devices[0].value(u"kind")), QStringLiteral("light"));
}

TEST_F(ClientIntegrationTest, AStateMemoServesOnlyTheSameBytes)
{
    // One memo is handed to every fetch of this test, so each reply meets what the earlier ones
    // left in it.
    auto memo = std::make_shared<StateReplyMemo>();
    auto fetch = [&] {
        return await<StateDocument>([&](auto done) { return client->fetchState(&context, done, memo); });
    };
    stub.setState(json{{"rooms", json::array({{{"id", "r1"}}})}});
    const auto first = fetch();
    ASSERT_TRUE(first);
    const auto again = fetch();
    ASSERT_TRUE(again);
    // Equal documents alone do not prove that the memo was used; the next test watches its
    // generation for that.
    EXPECT_EQ(again.value(), first.value());
    // Any other bytes are read anew: a new value, a refusal, a body that is not JSON.
    stub.setState(json{{"rooms", json::array({{{"id", "r2"}}})}});
    const auto changed = fetch();
    ASSERT_TRUE(changed);
    EXPECT_EQ(string(array(changed.value().value(QStringLiteral("rooms"))).value(0).value(QStringLiteral("id"))),
              QStringLiteral("r2"));
    // A scripted reply takes the place of the state set above until clearScripts(), so the refusal
    // and the broken body arrive while the hub's own state stays at "r2".
    stub.script("GET", "state", ScriptedReply::envelope(nullptr, false, "Busy"));
    const auto refused = fetch();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), QStringLiteral("Busy"));
    stub.script("GET", "state", ScriptedReply::text("<html>", 200, "text/html"));
    const auto broken = fetch();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().domain(), QString::fromLatin1(kJsonErrorDomain));
    stub.clearScripts();
    // The hub answers with the "r2" state again. Neither the refusal nor the broken page in
    // between may have left anything in the memo that changes what is read now.
    const auto back = fetch();
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), changed.value());
}

// A reply is compared with the memo as it comes, in pieces: one that leaves
// it anywhere (its first piece, a middle one, its last byte, past its end,
// short of it) is read whole and anew.
TEST_F(ClientIntegrationTest, AStateThatLeavesTheMemoAnywhereIsReadAnew)
{
    // One MiB of filler makes the reply far too long to come in a single piece, so the comparison
    // with the memo has to carry on from piece to piece.
    const std::string filler(1024 * 1024, 'a');
    // Builds a reply that can differ near its start (mark), halfway (middle) or at its end (tail)
    // while its length stays the same for marks and tails of equal length.
    auto body = [&](char mark, char middle, const std::string& tail) {
        std::string text = std::string(R"({"status":true,"data":{"mark":")") + mark + R"(","rooms":[],"filler":")" + filler
                           + R"(","tail":")" + tail + R"("}})";
        // Half the length falls well inside the filler, as the text around it is only some dozens
        // of bytes against 1048576. With 'a' the assignment changes nothing.
        text[text.size() / 2] = middle;
        return text;
    };
    const std::string same = body('0', 'a', "end");
    // The last two rows match the memo for as long as both have bytes, and are broken JSON: an
    // extra "x" after the final brace, or that brace missing. They must fail as a parse error; a
    // comparison that ignored the length would hand out the memo's document instead.
    const struct {
        const char* name;
        std::string reply;
        bool ok;
        char mark;
        char middle;
        const char* tail;
    } cases[] = {
        {"the same bytes", same, true, '0', 'a', "end"},
        {"first piece", body('1', 'a', "end"), true, '1', 'a', "end"},
        {"middle piece", body('0', 'b', "end"), true, '0', 'b', "end"},
        {"last byte", body('0', 'a', "enD"), true, '0', 'a', "enD"},
        {"past its end", same + "x", false, 0, 0, ""},
        {"short of it", same.substr(0, same.size() - 1), false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a memo of its own, filled below by the same first reply, so a row does not
        // depend on what the one before it left.
        auto memo = std::make_shared<StateReplyMemo>();
        auto fetch = [&](const std::string& text) {
            ScriptedReply reply;
            reply.body = text;
            stub.script("GET", "state", reply);
            return await<StateDocument>([&](auto done) { return client->fetchState(&context, done, memo); });
        };
        ASSERT_TRUE(fetch(same));
        // Taken after the first fetch has filled the memo, so that only the effect of the second
        // reply is measured.
        const std::uint64_t generation = memo->generation;
        const auto state = fetch(c.reply);
        ASSERT_EQ(static_cast<bool>(state), c.ok);
        if (!c.ok) {
            EXPECT_EQ(state.error().domain(), QString::fromLatin1(kJsonErrorDomain));
            continue;
        }
        // The same bytes leave the generation alone, which shows that the memo was used. A
        // different but valid reply raises it by exactly one.
        EXPECT_EQ(memo->generation, generation + (c.reply == same ? 0 : 1));
        const StateDocument& document = state.value();
        EXPECT_EQ(string(document.value(QStringLiteral("mark"))), QString(QLatin1Char(c.mark)));
        EXPECT_EQ(string(document.value(QStringLiteral("tail"))), QString::fromLatin1(c.tail));
        const QString text = string(document.value(QStringLiteral("filler")));
        // With 'a' every character of the filler must match; with 'b' exactly one may. A document
        // pieced together from the memo and the new reply would lose the changed character.
        EXPECT_EQ(text.count(QLatin1Char(c.middle)), c.middle == 'a' ? text.size() : 1);
    }
}

TEST_F(ClientIntegrationTest, ErrorReplies)
{
    struct Case {
        ScriptedReply reply;
        QString domain;
        int code;
        QString text;  // empty: not checked
    };
    const QString ours = QString::fromLatin1(kMenuBarErrorDomain);
    // Code 3 is a refusal by the hub itself in a reply with a good HTTP status, and carries the
    // hub's message. Code 2 is a bad HTTP status, and there the body is ignored: the 404 row has
    // the message "Not found" but gets the general text. A missing or non-text message also falls
    // back to that text, and a status of 0 counts as false.
    const Case cases[] = {
        {ScriptedReply::envelope(nullptr, false, "Lamp is offline"), ours, 3, QStringLiteral("Lamp is offline")},
        {ScriptedReply::json({{"status", false}, {"message", ""}}), ours, 3, QString()},
        {ScriptedReply::json({{"status", false}}), ours, 3, QStringLiteral("Mac control request failed")},
        {ScriptedReply::json({{"status", false}, {"message", 5}}), ours, 3, QStringLiteral("Mac control request failed")},
        {ScriptedReply::json({{"status", 0}, {"message", "zero"}}), ours, 3, QStringLiteral("zero")},
        {ScriptedReply::json({{"status", false}, {"message", "Not found"}}, 404), ours, 2,
         QStringLiteral("Mac control request failed")},
        {ScriptedReply::text("boom", 500), ours, 2, QStringLiteral("Mac control request failed")},
        {ScriptedReply::text("teapot", 418), ours, 2, QStringLiteral("Mac control request failed")},
    };
    for (const Case& c : cases) {
        stub.script("POST", "items/x/run", c.reply);
        const HubResult<void> result =
            awaitVoid([&](auto done) { return client->runItem(QStringLiteral("x"), std::nullopt, &context, done); });
        ASSERT_FALSE(result) << c.reply.body;
        EXPECT_EQ(result.error().domain(), c.domain) << c.reply.body;
        EXPECT_EQ(result.error().code(), c.code) << c.reply.body;
        // This is the row whose message is present but empty: the description has to stay empty
        // and not fall back to the general text.
        if (c.code == 3 && c.text.isEmpty()) {
            EXPECT_TRUE(result.error().description().isEmpty());
        } else {
            EXPECT_EQ(result.error().description(), c.text) << c.reply.body;
        }
    }
    // The hub's own message also fails a read.
    stub.script("GET", "state", ScriptedReply::envelope(nullptr, false, "Busy"));
    const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().description(), QStringLiteral("Busy"));
}

TEST_F(ClientIntegrationTest, NonJsonRepliesPassForPostsAndFailForReads)
{
    // A post needs no data back, so a good HTTP status is enough, whatever the body holds.
    stub.script("POST", "items/x/run", ScriptedReply::text("OK, done"));
    EXPECT_TRUE(awaitVoid([&](auto done) { return client->runItem(QStringLiteral("x"), true, &context, done); }));
    // The body is valid JSON but not an object, so it has no status member that could refuse; the
    // false inside the array must not count as one.
    stub.script("POST", "items/y/run", ScriptedReply::json(json::array({false})));
    EXPECT_TRUE(awaitVoid([&](auto done) { return client->runItem(QStringLiteral("y"), true, &context, done); }));

    stub.script("GET", "state", ScriptedReply::text("<html>hub</html>", 200, "text/html"));
    const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().domain(), QString::fromLatin1(kJsonErrorDomain));
    EXPECT_FALSE(state.error().description().isEmpty());

    // An empty body is not JSON either. It must come back as an error, unlike a JSON reply without
    // a list, which reads as an empty one.
    stub.script("GET", "music/playlists", ScriptedReply::text(""));
    const auto lists = await<JsonObjectList>([&](auto done) { return client->fetchMusicPlaylists(&context, done); });
    ASSERT_FALSE(lists);
    EXPECT_EQ(lists.error().domain(), QString::fromLatin1(kJsonErrorDomain));
}

TEST_F(ClientIntegrationTest, NoRequestWithoutAToken)
{
    // The client was made in SetUp() while the file was still there. The request can fail here
    // only if the token is looked up for each request and not kept from the start.
    QFile::remove(home.dir().file(QStringLiteral(".corvane/mac-control/token")));
    const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), HubError::menuBar(MenuBarErrorCode::TokenMissing));
    EXPECT_FALSE(awaitVoid([&](auto done) { return client->runItem(QStringLiteral("x"), true, &context, done); }));
    // Gives a request that was sent in spite of the error time to reach the stub before the check
    // that none did.
    testing::pumpFor(100ms);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ClientIntegrationTest, ANewTokenOnDiskTakesEffectAtTheNextRequest)
{
    ASSERT_TRUE(await<StateDocument>([&](auto done) { return client->fetchState(&context, done); }));
    // From here the stub accepts the new token only, while the file on disk still holds the old
    // one.
    stub.setToken("rotated");
    const auto refused = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 2);  // 401
    // The same client goes on; rewriting the file has to be enough, without making a new client.
    home.writeHomeToken("rotated\n");
    ASSERT_TRUE(await<StateDocument>([&](auto done) { return client->fetchState(&context, done); }));
    EXPECT_EQ(stub.requests().back().header("X-Mac-Control-Token"), "rotated");
}

TEST_F(ClientIntegrationTest, RedirectsAreNotFollowed)
{
    // A second server stands at the redirect's target, so a redirect that was followed would show
    // up in its recorded requests.
    HubStub elsewhere;
    elsewhere.start();
    for (const int status : {301, 302, 307, 308}) {
        ScriptedReply redirect = ScriptedReply::text("", status);
        redirect.headers.push_back({"Location", elsewhere.baseUrl() + "/state"});
        stub.script("GET", "state", redirect);
        const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
        ASSERT_FALSE(state) << status;
        // An unfollowed redirect is a bad HTTP status like any other, so it gives the same error
        // as a 404 or a 500.
        EXPECT_EQ(state.error(), HubError::menuBar(MenuBarErrorCode::RequestFailed)) << status;
    }
    testing::pumpFor(100ms);
    EXPECT_TRUE(elsewhere.requests().empty());  // the token never left
}

TEST_F(ClientIntegrationTest, TransportFailures)
{
    // Nothing listens: the platform's own error, not one of ours.
    HubStub closed;
    closed.start();
    CorvaneClientConfig config;
    config.baseUrl = QString::fromStdString(closed.baseUrl());
    // The stub was started just to obtain an address. It is stopped before the request, so the
    // connection meets a port where nothing listens.
    closed.stop();
    CorvaneClient offline(config);
    const auto refused = await<StateDocument>([&](auto done) { return offline.fetchState(&context, done); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), QString::fromLatin1(kUrlErrorDomain));
    EXPECT_FALSE(isCancellationError(refused.error()));
    EXPECT_EQ(commandFailurePresentation(refused.error()).title, QStringLiteral("Corvane OS is not reachable"))
        << refused.error().description().toStdString();

    // A connection dropped without an answer.
    ScriptedReply drop;
    // Here the connection succeeds and the request is sent, but no reply comes; this too must
    // count as a transport error and not as a bad status.
    drop.dropConnection = true;
    stub.script("GET", "state", drop);
    const auto dropped = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().domain(), QString::fromLatin1(kUrlErrorDomain));
}

TEST_F(ClientIntegrationTest, IdleTimeoutIsATimeoutNotACancellation)
{
    // The stub stays silent for 5 s, so the 300 ms idle time-out ends the request long before an
    // answer could.
    auto impatient = makeClient(300ms);
    ScriptedReply slow = ScriptedReply::envelope(json::object());
    slow.delay = 5s;
    stub.script("GET", "state", slow);
    const auto state = await<StateDocument>([&](auto done) { return impatient->fetchState(&context, done); });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), HubError::timedOut());
    // Callers tell the two apart with isCancellationError(), so a request the client ended by
    // itself must not look like one that was called off.
    EXPECT_FALSE(isCancellationError(state.error()));
}

TEST_F(ClientIntegrationTest, AStalledReplyEndsAtTheWholeRequestLimit)
{
    CorvaneClientConfig config;
    config.baseUrl = QString::fromStdString(stub.baseUrl());
    config.requestLimit = 700ms;  // the idle time-out stays at 60 s
    CorvaneClient limited(config);

    // Never idle, never done: one byte every 100 ms of a 100 kB body, or a
    // body that stops short of its Content-Length.
    ScriptedReply drip = ScriptedReply::envelope({{"blob", std::string(100000, 'x')}});
    // Each byte restarts the idle time-out, and at 100 ms a byte the body would take some 10000 s.
    // Only the limit on the whole request can end it.
    drip.dripInterval = 100ms;
    ScriptedReply shortBody = ScriptedReply::envelope(json::object());
    // The head promises 100 bytes more than are sent, so the client keeps waiting for the rest
    // after the last byte has come.
    shortBody.contentLength = shortBody.body.size() + 100;
    for (const ScriptedReply& stall : {drip, shortBody}) {
        stub.script("GET", "state", stall);
        stub.script("POST", "items/x/run", stall);
        const auto state = await<StateDocument>([&](auto done) { return limited.fetchState(&context, done); });
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), HubError::timedOut());
        EXPECT_FALSE(isCancellationError(state.error()));
        // The post must time out as well: although it passes with any body, it is not finished
        // until the reply has ended.
        const HubResult<void> run =
            awaitVoid([&](auto done) { return limited.runItem(QStringLiteral("x"), true, &context, done); });
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), HubError::timedOut());
    }
    // A reply that keeps within the limit is not cut off.
    stub.clearScripts();
    stub.setState(json{{"rooms", json::array()}});
    EXPECT_TRUE((await<StateDocument>([&](auto done) { return limited.fetchState(&context, done); })));
}

TEST_F(ClientIntegrationTest, OversizedRepliesAreRefused)
{
    // The cap is 4096 bytes and the first reply about 100000. It is valid JSON with a good status,
    // so its size is the one reason to refuse it.
    auto small = makeClient(60s, 4096);
    stub.script("GET", "state", ScriptedReply::envelope({{"blob", std::string(100000, 'x')}}));
    const auto state = await<StateDocument>([&](auto done) { return small->fetchState(&context, done); });
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), HubError::menuBar(MenuBarErrorCode::RequestFailed));
    // The same client is used again: a refused reply must not affect the next one.
    stub.script("GET", "state", ScriptedReply::envelope({{"blob", "small"}}));
    EXPECT_TRUE((await<StateDocument>([&](auto done) { return small->fetchState(&context, done); })));
}

// A hub that sends far faster than a busy GUI thread reads: the
// reply holds at most about the cap, so the transfer stops near it.
TEST_F(ClientIntegrationTest, AFastSenderIsCutOffNearTheCap)
{
    const qint64 cap = 8 * 1024 * 1024;
    auto small = makeClient(60s, cap);
    // The JSON is left open inside a string, which the flood then fills; the reply has to be cut
    // off by its size and never gets as far as a parse.
    ScriptedReply flood = ScriptedReply::text(R"({"status":true,"data":{"blob":")", 200, "application/json");
    // 2 shifted left by 30 is 2 GiB, 256 times the cap, so reading much past the cap cannot go
    // unnoticed.
    flood.floodBytes = std::size_t{2} << 30;
    stub.script("GET", "state", flood);
    // Has to live until the request has ended, as it keeps the event loop busy during the transfer
    // and lets the sender run ahead of the reader.
    const testing::BusyEventLoop busy(std::chrono::milliseconds(20));
    // The counter covers the whole process, so only the difference around the request counts. The
    // check below leaves 6 MiB above the cap, 14 MiB in all, for whatever is read beyond the body
    // kept.
    const std::uint64_t before = testing::bytesReadByProcess();
    const auto state = await<StateDocument>([&](auto done) { return small->fetchState(&context, done); });
    const std::uint64_t read = testing::bytesReadByProcess() - before;
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), HubError::menuBar(MenuBarErrorCode::RequestFailed));
    EXPECT_LT(read, static_cast<std::uint64_t>(cap) + 6 * 1024 * 1024)
        << "read " << read << " bytes, the stand-in sent " << stub.floodedBytes();
}

// A body read as it comes goes into one buffer of the length the head
// announces (never past one byte beyond the cap), so a large state is not
// copied into a larger buffer again and again while it arrives.
TEST_F(ClientIntegrationTest, ABodyOfAnnouncedLengthIsReadIntoOneBuffer)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const struct {
        const char* name;
        qint64 cap;
        bool fits;
    } cases[] = {
        {"within the cap", 64 * kMiB, true},
        {"beyond the cap", 1 * kMiB, false},
    };
    // The 3 MiB body fits under the first row's cap of 64 MiB and goes past the second row's cap
    // of 1 MiB.
    const std::string sent(3 * kMiB, 'x');
    // The request goes through a plain network manager and not the client, so that the test owns
    // the body and can watch its capacity while the client's two static helpers do the reading.
    QNetworkAccessManager network;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply reply;
        reply.body = sent;
        stub.script("GET", "state", reply);
        QNetworkRequest request(QUrl(QString::fromStdString(stub.baseUrl() + "/state")));
        // The stub answers 401 to a request without its token, so the header the client normally
        // adds has to be set by hand.
        request.setRawHeader("X-Mac-Control-Token", QByteArray::fromStdString(stub.token()));
        QNetworkReply* answer = network.get(request);
        // Called before the event loop runs again, and so before any of the body can have been
        // taken in without a limit.
        CorvaneClient::limitReadBuffer(*answer);
        QByteArray body;
        bool within = true;
        qsizetype firstCapacity = -1;
        qsizetype largestCapacity = 0;
        auto take = [&] {
            // Once the cap is passed, the short circuit stops further reads. The body therefore
            // stays at cap + 1 bytes even though take() is called again after the wait.
            within = within && CorvaneClient::readCappedBody(*answer, body, c.cap);
            // Notes the capacity after the first piece that brought data. If the buffer had been
            // sized for that piece alone, the later ones would have to enlarge it and
            // largestCapacity would rise above this value.
            if (firstCapacity < 0 && !body.isEmpty()) {
                firstCapacity = body.capacity();
            }
            largestCapacity = std::max(largestCapacity, body.capacity());
        };
        QObject::connect(answer, &QNetworkReply::readyRead, &context, take);
        // Past the cap the reader stops reading, so the reply never finishes.
        ASSERT_TRUE(pumpUntil([&] { return answer->isFinished() || !within; }));
        // Fetches bytes that were still unread when the reply finished. In the row beyond the cap
        // it does nothing.
        take();
        if (c.fits) {
            EXPECT_TRUE(within);
            EXPECT_EQ(body.size(), static_cast<qsizetype>(sent.size()));
            // The whole 3 MiB must be reserved by the first piece; together with the equal
            // capacities below this means a single buffer.
            EXPECT_GE(firstCapacity, static_cast<qsizetype>(sent.size()));
            EXPECT_EQ(largestCapacity, firstCapacity);
        } else {
            EXPECT_FALSE(within);
            // One byte past the cap, 1048577 here, is enough to know that the reply is too long.
            EXPECT_EQ(body.size(), c.cap + 1);
            EXPECT_EQ(largestCapacity, firstCapacity);
            // The announced length is 3 MiB, but the reservation must stop at the cap too, or a
            // reply could claim any amount of memory just by its head.
            EXPECT_LE(largestCapacity, c.cap + 1);
        }
        answer->deleteLater();
    }
}

TEST_F(ClientIntegrationTest, CancellingARunningRequest)
{
    ScriptedReply slow = ScriptedReply::envelope(json::object());
    slow.delay = 5s;
    stub.script("GET", "state", slow);
    std::optional<HubResult<StateDocument>> result;
    HubRequest request = client->fetchState(&context, [&](HubResult<StateDocument> r) { result.emplace(r); });
    // Waits until the stub has the request, so that the cancellation hits one that is really under
    // way and not one still waiting to be sent.
    ASSERT_TRUE(pumpUntil([&] { return !stub.requestsTo("GET", "state").empty(); }));
    EXPECT_TRUE(request.isRunning());
    request.cancel();
    // The handle changes at once, although the completion with the cancellation error comes only
    // later.
    EXPECT_FALSE(request.isRunning());
    EXPECT_FALSE(result.has_value());  // delivered later, from the event loop
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_TRUE(isCancellationError(result->error()));
}

TEST_F(ClientIntegrationTest, ContextDestroyedMidRequest)
{
    ScriptedReply slow = ScriptedReply::envelope(json::object());
    slow.delay = 300ms;
    stub.script("GET", "state", slow);
    bool called = false;
    {
        QObject shortLived;
        client->fetchState(&shortLived, [&called](HubResult<StateDocument>) { called = true; });
        // The context must die after the request has reached the stub and before the reply, which
        // the 300 ms delay holds back.
        ASSERT_TRUE(pumpUntil([&] { return !stub.requestsTo("GET", "state").empty(); }));
    }
    // Twice the reply's delay, so a callback that had survived its context would have run by now.
    testing::pumpFor(600ms);
    EXPECT_FALSE(called);
}

TEST_F(ClientIntegrationTest, DestroyingTheClientDropsPendingCallbacks)
{
    ScriptedReply slow = ScriptedReply::envelope(json::object());
    slow.delay = 300ms;
    stub.script("GET", "state", slow);
    bool called = false;
    client->fetchState(&context, [&called](HubResult<StateDocument>) { called = true; });
    ASSERT_TRUE(pumpUntil([&] { return !stub.requestsTo("GET", "state").empty(); }));
    // Destroying the client must end its running request. The callback's context is still alive,
    // so the context is not what keeps the callback from running.
    client.reset();
    testing::pumpFor(600ms);
    EXPECT_FALSE(called);
}

// Holds every thread of the global pool until released, so that work handed
// to the pool waits.
class BusyThreadPool {
public:
    BusyThreadPool()
    {
        QThreadPool& pool = *QThreadPool::globalInstance();
        // One blocking task for each thread the pool may use; with fewer, a thread would be free
        // and the parse would not wait.
        for (int i = 0; i < pool.maxThreadCount(); ++i) {
            pool.start([this] {
                std::unique_lock lock(mutex_);
                // The predicate covers wake-ups without cause as well as a task that starts only
                // after release(): it finds the flag set and does not wait at all.
                released_.wait(lock, [this] { return free_; });
            });
        }
    }
    // Also frees the pool when a failed ASSERT leaves the test early; otherwise its threads would
    // stay blocked for the tests that follow.
    ~BusyThreadPool() { release(); }

    // May be called again, as the destructor does after the test has: the flag simply stays true.
    void release()
    {
        {
            // The flag changes under the lock, so a task cannot miss the wake-up between checking
            // the flag and going to sleep.
            std::lock_guard lock(mutex_);
            free_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_, and never set back to false, so an object can hold the pool once.
    bool free_ = false;
};

// A list reply is parsed away from the caller's thread: the result waits for
// the pool, a cancellation meanwhile wins, and a request that went away
// before the parse ends delivers nothing.
TEST_F(ClientIntegrationTest, ListRepliesAreParsedOnThePool)
{
    stub.script("GET", "program-choices", ScriptedReply::json({{"programs", {{{"id", "p"}}, {{"id", "q"}}}}}));
    // What happens to the request while its reply waits to be parsed.
    enum class Then { release, cancel, destroyContext, destroyClient };
    for (const Then then : {Then::release, Then::cancel, Then::destroyContext, Then::destroyClient}) {
        SCOPED_TRACE(static_cast<int>(then));
        stub.clearRequests();
        // The destroyClient round leaves no client behind. It is the last one now, and this check
        // lets the rounds stand in any order.
        if (!client) {
            client = makeClient();
        }
        // The pool has to be blocked before the request starts, so that the parse of the reply
        // queues up behind the blocking tasks.
        BusyThreadPool busy;
        int calls = 0;
        std::optional<HubResult<JsonObjectList>> result;
        auto shortLived = std::make_unique<QObject>();
        HubRequest request = client->fetchProgramChoices(shortLived.get(), [&](HubResult<JsonObjectList> r) {
            ++calls;
            result.emplace(std::move(r));
        });
        ASSERT_TRUE(pumpUntil([&] { return !stub.requestsTo("GET", "program-choices").empty(); }));
        // The stub has only seen the request so far; the pause lets its reply arrive and be handed
        // to the pool. Without it the steps below could hit a request still waiting for its reply.
        testing::pumpFor(300ms);
        EXPECT_EQ(calls, 0) << "delivered before the pool parsed the reply";
        switch (then) {
        case Then::release:
            break;
        case Then::cancel:
            request.cancel();
            break;
        case Then::destroyContext:
            shortLived.reset();
            break;
        case Then::destroyClient:
            client.reset();
            break;
        }
        busy.release();
        // The blocking tasks and any queued parse are finished after this, so the rounds expecting
        // no call do not pass merely because the parse was late.
        QThreadPool::globalInstance()->waitForDone();
        // A finished parse is not yet a delivered result, as that still needs the event loop. Only
        // this round waits for it here.
        if (then == Then::release) {
            pumpUntil([&] { return calls > 0; });
        }
        // Lets a second delivery, or one to a context or client that is gone, show up before the
        // calls are counted.
        testing::pumpFor(100ms);
        if (then == Then::release || then == Then::cancel) {
            // A cancelled request still delivers exactly once: the cancellation error, and not the
            // list that was parsed after it.
            ASSERT_EQ(calls, 1);
            if (then == Then::release) {
                ASSERT_TRUE(*result);
                EXPECT_EQ(result->value().size(), 2);
            } else {
                ASSERT_FALSE(*result);
                EXPECT_TRUE(isCancellationError(result->error()));
            }
        } else {
            EXPECT_EQ(calls, 0);
        }
    }
}

// The choice lists' entries are turned into the caller's values on the pool,
// with the parse: the caller's thread receives the values; a reply that is not
// JSON is an error and converts nothing.
TEST_F(ClientIntegrationTest, ChoiceEntriesAreConvertedOnThePool)
{
    struct Case {
        std::string route;
        ScriptedReply reply;
        bool devices;
        std::optional<QStringList> ids;  // none: an error
    };
    // In the third row one entry is not an object, so the converter gets an empty list; it still
    // runs once and the result is a success. In the last row there is no list to convert, so it
    // must not run at all.
    const Case cases[] = {
        {"program-choices", ScriptedReply::json({{"programs", {{{"id", "p"}}, {{"id", "q"}}}}}), false,
         QStringList{"p", "q"}},
        {"device-choices", ScriptedReply::envelope({{"devices", {{{"id", "d"}}}}}), true, QStringList{"d"}},
        {"device-choices", ScriptedReply::json({{"devices", {{{"id", "d"}}, 2}}}), true, QStringList{}},
        {"program-choices", ScriptedReply::text("not json"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route + " " + c.reply.body);
        stub.script("GET", c.route, c.reply);
        // Atomic because the converter writes both values on a pool thread while the test reads
        // them on its own.
        std::atomic<int> conversions = 0;
        std::atomic<bool> onCallersThread = false;
        const ListConversion<QStringList> ids = [&](const JsonObjectList& entries) {
            ++conversions;
            // The test runs on the application object's thread, so this is true just when the
            // conversion took place on the caller's thread.
            onCallersThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            QStringList read;
            for (const QJsonObject& entry : entries) {
                read << entry.value(u"id").toString();
            }
            return read;
        };
        // The explicit type argument picks the form of the call that takes a converter and
        // delivers its return type in place of the JSON entries.
        const HubResult<QStringList> result = await<QStringList>([&](auto done) {
            return c.devices ? client->fetchDeviceChoices<QStringList>(&context, ids, done)
                             : client->fetchProgramChoices<QStringList>(&context, ids, done);
        });
        if (!c.ids) {
            EXPECT_FALSE(result);
            EXPECT_EQ(conversions, 0);
            continue;
        }
        ASSERT_TRUE(result) << result.error().description().toStdString();
        EXPECT_EQ(result.value(), *c.ids);
        EXPECT_EQ(conversions, 1);
        EXPECT_FALSE(onCallersThread);
    }
}

TEST_F(ClientIntegrationTest, OutOfRangeNumbersNeverBecomeValues)
{
    // Qt's reader refuses such a document outright; should a reader ever let
    // them through as infinities, the value functions treat them as absent.
    stub.script("GET", "state", ScriptedReply::text(R"({"data":{"big":1e400,"brightness":{"value":-1e999}}})", 200,
                                                    "application/json"));
    const auto state = await<StateDocument>([&](auto done) { return client->fetchState(&context, done); });
    // Either outcome is accepted: the document is refused as a JSON error, or it is read and both
    // values count as absent, which string() shows by giving back its fallback.
    if (state) {
        EXPECT_EQ(string(state.value().value(QStringLiteral("big")), QStringLiteral("absent")), QStringLiteral("absent"));
        EXPECT_FALSE(finiteNumber(object(state.value().value(QStringLiteral("brightness"))).value(QStringLiteral("value"))));
    } else {
        EXPECT_EQ(state.error().domain(), QString::fromLatin1(kJsonErrorDomain));
    }
}

}  // namespace
}  // namespace corvane::menubar
