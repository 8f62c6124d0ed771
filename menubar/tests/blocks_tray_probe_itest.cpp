// The X11 tray probe on a bare X server, where the test plays the tray: a
// StatusNotifierItem host's panel (a dock window of this process, the owner
// of the watcher's name), or an XEmbed tray holding our icon's window. Their
// windows draw nothing by themselves, as a tray between two paints: what a
// window over them leaves behind when it goes stays on the screen until the
// test paints the tray again.
#include "platform/tray_surroundings.h"

#include "frame_desktop.h"

#include <QColor>
#include <QDBusConnection>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace corvane::menubar {
namespace {

constexpr QRgb kDarkTray = 0x101010;
constexpr QRgb kLightWindow = 0xe8e8e8;

// One client of the X server, with the few requests the tests make.
class XClient {
public:
    explicit XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (!xcb_connection_has_error(connection_)) {
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        }
    }
    ~XClient() { xcb_disconnect(connection_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return connection_; }

    // A window at AREA in PARENT (the root when none). A background of
    // none leaves what the screen showed there; OVER is override-redirect.
    xcb_window_t window(const QRect& area, std::optional<QRgb> background, bool over = false,
                        xcb_window_t parent = XCB_NONE)
    {
        const xcb_window_t id = xcb_generate_id(connection_);
        uint32_t mask = 0;
        std::vector<uint32_t> values;
        if (background) {
            mask |= XCB_CW_BACK_PIXEL;
            values.push_back(*background);
        }
        if (over) {
            mask |= XCB_CW_OVERRIDE_REDIRECT;
            values.push_back(1);
        }
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, parent == XCB_NONE ? screen_->root : parent,
                          static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                          static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values.data());
        return id;
    }

    void setCardinal(xcb_window_t window, const char* property, xcb_atom_t type, uint32_t value)
    {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, internAtom(connection_, property), type, 32,
                            1, &value);
    }

    void map(xcb_window_t window) { xcb_map_window(connection_, window); }
    void destroy(xcb_window_t window) { xcb_destroy_window(connection_, window); }

    // Fills WINDOW wholly with COLOUR, over the windows in it too.
    void paint(xcb_window_t window, const QSize& size, QRgb colour)
    {
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        const uint32_t values[] = {colour, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_create_gc(connection_, gc, window, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
        const xcb_rectangle_t all{0, 0, static_cast<uint16_t>(size.width()), static_cast<uint16_t>(size.height())};
        xcb_poly_fill_rectangle(connection_, window, gc, 1, &all);
        xcb_free_gc(connection_, gc);
    }

    // Waits until the server has carried out every request sent.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // The screen's pixel at POINT.
    QRgb pixel(const QPoint& point)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(point.x()),
                          static_cast<int16_t>(point.y()), 1, 1, ~0u),
            nullptr);
        uint32_t value = 0;
        if (image != nullptr && xcb_get_image_data_length(image) >= 4) {
            std::memcpy(&value, xcb_get_image_data(image), 4);
        }
        std::free(image);
        return value & 0xFFFFFFu;
    }

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
};

// What a look at the tray told.
enum class Seen { darkTray, lightTray, covered, nothing };

const char* nameOf(Seen seen)
{
    switch (seen) {
    case Seen::darkTray: return "the dark tray";
    case Seen::lightTray: return "a light tray";
    case Seen::covered: return "a covered tray";
    case Seen::nothing: return "nothing";
    }
    return "?";
}

Seen seenIn(const TraySurroundings& tray)
{
    if (tray.trayBackground) {
        return qGray(tray.trayBackground->rgb()) < 0x40 ? Seen::darkTray : Seen::lightTray;
    }
    return tray.trayCovered ? Seen::covered : Seen::nothing;
}

enum class Tray { statusNotifierPanel, xembedIcon };

struct CoverCase {
    const char* name;
    Tray tray;
    // The window over the tray, from the tray's area.
    QRect (*cover)(const QRect& tray);
    // What a look sees while it lies there, and at the first look after
    // it went (the tray not drawn again yet).
    Seen whileCovered;
    Seen rightAfter;
};

void PrintTo(const CoverCase& c, std::ostream* out) { *out << c.name; }

