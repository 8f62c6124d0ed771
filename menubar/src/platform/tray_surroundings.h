// What this process can see of the tray its status icon sits in.
//
// On X11:
// - the foreground colour a tray manager publishes in _NET_SYSTEM_TRAY_COLORS
//   (on the owner of the _NET_SYSTEM_TRAY_S0 selection);
// - the tray's colour behind the icon, read from the screen's pixels: where
//   the tray says the icon is (XEmbed), the pixels of the icon's square that
//   our drawing leaves uncovered (the tray shows through them); else the
//   panel window of the StatusNotifierItem host (the process that owns
//   org.kde.StatusNotifierWatcher). Only pixels where the tray's own window
//   shows are read: not where another window (a fullscreen video, a screen
//   locker, our own menu) lies over it, nor where one lay at the last look
//   (its pixels stay until the tray draws itself again). The icon's square
//   is read only while our icon shows at its middle; a tray covered wherever
//   it would be read is reported as covered, and says nothing of its colour.
// Elsewhere nothing is known and the application's appearance decides.
#pragma once

#include "platform/template_tint.h"
#include "platform/x11_connection.h"

#include <QImage>
#include <QRect>

#include <memory>

namespace corvane::menubar {

class TrayProbe {
public:
    virtual ~TrayProbe() = default;
    // ICON is where the icon is on the screen, in the screen's pixels, when
    // the tray tells it (empty for hosts that do not); DRAWING is our
    // picture as drawn there, pixel for pixel.
    virtual TraySurroundings look(const QRect& icon, const QImage& drawing) = 0;
};

// The probe of the platform the application runs on.
std::unique_ptr<TrayProbe> makePlatformTrayProbe();

#ifdef CORVANE_HAVE_XCB
// The probe of the X server CONNECTION leads to (kept by the caller); the
// StatusNotifierItem host is looked for on the session bus.
std::unique_ptr<TrayProbe> makeX11TrayProbe(xcb_connection_t* connection);
#endif

}  // namespace corvane::menubar
