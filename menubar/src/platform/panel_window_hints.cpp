/*
 * Makes X11 requests for floating panels: window manager hints, keyboard focus and a check for a
 * compositing manager. Each function asks for the connection again and copes without one, as it
 * does in a build without XCB. The hints are then skipped, focus relies on activateWindow() alone,
 * and the compositing check answers false.
 */
#include "platform/panel_window_hints.h"

#include <QGuiApplication>
#include <QWidget>

#include "platform/x11_connection.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace corvane::menubar {

void applyFloatingPanelHints(QWidget* window)
{
#ifdef CORVANE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (window == nullptr || connection == nullptr) {
        return;
    }
    // winId() creates the native window if there is none yet, so the hints can be written before
    // the first show. Under the window manager convention, clients write these properties directly
    // only while the window is unmapped.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmState = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t netWmDesktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (netWmState == XCB_ATOM_NONE || netWmDesktop == XCB_ATOM_NONE) {
        return;
    }
    std::vector<xcb_atom_t> states;
    // The write below replaces the whole property, so the states already present are read first
    // and kept. The limit of 64 counts 32-bit units, here one atom each. If the read fails, the
    // list starts empty and the hints are still written.
    const auto cookie = xcb_get_property(connection, 0, id, netWmState, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 12 bytes hold 3 atoms.
            states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
        }
        // XCB allocates replies with malloc and leaves them to the caller, hence free() and not
        // delete.
        std::free(reply);
    }
    for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t atom = internAtom(connection, name);
        // Atoms already in the list are skipped, so repeated calls do not make the property grow.
        if (atom != XCB_ATOM_NONE && std::find(states.begin(), states.end(), atom) == states.end()) {
            states.push_back(atom);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    // All bits set is the conventional value for a window shown on every desktop.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // XCB buffers requests; without the flush they could wait until something else is sent.
    xcb_flush(connection);
#else
    (void)window;
#endif
}

void takeFocusAfterClick(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    window->activateWindow();
#ifdef CORVANE_HAVE_XCB
    // activateWindow() is only a request that the window manager may decline, so the focus is also
    // set directly. X reports an error for a window that is not viewable, hence the visibility
    // test. If the window later goes away, focus reverts to its parent.
    if (xcb_connection_t* connection = x11Connection(); connection != nullptr && window->isVisible()) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()),
                            XCB_CURRENT_TIME);
        xcb_flush(connection);
    }
#endif
}

bool compositingManagerRunning()
{
#ifdef CORVANE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return false;
    }
    // Qt's X11 connection works on the default screen.
    const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    // A compositing manager owns this selection for as long as it runs, so having an owner is the
    // answer. Each call waits for the server and reports that moment only.
    const auto cookie = xcb_get_selection_owner(connection, selection);
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return false;
    }
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
#else
    return false;
#endif
}

}  // namespace corvane::menubar