class TrayProbeOnX : public ::testing::TestWithParam<CoverCase> {
protected:
    // One X server and session bus for every case: the process keeps the
    // first session bus it connects to.
    static void SetUpTestSuite()
    {
        desktop = std::make_unique<testing::DesktopSession>(testing::TrayHost{testing::TrayHost::Kind::none, {}});
        if (desktop->ok()) {
            // The probe finds the StatusNotifierItem host on the session
            // bus: this process, which takes the watcher's name.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().c_str(), 1);
            watching = QDBusConnection::sessionBus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        }
    }
    static void TearDownTestSuite()
    {
        desktop.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop->ok()) << "no X server or session bus";
        ASSERT_TRUE(watching) << "the watcher's name on the test's session bus";
        tray.emplace(desktop->display());
        ours.emplace(desktop->display());
        ASSERT_TRUE(tray->ok() && ours->ok());
        probe = makeX11TrayProbe(ours->connection());
    }

    void TearDown() override
    {
        probe.reset();
        ours.reset();
        tray.reset();  // its windows go with it
    }

    // A tray of KIND, painted dark; for an XEmbed tray, the area the probe
    // is told our icon has in ICON and our picture in DRAWING.
    void showTray(Tray kind)
    {
        if (kind == Tray::statusNotifierPanel) {
            area = QRect(0, 0, 1280, 28);
            trayWindow = tray->window(area, std::nullopt);
            tray->setCardinal(trayWindow, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(::getpid()));
            tray->setCardinal(trayWindow, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                              internAtom(tray->connection(), "_NET_WM_WINDOW_TYPE_DOCK"));
            tray->map(trayWindow);
            paintTray();
            return;
        }
        // A tray at the top right, and our icon's window docked in it.
        area = QRect(1280 - 120, 0, 120, 24);
        trayWindow = tray->window(area, std::nullopt);
        tray->map(trayWindow);
        paintTray();
        icon = QRect(area.x() + 48, 0, 24, 24);
        ours->map(ours->window(QRect(48, 0, 24, 24), std::nullopt, false, trayWindow));
        ours->sync();
        drawing = QImage(icon.size(), QImage::Format_ARGB32_Premultiplied);
        drawing.fill(Qt::transparent);
        for (int y = 8; y < 16; ++y) {
            for (int x = 8; x < 16; ++x) drawing.setPixel(x, y, 0xFFFFFFFFu);
        }
    }

    void paintTray()
    {
        tray->paint(trayWindow, area.size(), kDarkTray);
        tray->sync();
    }

    Seen look() { return seenIn(probe->look(icon, drawing)); }

    static inline std::unique_ptr<testing::DesktopSession> desktop;
    static inline bool watching = false;
    std::optional<XClient> tray;  // the tray's client and the covering windows'
    std::optional<XClient> ours;  // the application's
    std::unique_ptr<TrayProbe> probe;
    xcb_window_t trayWindow = XCB_NONE;
    QRect area;
    QRect icon;
    QImage drawing;
};

// A light window over the tray and gone again: while it lies there the
// probe reads what of the tray still shows, and right after it went the
// pixels it left behind are not taken for the tray's own, which the probe
// reads again once the tray has drawn itself.
TEST_P(TrayProbeOnX, AWindowGoneFromOverTheTrayLeavesNoColourBehind)
{
    const CoverCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(showTray(c.tray));
    EXPECT_STREQ(nameOf(look()), nameOf(Seen::darkTray)) << "the tray as it shows at first";

    const QRect coverArea = c.cover(area);
    const xcb_window_t cover = tray->window(coverArea, kLightWindow, true);
    tray->map(cover);
    tray->sync();
    EXPECT_STREQ(nameOf(look()), nameOf(c.whileCovered)) << "while the window lies over the tray";
    EXPECT_STREQ(nameOf(look()), nameOf(c.whileCovered)) << "at the next look";

    tray->destroy(cover);
    tray->sync();
    ASSERT_EQ(tray->pixel(coverArea.center()), kLightWindow) << "the window left nothing behind to mistake";
    EXPECT_STREQ(nameOf(look()), nameOf(c.rightAfter)) << "right after the window went";

    paintTray();
    EXPECT_STREQ(nameOf(look()), nameOf(Seen::darkTray)) << "once the tray has drawn itself again";
    EXPECT_STREQ(nameOf(look()), nameOf(Seen::darkTray)) << "at the next look";
}

QRect mostOf(const QRect& tray) { return tray.adjusted(-8, -8, -tray.width() / 4, 8); }
QRect allOf(const QRect& tray) { return tray.adjusted(-8, -8, 8, 8); }

INSTANTIATE_TEST_SUITE_P(
    StatusNotifierAndXEmbed, TrayProbeOnX,
    ::testing::Values(CoverCase{"panel_most", Tray::statusNotifierPanel, mostOf, Seen::darkTray, Seen::darkTray},
                      CoverCase{"panel_whole", Tray::statusNotifierPanel, allOf, Seen::covered, Seen::covered},
                      CoverCase{"icon_whole", Tray::xembedIcon, allOf, Seen::covered, Seen::covered}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::menubar
