// Window-manager hints for floating panels on X11.
//
// Qt sets "above" for a stays-on-top window itself; a panel that follows the
// user across desktops and stays out of taskbars and pagers also needs
// _NET_WM_STATE_STICKY, _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER
// and _NET_WM_DESKTOP "all desktops". A window manager drops the state of a
// window it unmaps, so these are written before every mapping. Elsewhere (the
// offscreen platform, Wayland) the functions do nothing.
#pragma once

class QWidget;

namespace corvane::menubar {

// Call right before showing WINDOW (a top-level widget): writes the states
// above, sticky, skip-taskbar and skip-pager and the all-desktops hint onto
// the native window (created here if needed), keeping states already there.
void applyFloatingPanelHints(QWidget* window);

// Gives WINDOW the keyboard focus after the user clicked it: asks the window
// manager to activate it and, on X11, also sets the input focus on it
// directly (the click is ours, so the focus is too), since a window manager
// may turn down an activation request that follows a change of the window's
// input hint.
void takeFocusAfterClick(QWidget* window);

// True when a compositing manager runs on the window's screen (X11 only), so
// translucent windows blend with what lies below instead of showing black.
bool compositingManagerRunning();

}  // namespace corvane::menubar
