// The music rows' controls and the pinned switches keep the user's value
// until the first state fetched after their last request ended, then show
// the hub's value; a failure puts them back at once.
#include "control_hold_table.h"
#include "platform/symbol_catalogue.h"
#include "rows_harness.h"
#include "widgets/stay_open_slider.h"
#include "widgets/toggle_switch.h"

#include <QPushButton>

#include <gtest/gtest.h>


namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::ControlCase;
using testing::RowsHarness;
using Json = nlohmann::json;

// The active player and the one entry in players are the same m1 with equal values, so both
// descriptions agree. It is paused, so the position does not advance by playback, and volume 40
// and position 30000 of 200000 leave the sliders room to move.
const char* kHome = R"({
  "pinned": [{"id": "fan", "label": "Fan", "toggle": {"capable": true, "isOn": true}}],
  "musicPlayer": {"available": true,
    "activePlayer": {"id": "m1", "label": "Kitchen", "targetType": "speaker", "targetId": "k1",
                     "title": "Song", "artist": "Band", "playback": "paused", "volume": 40, "muted": false,
                     "shuffle": false, "repeat": "off", "positionMs": 30000, "durationMs": 200000},
    "players": [{"id": "m1", "label": "Kitchen", "targetType": "speaker", "targetId": "k1",
                 "title": "Song", "artist": "Band", "playback": "paused", "volume": 40, "muted": false,
                 "shuffle": false, "repeat": "off", "positionMs": 30000, "durationMs": 200000}]},
  "rooms": []
})";

// Joins the symbol's name and the tooltip with a slash, so a change in either one counts as a
// change of what the button shows.
QString symbolShown(QWidget* button)
{
    return button->property(SymbolCatalogue::kSymbolNameProperty).toString() + u'/' + button->toolTip();
}

std::vector<ControlCase> controlCases()
{
    auto click = [](RowsHarness&, QWidget* control) { testing::mouseClickCentre(control); };
    auto toSliderEnd = [](RowsHarness& h, QWidget* control) {
        testing::drag(h, qobject_cast<StayOpenSlider*>(control), 90, 100, 2);
    };
    // Read through the slider's own type; the cast gives null for any other widget, so this reader
    // fits the Volume and Seek cases alone.
    auto sliderShows = [](QWidget* control) { return testing::sliderValue(qobject_cast<StayOpenSlider*>(control)); };
    const std::string music = "music/command";
    // The sliders are dragged and read by value, the four music buttons are clicked and read by
    // symbol and tooltip. The pinned case is handed the whole row, so its two functions look up
    // the switch inside it. The music cases share one command path, while the switch has a path of
    // its own.
    return {
        {"Volume", kHome, {"Song"}, "music-volume", nullptr, toSliderEnd, sliderShows, music, true},
        {"Seek", kHome, {"Song"}, "music-seek", nullptr, toSliderEnd, sliderShows, music, true},
        {"Shuffle", kHome, {"Song"}, "music-shuffle", nullptr, click, symbolShown, music, true},
        {"Repeat", kHome, {"Song"}, "music-repeat", nullptr, click, symbolShown, music, true},
        {"Mute", kHome, {"Song"}, "music-mute", nullptr, click, symbolShown, music, true},
        {"PlayPause", kHome, {"Song"}, "music-playPause", nullptr, click, symbolShown, music, true},
        {"PinnedSwitch", kHome, {}, nullptr, "Fan",
         [](RowsHarness&, QWidget* row) { testing::mouseClickCentre(row->findChild<CorvaneToggleSwitch*>()); },
         [](QWidget* row) { return testing::onOff(row->findChild<CorvaneToggleSwitch*>()); }, "items/fan/run", false},
    };
}

// Crosses each control with each way a request can end and with the number of uses. The five
// clicked controls run twice and the two sliders once, which makes 12 runs per ending.
TEST(MusicControlHolds, EveryControlHoldsUntilTheHubsStateAndThenFollowsIt)
{
    for (const ControlCase& c : controlCases()) {
        for (const auto& [ending, endingName] : testing::allEndings()) {
            const bool clicked = std::string(c.name) != "Volume" && std::string(c.name) != "Seek";
            // (Three clicks on repeat come back to where they began.)
            const int several = std::string(c.name) == "Repeat" ? 2 : 3;
            // Several uses must end on a value other than the first, or a control that holds could
            // not be told from one that fell back. Shuffle goes from off to on, off and on in
            // three clicks, where two would bring it back to off; repeat has three states and so
            // takes two.
            for (const int uses : clicked ? std::vector<int>{1, several} : std::vector<int>{1}) {
                // Names the combination, such as Repeat with its ending and 2 uses, because the
                // checks are made inside the shared runControlCase.
                SCOPED_TRACE(std::string(c.name) + ", " + endingName + ", " + std::to_string(uses) + " uses");
                testing::runControlCase(c, ending, uses);
            }
        }
    }
}

}  // namespace
}  // namespace corvane::menubar
