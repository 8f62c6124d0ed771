#include "rows_harness.h"

#include "app/menu_row_sources.h"
#include "frame_menu_text.h"
#include "menu/row_views.h"
#include "stand_in_client_config.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSettings>
#include <QWidgetAction>

namespace corvane::menubar::testing {

RowsHarness::RowsHarness(std::optional<std::chrono::milliseconds> requestTimeout)
{
    // Without a folder the client, menu and builder stay null and `ok()` stays false, so a test
    // has to check `ok()` first.
    if (!dir.isValid()) {
        return;
    }
    // Has to come before the QSettings objects that should use the private folder, since existing
    // ones keep their path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    stub.start();
    CorvaneClientConfig config = standInClientConfig(stub, dir.path());
    if (requestTimeout) {
        config.requestTimeout = *requestTimeout;
    }
    client = std::make_unique<CorvaneClient>(config);
    menu = std::make_unique<StayOpenMenu>();
    builder = std::make_unique<MenuBuilder>(
        *client, menu.get(), [] {}, [] {}, [this] {
            ++refreshes;
            if (onRefresh) onRefresh();
        }, [] {});
    registerMenuRowSources(*builder);
    alerts = std::make_unique<ScopedAlertRecorder>();
    ok_ = true;
}

RowsHarness::~RowsHarness()
{
    // The builder goes first because it was given both the client and the menu. The client
    // outlasts the settling, which carries out deletions still queued from the menu.
    builder.reset();
    menu.reset();
    settle(std::chrono::milliseconds(20));
    client.reset();
    stub.stop();
    alerts.reset();
}

void RowsHarness::build(const char* state)
{
    builder->build(menu.get(), json(state));
    settle(std::chrono::milliseconds(10));
}

StayOpenMenu* RowsHarness::submenu(QMenu& parent, const QString& title)
{
    for (QAction* action : parent.actions()) {
        if (action->text() == title && submenuOf(action) != nullptr) {
            StayOpenMenu* sub = submenuOf(action);
            if (sub != nullptr) {
                // The menu is not shown; the signal alone runs whatever is connected to it, again
                // on each call.
                emit sub->aboutToShow();
            }
            return sub;
        }
    }
    return nullptr;
}

QWidget* RowsHarness::rowView(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
                return widgetAction->defaultWidget();
            }
        }
    }
    return nullptr;
}

QAction* rowTitled(const QMenu& menu, const QString& title)
{
    for (QAction* item : menu.actions()) {
        if (item->text() == title) {
            return item;
        }
    }
    return nullptr;
}

// More than COUNT requests also satisfy it; after 30 seconds it gives up and returns false.
bool RowsHarness::waitForRequests(const std::string& method, const std::string& route, std::size_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (stub.requestsTo(method, route).size() < count) {
        if (timer.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void RowsHarness::settle(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sent by hand because processEvents alone can leave deferred deletions queued when no
        // event loop is running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (timer.elapsed() < duration.count());
}

std::vector<hubstub::RecordedRequest> RowsHarness::commandRequests() const
{
    std::vector<hubstub::RecordedRequest> result;
    for (const auto& request : stub.requests()) {
        if (request.method == "POST"
            && (request.route.rfind("items/", 0) == 0 || request.route.rfind("devices/", 0) == 0)) {
            result.push_back(request);
        }
    }
    return result;
}

namespace {

void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent event(type, at, at, global, button, buttons, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    // sendEvent delivers before it returns, so the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}

}  // namespace

void mousePress(QWidget* widget, QPointF at)
{
    sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}

void mouseMove(QWidget* widget, QPointF at)
{
    // No button changes during a move, but the left one is held, which makes this a drag.
    sendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}

void mouseRelease(QWidget* widget, QPointF at)
{
    // The held buttons are those after the event, hence none.
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void mouseClick(QWidget* widget, QPointF at)
{
    mousePress(widget, at);
    mouseRelease(widget, at);
}

void mouseClickCentre(QWidget* widget)
{
    mouseClick(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0));
}

}  // namespace corvane::menubar::testing
