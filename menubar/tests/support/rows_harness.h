// A menu builder wired to the hub stand-in, for the row tests: a private
// settings folder, a client with the stand-in's token, the status menu, a
// counted refresh callback and recorded alerts.
#pragma once

#include "hub/corvane_client.h"
#include "hub_stub.h"
#include "menu/menu_builder.h"
#include "platform/alerts.h"
#include "widgets/stay_open_menu.h"

#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace corvane::menubar::testing {

class RowsHarness {
public:
    // REQUESTTIMEOUT: the client's request time-out (its default when none).
    explicit RowsHarness(std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt);
    ~RowsHarness();

    bool ok() const { return ok_; }

    // Builds the full menu from a JSON text.
    void build(const char* state);
    // The submenu of the row titled TITLE, drawn as when it is first shown.
    StayOpenMenu* submenu(QMenu& parent, const QString& title);
    // The view of the row titled TITLE.
    QWidget* rowView(const QMenu& menu, const QString& title);

    // Waits for COUNT requests to METHOD ROUTE (bounded).
    bool waitForRequests(const std::string& method, const std::string& route, std::size_t count);
    // Runs the event loop for a while so that queued work and replies settle.
    void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(150));
    // POST requests to routes under "items/" and "devices/", in order.
    std::vector<hubstub::RecordedRequest> commandRequests() const;

    hubstub::HubStub stub;
    QTemporaryDir dir;
    std::unique_ptr<CorvaneClient> client;
    std::unique_ptr<StayOpenMenu> menu;
    std::unique_ptr<MenuBuilder> builder;
    std::unique_ptr<ScopedAlertRecorder> alerts;
    int refreshes = 0;
    // Runs at each refresh the menu asks for (after counting it).
    std::function<void()> onRefresh;

private:
    bool ok_ = false;
};

// The first row of MENU titled TITLE, or null.
QAction* rowTitled(const QMenu& menu, const QString& title);

// Mouse input sent straight to a widget (no window system needed).
void mousePress(QWidget* widget, QPointF at);
void mouseMove(QWidget* widget, QPointF at);
void mouseRelease(QWidget* widget, QPointF at);
void mouseClick(QWidget* widget, QPointF at);
void mouseClickCentre(QWidget* widget);

}  // namespace corvane::menubar::testing
