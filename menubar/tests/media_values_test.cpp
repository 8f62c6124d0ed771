// Media-device values without a display: the Apple TV test, app symbols,
// inline icon decoding, tile geometry and aspect fill,
// remote-pad slots and their fallbacks, the header's status line, the "More"
// grid geometry and the icon keys.
#include "frame_menu_text.h"
#include "media/apple_tv_apps_menu_delegate.h"
#include "media/media_app_icons.h"
#include "media/media_app_tile_layout.h"
#include "media/media_device_header.h"
#include "media/media_device_menus.h"
#include "media/media_remote_pad.h"
#include "menu/menu_model.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using testing::json;

// Encodes a one-colour picture as PNG in memory, so the icon cases need no file on disk. The
// buffer writes straight into `bytes`, which is declared first and therefore outlives it.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Feeds supportsDeviceApps one small device object per row. A flag may be true or the number 1,
// while the text "no" does not count. Names are not searched for the words anywhere: "Apple TV"
// and "AppleTV 4K" pass, "Living Room Apple TV" does not. In the same way "atvOS" passes as a
// platform but "Matv" fails as a brand, although it contains "atv".
TEST(MediaValues, AppleTvTest)
{
    struct Case {
        const char* device;
        bool passes;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"capabilities": {"apps": true}})", true},
             {R"({"capabilities": {"apps": "no", "appleTv": 1}})", true},
             {R"({"capabilities": {"apps": "no"}, "name": "Den"})", false},
             {R"({"driverKey": "apple_tv"})", true},
             {R"({"name": "AppleTV 4K"})", true},
             {R"({"name": "Living Room Apple TV"})", false},
             {R"({"name": "Apple TV"})", true},
             {R"({"state": {"type": "ATV"}})", true},
             {R"({"state": {"extras": {"platform": "atvOS"}}})", true},
             {R"({"state": {"manufacturer": "Apple"}})", false},
             {R"({"state": {"brand": "Matv"}})", false},
             {R"({"kind": "media", "state": {"domain": null, "deviceType": 7}})", false},
             {R"({"kind": "media"})", false},
             {R"({"capabilities": "apps", "state": "atv"})", false},
         }) {
        // The device text is streamed into the message because the rows have no names of their
        // own.
        EXPECT_EQ(supportsDeviceApps(json(c.device)), c.passes) << c.device;
    }
}

// Two lookups are compared per app. The built-in one goes by id and is case-sensitive:
// "com.apple.TVMusic" has a symbol, "com.apple.tvmusic" has none. The fallback prefers the
// built-in symbol, so podcasts named "Settings" keep their antenna, then goes by the name with
// surrounding space ignored, and ends at "app.fill".
TEST(MediaValues, SymbolChoices)
{
    struct Case {
        const char* id;
        const char* name;
        const char* builtIn;  // "" for none
        const char* fallback;
    };
    for (const Case& c : std::vector<Case>{
             {"com.apple.TVMusic", "Anything", "music.note", "music.note"},
             {"com.apple.tvmusic", "Music", "", "music.note"},
             {"com.apple.tvmusic", "Radio", "", "app.fill"},
             {"com.example.photos", "  Photos\n", "", "photo.fill"},
             {"com.example.x", "App Store", "", "bag"},
             {"", "", "", "app.fill"},
             {"com.apple.podcasts", "Settings", "antenna.radiowaves.left.and.right", "antenna.radiowaves.left.and.right"},
         }) {
        const auto builtIn = MediaAppIcons::builtInSymbol(QString::fromUtf8(c.id));
        // A missing symbol is turned into an empty string here so that it can be compared with the
        // "" in the table.
        EXPECT_EQ(builtIn.value_or(QString()).toStdString(), c.builtIn) << c.id;
        EXPECT_EQ(MediaAppIcons::fallbackSymbol(QString::fromUtf8(c.id), QString::fromUtf8(c.name)).toStdString(),
                  c.fallback)
            << c.id << " / " << c.name;
    }
}

