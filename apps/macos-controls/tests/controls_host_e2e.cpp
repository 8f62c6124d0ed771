// corvane-controls-host with the plug-in from this build, against the hub
// stand-in on 127.0.0.1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "controls_test_support.h"
#include "hub_stub.h"

namespace corvane::controls {
namespace {

using hubstub::HubStub;
using hubstub::ScriptedReply;
using nlohmann::json;
using testing::ProcessResult;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the host program as a child process with the built plug-in and checks its exit code,
// standard output and standard error, along with the requests the stub hub received. SetUp
// prepares the stub, the environment and a token in the group container; host() builds the command
// line and checks each run for a leaked token. Success prints JSON, one object per line, with
// status 0. Failures print text to standard error, with status 1 when the work fails and 2 when
// the command line is wrong.
constexpr const char* kToken = "e2e-token-7d1f0a";

// With std::nullopt the "available" key is left out entirely, which is a different case from false
// and is tested separately.
json item(const std::string& id, std::optional<bool> available = true, std::optional<std::string> icon = {}) {
    json j = {{"id", id}, {"label", "Label " + id}, {"kind", "scene"}};
    if (available) j["available"] = *available;
    if (icon) j["icon"] = *icon;
    return j;
}

// Each line must be a complete JSON value. A stray or blank line makes the parser throw, which
// fails the test.
std::vector<json> lines(const std::string& out) {
    std::vector<json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    return parsed;
}

class ControlsHost : public ::testing::Test {
protected:
    void SetUp() override {
        stub.setToken(kToken);
        stub.start();
        testing::isolateEnvironment(env, dir);
        env.set("CORVANE_MAC_CONTROL_BASE_URL", stub.baseUrl());
        // The token comes from the app-group container, as in production.
        env.set("CORVANE_MAC_CONTROL_APP_GROUP", "group.test.e2e");
        dir.write("data/group.test.e2e/mac-control-token", std::string(kToken) + "\n");
    }

    ProcessResult host(std::vector<std::string> args, const std::string& plugin = "") {
        // Both inserts go to the front, so the plug-in is added first and the host last:
        // {"describe"} becomes host, plug-in, "describe".
        args.insert(args.begin(), plugin.empty() ? testing::requiredEnv("CORVANE_CONTROLS_PLUGIN") : plugin);
        args.insert(args.begin(), testing::requiredEnv("CORVANE_CONTROLS_HOST"));
        ProcessResult result = testing::runProcess(args);
        // Whatever happens, the token is never shown.
        EXPECT_EQ(result.out.find(kToken), std::string::npos);
        EXPECT_EQ(result.err.find(kToken), std::string::npos);
        return result;
    }

    std::size_t runRequests() {
        std::size_t count = 0;
        // Counts POSTs to every route, so a run sent to an unexpected id is noticed too.
        for (const auto& r : stub.requests()) count += r.method == "POST";
        return count;
    }

