// Qt's own X11 connection, for the few things Qt does not say itself.
//
// Only on the xcb platform; elsewhere (offscreen, Wayland) there is none.
#pragma once

#include <QtGui/qtguiglobal.h>

#if __has_include(<xcb/xcb.h>) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define CORVANE_HAVE_XCB 1

namespace corvane::menubar {

// The application's X11 connection, or null when it does not run on X11.
xcb_connection_t* x11Connection();

// The atom named NAME (created if needed), or XCB_ATOM_NONE on failure.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

}  // namespace corvane::menubar
#endif
