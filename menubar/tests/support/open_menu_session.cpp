#include "open_menu_session.h"

#include "app/menu_row_sources.h"
#include "app/refresh_cycle.h"
#include "media/media_app_mode_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

namespace corvane::menubar::testing {

OpenMenuSession::OpenMenuSession()
{
    // Section switches as a new user has them (all on).
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    CorvaneClientConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:9/app/os/mac-control");
    config.tokenFile = dir_.filePath(QStringLiteral("no-token"));
    client_ = std::make_unique<CorvaneClient>(config);
    menu_ = std::make_unique<StayOpenMenu>();
    builder_ = std::make_unique<MenuBuilder>(*client_, menu_.get(), [] {}, [] {}, [] {}, [] {});
    registerMenuRowSources(*builder_);
}

OpenMenuSession::~OpenMenuSession()
{
    if (menu_->isVisible()) {
        menu_->hide();
    }
    builder_.reset();
    menu_.reset();
    settle();
}

void OpenMenuSession::settle()
{
    // Failed requests answer from the event loop; what they start (a rebuild
    // of a submenu) is queued again.
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 6 && timer.elapsed() < 2000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void OpenMenuSession::apply(const QJsonObject& state)
{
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
    if (lastState_) {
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
            if (item->menu() != nullptr && item->text() == title) {
                next = item->menu();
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

MenuTree OpenMenuSession::tree()
{
    settle();
    describeTree(*menu_);  // draws every submenu; what the drawing starts settles
    settle();
    return describeTree(*menu_);
}

FreshBuild freshBuild(const QJsonObject& state, const std::vector<ModeSwitch>& switches)
{
    OpenMenuSession fresh;
    fresh.apply(state);
    for (const ModeSwitch& change : switches) {
        fresh.switchMediaMode(change.path, change.apps);
    }
    FreshBuild result;
    result.tree = fresh.tree();
    result.playbackCallbacks = fresh.playbackCallbacks();
    return result;
}

}  // namespace corvane::menubar::testing