// Builds one good payload and damages it in a different way for most rows, so that a refusal can
// be traced to the part that was changed. The good payload must decode under an ordinary id, yet
// is refused for a built-in app, which takes no inline icon.
TEST(MediaValues, InlineIconDecoding)
{
    const QByteArray png = pngBytes(600, 300);
    const QString good = QString::fromLatin1(png.toBase64());
    QString broken = good;
    // Position 40 lies well inside the encoded PNG, so the line break has valid Base64 on both
    // sides. A lenient decoder would skip it; both decoders tested here must refuse the text.
    broken.insert(40, u'\n');
    QString unpadded = good;
    // Base64 text has a length divisible by four, filled up with "=" where needed. Whether this
    // PNG ends in "=" depends on its byte count modulo three, which the PNG encoder decides.
    while (unpadded.endsWith(u'=')) {
        unpadded.chop(1);
    }
    // Nothing was stripped when the PNG's size is a multiple of three. One data character is
    // dropped instead, so the payload is malformed in both cases.
    if (unpadded == good) {
        unpadded.chop(1);  // any length off a multiple of four
    }
    // Correct Base64 whose bytes are plain text: it gets through the decoding step and has to be
    // refused when the bytes are read as an image.
    const QString notImage = QString::fromLatin1(QByteArray("plain text, not a picture").toBase64());
    // The letters number 1,048,576, a multiple of four, so the payload is well-formed Base64. With
    // the 22 characters of the prefix the whole address is 1,048,598 characters long.
    const QString huge = QStringLiteral("data:image/png;base64,") + QString(1024 * 1024, u'A');
    struct Case {
        const char* name;
        QString appId;
        QString url;
        bool image;
    };
    for (const Case& c : std::vector<Case>{
             {"valid", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64,") + good, true},
             {"bad padding", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64,") + unpadded, false},
             {"padding inside", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64,QQ==QUJD"), false},
             {"line break", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64,") + broken, false},
             {"too long", QStringLiteral("com.example.a"), huge, false},
             {"not an image", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64,") + notImage, false},
             {"no base64 marker", QStringLiteral("com.example.a"), QStringLiteral("data:image/png,") + good, false},
             {"capital prefix", QStringLiteral("com.example.a"), QStringLiteral("DATA:IMAGE/png;base64,") + good, false},
             {"no comma", QStringLiteral("com.example.a"), QStringLiteral("data:image/png;base64"), false},
             {"web address", QStringLiteral("com.example.a"), QStringLiteral("https://example.invalid/a.png"), false},
             {"built-in app", QStringLiteral("com.apple.TVMusic"), QStringLiteral("data:image/png;base64,") + good, false},
         }) {
        const QImage image = MediaAppIcons::inlineImage(c.appId, c.url);
        EXPECT_EQ(!image.isNull(), c.image) << c.name;
        if (!image.isNull()) {
            // The 600 by 300 picture is scaled down with its shape kept: 256 / 600 of 300 is 128.
            EXPECT_EQ(image.size(), QSize(256, 128)) << c.name;
        }
    }
    // The delegate's own rule: any "data:image" with a comma, strict Base64, shrunk.
    EXPECT_FALSE(AppleTvAppsMenuDelegate::buttonImage(QStringLiteral("data:image/png,") + good).isNull());
    // A null image has width 0 and would also satisfy this limit, which is why the check before it
    // first proves that the same address gives an image.
    EXPECT_LE(AppleTvAppsMenuDelegate::buttonImage(QStringLiteral("data:image/png,") + good).width(), 40);
    EXPECT_TRUE(AppleTvAppsMenuDelegate::buttonImage(QStringLiteral("data:image/png,") + broken).isNull());
    // With the comma gone there is no other one to find, since the Base64 alphabet has none; the
    // address therefore has no payload to decode.
    EXPECT_TRUE(AppleTvAppsMenuDelegate::buttonImage(QStringLiteral("data:image/png;base64") + good).isNull());
}

// Checks the app grid's arithmetic at width 326 and the scaling of icons into a tile. Three
// columns start at x 16, 117 and 218: a margin of 16, tiles of 91 and gaps of 10. The exact share,
// (326 - 32 - 20) / 3, is 91.33, and the tile takes the whole 91.
TEST(MediaValues, TileLayoutAndAspectFill)
{
    const MediaAppTileLayout layout(326);
    EXPECT_EQ(layout.tileSize, QSizeF(91, 76.875));
    // The picture's height is 0.625 of its width: 91 * 0.625 = 56.875. A gap of 4 puts the label
    // at 60.875, and its 16 make up the tile height of 76.875.
    EXPECT_EQ(layout.imageFrame, QRectF(0, 0, 91, 56.875));
    EXPECT_EQ(layout.labelFrame, QRectF(0, 60.875, 91, 16));
    struct Frame {
        int index;
        QRectF frame;
    };
    for (const Frame& f : std::vector<Frame>{{0, {16, 0, 91, 76.875}},
                                             {2, {218, 0, 91, 76.875}},
                                             {4, {117, 86.875, 91, 76.875}},
                                             {9, {16, 260.625, 91, 76.875}}}) {
        // Rows repeat every 86.875, a tile and a gap of 10. Index 9 is row 3, column 0, so its top
        // is 3 * 86.875 = 260.625.
        EXPECT_EQ(layout.frame(f.index), f.frame) << f.index;
    }
    struct Height {
        int count;
        double height;
    };
    for (const Height& h : std::vector<Height>{{0, 0}, {1, 76.875}, {3, 76.875}, {4, 163.75}, {9, 250.625},
                                               {12, 337.5}}) {
        // The gap lies between rows and not after the last one: 4 apps need two rows, 2 * 76.875 +
        // 10 = 163.75. No apps give 0 instead of a negative gap.
        EXPECT_DOUBLE_EQ(layout.documentHeight(h.count), h.height) << h.count;
    }
    // A width of 10 is less than the margins and gaps alone, so the share per column would be
    // negative; the tile width stops at 1.
    EXPECT_EQ(MediaAppTileLayout(10).tileSize.width(), 1);

    struct Fill {
        QSizeF source;
        QRectF destination;
        QRectF frame;
    };
    for (const Fill& f : std::vector<Fill>{
             {{200, 100}, {0, 0, 100, 100}, {-50, 0, 200, 100}},   // wide: cropped left and right
             {{100, 400}, {0, 0, 100, 100}, {0, -150, 100, 400}},  // tall: cropped top and bottom
             {{50, 50}, {10, 20, 100, 50}, {10, -5, 100, 100}},
             {{0, 50}, {10, 20, 100, 50}, {10, 20, 100, 50}},      // empty source: the destination
             {{-3, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}},
         }) {
        // The larger of the two scale factors is used and the result is centred. For 50 by 50 into
        // 100 by 50 at (10, 20) the factors are 2 and 1, giving 100 by 100 with its top at 20 +
        // (50 - 100) / 2 = -5. A source without a positive width cannot be scaled and yields the
        // destination.
        EXPECT_EQ(mediaAppAspectFillFrame(f.source, f.destination), f.frame) << f.source.width();
    }
}

// Follows a button from its slot to the command it sends and the name it shows. "up" has no label
// and is named by its key, "select" has neither and takes the button's title, and "mute" ends at
// the word "Command".
TEST(MediaValues, RemoteSlotsAndFallbacks)
{
    const QJsonObject device = json(R"({"id": "tv", "mediaRemote": {"slots": {
        "menu": {"key": "menu", "label": "Menu"}, "up": {"key": "up"}, "select": {},
        "home": "not an object", "playPause": {"label": ""}}}})");
    auto button = [](const char* slot) {
        for (const RemotePadButton& b : remotePadButtons()) {
            if (b.slot == QLatin1String(slot)) return b;
        }
        // An unknown slot is recorded as a failure without ending the test; the default button
        // returned lets the remaining rows run.
        ADD_FAILURE() << slot;
        return RemotePadButton{};
    };
    struct Case {
        const char* slot;
        const char* sends;  // key of the command sent, "<none>" for an inert button
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {"back", "menu", "Menu"},  // no "back": the "menu" slot
             {"menu", "menu", "Menu"},
             {"up", "up", "up"},
             {"select", "", "OK"},       // an empty command object still counts
             {"home", "<none>", "Home"}, // not an object: inert
             {"mute", "<none>", "Command"},
             {"playPause", "", "Command"},
         }) {
        const auto command = remoteButtonCommand(device, button(c.slot));
        EXPECT_EQ(command ? string(command->value(u"key")).toStdString() : "<none>", c.sends) << c.slot;
        EXPECT_EQ(remoteButtonName(command, button(c.slot).title).toStdString(), c.name) << c.slot;
    }
    EXPECT_EQ(remotePadButtons().size(), 14u);
    EXPECT_FALSE(remoteButtonCommand(json(R"({"id": "tv"})"), button("home")));
    // Extra commands: one per normalised key, the label only without a key.
    const QJsonObject extras = json(R"({"mediaRemote": {"advanced": [
        {"key": "Screen Saver"}, {"key": "screen-saver!"}, {"label": "Sleep"}, {"key": ""}, "text"]}})");
    EXPECT_TRUE(mediaExtraCommands(extras).isEmpty());  // a list with a non-object counts as empty
    const QJsonObject clean = json(R"({"mediaRemote": {"advanced": [
        {"key": "Screen Saver"}, {"key": "screen-saver!"}, {"label": "Sleep"}, {"key": ""}]}})");
    // The two spellings of "Screen Saver" normalise to one key and give one command, "Sleep" is
    // the second, and the entry with an empty key gives none.
    EXPECT_EQ(mediaExtraCommands(clean).size(), 2);
}

