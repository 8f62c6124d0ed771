// The control the system shows: a configurable button that runs one of the
// hub's quick controls, its configuration intent and its value provider. The
// bundle (the plug-in's entry point, see controls_host_api.h) offers it.
#pragma once

#include <optional>
#include <string>

#include "CorvaneControlIntents.h"

namespace corvane::controls {

struct CorvaneControlValue {
    CorvaneControlEntity control;
    bool operator==(const CorvaneControlValue&) const = default;
};

// The control's configuration; the system stores the chosen entity's id.
struct SelectCorvaneControlIntent {
    static constexpr const char* title = "Select Corvane Control";
    static constexpr const char* controlParameterTitle = "Control";

    std::optional<CorvaneControlEntity> control;

    // Changes nothing: the choice reaches the widget through the stored
    // configuration alone.
    void perform() const {}
};

class CorvaneControlValueProvider {
public:
    explicit CorvaneControlValueProvider(CorvaneControlClientFactory makeClient = defaultControlClientFactory());

    // Never contacts the hub.
    CorvaneControlValue previewValue(const SelectCorvaneControlIntent& configuration) const;
    // The configured control as it is; else the first suggestion; else the
    // "No Control" placeholder. A failing suggestion list fails.
    CorvaneControlValue currentValue(const SelectCorvaneControlIntent& configuration) const;

    static CorvaneControlEntity previewPlaceholder();
    static CorvaneControlEntity missingPlaceholder();

private:
    CorvaneControlClientFactory makeClient_;
};

// A button's label: the title as plain text and a system image name.
struct CorvaneControlLabel {
    std::string title;
    std::string systemImage;
    bool operator==(const CorvaneControlLabel&) const = default;
};

struct CorvaneControlButton {
    RunCorvaneControlIntent action;
    CorvaneControlLabel label;
};

struct CorvaneMacControlsWidget {
    static constexpr const char* kind = "os.corvane.mac-controls";
    static constexpr const char* displayName = "Corvane OS";
    static constexpr const char* description = "Run approved Corvane OS quick controls.";
    static constexpr const char* defaultSymbol = "switch.2";

    // The content for one value: a button that runs the value's control.
    static CorvaneControlButton button(const CorvaneControlValue& value);
};

}  // namespace corvane::controls
