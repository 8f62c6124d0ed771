// CorvaneControlClient against the hub stand-in on 127.0.0.1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CorvaneControlClient.h"
#include "controls_test_support.h"
#include "hub_stub.h"

namespace corvane::controls {
namespace {

using hubstub::HubStub;
using hubstub::ScriptedReply;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kToken = "tok-3f9c1e";

class ControlClientHub : public ::testing::Test {
protected:
    void SetUp() override {
        stub.setToken(kToken);
        stub.start();
        testing::isolateEnvironment(env, dir);
        env.set("CORVANE_MAC_CONTROL_BASE_URL", stub.baseUrl());
        // The line break must be trimmed by the client, since the header is later compared with
        // the bare token.
        env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", dir.write("token", std::string(kToken) + "\n"));
    }

    // The failure's text, or "" when the call succeeded.
    template <typename Call>
    static std::string failureOf(Call&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        // A failure whose own text is empty gives "" too, as in the refused run with an empty
        // message below.
        return "";
    }

    TempDir dir;
    ScopedEnv env;
    HubStub stub;
};

TEST_F(ControlClientHub, ListSendsExactlyTokenAndContentTypeBelowTheBasePath) {
    // The second item has no "available" key and is still returned: the list call passes on what
    // the hub sent and leaves the choice to its callers.
    stub.setItems(json::array({{{"id", "a"}, {"label", "A"}, {"kind", "scene"}, {"available", true}},
                               {{"id", "b"}, {"label", "B"}, {"kind", "device"}, {"icon", "bolt"}}}));
    const auto items = CorvaneControlClient().listItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(items[1].icon, "bolt");

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    // The base URL has no trailing slash: "items" goes below its last segment.
    EXPECT_EQ(r.target, "/app/os/mac-control/items");
    EXPECT_EQ(r.body, "");
    // Host is left out because its value depends on the stub's address. The rest is compared as an
    // ordered list, so a default header added by the HTTP library, such as User-Agent or Accept,
    // would fail the test.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : r.headers) {
        if (name != "Host") ours.emplace_back(name, value);
    }
    EXPECT_EQ(ours, (hubstub::Headers{{"X-Mac-Control-Token", kToken}, {"Content-Type", "application/json"}}));
}

TEST_F(ControlClientHub, RunPostsTheWidgetBodyWithExactlyOurHeaders) {
    // Both values are tried, so a body with a fixed "confirm" would fail one round.
    for (const bool confirm : {true, false}) {
        stub.clearRequests();
        CorvaneControlClient().runItem("scene-1", confirm);
        const auto requests = stub.requestsTo("POST", "items/scene-1/run");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].json(), (json{{"source", "widget"}, {"confirm", confirm}}));
        EXPECT_EQ(requests[0].body.find_first_of(" \n"), std::string::npos);  // compact
        std::vector<std::string> names;
        for (const auto& [name, value] : requests[0].headers) names.push_back(name);
        // Content-Length appears here and not on the list request, which has no body.
        EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Mac-Control-Token", "Content-Type", "Content-Length"}));
    }
}

