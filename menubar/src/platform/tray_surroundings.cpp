#include "platform/tray_surroundings.h"

#include "platform/x11_connection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace corvane::menubar {

namespace {

class NullTrayProbe : public TrayProbe {
public:
    TraySurroundings look(const QRect&, const QImage&) override { return {}; }
};

#ifdef CORVANE_HAVE_XCB

// Frees an xcb reply at the end of its scope.
template <typename Reply>
struct Owned {
    Reply* reply = nullptr;
    explicit Owned(Reply* r) : reply(r) {}
    ~Owned() { std::free(reply); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Takes the error of a request whose window may be gone meanwhile (so that
// it is not reported as an X error), and frees it.
struct ErrorSink {
    xcb_generic_error_t* error = nullptr;
    ~ErrorSink() { std::free(error); }
    operator xcb_generic_error_t**() { return &error; }
};

class X11TrayProbe : public TrayProbe {
public:
    explicit X11TrayProbe(xcb_connection_t* connection) : connection_(connection)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        screen_ = xcb_setup_roots_iterator(setup).data;
    }

    TraySurroundings look(const QRect& icon, const QImage& drawing) override
    {
        TraySurroundings found;
        if (screen_ == nullptr) {
            return found;
        }
        found.trayForeground = publishedForeground();
        if (found.trayForeground) {
            return found;  // the tray's own word decides; its pixels are not needed
        }
        if (icon.isValid() && !icon.isEmpty()) {
            // Only while our icon shows in the tray's window: otherwise
            // what lies there is another window's (or ours, not docked yet).
            const xcb_window_t tray = trayShowingOurIconAt(icon.center());
            if (tray == XCB_NONE) {
                coveredLastLook_ = QRegion(icon);
                found.trayCovered = true;
                return found;
            }
            QRect taken;
            QImage patch = grab(icon, &taken);
            const bool hidden = leaveOutCovered(patch, taken.topLeft(), notTheTrays(coveredAbove(tray, taken)));
            found.trayBackground = trayColourIn(patch, drawing, icon.topLeft() - taken.topLeft());
            found.trayCovered = hidden && !found.trayBackground;
        } else {
            found.trayBackground = colourOfHostPanel(&found.trayCovered);
        }
        return found;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto [it, added] = atoms_.try_emplace(name, XCB_ATOM_NONE);
        if (added || it->second == XCB_ATOM_NONE) {
            it->second = internAtom(connection_, name);
        }
        return it->second;
    }

    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t count)
    {
        std::vector<uint32_t> values;
        if (property == XCB_ATOM_NONE) {
            return values;
        }
        Owned reply(xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, count),
                                           ErrorSink()));
        if (reply && reply->format == 32 && reply->type == type) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
            values.assign(data, data + xcb_get_property_value_length(reply.reply) / 4);
        }
        return values;
    }

    // The foreground colour of _NET_SYSTEM_TRAY_COLORS: twelve 16-bit
    // channels (foreground, error, warning, success), of which we need three.
    std::optional<QColor> publishedForeground()
    {
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        if (selection == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        Owned owner(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), ErrorSink()));
        if (!owner || owner->owner == XCB_NONE) {
            return std::nullopt;
        }
        const auto values = cardinals(owner->owner, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 12);
        if (values.size() < 3) {
            return std::nullopt;
        }
        const auto channel = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 0xFFFF) >> 8); };
        return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
    }

    std::optional<QRect> viewableRect(xcb_window_t window)
    {
        Owned attributes(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                                         ErrorSink()));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            return std::nullopt;
        }
        Owned geometry(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), ErrorSink()));
        if (!geometry) {
            return std::nullopt;
        }
        Owned origin(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), ErrorSink()));
        if (!origin) {
            return std::nullopt;
        }
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    // Whether WINDOW was made by this process (on this connection).
    bool isOurs(xcb_window_t window) const
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        return (window & ~setup->resource_id_mask) == setup->resource_id_base;
    }

    // The child of the root holding the tray whose window shows our icon at
    // POINT (root coordinates): the windows there, from the root's child
    // down, lead to one of ours inside a window of another client. None when
    // another window is on top at POINT.
    xcb_window_t trayShowingOurIconAt(const QPoint& point)
    {
        xcb_window_t top = XCB_NONE;
        xcb_window_t at = screen_->root;
        for (int depth = 0; depth < 16; ++depth) {
            Owned found(xcb_translate_coordinates_reply(
                connection_,
                xcb_translate_coordinates(connection_, screen_->root, at, static_cast<int16_t>(point.x()),
                                          static_cast<int16_t>(point.y())),
                ErrorSink()));
            if (!found || found->child == XCB_NONE) {
                return XCB_NONE;
            }
            at = found->child;
            if (top == XCB_NONE) {
                top = at;
                if (isOurs(top)) {
                    return XCB_NONE;  // one of our own windows (a menu), or the icon not docked
                }
            } else if (isOurs(at)) {
                return top;
            }
        }
        return XCB_NONE;
    }

    // The child of the root that holds WINDOW (WINDOW itself when it is
    // one), or none when WINDOW is gone.
    xcb_window_t topLevelOf(xcb_window_t window)
    {
        for (int depth = 0; depth < 16 && window != XCB_NONE; ++depth) {
            Owned tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), ErrorSink()));
            if (!tree) {
                return XCB_NONE;
            }
            if (tree->parent == screen_->root || tree->parent == XCB_NONE) {
                return tree->parent == screen_->root ? window : XCB_NONE;
            }
            window = tree->parent;
        }
        return XCB_NONE;
    }

    // What of AREA (root coordinates) the windows stacked above TOP (a
    // child of the root) cover: their outer rectangles, borders included.
    // All of AREA when TOP is no longer a child of the root.
    QRegion coveredAbove(xcb_window_t top, const QRect& area)
    {
        const std::vector<xcb_window_t> stack = children(screen_->root);  // bottom to top
        const auto below = std::find(stack.begin(), stack.end(), top);
        if (below == stack.end()) {
            return QRegion(area);
        }
        // Asked all at once: one wait for the replies, however many windows.
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
        for (auto it = below + 1; it != stack.end(); ++it) {
            asked.emplace_back(xcb_get_window_attributes(connection_, *it), xcb_get_geometry(connection_, *it));
        }
        QRegion covered;
        for (const auto& [attributesAsked, geometryAsked] : asked) {
            Owned attributes(xcb_get_window_attributes_reply(connection_, attributesAsked, ErrorSink()));
            Owned geometry(xcb_get_geometry_reply(connection_, geometryAsked, ErrorSink()));
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
                || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                continue;  // not drawn on the screen
            }
            const int border = 2 * geometry->border_width;
            covered += QRect(geometry->x, geometry->y, geometry->width + border, geometry->height + border) & area;
        }
        return covered;
    }

    // What of the screen does not show the tray now: COVERED, what other
    // windows lie over now, and what they covered at the last look. A window
    // gone since leaves its pixels behind until the tray draws itself again
    // (on X11 without a compositor a window uncovered is not painted for
    // it), so those are read only from the next look on.
    QRegion notTheTrays(const QRegion& covered)
    {
        const QRegion hidden = covered + coveredLastLook_;
        coveredLastLook_ = covered;
        return hidden;
    }

    // Marks the pixels of IMAGE (taken at ORIGIN, root coordinates) that lie
    // in COVERED as not the tray's (transparent); whether there were any.
    static bool leaveOutCovered(QImage& image, const QPoint& origin, const QRegion& covered)
    {
        if (image.isNull() || covered.isEmpty()) {
            return !covered.isEmpty();
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (const QRect& rect : covered.translated(-origin)) {
            const QRect inside = rect & image.rect();
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                std::fill(line + inside.left(), line + inside.right() + 1, QRgb(0));
            }
        }
        return true;
    }

    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        std::vector<xcb_window_t> result;
        Owned tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), ErrorSink()));
        if (tree) {
            const xcb_window_t* list = xcb_query_tree_children(tree.reply);
            result.assign(list, list + xcb_query_tree_children_length(tree.reply));
        }
        return result;
    }

    // The screen's pixels in RECT (root coordinates) as far as the screen
    // goes (TAKEN: the part grabbed), or a null image.
    QImage grab(const QRect& rect, QRect* taken = nullptr)
    {
        const QRect area = rect & QRect(0, 0, screen_->width_in_pixels, screen_->height_in_pixels);
        if (taken != nullptr) {
            *taken = area;
        }
        if (area.isEmpty()) {
            return {};
        }
        Owned image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(area.x()),
                          static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                          static_cast<uint16_t>(area.height()), ~0u),
            ErrorSink()));
        if (!image || (image->depth != 24 && image->depth != 32)) {
            return {};
        }
        // Only the common layout: 32 bits a pixel, least significant byte first.
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            return {};
        }
        const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(image.reply));
        const std::size_t stride = static_cast<std::size_t>(area.width()) * 4;
        if (bytes < stride * static_cast<std::size_t>(area.height())) {
            return {};
        }
        QImage pixels(area.size(), QImage::Format_RGB32);
        const uint8_t* data = xcb_get_image_data(image.reply);
        for (int y = 0; y < area.height(); ++y) {
            std::memcpy(pixels.scanLine(y), data + stride * static_cast<std::size_t>(y), stride);
        }
        return pixels;
    }

    // StatusNotifierItem: the panel window of the host's process (a dock
    // window with its _NET_WM_PID), top-level or inside a window manager's
    // frame. The window found is kept while it stays; the others are looked
    // through again for a new host, once the window found is gone, and after
    // a failed search at growing intervals. Only the parts of the panel no
    // other window covers are read (COVERED: the panel is covered wholly).
    std::optional<QColor> colourOfHostPanel(bool* covered)
    {
        const uint32_t pid = hostPid();
        if (pid == 0) {
            panel_ = XCB_NONE;
            return std::nullopt;
        }
        std::optional<QRect> rect;
        if (panel_ != XCB_NONE && isPanelOf(panel_, pid)) {
            rect = viewableRect(panel_);
        }
        if (!rect && panel_ != XCB_NONE) {
            panel_ = XCB_NONE;
            panelSearched_ = false;  // the panel went: look for it once more
        }
        const auto now = std::chrono::steady_clock::now();
        if (pid != panelPid_) {
            panelSearched_ = false;
        }
        if (!rect && (!panelSearched_ || now >= nextPanelSearch_)) {
            // A host may map its panel after it takes the watcher's name:
            // a failed search is tried again, less and less often.
            panelSearchDelay_ = panelSearched_ ? std::min(panelSearchDelay_ * 2, kLongestPanelSearchDelay)
                                               : kFirstPanelSearchDelay;
            nextPanelSearch_ = now + panelSearchDelay_;
            panelSearched_ = true;
            panelPid_ = pid;
            panel_ = findPanelOf(pid);
            if (panel_ != XCB_NONE) {
                rect = viewableRect(panel_);
            }
        }
        // A panel is a strip; a window of that kind much larger is not read.
        constexpr long long kLargestPanel = 600'000;
        if (!rect || static_cast<long long>(rect->width()) * rect->height() > kLargestPanel) {
            return std::nullopt;
        }
        const xcb_window_t top = topLevelOf(panel_);
        const QRegion hidden = notTheTrays(top != XCB_NONE ? coveredAbove(top, *rect) : QRegion(*rect));
        const auto colour = trayColourIn(rowsOf(*rect, hidden));
        *covered = !colour && !hidden.isEmpty();
        return colour;
    }

    // A few rows spread evenly down RECT, one under the other: they stand for
    // the whole panel, at a fraction of the pixels to fetch and read. Pixels
    // in COVERED are left out (transparent).
    QImage rowsOf(const QRect& rect, const QRegion& covered)
    {
        constexpr int kRows = 4;
        if (rect.height() <= kRows) {
            QRect taken;
            QImage all = grab(rect, &taken);
            leaveOutCovered(all, taken.topLeft(), covered);
            return all;
        }
        std::vector<QImage> rows;
        for (int i = 0; i < kRows; ++i) {
            const int y = rect.y() + (2 * i + 1) * rect.height() / (2 * kRows);
            QRect taken;
            QImage row = grab(QRect(rect.x(), y, rect.width(), 1), &taken);
            if (!row.isNull()) {
                leaveOutCovered(row, taken.topLeft(), covered);
                rows.push_back(row.convertToFormat(QImage::Format_ARGB32));
            }
        }
        if (rows.empty()) {
            return {};
        }
        QImage joined(rows.front().width(), static_cast<int>(rows.size()), QImage::Format_ARGB32);
        for (int i = 0; i < joined.height(); ++i) {
            std::memcpy(joined.scanLine(i), rows[static_cast<std::size_t>(i)].constScanLine(0),
                        static_cast<std::size_t>(joined.width()) * 4);
        }
        return joined;
    }

    bool isPanelOf(xcb_window_t window, uint32_t pid)
    {
        const auto pids = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
        if (pids.empty() || pids.front() != pid) {
            return false;
        }
        const auto types = cardinals(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 16);
        return std::find(types.begin(), types.end(), atom("_NET_WM_WINDOW_TYPE_DOCK")) != types.end();
    }

    xcb_window_t findPanelOf(uint32_t pid)
    {
        for (xcb_window_t child : children(screen_->root)) {
            std::vector<xcb_window_t> candidates{child};
            for (xcb_window_t inner : children(child)) {
                candidates.push_back(inner);
            }
            for (xcb_window_t window : candidates) {
                if (isPanelOf(window, pid) && viewableRect(window)) {
                    return window;
                }
            }
        }
        return XCB_NONE;
    }

    // The process id of the StatusNotifierWatcher's owner: asked once, and
    // again only when the name changes hands (a panel restarted).
    uint32_t hostPid()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || bus.interface() == nullptr) {
            return 0;
        }
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        if (!hostWatch_) {
            hostWatch_ = std::make_unique<QDBusServiceWatcher>(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange);
            QObject::connect(hostWatch_.get(), &QDBusServiceWatcher::serviceOwnerChanged, hostWatch_.get(),
                             [this] {
                                 hostPidKnown_ = false;
                                 panelSearched_ = false;
                             });
        }
        if (!hostPidKnown_) {
            hostPidKnown_ = true;
            hostPid_ = 0;
            if (bus.interface()->isServiceRegistered(watcher).value()) {
                hostPid_ = bus.interface()->servicePid(watcher).value();
            }
        }
        return hostPid_;
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    std::map<std::string, xcb_atom_t> atoms_;
    QRegion coveredLastLook_;  // root coordinates
    xcb_window_t panel_ = XCB_NONE;
    uint32_t panelPid_ = 0;
    bool panelSearched_ = false;  // for panelPid_
    static constexpr std::chrono::seconds kFirstPanelSearchDelay{10};
    static constexpr std::chrono::seconds kLongestPanelSearchDelay{300};
    std::chrono::seconds panelSearchDelay_ = kFirstPanelSearchDelay;
    std::chrono::steady_clock::time_point nextPanelSearch_;
    std::unique_ptr<QDBusServiceWatcher> hostWatch_;
    bool hostPidKnown_ = false;
    uint32_t hostPid_ = 0;
};

#endif

}  // namespace

#ifdef CORVANE_HAVE_XCB
std::unique_ptr<TrayProbe> makeX11TrayProbe(xcb_connection_t* connection)
{
    return std::make_unique<X11TrayProbe>(connection);
}
#endif

std::unique_ptr<TrayProbe> makePlatformTrayProbe()
{
#ifdef CORVANE_HAVE_XCB
    if (xcb_connection_t* connection = x11Connection()) {
        return makeX11TrayProbe(connection);
    }
#endif
    return std::make_unique<NullTrayProbe>();
}

}  // namespace corvane::menubar
