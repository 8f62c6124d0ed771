// A status menu driven as the application drives it, against a network of
// the tests' own: states go in as the refresh cycle hands them over (a new
// structure rebuilds the menu, an unchanged one updates rows in place; a
// failure shows the offline menu), the menu opens and closes, submenus open,
// media submenus switch modes, section switches change, and a hand uses the
// controls. Every request the menu sends is written down and answered as the
// test says (succeeds, fails, unsupported, or waits); a refresh the menu asks
// for fetches the last state again, as the hub would answer it.
//
// Used by the open-menu invariant table and the state sequence fuzzer: after
// any sequence, the open menu must equal a fresh build of the last state, in
// what it shows and in what each of its controls sends.
#pragma once

#include "hub/corvane_client.h"
#include "menu/menu_builder.h"
#include "menu_tree.h"
#include "platform/alerts.h"
#include "recording_network.h"
#include "widgets/stay_open_menu.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace corvane::menubar::testing {

using Outcome = RecordingNetwork::Outcome;

// What a fresh build shows, and its count of playback callbacks.
struct FreshBuild {
    MenuTree tree;
    std::size_t playbackCallbacks = 0;
};

class OpenMenuSession {
public:
    OpenMenuSession();
    ~OpenMenuSession();
    OpenMenuSession(const OpenMenuSession&) = delete;
    OpenMenuSession& operator=(const OpenMenuSession&) = delete;

    // A refresh that fetched STATE.
    void apply(const QJsonObject& state);
    // A refresh that failed with MESSAGE: the offline menu, and the next
    // state builds the menu anew.
    void fail(const QString& message);
    // The loading menu, as at start-up.
    void loading();
    // A section switch of the settings window (the next refresh rebuilds).
    void setSection(const QString& key, bool on);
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

    // The controls of the menu and its submenus, in place order.
    std::vector<MenuControl> controls();
    // Uses the first control whose row path ends with ROW and whose
    // description starts with KIND (the Nth of them); what it sends ends as
    // OUTCOME. False when there is no such control.
    bool use(const std::string& row, const std::string& kind, Outcome outcome = Outcome::Succeeds, int nth = 0);
    // Uses CONTROL; what it sends ends as OUTCOME.
    void use(const MenuControl& control, Outcome outcome = Outcome::Succeeds);
    // Lets every request that waits succeed now.
    void answerWaiting();

    // The menu as a tree (every submenu drawn), once what it started has settled.
    MenuTree tree();
    // Playback callbacks of the rows the builder keeps.
    std::size_t playbackCallbacks() const { return builder_->playbackUpdateHandlers.size(); }

    MenuBuilder& builder() { return *builder_; }
    StayOpenMenu& menu() { return *menu_; }
    RecordingNetwork& network() { return *network_; }
    const std::optional<QJsonObject>& lastState() const { return lastState_; }
    const std::optional<QString>& offlineMessage() const { return offline_; }
    const std::map<QString, bool>& sections() const { return sections_; }

    // Runs queued work, deletions and the refreshes asked for until nothing
    // is left (bounded).
    void settle();

private:
    friend std::unique_ptr<OpenMenuSession> freshSession(OpenMenuSession&);
    friend FreshBuild freshBuild(OpenMenuSession&);

    QMenu* submenuAt(const QStringList& path);
    void applyNow(const QJsonObject& state);
    void useOwnSettings() const;

    QTemporaryDir dir_;
    RecordingNetwork* network_ = nullptr;
    std::unique_ptr<CorvaneClient> client_;
    std::unique_ptr<StayOpenMenu> menu_;
    std::unique_ptr<MenuBuilder> builder_;
    std::optional<QString> signature_;
    std::optional<QJsonObject> lastState_;
    std::optional<QString> offline_;
    std::map<QString, bool> sections_;
    bool refreshDue_ = false;
};

// What a fresh build shows of the last state of LIKE (or its offline menu),
// with LIKE's section switches, the marks its builder carries (runs under
// way, failed runs, the output picked here, the media devices in Apps mode,
// however they were switched); and its count of playback callbacks.
std::unique_ptr<OpenMenuSession> freshSession(OpenMenuSession& like);

FreshBuild freshBuild(OpenMenuSession& like);

// Uses every control of A and of B in turn, in the same order, and tells
// where they first differ: in what the controls are, in what each sends (the
// requests as the hub receives them, the callbacks and alerts of the menu),
// or in what the menus show afterwards. Empty when they do the same.
std::string behaviourDifference(OpenMenuSession& a, OpenMenuSession& b);

}  // namespace corvane::menubar::testing
