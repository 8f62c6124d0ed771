// AppleTvAppsMenuDelegate: fills a media device's "Apps" menu lazily.
//
// The first time the menu is about to open it shows "Loading Apps...", asks
// the hub for the device's app list and then shows up to sixteen app buttons,
// four to a row (with "+N more apps" for the rest) and "Refresh Apps"; on
// failure the error and "Retry". A button launches its app on the device.
// The status menu offers apps through the Apps mode of the device's submenu
// instead; this delegate serves a plain "Apps" menu of its own.
#pragma once

#include "hub/corvane_client.h"
#include "hub/state_values.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace corvane::menubar {

class ButtonTarget;

class AppleTvAppsMenuDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxButtons = 16;

    AppleTvAppsMenuDelegate(CorvaneClient& client, QJsonObject device, std::function<void(const HubError&)> showError,
                            QObject* parent = nullptr);

    // Makes MENU ask this delegate before it opens (its aboutToShow).
    void attach(QMenu* menu);
    // Called before MENU opens: starts the first load.
    void menuNeedsUpdate(QMenu* menu);

    bool isLoaded() const { return loaded_; }
    bool isLoading() const { return loading_; }

    // A button's title: the name trimmed, cut to 11 characters and "..." when
    // longer than 12.
    static QString buttonTitle(const QString& name);
    // The icon of an inline data URL ("data:image..." with a comma), shrunk;
    // a null image otherwise.
    static QImage buttonImage(const QString& iconURL);

private:
    void load(QMenu* menu);
    void reload(QMenu* menu);
    void clear(QMenu* menu);
    void buildLoading(QMenu* menu);
    void buildApps(const JsonObjectList& apps, QMenu* menu);
    void buildError(const HubError& error, QMenu* menu);
    QAction* actionItem(QMenu* menu, const QString& title, std::function<void()> action);
    QAction* appGridItem(QMenu* menu, const JsonObjectList& apps);
    void launchApp(const QJsonObject& app);

    CorvaneClient& client_;
    QJsonObject device_;
    std::function<void(const HubError&)> showError_;
    bool loaded_ = false;
    bool loading_ = false;
    std::vector<QPointer<ButtonTarget>> buttonTargets_;
};

}  // namespace corvane::menubar
