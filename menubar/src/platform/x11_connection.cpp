/*
 * Hands out the X11 connection Qt itself holds, or null off the xcb platform, and turns atom names
 * into atoms with one blocking round trip per call.
 */
#include "platform/x11_connection.h"

#ifdef CORVANE_HAVE_XCB
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace corvane::menubar {

xcb_connection_t* x11Connection()
{
    auto* app = qGuiApp;
    if (app == nullptr || QGuiApplication::platformName() != u"xcb") {
        return nullptr;
    }
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    return native != nullptr ? native->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // xcb allocates the reply with malloc and leaves it to the caller, hence the copy of the atom
    // before the free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace corvane::menubar
#endif
