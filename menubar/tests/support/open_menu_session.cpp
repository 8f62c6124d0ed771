#include "open_menu_session.h"

#include "app/menu_row_sources.h"
#include "app/refresh_cycle.h"
#include "hub/state_values.h"
#include "media/media_app_mode_control.h"
#include "media/media_device_menus.h"
#include "menu/menu_model.h"
#include "menu/row_views.h"
#include "widgets/first_mouse_color_well.h"
#include "widgets/stay_open_stepper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include <cmath>

namespace corvane::menubar::testing {

// Alerts as a message box shows them: while one is up the event loop runs
// (replies arrive, refreshes fetch), and the person dismisses it after a
// moment. Every alert is kept for the session that was acting.
class ModalAlerts final : public AlertPresenter {
public:
    void present(const Alert& alert) override
    {
        alerts.append(alert);
        if (acting != nullptr && depth == 0) {
            ++depth;
            acting->whileAlertShows();
            --depth;
        }
    }

    QList<Alert> alerts;
    OpenMenuSession* acting = nullptr;
    int depth = 0;
};

namespace {

// One presenter for the whole process: sessions act one at a time, and each
// takes the alerts that came up while it was acting.
ModalAlerts& modalAlerts()
{
    static ModalAlerts* alerts = [] {
        auto owned = std::make_unique<ModalAlerts>();
        ModalAlerts* kept = owned.get();
        setAlertPresenter(std::move(owned));
        return kept;
    }();
    return *alerts;
}

std::string firstWord(const std::string& text)
{
    return text.substr(0, text.find(' '));
}

std::string withoutOff(std::string text)
{
    const std::string off = " (off)";
    if (text.ends_with(off)) text.resize(text.size() - off.size());
    return text;
}

// The item id of a run request ("items/<id>/run"), else empty.
QString runItemId(const SentRequest& request)
{
    const QString path = QString::fromStdString(request.path);
    if (request.method != "POST" || !path.startsWith(QStringLiteral("items/")) || !path.endsWith(QStringLiteral("/run"))) {
        return {};
    }
    return QUrl::fromPercentEncoding(path.mid(6, path.size() - 10).toUtf8());
}

// Whether ID switches a device's power (those runs leave no mark).
bool isPowerItem(const std::optional<QJsonObject>& state, const QString& id)
{
    if (!state) return false;
    for (const QJsonValue& place : state->value(u"rooms").toArray()) {
        for (const QJsonValue& device : place.toObject().value(u"devices").toArray()) {
            const QJsonObject power = device.toObject().value(u"power").toObject();
            for (const char* key : {"onItemId", "offItemId", "toggleItemId"}) {
                if (!id.isEmpty() && power.value(QLatin1String(key)).toString() == id) return true;
            }
        }
    }
    return false;
}

}  // namespace

OpenMenuSession::OpenMenuSession()
{
    modalAlerts();
    // A colour well asks for a colour as a person would pick one.
    FirstMouseColorWell::setColorChooser([](const QColor&, QWidget*) { return std::optional<QColor>(QColor(40, 120, 220)); });
    CorvaneClientConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:9/app/os/mac-control/");
    config.tokenFile = dir_.filePath(QStringLiteral("token"));
    QFile token(*config.tokenFile);
    if (token.open(QIODevice::WriteOnly)) {
        token.write("session-token");
    }
    network_ = new RecordingNetwork(QUrl(*config.baseUrl));
    client_ = std::make_unique<CorvaneClient>(config, network_);
    menu_ = std::make_unique<StayOpenMenu>();
    useOwnSettings();
    builder_ = std::make_unique<MenuBuilder>(
        *client_, menu_.get(), [this] { network_->note("open dashboard"); },
        [this] { network_->note("open settings"); }, [this] { refreshDue_ = true; },
        [this] { network_->note("quit"); });
    registerMenuRowSources(*builder_);
}

OpenMenuSession::~OpenMenuSession()
{
    if (modalAlerts().acting == this) {
        modalAlerts().acting = nullptr;
    }
    if (menu_->isVisible()) {
        menu_->hide();
    }
    builder_.reset();
    menu_.reset();
    client_.reset();
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 6 && timer.elapsed() < 2000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void OpenMenuSession::useOwnSettings() const
{
    // Sessions live side by side (an open menu and its fresh build): each
    // puts its own section switches in place before the menu reads them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings settings;
    for (const char* key : {tavrelSectionMusicPlayerKey, tavrelSectionAVFlowsKey, tavrelSectionScenesKey,
                            tavrelSectionAppleTVKey}) {
        const auto found = sections_.find(QString::fromLatin1(key));
        settings.setValue(QString::fromLatin1(key), found == sections_.end() || found->second);
    }
    settings.sync();
}

void OpenMenuSession::settle()
{
    // Requests answer from the event loop; what they start (a rebuild of a
    // submenu, a refresh) is queued again.
    modalAlerts().acting = this;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 8 && timer.elapsed() < 4000; ++round) {
        // Lists are read on the thread pool and handed back as events.
        QThreadPool::globalInstance()->waitForDone(1000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        follow();
        if (refreshDue_ && !refreshesWait_) {
            refreshDue_ = false;
            if (lastState_ && !offline_) {
                fetchHub();
            }
            round = 0;
        }
        ModalAlerts& alerts = modalAlerts();
        for (const Alert& alert : alerts.alerts) {
            network_->note("alert: " + alert.title.toStdString() + " / " + alert.detail.toStdString());
        }
        alerts.alerts.clear();
    }
    follow();
    checkHolds();
}

void OpenMenuSession::whileAlertShows()
{
    // The message box's own event loop, for as long as the person reads.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone(1000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        follow();
        if (refreshDue_ && !refreshesWait_ && lastState_ && !offline_) {
            refreshDue_ = false;
            fetchHub();
        }
    }
}

void OpenMenuSession::follow()
{
    // Sends and endings in the order they happened, as far as the log tells.
    const std::vector<SentRequest>& sent = network_->sent;
    const auto& endings = network_->endings;
    auto sendUpTo = [&](std::size_t last) {
        for (; followedSent_ < sent.size() && followedSent_ <= last; ++followedSent_) {
            const SentRequest& request = sent[followedSent_];
            if (const QString id = runItemId(request); !id.isEmpty()) {
                if (!isPowerItem(lastState_, id)) {
                    programRuns_.insert(followedSent_);
                    kept_.failedRuns.erase(id);
                }
            } else if (request.method == "POST" && request.path == "music/transfer") {
                const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
                const QString target = idText(body.value(u"targetPlayerId"));
                if (!target.isEmpty()) kept_.localOutput = target;
                kept_.lastTransfer = followedSent_;
            }
        }
    };
    for (; followedEndings_ < endings.size(); ++followedEndings_) {
        const RecordingNetwork::Ending& ending = endings[followedEndings_];
        sendUpTo(ending.request);
        const SentRequest& request = sent[ending.request];
        if (programRuns_.count(ending.request) > 0 &&
            (ending.outcome == Outcome::Fails || ending.outcome == Outcome::ServerError)) {
            kept_.failedRuns[runItemId(request)] = QStringLiteral("The device did not answer");
        } else if (kept_.lastTransfer == ending.request) {
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
            const QString target = idText(body.value(u"targetPlayerId"));
            if (ending.outcome == Outcome::Succeeds && !target.isEmpty()) {
                kept_.localOutput = target;
            } else {
                kept_.localOutput.reset();
            }
        }
    }
    sendUpTo(sent.size());
}

void OpenMenuSession::holdFrom(const MenuControl& control, std::size_t firstRequest)
{
    Hold hold;
    hold.path = control.path;
    hold.kind = firstWord(control.description);
    if (hold.kind != "slider" && hold.kind != "stepper" && hold.kind != "switch") {
        return;
    }
    for (std::size_t i = firstRequest; i < network_->sent.size(); ++i) {
        if (network_->sent[i].method == "POST") hold.paths.push_back(network_->sent[i].path);
    }
    hold.shows = withoutOff(describeControl(control));
    if (hold.paths.empty() || hold.shows.empty()) {
        return;
    }
    hold.firstRequest = firstRequest;
    hold.hubApplies = network_->appliesBeforeAnswering;
    for (const MenuControl& other : controlsAt(*menu_, {hold.path})) {
        if (other.target == control.target) break;
        if (other.path == hold.path && firstWord(other.description) == hold.kind) ++hold.nth;
    }
    // A new use of the same control, or of another one that sends to the
    // same place (the same device shown twice), decides from now on.
    std::erase_if(holds_, [&](const Hold& old) {
        return (old.path == hold.path && old.kind == hold.kind && old.nth == hold.nth) ||
               std::find_first_of(old.paths.begin(), old.paths.end(), hold.paths.begin(), hold.paths.end()) !=
                   old.paths.end();
    });
    holds_.push_back(std::move(hold));
}

bool OpenMenuSession::isHoldRequest(const Hold& hold, std::size_t request) const
{
    return request >= hold.firstRequest && network_->sent[request].method == "POST" &&
           std::find(hold.paths.begin(), hold.paths.end(), network_->sent[request].path) != hold.paths.end();
}

bool OpenMenuSession::failedAny(const Hold& hold) const
{
    return std::any_of(network_->endings.begin(), network_->endings.end(), [&](const RecordingNetwork::Ending& ending) {
        return ending.outcome != Outcome::Succeeds && isHoldRequest(hold, ending.request);
    });
}

bool OpenMenuSession::endedWell(const Hold& hold) const
{
    return !failedAny(hold) && allEnded(hold);
}

bool OpenMenuSession::allEnded(const Hold& hold) const
{
    for (std::size_t i = hold.firstRequest; i < network_->sent.size(); ++i) {
        if (isHoldRequest(hold, i) &&
            std::none_of(network_->endings.begin(), network_->endings.end(),
                         [i](const RecordingNetwork::Ending& ending) { return ending.request == i; })) {
            return false;
        }
    }
    return true;
}

bool OpenMenuSession::compareHeld(const Hold& hold, const char* when)
{
    int nth = hold.nth;
    for (const MenuControl& control : controlsAt(*menu_, {hold.path})) {
        if (control.path != hold.path || firstWord(control.description) != hold.kind || nth-- != 0) {
            continue;
        }
        const std::string shows = withoutOff(control.description);
        // A slider's value goes to the hub as a whole number.
        const double tolerance = hold.kind == "slider" ? 1.0 : 1e-9;
        const double a = std::atof(shows.c_str() + hold.kind.size());
        const double b = std::atof(hold.shows.c_str() + hold.kind.size());
        const bool same = hold.kind == "switch" ? shows == hold.shows : std::abs(a - b) <= tolerance;
        if (!same) {
            holdFaults_.push_back(hold.path + ": shows \"" + shows + "\" where the hand left \"" + hold.shows + "\", " +
                                  when);
        }
        return same;
    }
    return true;  // the row is gone
}

void OpenMenuSession::checkHolds()
{
    std::erase_if(holds_, [&](const Hold& hold) {
        // A failure puts the control back at once; a row gone takes its hold.
        return failedAny(hold) || !compareHeld(hold, "before a state was fetched after its request ended");
    });
}

void OpenMenuSession::dropEndedHolds()
{
    // The first state fetched after a control's requests ended decides it.
    std::erase_if(holds_, [&](const Hold& hold) { return allEnded(hold); });
}

QString OpenMenuSession::deviceIdNamed(const QString& name) const
{
    if (!lastState_) return {};
    for (const QJsonValue& place : lastState_->value(u"rooms").toArray()) {
        for (const QJsonValue& device : place.toObject().value(u"devices").toArray()) {
            if (device.toObject().value(u"name").toString() == name) return idText(device.toObject().value(u"id"));
        }
    }
    return {};
}

void OpenMenuSession::applyNow(const QJsonObject& state)
{
    dropEndedHolds();
    useOwnSettings();
    // The fetch is numbered as the client numbers its state fetches, so that
    // the menu tells a state fetched after a request from one read before.
    client_->fetchState(menu_.get(), [](HubResult<StateDocument>) {});
    StateDocument document(state);
    document.setFetchNumber(client_->stateFetchesStarted());
    const QString signature = structureSignature(document);
    if (!signature_ || *signature_ != signature) {
        builder_->build(menu_.get(), document);
        signature_ = signature;
    } else {
        builder_->updatePlayback(document);
    }
    builder_->updateSwitches(document);
    lastState_ = state;
    offline_.reset();
    // The output picked here has done its work once the hub reports it as
    // its own (where the music item shows).
    const QJsonObject music = state.value(u"musicPlayer").toObject();
    const auto musicSection = sections_.find(QString::fromLatin1(tavrelSectionMusicPlayerKey));
    if (kept_.localOutput && music.value(u"available").toBool() &&
        (musicSection == sections_.end() || musicSection->second) &&
        idText(music.value(u"activePlayer").toObject().value(u"id")) == *kept_.localOutput) {
        kept_.localOutput.reset();
    }
}

void OpenMenuSession::apply(const QJsonObject& state)
{
    // The hub changed by other means: what the hand did may be gone.
    network_->setHubState(state);
    dropEndedHolds();
    fetch();
}

void OpenMenuSession::fetch()
{
    modalAlerts().acting = this;
    refreshDue_ = false;
    if (!network_->hubState().isEmpty()) {
        fetchHub();
    }
    settle();
}

void OpenMenuSession::fetchHub()
{
    checkHolds();
    // A control whose requests all succeeded, at a hub that applied them,
    // shows the same value after the fetch: it sent what it showed.
    std::vector<Hold> applied;
    for (const Hold& hold : holds_) {
        if (hold.hubApplies && network_->appliesBeforeAnswering && endedWell(hold)) applied.push_back(hold);
    }
    applyNow(network_->hubState());
    for (const Hold& hold : applied) {
        compareHeld(hold, "after a state was fetched from a hub that applied its requests");
    }
}

void OpenMenuSession::hubCatchesUp()
{
    network_->catchUp();
    settle();
}

void OpenMenuSession::fail(const QString& message)
{
    holds_.clear();  // the offline menu has no controls
    builder_->buildOffline(menu_.get(), message);
    signature_.reset();
    offline_ = message;
    settle();
}

void OpenMenuSession::loading()
{
    holds_.clear();
    builder_->buildLoading(menu_.get());
    signature_.reset();
    offline_ = QStringLiteral("Loading Corvane OS...");
    lastState_.reset();
    settle();
}

void OpenMenuSession::setSection(const QString& key, bool on)
{
    sections_[key] = on;
    // The settings window forgets the structure signature: the next refresh rebuilds.
    signature_.reset();
    refreshDue_ = true;
    settle();
}

void OpenMenuSession::open()
{
    if (!menu_->isVisible()) {
        menu_->popup(QPoint(0, 0));
        settle();
    }
}

void OpenMenuSession::close()
{
    if (menu_->isVisible()) {
        menu_->hide();
    }
    settle();
}

void OpenMenuSession::reopen()
{
    close();
    open();
    if (lastState_ && !offline_) {
        fetch();
    }
}

bool OpenMenuSession::isOpen() const
{
    return menu_->isVisible();
}

QMenu* OpenMenuSession::submenuAt(const QStringList& path)
{
    QMenu* menu = menu_.get();
    for (const QString& title : path) {
        QMenu* next = nullptr;
        for (QAction* item : menu->actions()) {
            if (item->text() == title && submenuOf(item) != nullptr) {
                next = submenuOf(item);
                break;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        menu = next;
        emit menu->aboutToShow();
    }
    return menu;
}

bool OpenMenuSession::openSubmenu(const QStringList& path)
{
    QMenu* menu = submenuAt(path);
    if (menu == nullptr || menu == menu_.get()) {
        return false;
    }
    if (menu_->isVisible() && !menu->isVisible()) {
        menu->popup(QPoint(330 * static_cast<int>(path.size()), 0));
    }
    settle();
    return true;
}

bool OpenMenuSession::switchMediaMode(const QStringList& path, bool apps)
{
    QMenu* menu = submenuAt(path);
    auto* control = menu != nullptr ? menu->findChild<MediaAppModeControl*>() : nullptr;
    if (control == nullptr || !control->onChange) {
        return false;
    }
    control->setSelectedSegment(apps ? 1 : 0);
    control->onChange(apps);
    if (const QString id = deviceIdNamed(path.last()); !id.isEmpty()) {
        apps ? (void)kept_.appsMode.insert(id) : (void)kept_.appsMode.remove(id);
    }
    settle();
    return true;
}

std::vector<MenuControl> OpenMenuSession::controls()
{
    std::vector<MenuControl> found = controlsOf(*menu_);
    settle();  // submenus drawn for the first time may have started work
    return found;
}

void OpenMenuSession::use(const MenuControl& control, Outcome outcome)
{
    use(control, std::vector<Outcome>{outcome});
}

void OpenMenuSession::use(const MenuControl& control, const std::vector<Outcome>& outcomes, int times)
{
    modalAlerts().acting = this;
    network_->script.assign(outcomes.begin(), outcomes.end());
    const std::size_t first = network_->sent.size();
    const bool mode = control.description.starts_with("mode ") && !control.description.ends_with("(off)");
    QPointer<QObject> target(control.target);
    for (int click = 0; click < times && target; ++click) {
        if (click > 0) {
            // Quick clicks: the hub's answers come in between, a refresh not yet.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            follow();
            if (!target) break;  // the row was drawn anew
        }
        // A stepper steps from the value it shows.
        QPointer<StayOpenStepper> stepper(qobject_cast<StayOpenStepper*>(control.target));
        const double before = stepper ? stepper->value() : 0;
        useControl(control);
        if (stepper && stepper->isEnabled()) {
            const double expected = stepperNextValue(before, stepper->minValue(), stepper->maxValue(),
                                                     stepper->increment(), +1, stepper->valueWraps());
            if (std::abs(stepper->value() - expected) > 1e-9) {
                holdFaults_.push_back(control.path + ": a click on the upper arrow went from " +
                                      QString::number(before).toStdString() + " to " +
                                      QString::number(stepper->value()).toStdString() + ", not to " +
                                      QString::number(expected).toStdString());
            }
        }
    }
    if (mode) {
        // The click lands on the Apps half.
        // (The device's submenu row holds the "Remote / Apps" row.)
        QString path = QString::fromStdString(control.path);
        path.chop(QStringLiteral("/Remote / Apps").size());
        if (const QString id = deviceIdNamed(path.section(u'/', -1)); !id.isEmpty()) kept_.appsMode.insert(id);
    }
    if (target) holdFrom(control, first);
    settle();
    network_->script.clear();
}

void OpenMenuSession::drag(const MenuControl& control, const std::vector<double>& at, const std::vector<Outcome>& outcomes)
{
    modalAlerts().acting = this;
    network_->script.assign(outcomes.begin(), outcomes.end());
    const std::size_t first = network_->sent.size();
    // Answers come in between the moves. An alert that comes up takes the
    // mouse: the rest of the gesture and its release go to the alert.
    const qsizetype alerts = modalAlerts().alerts.size();
    QPointer<QObject> target(control.target);
    dragControl(control, at, [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return modalAlerts().alerts.size() == alerts;
    });
    follow();
    if (target) holdFrom(control, first);
    settle();
    network_->script.clear();
}

std::optional<MenuControl> OpenMenuSession::find(const std::string& row, const std::string& kind, int nth)
{
    for (const MenuControl& control : controls()) {
        if (control.path.ends_with(row) && control.description.starts_with(kind) && nth-- == 0) {
            return control;
        }
    }
    return std::nullopt;
}

bool OpenMenuSession::use(const std::string& row, const std::string& kind, Outcome outcome, int nth)
{
    const std::optional<MenuControl> control = find(row, kind, nth);
    if (control) {
        use(*control, outcome);
    }
    return control.has_value();
}

void OpenMenuSession::answerWaiting()
{
    network_->answerWaiting();
    settle();
}

void OpenMenuSession::finish()
{
    // An answer may let a queued value go out, which waits in turn.
    for (int round = 0; round < 20 && network_->waiting() > 0; ++round) {
        answerWaiting();
    }
    network_->appliesBeforeAnswering = true;
    hubCatchesUp();
    refreshesWait_ = false;
    if (!network_->hubState().isEmpty() && (lastState_ || !offline_)) {
        fetch();
    }
}

MenuTree OpenMenuSession::tree()
{
    settle();
    describeTree(*menu_);  // draws every submenu; what the drawing starts settles
    settle();
    return describeTree(*menu_);
}

std::unique_ptr<OpenMenuSession> freshSession(OpenMenuSession& like)
{
    auto fresh = std::make_unique<OpenMenuSession>();
    for (const auto& [key, on] : like.sections()) {
        fresh->sections_[key] = on;
    }
    // The hub is the same: its lists, and the state LIKE fetched last.
    RecordingNetwork& hub = fresh->network();
    hub.playlists = like.network().playlists;
    hub.apps = like.network().apps;
    if (like.lastState()) {
        hub.setHubState(*like.lastState());
    }
    // The session states the application keeps on purpose, as LIKE's hand
    // and the hub's answers left them (see KeptStates).
    const KeptStates& kept = like.kept();
    fresh->kept_ = kept;
    fresh->kept_.lastTransfer.reset();
    MenuBuilder& to = fresh->builder();
    to.failedControlMessages = kept.failedRuns;
    to.localActiveMusicPlayerId = kept.localOutput;
    if (MediaDeviceMenus* media = MediaDeviceMenus::of(to)) {
        media->mediaAppsModeDeviceIds = kept.appsMode;
    }
    hub.pinnedReads = like.network().lastRead;
    if (like.offlineMessage() && !like.lastState()) {
        fresh->loading();
    } else if (like.offlineMessage()) {
        fresh->fail(*like.offlineMessage());
    } else if (like.lastState()) {
        fresh->apply(*like.lastState());
    }
    if (like.isOpen()) {
        fresh->open();
    }
    return fresh;
}

FreshBuild freshBuild(OpenMenuSession& like)
{
    std::unique_ptr<OpenMenuSession> fresh = freshSession(like);
    FreshBuild result;
    result.tree = fresh->tree();
    result.playbackCallbacks = fresh->playbackCallbacks();
    like.useOwnSettings();
    return result;
}

namespace {

std::string requestsText(const std::vector<SentRequest>& sent, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < sent.size(); ++i) {
        text += "    " + sent[i].method + " " + sent[i].path + (sent[i].body.empty() ? "" : " " + sent[i].body) + "\n";
    }
    return text.empty() ? "    (nothing)\n" : text;
}

}  // namespace

std::string behaviourDifference(OpenMenuSession& a, OpenMenuSession& b)
{
    // Each control is used on both menus; the menus are listed again after
    // every use (a use may redraw rows, open or fill a submenu).
    for (std::size_t k = 0;; ++k) {
        const std::vector<MenuControl> controlsA = a.controls();
        const std::vector<MenuControl> controlsB = b.controls();
        if (k >= controlsA.size() && k >= controlsB.size()) {
            return {};
        }
        const MenuControl* x = k < controlsA.size() ? &controlsA[k] : nullptr;
        const MenuControl* y = k < controlsB.size() ? &controlsB[k] : nullptr;
        if (x == nullptr || y == nullptr || x->path != y->path || x->description != y->description) {
            return "control " + std::to_string(k) + ": " + (x ? x->path + " (" + x->description + ")" : "<none>") +
                   "  !=  " + (y ? y->path + " (" + y->description + ")" : "<none>") + "\n";
        }
        const std::size_t sentA = a.network().sent.size();
        const std::size_t sentB = b.network().sent.size();
        a.use(*x);
        b.use(*y);
        const std::vector<SentRequest> doneA(a.network().sent.begin() + static_cast<std::ptrdiff_t>(sentA),
                                             a.network().sent.end());
        const std::vector<SentRequest> doneB(b.network().sent.begin() + static_cast<std::ptrdiff_t>(sentB),
                                             b.network().sent.end());
        if (doneA != doneB) {
            return "using " + x->path + " (" + x->description + ") sends\n" + requestsText(doneA, 0) +
                   "  but on a fresh build\n" + requestsText(doneB, 0);
        }
        // What the use changed on screen is compared where it shows: a use
        // that sent nothing changed nothing the hub would see, and the
        // lists of controls compared above already tell most of the rest.
        if (!doneA.empty() || k + 1 >= controlsA.size()) {
            const MenuTree treeA = a.tree();
            const MenuTree treeB = b.tree();
            if (!(treeA == treeB)) {
                return "after using " + x->path + " (" + x->description + "), which sent\n" +
                       requestsText(doneA, 0) + treeDifference(treeA, treeB);
            }
        }
    }
}

}  // namespace corvane::menubar::testing