// One command gets the full 298 points; otherwise two columns share them with a gap of 8, (298 -
// 8) / 2 = 145, so the second column starts at 14 + 145 + 8 = 167. Each further row adds 33 to the
// height, as from 66 to 99. A count of 0 is laid out like one row of two.
TEST(MediaValues, MoreGridGeometry)
{
    struct Case {
        int count;
        int columns;
        int rows;
        double height;
        double width;
        QRectF last;
    };
    for (const Case& c : std::vector<Case>{
             {1, 1, 1, 66, 298, {14, 10, 298, 26}},
             {2, 2, 1, 66, 145, {167, 10, 145, 26}},
             {3, 2, 2, 99, 145, {14, 10, 145, 26}},
             {0, 2, 1, 66, 145, {}},
         }) {
        const MediaCommandGridGeometry grid(c.count);
        EXPECT_EQ(grid.columns, c.columns) << c.count;
        EXPECT_EQ(grid.rows, c.rows) << c.count;
        EXPECT_DOUBLE_EQ(grid.height, c.height) << c.count;
        EXPECT_DOUBLE_EQ(grid.buttonWidth, c.width) << c.count;
        // With no commands there is no last button, and count - 1 would be a negative index.
        if (c.count > 0) {
            EXPECT_EQ(grid.buttonFrame(c.count - 1), c.last) << c.count;
            // The y axis runs upward here: the bottom row sits at 10 and the first command has the
            // largest y, 43 when there are two rows.
            EXPECT_EQ(grid.buttonFrame(0).y(), 10 + 33.0 * (c.rows - 1)) << "first command on top";
        }
    }
}

