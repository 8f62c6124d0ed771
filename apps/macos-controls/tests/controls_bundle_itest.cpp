// The plug-in's entry table, called in-process as the host calls it, with the
// hub stand-in behind it.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CorvaneControlClient.h"
#include "controls_host_api.h"
#include "controls_test_support.h"
#include "hub_stub.h"

extern "C" const CorvaneControlsExtensionV1* corvane_controls_extension_v1(void);

namespace corvane::controls {
namespace {

using hubstub::HubStub;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kToken = "bundle-token";

std::string text(const CorvaneControlsText& t) { return t.size ? std::string(t.data, t.size) : std::string(); }

// Owns one result and gives it back through the table it came from. call() builds it directly in
// the caller's variable, so release runs once; a copy would release the same pointer again.
struct Released {
    const CorvaneControlsExtensionV1* api;
    CorvaneControlsResult* result;
    ~Released() { api->release(result); }
    CorvaneControlsResult* operator->() const { return result; }
};

class ControlsBundle : public ::testing::Test {
protected:
    void SetUp() override {
        stub.setToken(kToken);
        stub.start();
        // Isolation comes before the two settings below, because it resets the same variables to
        // their unset state.
        testing::isolateEnvironment(env, dir);
        env.set("CORVANE_MAC_CONTROL_BASE_URL", stub.baseUrl() + "/");
        env.set("CORVANE_MAC_CONTROL_TOKEN_FILE", dir.write("token", kToken));
        api = corvane_controls_extension_v1();
        ASSERT_NE(api, nullptr);
    }
    Released call(CorvaneControlsResult* result) {
        EXPECT_NE(result, nullptr);
        return Released{api, result};
    }

    TempDir dir;
    ScopedEnv env;
    HubStub stub;
    const CorvaneControlsExtensionV1* api = nullptr;
};

TEST_F(ControlsBundle, AnIdWithANulByteSurvivesFromTheHubToThePress) {
    // The length, 5 + 1 + 5 = 11, has to be given: built from the literal alone, the string would
    // stop at the NUL and be "scene".
    const std::string id("scene\0other", 11);
    // The second item has exactly the id that a cut at the NUL would leave, so a lost tail would
    // pick the wrong control and show up below.
    stub.setItems(json::array({{{"id", id}, {"label", "Odd"}, {"kind", "scene"}, {"available", true}},
                               {{"id", "scene"}, {"label", "Plain"}, {"kind", "scene"}, {"available", true}}}));
    const CorvaneControlsText asked{id.data(), id.size()};
    auto resolved = call(api->entities_for(&asked, 1));
    ASSERT_TRUE(resolved->ok);
    ASSERT_EQ(resolved->entity_count, 1u);
    EXPECT_EQ(text(resolved->entities[0].id), id);
    EXPECT_FALSE(resolved->entities[0].has_icon);

    // The entity is passed back in place, so the result that holds it must outlive this call.
    auto ran = call(api->run_intent(&resolved->entities[0]));
    ASSERT_TRUE(ran->ok) << text(ran->error);
    EXPECT_EQ(stub.requestsTo("POST", "items/scene%00other/run").size(), 1u);
    EXPECT_TRUE(stub.requestsTo("POST", "items/scene/run").empty());
}

TEST_F(ControlsBundle, ValuesCarryTheButtonAndPlaceholdersRunOnTheHub) {
    auto preview = call(api->preview_value(nullptr));
    ASSERT_TRUE(preview->ok);
    ASSERT_EQ(preview->entity_count, 1u);
    EXPECT_TRUE(preview->entities[0].placeholder);
    EXPECT_TRUE(preview->has_button);
    EXPECT_EQ(text(preview->button_title), "Corvane Control");
    EXPECT_EQ(text(preview->button_system_image), "switch.2");

    auto select = call(api->select_intent(&preview->entities[0]));
    EXPECT_TRUE(select->ok);
    EXPECT_TRUE(stub.requests().empty());

    // A placeholder's button runs like any other; the hub's answer decides.
    auto press = call(api->run_intent(&preview->entities[0]));
    EXPECT_TRUE(press->ok) << text(press->error);
    EXPECT_EQ(stub.requestsTo("POST", "items/preview/run").size(), 1u);
    stub.script("POST", "items/preview/run", hubstub::ScriptedReply::json({{"status", false}, {"message", "Unknown control"}}));
    auto refused = call(api->run_intent(&preview->entities[0]));
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(text(refused->error), "Unknown control");
}

TEST_F(ControlsBundle, MalformedArgumentsFailWithoutCrashing) {
    const CorvaneControlsText broken{nullptr, 4};
    auto ids = call(api->entities_for(nullptr, 2));
    EXPECT_FALSE(ids->ok);
    auto text1 = call(api->entities_for(&broken, 1));
    EXPECT_FALSE(text1->ok);
    CorvaneControlsEntity entity{};
    // The rest of the entity is zeroed, so the id, a null pointer with size 4, is what makes the
    // call fail.
    entity.id = broken;
    auto run = call(api->run_intent(&entity));
    EXPECT_FALSE(run->ok);
    auto unset = call(api->run_intent(nullptr));
    EXPECT_FALSE(unset->ok);
    EXPECT_EQ(text(unset->error), "No Corvane control is chosen");
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ControlsBundle, ConcurrentOperationsShareNothing) {
    stub.setItems(json::array({{{"id", "a"}, {"label", "A"}, {"kind", "scene"}, {"available", true}}}));
    std::vector<std::thread> threads;
    // Ints rather than bools: std::vector<bool> packs its elements into shared words, so threads
    // writing neighbouring elements would race.
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Odd threads ask for suggestions and even ones for the current value; with a single
            // available item both give one entity, "a".
            CorvaneControlsResult* r = (i % 2) ? api->suggested_entities() : api->current_value(nullptr);
            if (r && r->ok && r->entity_count == 1) {
                CorvaneControlsResult* run = api->run_intent(&r->entities[0]);
                ok[i] = run && run->ok;
                api->release(run);
            }
            // Released only after the press, which reads an entity inside this result.
            api->release(r);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
    EXPECT_EQ(stub.requestsTo("POST", "items/a/run").size(), 8u);
}

}  // namespace
}  // namespace corvane::controls