TEST_F(ControlClientHub, IdsAreOneEscapedSegmentThatNeverReachesAnotherEndpoint) {
    // Each id must stay between "items/" and "/run". In "../../state" the slashes become %2F,
    // giving "..%2F..%2Fstate", which is one segment and not a dot segment, so nothing climbs. The
    // percent sign is escaped as well: "100%" becomes "100%25".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "items/a%20b/run"},
        {"a/b", "items/a%2Fb/run"},
        {"../../state", "items/..%2F..%2Fstate/run"},
        {"x?y=1#z", "items/x%3Fy=1%23z/run"},
        {"100%", "items/100%25/run"},
        {"caf\xC3\xA9", "items/caf%C3%A9/run"},
    };
    for (const auto& [id, route] : cases) {
        stub.clearRequests();
        CorvaneControlClient().runItem(id, true);
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u) << id;
        EXPECT_EQ(requests[0].route, route);
        EXPECT_EQ(requests[0].target, "/app/os/mac-control/" + route);
    }
    // Dot segments would be resolved away by the path: refused before sending.
    stub.clearRequests();
    // With these ids the path would be "items/./run", "items/../run" or "items//run"; the second
    // one resolves to "run", outside the items.
    for (const std::string id : {".", "..", ""})
        EXPECT_EQ(failureOf([&] { CorvaneControlClient().runItem(id, true); }), "Bad Mac control URL") << id;
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlClientHub, FailureTexts) {
    struct Case {
        const char* name;
        const char* method;
        const char* route;
        ScriptedReply reply;
        const char* text;  // exact, or a prefix when it ends in '*'
    };
    const json itemWithoutKind = json::array({{{"id", "a"}, {"label", "A"}}});
    // The HTTP status is judged before the body: a 500 that says "status": true still fails, and a
    // 401 or 404 gives the fixed text, not the hub's message. With status 200, "status": false
    // makes the hub's message the failure text, even when it is empty. A body that does not fit is
    // reported with the place where decoding stopped.
    const std::vector<Case> cases = {
        {"list 404", "GET", "items", ScriptedReply::json({{"status", false}, {"message", "gone"}}, 404),
         "Mac control list request failed"},
        {"list 500 not json", "GET", "items", ScriptedReply::text("boom", 500), "Mac control list request failed"},
        {"list redirect", "GET", "items",
         [] {
             // The target is on the stub itself, so a client that followed the redirect would
             // leave a second request to be counted below.
             ScriptedReply r = ScriptedReply::text("", 302);
             r.headers = {{"Location", "/app/os/mac-control/state"}};
             return r;
         }(),
         "Mac control list request failed"},
        {"run 500", "POST", "items/a/run", ScriptedReply::json({{"status", true}, {"message", "ok"}}, 500),
         "Mac control run request failed"},
        {"run 401", "POST", "items/a/run", ScriptedReply::json({{"status", false}, {"message", "no"}}, 401),
         "Mac control run request failed"},
        {"list refused", "GET", "items", ScriptedReply::json({{"status", false}, {"message", "Hub is locked"}}),
         "Hub is locked"},
        {"run refused", "POST", "items/a/run",
         ScriptedReply::json({{"status", false}, {"message", "Scene is disabled"}}), "Scene is disabled"},
        {"run refused, empty message", "POST", "items/a/run",
         ScriptedReply::json({{"status", false}, {"message", ""}}), ""},
        {"run without message", "POST", "items/a/run", ScriptedReply::json({{"status", true}}),
         "Mac control reply could not be decoded: reply: missing \"message\""},
        {"run empty body", "POST", "items/a/run", ScriptedReply::text("", 200),
         "Mac control reply could not be decoded: the reply is empty"},
        {"list item without kind", "GET", "items",
         ScriptedReply::json({{"status", true}, {"message", ""}, {"data", {{"items", itemWithoutKind}}}}),
         "Mac control reply could not be decoded: \"data\".\"items\"[0]: missing \"kind\""},
        {"list dropped", "GET", "items",
         [] {
             ScriptedReply r;
             // The connection closes without a reply, so there is no HTTP status or message to
             // report.
             r.dropConnection = true;
             return r;
         }(),
         "*"},
        {"list too large", "GET", "items", ScriptedReply::text(std::string(kMaxReplyBytes + 1, ' '), 200),
         "Mac control reply is too large"},
    };
    for (const auto& c : cases) {
        // Scripts and requests are both reset, so no case sees the previous one's answer or counts
        // its request.
        stub.clearScripts();
        stub.clearRequests();
        stub.script(c.method, c.route, c.reply);
        const std::string text = failureOf([&] {
            // The method alone picks the call; the run cases all script the route of the id "a"
            // used here.
            if (std::string(c.method) == "GET") CorvaneControlClient().listItems();
            else CorvaneControlClient().runItem("a", true);
        });
        const std::string expected = c.text;
        if (!expected.empty() && expected.back() == '*') {
            // The starred case only has to fail with some text; its wording is not compared.
            EXPECT_FALSE(text.empty()) << c.name;
        } else {
            EXPECT_EQ(text, expected) << c.name;
        }
        // One request, never a second one to a redirect's target or a retry.
        EXPECT_EQ(stub.requests().size(), 1u) << c.name;
        // No failure text may carry the token, since callers show these texts to the user.
        EXPECT_EQ(text.find(kToken), std::string::npos) << c.name;
    }
    stub.clearScripts();
}