// The rows fix an order of precedence. Power off hides the title; "power" on the device is asked
// first, then the state's own value, then its extras, so "yes" in the state outweighs false in the
// extras. A device that says nothing about power counts as on, even with an unavailable reason. An
// unlisted playback word such as "buffering" is left out of the line.
TEST(MediaValues, HeaderStatusLine)
{
    struct Case {
        const char* device;
        const char* status;
        bool on;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"power": {"isOn": false}, "state": {"title": "T", "playback": "playing"}})", "Powered off", false},
             {R"({"power": {}, "state": {"power": false}})", "Powered off", false},
             {R"({"state": {"power": "yes", "extras": {"powerState": false}}})", "Ready", true},
             {R"({"state": {"extras": {"powerState": "off"}}})", "Powered off", false},
             {R"({"state": {"title": "T", "playback": "Playing"}})", "T \u2022 Playing", true},
             {R"({"state": {"currentAppName": "A", "playback": "paused"}})", "A \u2022 Paused", true},
             {R"({"state": {"currentApp": "B", "title": "T", "playback": "idle"}})", "T \u2022 Idle", true},
             {R"({"state": {"title": "T", "playback": "buffering"}})", "T", true},
             {R"({"state": {"playback": "playing"}})", "Playing", true},
             {R"({"state": {"playback": "idle"}})", "Ready", true},
             {R"({"state": {"playback": "idle", "status": "Standby"}})", "Standby", true},
             {R"({"unavailableReason": "Offline"})", "Offline", true},
         }) {
        const QJsonObject device = json(c.device);
        EXPECT_EQ(mediaDeviceStatusText(device).toStdString(), c.status) << c.device;
        EXPECT_EQ(mediaDeviceIsOn(device), c.on) << c.device;
    }
}

