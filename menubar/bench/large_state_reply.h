// The state reply of a very large home, as the hub sends it: kLargeStateRooms
// rooms of kLargeStateDevicesPerRoom devices (lights, switches, sensors and
// covers in turn, with a non-ASCII status text), 20 scenes, one pinned item;
// about 11.6 MB. Written as text directly, so making it costs no JSON parse.
// Also a reply dense in devices: 64 MiB of empty device objects.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::menubar::bench {

constexpr int kLargeStateRooms = 2000;
constexpr int kLargeStateDevicesPerRoom = 50;

inline std::string largeStateReply()
{
    std::string out;
    out.reserve(12 * 1024 * 1024);
    out += R"({"status":true,"message":"","data":{"pinned":[{"id":"pin-1","label":"All Off"}],"rooms":[)";
    for (int r = 0; r < kLargeStateRooms; ++r) {
        if (r > 0) {
            out += ',';
        }
        const std::string room = std::to_string(r);
        out += R"({"id":"room-)" + room + R"(","name":"Room )" + room + R"(","devices":[)";
        for (int d = 0; d < kLargeStateDevicesPerRoom; ++d) {
            if (d > 0) {
                out += ',';
            }
            const std::string id = "r" + room + "-d" + std::to_string(d);
            const std::string area = R"("area":"Hall",)";
            const std::string name = "Device " + std::to_string(d);
            switch (d % 4) {
            case 0:
                out += "{" + area + R"("id":")" + id + R"(","name":")" + name
                       + R"(","kind":"light","power":{"isOn":true},"brightness":{"value":40,"command":"set_brightness"}})";
                break;
            case 1:
                out += "{" + area + R"("id":")" + id + R"(","name":")" + name
                       + R"(","kind":"switch","available":true,"power":{"isOn":false}})";
                break;
            case 2:
                out += "{" + area + R"("id":")" + id + R"(","name":")" + name
                       + R"(","kind":"sensor","state":{"status":"21.5 °C"}})";
                break;
            default:
                out += "{" + area + R"("id":")" + id + R"(","name":")" + name
                       + R"(","kind":"cover","available":true,"state":{"status":"Open"}})";
                break;
            }
        }
        out += R"(],"sensors":{"temperatures":[20,21.5],"humidities":[41]}})";
    }
    out += R"(],"scenes":[)";
    for (int s = 0; s < 20; ++s) {
        out += (s > 0 ? "," : "") + std::string(R"({"id":"scene-)") + std::to_string(s) + R"(","label":"Scene )"
               + std::to_string(s) + R"(","kind":"scene"})";
    }
    out += R"(],"musicPlayer":{"available":false}}})";
    return out;
}

// A state reply of about BYTES bytes whose one room holds nothing but empty
// device objects: the densest in devices a reply can be.
constexpr std::size_t kDenseStateReplyBytes = std::size_t(64) << 20;

inline std::string denseEmptyDevicesReply(std::size_t bytes = kDenseStateReplyBytes)
{
    const std::string head = R"({"status":true,"message":"","data":{"rooms":[{"id":"room-0","name":"Room 0","devices":[{})";
    const std::string tail = R"(]}],"musicPlayer":{"available":false}}})";
    std::string out;
    out.reserve(bytes + head.size() + tail.size());
    out += head;
    while (out.size() + 3 + tail.size() <= bytes) {
        out += ",{}";
    }
    out += tail;
    return out;
}

}  // namespace corvane::menubar::bench
