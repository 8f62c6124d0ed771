// The media devices of the sample home, their app list and the app icons the
// stand-in serves: an Apple TV with a remote (some slots missing, some extra
// commands) whose apps show every kind of icon address, and a plain receiver
// without apps. Icons are PNG pictures made here on request.
#include "hub_stub.h"

#include <array>
#include <cstdint>
#include <string>

namespace corvane::hubstub {
namespace {

using nlohmann::json;

json command(const char* key, const char* label)
{
    return {{"key", key}, {"label", label}};
}

// Table-driven CRC-32 with reflected bits, the check that PNG puts after each chunk. The four
// letters IEND with no data give 0xae426082.
std::uint32_t crc32(const std::string& data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (const unsigned char byte : data) {
        c = table[(c ^ byte) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

void putBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined string. The type needs at least four characters, because exactly four are read.
void chunk(std::string& png, const char* type, const std::string& data)
{
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    putBigEndian(png, crc32(typed));
}

}  // namespace

// Builds the picture from the inside out: raw rows, a zlib stream around them, PNG chunks around
// that. Nothing is compressed, so a 600 by 400 picture takes about 720 kB. Width and height must
// be positive.
std::string samplePng(int width, int height, std::uint32_t rgb)
{
    // Rows of RGB pixels: a diagonal band over the colour, so that a picture
    // drawn scaled or cropped shows it.
    std::string raw;
    raw.reserve(static_cast<std::size_t>((width * 3 + 1) * height));
    for (int y = 0; y < height; ++y) {
        // Each row starts with a filter byte, counted by the + 1 in the reserve above; 0 means
        // that the pixels follow unchanged.
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            // Tests in whole numbers how near the pixel is to the diagonal. For 600 by 400 the
            // limit is 30000, so in the top row the band covers x below 75.
            const bool band = std::abs(x * height - y * width) < width * height / 8;
            const std::uint32_t colour = band ? 0xf2f2f2u : rgb;
            raw += static_cast<char>((colour >> 16) & 0xff);
            raw += static_cast<char>((colour >> 8) & 0xff);
            raw += static_cast<char>(colour & 0xff);
        }
    }
    // zlib stream of stored (uncompressed) deflate blocks.
    std::string z = "\x78\x01";
    // Adler-32 over the uncompressed rows, not over the blocks. The remainder at each step keeps
    // both sums within 16 bits, so they can be joined into one number below.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. The 720400 raw bytes of a 600 by 400 picture make
    // ten full blocks and a last one of 65050. The offset == 0 test lets empty input still produce
    // its closing block.
    for (std::size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length >= raw.size();
        // One byte carries the final-block flag and the stored type. The length and its complement
        // follow, low byte first, unlike the big-endian checksum after the loop.
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(length & 0xff);
        z += static_cast<char>(length >> 8);
        z += static_cast<char>(~length & 0xff);
        z += static_cast<char>((~length >> 8) & 0xff);
        z.append(raw, offset, length);
        if (last) {
            break;
        }
    }
    putBigEndian(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    // The explicit 5 keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 so that short input cannot wrap an unsigned subtraction. The bytes 89 50 4e
    // come out as iVBO.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            out += alphabet[(n >> shift) & 63];
        }
    }
    // One byte left over gives two characters and two signs of padding, so M becomes TQ==; two
    // left over give three characters and one sign.
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

json sampleAppleTv()
{
    return {
        {"id", kSampleAppleTvId},
        {"name", "Living Room TV"},
        {"kind", "media"},
        {"available", true},
        {"driverKey", "apple_tv"},
        {"capabilities", {{"apps", true}}},
        {"power", {{"isOn", true}, {"onItemId", "media.living_tv.on"}, {"offItemId", "media.living_tv.off"}}},
        {"state", {{"currentAppName", "Music"}, {"playback", "playing"}}},
        {"commands",
         {{"primary", json::array({command("turn_on", "On"), command("turn_off", "Off")})},
          {"media", json::array({command("play_pause", "Play/Pause"), command("next", "Next")})}}},
        // No "back" (the Back button sends "menu"), no "previous", "next" or "mute".
        {"mediaRemote",
         {{"slots",
           {{"home", command("home", "Home")},
            {"menu", command("menu", "Menu")},
            {"up", command("up", "Up")},
            {"down", command("down", "Down")},
            {"left", command("left", "Left")},
            {"right", command("right", "Right")},
            {"select", command("select", "Select")},
            {"playPause", command("play_pause", "Play/Pause")},
            {"volumeUp", command("volume_up", "Volume Up")},
            {"volumeDown", command("volume_down", "Volume Down")}}},
          {"advanced",
           json::array({command("screensaver", "Screensaver"), command("SCREENSAVER", "Screen saver again"),
                        command("top_menu", "Top Menu"),
                        {{"itemId", "media.living_tv.sleep"}, {"label", "Sleep"}}})}}},
    };
}

// Power has a single toggle item where the television has separate on and off items, and there is
// neither a commands member nor an apps capability.
json samplePlainMediaDevice()
{
    return {
        {"id", "media.bedroom_receiver"},
        {"name", "Bedroom Receiver"},
        {"kind", "media"},
        {"available", true},
        {"driverKey", "denon_avr"},
        {"power", {{"isOn", false}, {"toggleItemId", "media.bedroom_receiver.power"}}},
        {"state", {{"status", "Standby"}}},
        {"mediaRemote",
         {{"slots",
           {{"volumeUp", command("volume_up", "Volume Up")},
            {"volumeDown", command("volume_down", "Volume Down")},
            {"mute", command("mute", "Mute")}}}}},
    };
}

json sampleMediaApps(const std::string& origin)
{
    const std::string icons = origin + kMediaIconsPath;
    return json::array({
        // A built-in symbol: its address is never fetched.
        {{"id", "com.apple.TVMusic"}, {"name", "Music"}, {"iconUrl", icons + "music.png"}},
        {{"id", "com.example.inline"},
         {"name", "Inline Studio"},
         {"iconUrl", "data:image/png;base64," + base64(samplePng(64, 40, 0x2e7d32))}},
        {{"id", "com.example.streambox"}, {"name", "StreamBox"}, {"iconUrl", icons + "streambox.png"}},
        // The same address: one download serves both.
        {{"id", "com.example.streambox.kids"}, {"name", "StreamBox Kids"}, {"iconUrl", icons + "streambox.png"}},
        // Answered 404: the tile keeps its symbol (chosen by the name).
        {{"id", "com.example.gallery"}, {"name", "Photos"}, {"iconUrl", icons + "missing.png"}},
        // Neither is ever fetched: not http(s), and no scheme at all.
        {{"id", "com.example.local"}, {"name", "Local Files"}, {"iconUrl", std::string("file://") + kMediaIconsPath + "local.png"}},
        {{"id", "com.example.relative"}, {"name", "Relative"}, {"iconUrl", std::string(kMediaIconsPath) + "relative.png"}},
    });
}

// There are two kinds of refusal: nullopt says that the path is no icon address at all, while
// missing.png gets a real 404 reply. Other names get a picture, whether an app lists them or not.
std::optional<ScriptedReply> mediaIconReply(const std::string& path)
{
    if (path.rfind(kMediaIconsPath, 0) != 0 || !path.ends_with(".png")) {
        return std::nullopt;
    }
    const std::string name = path.substr(std::string(kMediaIconsPath).size());
    if (name == "missing.png") {
        return ScriptedReply::text("no such icon", 404);
    }
    // A large picture, so that the reader has to shrink it.
    const std::uint32_t colour = 0x1565c0u ^ static_cast<std::uint32_t>(std::hash<std::string>{}(name) & 0x3f3f3fu);
    return ScriptedReply::text(samplePng(600, 400, colour), 200, "image/png");
}

}  // namespace corvane::hubstub