// An app's icon key is "data:" and its id for an inline image, otherwise the icon address,
// otherwise the id. A text data URL is treated as an ordinary address, and numbers are turned into
// text. The end of the test covers the shortened button titles.
TEST(MediaValues, IconKeysAndButtonTitles)
{
    using Source = MediaAppList::Icon::Source;
    struct Case {
        const char* app;
        const char* key;
        Source source;  // how a list read from the hub has the icon loaded
    };
    // Kept as a named list because it is used twice: to build the app list and, by the same index,
    // to check what came out.
    const std::vector<Case> cases{
        {R"({"id": "a", "iconUrl": "data:image/png;base64,QUJD"})", "data:a", Source::inlineData},
        {R"({"id": "a", "iconUrl": "http://h/i.png"})", "http://h/i.png", Source::download},
        {R"({"id": "a", "iconUrl": "data:text/plain,QUJD"})", "data:text/plain,QUJD", Source::download},
        {R"({"id": "a", "iconUrl": ""})", "a", Source::none},
        {R"({"id": "a", "iconUrl": 5})", "5", Source::download},  // no address: never downloaded
        {R"({"id": null})", "", Source::none},
        {R"({"id": 7})", "7", Source::none},
    };
    JsonObjectList apps;
    for (const Case& c : cases) {
        EXPECT_EQ(MediaDeviceMenus::mediaAppIconKey(json(c.app)).toStdString(), c.key) << c.app;
        apps.push_back(json(c.app));
    }
    // A list works out every app's icon once, as the app alone gives it.
    const MediaAppList list = MediaAppList::of(apps);
    // Sizes are asserted, not just expected, since the loop below indexes both lists by the
    // position of the case.
    ASSERT_EQ(list.size(), static_cast<qsizetype>(cases.size()));
    ASSERT_EQ(list.icons.size(), list.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(list.apps.at(static_cast<qsizetype>(i)), json(cases[i].app));
        EXPECT_EQ(list.icons.at(static_cast<qsizetype>(i)).key.toStdString(), cases[i].key) << cases[i].app;
        EXPECT_EQ(list.icons.at(static_cast<qsizetype>(i)).source, cases[i].source) << cases[i].app;
    }
    // Without an id a data URL's key is "data:" and a number, the same every time.
    const QJsonObject anonymous = json(R"({"iconUrl": "data:image/png;base64,QUJD"})");
    const QString key = MediaDeviceMenus::mediaAppIconKey(anonymous);
    EXPECT_TRUE(key.startsWith(u"data:"));
    bool number = false;
    // Skips the five characters of "data:". The flag becomes false unless the whole remainder is a
    // decimal number that fits.
    key.mid(5).toULongLong(&number);
    EXPECT_TRUE(number) << key.toStdString();
    EXPECT_EQ(MediaDeviceMenus::mediaAppIconKey(anonymous), key);

    // Space is trimmed before counting, so these 16 raw characters are 12 and stay whole. At 13
    // characters the title below keeps its first 11 and gains three dots.
    EXPECT_EQ(AppleTvAppsMenuDelegate::buttonTitle(QStringLiteral("  Twelve chars  ")), QStringLiteral("Twelve chars"));
    EXPECT_EQ(AppleTvAppsMenuDelegate::buttonTitle(QStringLiteral("Thirteen char")), QStringLiteral("Thirteen ch..."));
}

}  // namespace
}  // namespace corvane::menubar
