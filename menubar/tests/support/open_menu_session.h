// A status menu driven as the application drives it, without a hub: states
// go in as the refresh cycle hands them over (a new structure rebuilds the
// menu, an unchanged one updates rows in place), the menu opens and closes,
// submenus open, media submenus switch modes. Requests fail at once (the
// client has no token), so nothing leaves the process.
//
// Used by the open-menu invariant table and the state sequence fuzzer: after
// any sequence, the open menu must equal a fresh build of the last state.
#pragma once

#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "menu_tree.h"
#include "widgets/stay_open_menu.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace corvane::menubar::testing {

class OpenMenuSession {
public:
    OpenMenuSession();
    ~OpenMenuSession();
    OpenMenuSession(const OpenMenuSession&) = delete;
    OpenMenuSession& operator=(const OpenMenuSession&) = delete;

    // A refresh that fetched STATE.
    void apply(const QJsonObject& state);
    // Pops the status menu up; closing lets the rows taken out of it go.
    void open();
    void close();
    // Closes and opens again, with the refresh the opening asks for.
    void reopen();
    bool isOpen() const;

    // Opens the submenu at PATH (row titles from the top); false when there is none.
    bool openSubmenu(const QStringList& path);
    // Picks Apps (true) or Remote on the media submenu at PATH; false when it has no switch.
    bool switchMediaMode(const QStringList& path, bool apps);

    // The menu as a tree (every submenu drawn), once what it started has settled.
    MenuTree tree();
    // Playback callbacks of the rows the builder keeps.
    std::size_t playbackCallbacks() const { return builder_->playbackUpdateHandlers.size(); }

    MenuBuilder& builder() { return *builder_; }
    StayOpenMenu& menu() { return *menu_; }
    const std::optional<QJsonObject>& lastState() const { return lastState_; }

    // Runs queued work and deletions until nothing is left (bounded).
    static void settle();

private:
    QMenu* submenuAt(const QStringList& path);

    QTemporaryDir dir_;
    std::unique_ptr<CorvaneClient> client_;
    std::unique_ptr<StayOpenMenu> menu_;
    std::unique_ptr<MenuBuilder> builder_;
    std::optional<QString> signature_;
    std::optional<QJsonObject> lastState_;
};

// What a fresh build of STATE shows, with the media mode switches of SWITCHES
// made on it afterwards; and its count of playback callbacks.
struct FreshBuild {
    MenuTree tree;
    std::size_t playbackCallbacks = 0;
};
struct ModeSwitch {
    QStringList path;
    bool apps = false;
};
FreshBuild freshBuild(const QJsonObject& state, const std::vector<ModeSwitch>& switches = {});

}  // namespace corvane::menubar::testing
