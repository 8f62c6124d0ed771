#include "open_menu_session.h"

#include "app/menu_row_sources.h"
#include "app/refresh_cycle.h"
#include "media/media_app_mode_control.h"
#include "media/media_device_menus.h"
#include "menu/menu_model.h"
#include "menu/row_views.h"
#include "widgets/first_mouse_color_well.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThreadPool>

namespace corvane::menubar::testing {
namespace {

// One recorder for the whole process: sessions run one at a time, and each
// takes the alerts that came up while it was acting.
ScopedAlertRecorder& alertRecorder()
{
    static ScopedAlertRecorder* recorder = new ScopedAlertRecorder;
    return *recorder;
}

}  // namespace

OpenMenuSession::OpenMenuSession()
{
    alertRecorder();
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
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 8 && timer.elapsed() < 4000; ++round) {
        // Lists are read on the thread pool and handed back as events.
        QThreadPool::globalInstance()->waitForDone(1000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (refreshDue_) {
            refreshDue_ = false;
            if (lastState_ && !offline_) {
                applyNow(*lastState_);
            }
            round = 0;
        }
        ScopedAlertRecorder& alerts = alertRecorder();
        for (const Alert& alert : alerts.alerts()) {
            network_->note("alert: " + alert.title.toStdString() + " / " + alert.detail.toStdString());
        }
        alerts.clear();
    }
}

void OpenMenuSession::applyNow(const QJsonObject& state)
{
    useOwnSettings();
    const StateDocument document(state);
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
}

void OpenMenuSession::apply(const QJsonObject& state)
{
    applyNow(state);
    settle();
}

void OpenMenuSession::fail(const QString& message)
{
    builder_->buildOffline(menu_.get(), message);
    signature_.reset();
    offline_ = message;
    settle();
}

void OpenMenuSession::loading()
{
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
        apply(*lastState_);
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
    network_->outcome = outcome;
    useControl(control);
    settle();
    network_->outcome = Outcome::Succeeds;
}

bool OpenMenuSession::use(const std::string& row, const std::string& kind, Outcome outcome, int nth)
{
    for (const MenuControl& control : controls()) {
        if (control.path.ends_with(row) && control.description.starts_with(kind) && nth-- == 0) {
            use(control, outcome);
            return true;
        }
    }
    return false;
}

void OpenMenuSession::answerWaiting()
{
    network_->answerWaiting();
    settle();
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
    MenuBuilder& from = like.builder();
    MenuBuilder& to = fresh->builder();
    to.pendingControlIds = from.pendingControlIds;
    to.failedControlMessages = from.failedControlMessages;
    to.localActiveMusicPlayerId = from.localActiveMusicPlayerId;
    // The media devices switched to Apps, by whatever control did it.
    if (MediaDeviceMenus* fromMedia = MediaDeviceMenus::of(from)) {
        if (MediaDeviceMenus* toMedia = MediaDeviceMenus::of(to)) {
            toMedia->mediaAppsModeDeviceIds = fromMedia->mediaAppsModeDeviceIds;
        }
    }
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
