// A plug-in that speaks a later API version than the host; the host must
// refuse it without touching the rest of the table.
#include <cstdint>

#include "controls_host_api.h"

extern "C" __attribute__((visibility("default"))) const CorvaneControlsExtensionV1* corvane_controls_extension_v1(void) {
    static const CorvaneControlsExtensionV1 table = {CORVANE_CONTROLS_API_VERSION + 1, sizeof(CorvaneControlsExtensionV1),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr};
    return &table;
}