    TempDir dir;
    ScopedEnv env;
    HubStub stub;
};

TEST_F(ControlsHost, DescribeShowsTheControlWidget) {
    const ProcessResult r = host({"describe"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["apiVersion"], 1);
    EXPECT_EQ(out[0]["displayName"], "Corvane OS");
    EXPECT_EQ(out[0]["description"], "Run approved Corvane OS quick controls.");
    EXPECT_EQ(out[0]["configurationIntent"], "Select Corvane Control");
    EXPECT_EQ(out[0]["runIntent"], "Run Corvane Control");
    EXPECT_EQ(out[0]["entityType"], "Corvane Control");
    // Only the ending is checked; the part before it is left open.
    EXPECT_TRUE(out[0]["kind"].get<std::string>().ends_with(".mac-controls"));
    // The description comes from the plug-in alone and must work without a hub.
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlsHost, SuggestAndResolveFollowTheHubsOrder) {
    // The two leading items, one unavailable and one that does not say, must both be skipped by
    // "suggest".
    json items = json::array({item("off", false), item("none", std::nullopt)});
    for (int i = 0; i < 10; ++i) items.push_back(item("i" + std::to_string(i), true, i == 0 ? "bolt" : std::optional<std::string>()));
    stub.setItems(items);

    const ProcessResult suggested = host({"suggest"});
    ASSERT_EQ(suggested.exitCode, 0) << suggested.err;
    const auto out = lines(suggested.out);
    // Ten items are available, i0 to i9, and the list stops at eight, so the last one is i7.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], (json{{"id", "i0"}, {"label", "Label i0"}, {"icon", "bolt"}}));
    EXPECT_EQ(out[7]["id"], "i7");
    // A suggestion without an icon says null; the fallback symbol is used only for the control's
    // value.
    EXPECT_TRUE(out[7]["icon"].is_null());

    // The answer follows the hub's order, not that of the arguments: "off" comes before "i3". The
    // repeated "i3" appears once, and the unknown "gone" is dropped without an error.
    const ProcessResult resolved = host({"resolve", "i3", "gone", "off", "i3"});
    ASSERT_EQ(resolved.exitCode, 0) << resolved.err;
    const auto found = lines(resolved.out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["id"], "off");  // unavailable controls still resolve
    EXPECT_EQ(found[1]["id"], "i3");
}

TEST_F(ControlsHost, ValueOfConfiguredUnconfiguredAndEmptyHub) {
    stub.setItems(json::array({item("off", false), item("b", true, "lightbulb"), item("a")}));

    // With nothing configured, the first available item is shown: "off" is passed over and "b"
    // wins over the later "a".
    auto r = host({"value"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0),
              (json{{"control", {{"id", "b"}, {"label", "Label b"}, {"icon", "lightbulb"}, {"placeholder", false}}},
                    {"title", "Label b"},
                    {"systemImage", "lightbulb"}}));

    r = host({"value", "--control", "a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0)["control"]["id"], "a");
    // "a" has no icon, so the button falls back to the general symbol.
    EXPECT_EQ(lines(r.out).at(0)["systemImage"], "switch.2");

    // Unlike "resolve", which drops unknown ids, a configured control that the hub no longer lists
    // is a failure.
    r = host({"value", "--control", "gone"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "No Corvane control has the id \"gone\"\n");
    EXPECT_EQ(r.out, "");

    stub.clearRequests();
    r = host({"value", "--preview"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0)["control"],
              (json{{"id", "preview"}, {"label", "Corvane Control"}, {"icon", "switch.2"}, {"placeholder", true}}));
    EXPECT_TRUE(stub.requests().empty());

    // When no item is available the value is still a success, with a placeholder that says so.
    stub.setItems(json::array({item("off", false)}));
    r = host({"value"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0)["control"],
              (json{{"id", "missing"}, {"label", "No Control"}, {"icon", "exclamationmark.triangle"}, {"placeholder", true}}));
    EXPECT_EQ(lines(r.out).at(0)["systemImage"], "exclamationmark.triangle");
}

TEST_F(ControlsHost, PressRunsTheShownControlOnceConfirmed) {
    // The first available id contains a slash and a space, so the press also shows that ids are
    // escaped on the whole way from the plug-in to the hub.
    stub.setItems(json::array({item("off", false), item("scene/movie night", true), item("x")}));

    auto r = host({"press"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0), (json{{"ran", {{"id", "scene/movie night"}, {"label", "Label scene/movie night"}}}}));
    auto runs = stub.requestsTo("POST", "items/scene%2Fmovie%20night/run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].json(), (json{{"source", "widget"}, {"confirm", true}}));

    // A configured control runs even when the hub lists it as unavailable.
    r = host({"press", "--control", "off"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(stub.requestsTo("POST", "items/off/run").size(), 1u);
    // Two presses, two POSTs: neither was repeated or sent elsewhere.
    EXPECT_EQ(runRequests(), 2u);
}

TEST_F(ControlsHost, TheNoControlPlaceholderRunsMissingAndTheHubDecides) {
    // Nothing available: the button shows "No Control", and pressing it asks
    // the hub to run "missing", like any other control.
    stub.setItems(json::array({item("off", false)}));
    struct Case {
        std::optional<ScriptedReply> answer;  // none: the stand-in's own answer, success
        int exitCode;
        std::string out;
        std::string err;
    };
    // The unscripted case comes first, while no script exists for this route. The refusal with
    // status 200 passes on the hub's own words, and the 404 gives the client's fixed text.
    const std::vector<Case> cases = {
        {std::nullopt, 0, json{{"ran", {{"id", "missing"}, {"label", "No Control"}}}}.dump() + "\n", ""},
        {ScriptedReply::json({{"status", false}, {"message", "No quick control is called missing"}}), 1, "",
         "No quick control is called missing\n"},
        {ScriptedReply::text("", 404), 1, "", "Mac control run request failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode == 0 ? "ran" : c.err);
        // Earlier rounds pressed the same control, so their requests must go before the count of
        // one below.
        stub.clearRequests();
        if (c.answer) stub.script("POST", "items/missing/run", *c.answer);
        const ProcessResult r = host({"press"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        const auto runs = stub.requestsTo("POST", "items/missing/run");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].json(), (json{{"source", "widget"}, {"confirm", true}}));
        EXPECT_EQ(runRequests(), 1u);
    }
}

TEST_F(ControlsHost, FailuresGoToStandardErrorWithStatusOne) {
    stub.setItems(json::array({item("a")}));
    // The hub's message holds escape characters that could recolour a terminal. Just the escape
    // character becomes "?", so "[31m" remains as harmless text.
    stub.script("POST", "items/a/run", ScriptedReply::json({{"status", false}, {"message", "Scene is \x1b[31mlocked\x1b[0m"}}));
    auto r = host({"press"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Scene is ?[31mlocked?[0m\n");  // no terminal control from the hub

    // A reply without "message" does not decode, even though its status is true.
    stub.script("GET", "items", ScriptedReply::json({{"status", true}}, 200));
    r = host({"suggest"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing \"message\""), std::string::npos) << r.err;

    stub.script("GET", "items", ScriptedReply::text("", 503));
    r = host({"value"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Mac control list request failed\n");
}

TEST_F(ControlsHost, WithoutATokenNothingIsSent) {
    // This is the only token the fixture provides, so every place the client looks is now empty.
    std::filesystem::remove(dir.path() + "/data/group.test.e2e/mac-control-token");
    // These are the commands that need the hub; each must stop at the missing token before sending
    // anything.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"suggest"}, {"resolve", "a"}, {"value"}, {"press", "--control", "a"}}) {
        const ProcessResult r = host(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "Mac control token is missing\n") << args[0];
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlsHost, UsageErrorsExitWithTwo) {
    // In order: an unknown command, "resolve" without an id, an extra argument, an option without
    // its value, an option of another command, the same option twice, and an option on a command
    // that takes none.
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"}, {"resolve"}, {"describe", "extra"}, {"value", "--control"},
        {"press", "--preview"}, {"value", "--control", "a", "--control", "b"}, {"suggest", "--control", "a"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = host(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // Started directly, because host() would add the plug-in path and the aim here is a command
    // line with no arguments at all.
    const ProcessResult bare = testing::runProcess({testing::requiredEnv("CORVANE_CONTROLS_HOST")});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlsHost, RefusesWhatIsNotAControlsExtensionOfItsVersion) {
    // The three refusals follow the order of loading: the library cannot be opened, it opens but
    // is no controls extension, and it is one but has another API version.
    auto r = host({"describe"}, dir.path() + "/no-such-plugin.so");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot load the controls extension"), std::string::npos) << r.err;

    // The system maths library loads without trouble, so the refusal has to come from the check
    // that follows loading.
    r = host({"describe"}, "libm.so.6");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Not a controls extension"), std::string::npos) << r.err;

    r = host({"describe"}, testing::requiredEnv("CORVANE_CONTROLS_WRONG_PLUGIN"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The controls extension speaks API version 2; this host needs version 1\n");
    // The version is checked before the table is used, so "describe" prints nothing.
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace corvane::controls