TEST_F(ControlClientHub, ListWithoutDataIsEmpty) {
    // A missing "data" and a null one both mean an empty list, not a decoding failure.
    for (const json& body : {json{{"status", true}, {"message", ""}}, json{{"status", true}, {"message", ""}, {"data", nullptr}}}) {
        stub.script("GET", "items", ScriptedReply::json(body));
        EXPECT_TRUE(CorvaneControlClient().listItems().empty());
    }
}

TEST_F(ControlClientHub, NoRequestWithoutAToken) {
    TempDir empty;
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", std::nullopt);
    // HOME and XDG_DATA_HOME move to the empty folder, so the fallback places hold no token either
    // and the blank file is the only candidate.
    env.set("HOME", empty.path());
    env.set("XDG_DATA_HOME", empty.path() + "/data");
    empty.write("token-blank", " \n");
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", empty.path() + "/token-blank");
    EXPECT_EQ(failureOf([] { CorvaneControlClient().listItems(); }), "Mac control token is missing");
    EXPECT_EQ(failureOf([] { CorvaneControlClient().runItem("a", true); }), "Mac control token is missing");
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlClientHub, UnusableBaseURLFailsBeforeTheTokenIsRead) {
    // With no token to be found, reading it first would give "Mac control token is missing";
    // getting the URL error instead proves the order.
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", std::nullopt);  // and no token anywhere
    // These bases are well formed, so none is replaced by the default. The empty one becomes "/"
    // and is refused as a relative reference, the others for their scheme or lack of one.
    for (const char* base : {"ftp://127.0.0.1/x", "file:///tmp/", "relative/base", ""}) {
        env.set("CORVANE_MAC_CONTROL_BASE_URL", base);
        EXPECT_EQ(failureOf([] { CorvaneControlClient().listItems(); }), "Bad Mac control URL") << base;
        EXPECT_EQ(failureOf([] { CorvaneControlClient().runItem("a", true); }), "Bad Mac control URL") << base;
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlClientHub, ProxySettingsNeverSeeTheToken) {
    // The client must ignore these settings and connect directly; through this proxy address the
    // request would not reach the stub.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.set(name, "http://127.0.0.1:9");
    env.set("NO_PROXY", std::nullopt);
    env.set("no_proxy", std::nullopt);
    EXPECT_NO_THROW(CorvaneControlClient().listItems());
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(ControlClientHub, TokenComesFromTheFirstPlaceThatHasOneAndIsReadPerRequest) {
    const std::string group = "group.test.controls";
    env.set("CORVANE_MAC_CONTROL_APP_GROUP", group);
    // Gives the token the hub saw. Failures are swallowed because the stub expects kToken and the
    // other tokens are only looked at, not accepted; the request is recorded either way. "(none)"
    // means nothing was sent, while "" means a request without the header.
    const auto sentToken = [&] {
        stub.clearRequests();
        try {
            CorvaneControlClient().listItems();
        } catch (const std::exception&) {
        }
        const auto requests = stub.requests();
        return requests.empty() ? std::string("(none)") : requests[0].header("X-Mac-Control-Token").value_or("");
    };

    // Both fallback places are filled before the first check, so each step shows precedence and
    // not just presence: explicit file, then group container, then home.
    dir.write("home/.corvane/mac-control/token", "from-home\n");
    dir.write("data/" + group + "/mac-control-token", "from-group\n");
    EXPECT_EQ(sentToken(), kToken);  // the explicit file wins

    // A configured file that does not exist is not an error; the search moves on to the group
    // container.
    env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", dir.path() + "/no-such-file");
    EXPECT_EQ(sentToken(), "from-group");

    dir.write("data/" + group + "/mac-control-token", "\n");  // blank: the next place is read
    EXPECT_EQ(sentToken(), "from-home");

    dir.write("data/" + group + "/mac-control-token", "replaced");  // no caching between requests
    EXPECT_EQ(sentToken(), "replaced");
}

}  // namespace
}  // namespace corvane::controls
