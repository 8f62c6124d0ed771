// A status menu driven as the application drives it, against a hub of the
// tests' own: states go in as the refresh cycle hands them over (a new
// structure rebuilds the menu, an unchanged one updates rows in place; a
// failure shows the offline menu), the menu opens and closes, submenus open,
// media submenus switch modes, section switches change, and a hand uses the
// controls: a click, several quick clicks, a drag through several steps.
// Every request the menu sends is written down and answered as the test says
// (succeeds, fails, unsupported, or waits, one by one); the hub applies the
// commands it answers with success to the state it holds, before answering or
// later, and a refresh fetches that state, at once or at a later step. Alerts
// are modal: the event loop runs while one is up, as under a message box.
//
// Used by the open-menu invariant table and the state sequence fuzzer: once
// every request has been answered, every alert dismissed and a state fetched
// since, the open menu must equal the build of that state by a new session,
// in what it shows and in what each of its controls sends, apart from the
// session states the application keeps on purpose (KeptStates). Between the
// steps, a control keeps the value the hand gave it until the first state
// fetched after its request ended, and a stepper steps from the value it
// shows (holdFaults).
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

#include <QSet>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::menubar::testing {

using Outcome = RecordingNetwork::Outcome;

// What a fresh build shows, and its count of playback callbacks.
struct FreshBuild {
    MenuTree tree;
    std::size_t playbackCallbacks = 0;
};

// The session states the application keeps on purpose, which a new session
// of the same state does not have. Each is followed here from what the hand
// did and how the hub answered, never read from the menu under test.
struct KeptStates {
    // A program whose last run failed reads "Failed" until it runs again, so
    // the person sees that it did not happen.
    std::map<QString, QString> failedRuns;
    // The output picked in the Outputs submenu shows as the active one until
    // the hub reports it as its own or the move fails: the hub's state lags
    // behind the move.
    std::optional<QString> localOutput;
    std::optional<std::size_t> lastTransfer;  // the request whose outcome decides
    // A media device switched to Apps stays in Apps for as long as the
    // application runs: the person chose how to control it.
    QSet<QString> appsMode;
    // A list read from the hub (playlists, a device's apps) is shown until
    // the person asks for it again ("Retry", "Refresh Apps"): it is not read
    // at every refresh. The body each read path got last.
    std::map<QString, QByteArray> lists;
};

class OpenMenuSession {
public:
    OpenMenuSession();
    ~OpenMenuSession();
    OpenMenuSession(const OpenMenuSession&) = delete;
    OpenMenuSession& operator=(const OpenMenuSession&) = delete;

    // The hub's state becomes STATE (the hub changed it by other means), and
    // a refresh fetches it.
    void apply(const QJsonObject& state);
    // A refresh that fetches the state the hub holds now.
    void fetch();
    // When on, the refreshes the menu asks for wait for the next fetch
    // (a refresh under way for a while); when off they fetch at once.
    void setRefreshesWait(bool wait) { refreshesWait_ = wait; }
    // The hub applies the commands it accepted but has not applied yet.
    void hubCatchesUp();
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
    // The first control whose row path ends with ROW and whose description
    // starts with KIND (the Nth of them); none when there is no such control.
    std::optional<MenuControl> find(const std::string& row, const std::string& kind, int nth = 0);
    // Uses the control found so; what it sends ends as OUTCOME. False when
    // there is no such control.
    bool use(const std::string& row, const std::string& kind, Outcome outcome = Outcome::Succeeds, int nth = 0);
    // Uses CONTROL TIMES times in quick succession (the hub's answers come in
    // between the clicks, no refresh); what it sends ends as OUTCOMES say one
    // request at a time, the rest as succeeding.
    void use(const MenuControl& control, Outcome outcome = Outcome::Succeeds);
    void use(const MenuControl& control, const std::vector<Outcome>& outcomes, int times = 1);
    // Drags the slider CONTROL through the points AT (fractions of its
    // width) in one gesture: pressed at the first, released at the last; the
    // hub's answers come in between the moves, and an alert that comes up
    // takes the rest of the gesture, release included.
    void drag(const MenuControl& control, const std::vector<double>& at, const std::vector<Outcome>& outcomes);
    // Lets every request that waits succeed now.
    void answerWaiting();
    // Ends what is under way for a comparison with a new session: every
    // request answered (and what they queued), every alert dismissed, the
    // hub caught up, and a state fetched since.
    void finish();

    const KeptStates& kept() const { return kept_; }
    // Where a control did not keep the value the hand gave it until the
    // first state fetched after its request ended, or a stepper did not step
    // from the value it showed (empty when none).
    const std::vector<std::string>& holdFaults() const { return holdFaults_; }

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
    friend class ModalAlerts;

    // A control the hand left at a value, while its requests end.
    struct Hold {
        std::string path;
        std::string kind;  // the first word of the control's description
        int nth = 0;       // among the controls of that path and kind
        std::string shows; // the value the hand left
        std::size_t firstRequest = 0;
        std::vector<std::string> paths;  // where its requests go
        bool hubApplies = true;  // the hub applied its requests before answering
    };

    QMenu* submenuAt(const QStringList& path);
    void applyNow(const QJsonObject& state);
    void useOwnSettings() const;
    void whileAlertShows();
    void follow();
    void holdFrom(const MenuControl& control, std::size_t firstRequest);
    void fetchHub();
    void checkHolds();
    void dropEndedHolds();
    bool isHoldRequest(const Hold& hold, std::size_t request) const;
    bool failedAny(const Hold& hold) const;
    bool allEnded(const Hold& hold) const;
    bool endedWell(const Hold& hold) const;
    // Whether the control of HOLD (when still there) shows the hand's value;
    // a fault when not.
    bool compareHeld(const Hold& hold, const char* when);
    QString deviceIdNamed(const QString& name) const;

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
    bool refreshesWait_ = false;
    KeptStates kept_;
    std::size_t followedSent_ = 0;
    std::size_t followedEndings_ = 0;
    std::set<std::size_t> programRuns_;
    std::vector<Hold> holds_;
    std::vector<std::string> holdFaults_;
};

// A new session (new builder, new client, new hub holding the same state and
// lists) that built the last state of LIKE (or its offline menu), with LIKE's
// section switches and the states LIKE's hand left that the application
// keeps on purpose (KeptStates), nothing else of LIKE's.
std::unique_ptr<OpenMenuSession> freshSession(OpenMenuSession& like);

FreshBuild freshBuild(OpenMenuSession& like);

// Uses every control of A and of B in turn, in the same order, and tells
// where they first differ: in what the controls are, in what each sends (the
// requests as the hub receives them, the callbacks and alerts of the menu),
// or in what the menus show afterwards. Empty when they do the same.
std::string behaviourDifference(OpenMenuSession& a, OpenMenuSession& b);

}  // namespace corvane::menubar::testing
