/*
 * Chooses which quick control the widget shows, and puts that choice, along with looking up,
 * running and selecting controls, behind a table of C function pointers. The host gets the table
 * from the entry point at the end. Apart from release, an operation copies any C input into C++
 * values, works inside guarded() and leaves through finish(), which points the C fields at strings
 * the result itself owns. Those pointers hold until the host passes the result to release().
 * Nothing is kept between calls: providers, queries and intents are built anew each time.
 */
#include "CorvaneMacControlsWidget.h"

#include <cstring>
#include <new>

#include "controls_host_api.h"

namespace corvane::controls {

CorvaneControlValueProvider::CorvaneControlValueProvider(CorvaneControlClientFactory makeClient)
    : makeClient_(std::move(makeClient)) {}

CorvaneControlEntity CorvaneControlValueProvider::previewPlaceholder() {
    return CorvaneControlEntity{"preview", "Corvane Control", std::string("switch.2"), true};
}

CorvaneControlEntity CorvaneControlValueProvider::missingPlaceholder() {
    return CorvaneControlEntity{"missing", "No Control", std::string("exclamationmark.triangle"), true};
}

CorvaneControlValue CorvaneControlValueProvider::previewValue(const SelectCorvaneControlIntent& configuration) const {
    if (configuration.control) return CorvaneControlValue{*configuration.control};
    return CorvaneControlValue{previewPlaceholder()};
}

// A configured control is returned before any query is built, so it is not checked against the
// suggestions here.
CorvaneControlValue CorvaneControlValueProvider::currentValue(const SelectCorvaneControlIntent& configuration) const {
    if (configuration.control) return CorvaneControlValue{*configuration.control};
    const auto suggestions = CorvaneControlQuery(makeClient_).suggestedEntities();
    if (!suggestions.empty()) return CorvaneControlValue{suggestions.front()};
    return CorvaneControlValue{missingPlaceholder()};
}

CorvaneControlButton CorvaneMacControlsWidget::button(const CorvaneControlValue& value) {
    // Only an absent icon falls back; an empty one is used as it comes.
    return CorvaneControlButton{RunCorvaneControlIntent(value.control),
                                CorvaneControlLabel{value.control.label, value.control.icon.value_or(defaultSymbol)}};
}

namespace {

// A result and the storage its texts point into.
struct OwnedResult : CorvaneControlsResult {
    std::string error;
    std::vector<CorvaneControlEntity> entities;
    std::vector<CorvaneControlsEntity> views;
    std::string buttonTitle;
    std::string buttonImage;
};

// Borrows the string, which must neither change nor move while the view is in use. The size counts
// NUL bytes inside the text, so "a\0b" gives 3.
CorvaneControlsText view(const std::string& text) { return CorvaneControlsText{text.c_str(), text.size()}; }

// Has to come last: changing a string or the entity list afterwards could leave the views
// dangling. If an allocation throws here, the unique_ptr still frees the whole result.
CorvaneControlsResult* finish(std::unique_ptr<OwnedResult> owned) {
    OwnedResult& o = *owned;
    // The error and entities members of OwnedResult hide the C fields of the same names. Through
    // the base reference, r.error is the C text while o.error is the string behind it.
    CorvaneControlsResult& r = o;
    o.views.reserve(o.entities.size());
    for (const auto& entity : o.entities) {
        CorvaneControlsEntity v{};
        v.id = view(entity.id);
        v.label = view(entity.label);
        v.has_icon = entity.icon.has_value() ? 1 : 0;
        v.icon = entity.icon ? view(*entity.icon) : CorvaneControlsText{"", 0};
        v.placeholder = entity.placeholder ? 1 : 0;
        o.views.push_back(v);
    }
    r.entity_count = o.views.size();
    r.entities = o.views.empty() ? nullptr : o.views.data();
    r.error = view(o.error);
    r.button_title = view(o.buttonTitle);
    r.button_system_image = view(o.buttonImage);
    return owned.release();
}

// make_unique value-initializes the result, so ok, has_button and the entity count start at 0 and
// only the text needs setting.
CorvaneControlsResult* failure(const char* text) noexcept {
    try {
        auto owned = std::make_unique<OwnedResult>();
        owned->error = text;
        return finish(std::move(owned));
    } catch (...) {
        return nullptr;
    }
}

// A null pointer is accepted only with size 0; otherwise the exception becomes a failure result in
// guarded().
std::string copyText(const CorvaneControlsText& text) {
    if (text.size == 0) return {};
    if (!text.data) throw std::invalid_argument("Invalid control text");
    return std::string(text.data, text.size);
}

// A null entity means that no control is chosen. The icon text is read only when has_icon is set,
// so it may hold anything otherwise.
std::optional<CorvaneControlEntity> copyEntity(const CorvaneControlsEntity* entity) {
    if (!entity) return std::nullopt;
    CorvaneControlEntity copy;
    copy.id = copyText(entity->id);
    copy.label = copyText(entity->label);
    if (entity->has_icon) copy.icon = copyText(entity->icon);
    copy.placeholder = entity->placeholder != 0;
    return copy;
}

// Every entry of the table runs its work here: failures become results, and
// nothing is thrown across the C boundary.
template <typename Work>
CorvaneControlsResult* guarded(Work&& work) noexcept {
    try {
        auto owned = std::make_unique<OwnedResult>();
        // Set before the work runs, yet a failure cannot carry it: when work throws, this result
        // is destroyed and failure() builds a fresh one.
        owned->ok = 1;
        work(*owned);
        return finish(std::move(owned));
    } catch (const std::bad_alloc&) {
        return failure("Out of memory");
    } catch (const std::exception& error) {
        return failure(error.what());
    } catch (...) {
        return failure("Unknown failure");
    }
}

// The button's texts are stored apart from the entity because they can differ: a control without
// an icon keeps has_icon 0 while the button image is "switch.2".
void setValue(OwnedResult& out, const CorvaneControlValue& value) {
    const CorvaneControlButton button = CorvaneMacControlsWidget::button(value);
    out.entities = {value.control};
    out.has_button = 1;
    out.buttonTitle = button.label.title;
    out.buttonImage = button.label.systemImage;
}

CorvaneControlsResult* entitiesFor(const CorvaneControlsText* ids, size_t count) {
    return guarded([&](OwnedResult& out) {
        // With a count of 0 the pointer may be null, and the query gets an empty list.
        if (count > 0 && !ids) throw std::invalid_argument("Invalid control identifiers");
        std::vector<std::string> identifiers;
        identifiers.reserve(count);
        for (size_t i = 0; i < count; ++i) identifiers.push_back(copyText(ids[i]));
        out.entities = CorvaneControlQuery().entities(identifiers);
    });
}

CorvaneControlsResult* suggestedEntities() {
    return guarded([&](OwnedResult& out) { out.entities = CorvaneControlQuery().suggestedEntities(); });
}

CorvaneControlsResult* previewValue(const CorvaneControlsEntity* configured) {
    return guarded([&](OwnedResult& out) {
        setValue(out, CorvaneControlValueProvider().previewValue(SelectCorvaneControlIntent{copyEntity(configured)}));
    });
}

CorvaneControlsResult* currentValue(const CorvaneControlsEntity* configured) {
    return guarded([&](OwnedResult& out) {
        setValue(out, CorvaneControlValueProvider().currentValue(SelectCorvaneControlIntent{copyEntity(configured)}));
    });
}

CorvaneControlsResult* runIntent(const CorvaneControlsEntity* control) {
    // The result is left untouched, so success carries ok == 1 with no entities and no button.
    return guarded([&](OwnedResult&) {
        RunCorvaneControlIntent intent;
        intent.control = copyEntity(control);
        intent.perform();
    });
}

CorvaneControlsResult* selectIntent(const CorvaneControlsEntity* control) {
    return guarded([&](OwnedResult&) { SelectCorvaneControlIntent{copyEntity(control)}.perform(); });
}

// The cast is needed because the C struct has no virtual destructor: deleting it as such would not
// destroy the strings and vectors. A null result is accepted and does nothing.
void release(CorvaneControlsResult* result) {
    // Every result handed out is an OwnedResult.
    delete static_cast<OwnedResult*>(result);
}

// The bundle: one widget, CorvaneMacControlsWidget.
const CorvaneControlsExtensionV1 kBundle = {
    CORVANE_CONTROLS_API_VERSION,
    sizeof(CorvaneControlsExtensionV1),
    CorvaneMacControlsWidget::kind,
    CorvaneMacControlsWidget::displayName,
    CorvaneMacControlsWidget::description,
    SelectCorvaneControlIntent::title,
    RunCorvaneControlIntent::title,
    RunCorvaneControlIntent::controlParameterTitle,
    CorvaneControlEntity::typeDisplayName,
    CorvaneMacControlsWidget::defaultSymbol,
    entitiesFor,
    suggestedEntities,
    previewValue,
    currentValue,
    runIntent,
    selectIntent,
    release,
};

}  // namespace

}  // namespace corvane::controls

// C linkage keeps the name unmangled for lookup by string, and default visibility exports it even
// in a build that hides symbols. The table is a constant with static storage, so the caller must
// not free it.
extern "C" __attribute__((visibility("default"))) const CorvaneControlsExtensionV1* corvane_controls_extension_v1(void) {
    return &corvane::controls::kBundle;
}
