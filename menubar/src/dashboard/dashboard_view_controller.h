// DashboardViewController: the dashboard panel, a 420-point-wide view of the
// hub's devices, music and automations with a header, a tab bar, a search
// field and a footer, stacked in a scroll view.
//
// The panel keeps its own copy of the hub's state document: refreshState()
// fetches it (only the newest fetch may change what is shown), hands it to
// the local audio player and renders it. While the panel is on screen it
// follows the hub's state stream itself. Its controls run items, device
// commands and music commands on the hub. Whoever presents the panel supplies
// the client and the three callbacks and calls refreshState() once it shows.
//
// Lifetime rules: every reply, stream call and timer is tied to this object,
// so destroying the panel cancels its requests and stops its stream; every
// render replaces the content with new widgets and deletes the old ones from
// the event loop, never inside one of their own signals; while a slider is
// held, renders wait for its release.
#pragma once

#include "dashboard/dashboard_client.h"
#include "dashboard/dashboard_model.h"
#include "dashboard/dashboard_row_list.h"
#include "hub/hub_clock.h"

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace corvane::menubar {

class ButtonTarget;

class DashboardViewController : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    static constexpr int panelWidth = kDashboardPanelWidth;
    // After a successful music command the next refresh waits this long, and
    // the stream's refreshes are held back until then.
    static constexpr HubDuration kMusicRefreshDelay = std::chrono::milliseconds(350);
    // After a slider's change the stream's refreshes wait this long.
    static constexpr HubDuration kSliderStreamHold = std::chrono::milliseconds(800);

    DashboardViewController(CorvaneClient& client, Callback openDashboard, Callback openSettings, Callback quit,
                            QWidget* parent = nullptr);
    // With a client and a clock of the caller's (both must outlive the panel).
    DashboardViewController(DashboardClient& client, HubClock& clock, Callback openDashboard, Callback openSettings,
                            Callback quit, QWidget* parent = nullptr);
    ~DashboardViewController() override;

    // Fetches the state document and renders it; a later call wins over an
    // earlier one still running.
    void refreshState();

    // What the panel holds (for its presenter and tests).
    const StateDocument& state() const { return state_; }
    const QString& selectedTab() const { return selectedTab_; }
    const QString& searchQuery() const { return searchQuery_; }
    qint64 refreshGeneration() const { return refreshGeneration_; }
    const std::optional<QString>& localActiveMusicPlayerId() const { return localActiveMusicPlayerId_; }
    const DashboardMarks& marks() const { return marks_; }
    HubTimePoint deferStreamRefreshUntil() const { return deferStreamRefreshUntil_; }
    bool isFollowingStateStream() const { return stateStreamClient_ != nullptr; }
    // The rows of the tab on screen (none while a message fills the panel).
    DashboardRowList* rowList() const { return rowList_.data(); }
    QLineEdit* searchField() const { return searchField_.data(); }
    // Number of renders so far, message panels included.
    int renderCount() const { return renderCount_; }

signals:
    // The panel's content was replaced (a render or a full-panel message).
    void rendered();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Frame.
    void loadView();
    void startStateStream();
    void stopStateStream();
    void refreshFromStateStream();
    void render();
    // SEARCH CURSOR: where the cursor of a focused search field was before
    // the content was rebuilt; the new field takes the focus there.
    void install(QWidget* stack, QVBoxLayout* layout, std::optional<int> searchCursor = std::nullopt);
    std::optional<int> focusedSearchCursor() const;
    void searchChanged(const QString& text);
    void realizeVisibleRows();
    StateDocument musicTabState() const;
    QWidget* makeRow(const DashboardRow& row);
    void watchSlider(QWidget* slider);
    // True while the user's hand holds one of the panel's sliders.
    bool sliderHeld() const;

    // Header, tabs, footer and messages.
    QWidget* headerView();
    QWidget* tabView();
    QWidget* footerView();
    QWidget* searchBar();
    void renderMessage(const QString& title, const QString& subtitle = {});
    QWidget* messageView(const QString& title, const QString& subtitle);
    QWidget* sectionHeader(const QString& title, std::optional<int> count);
    void showError(const HubError& error);

    // Automations and item rows.
    QWidget* itemRow(const QJsonObject& item);
    void runItem(const QJsonObject& item, std::optional<bool> desiredState);
    // Answers whether a request was sent (an empty id sends nothing).
    bool runItemId(const QString& id, std::optional<bool> desiredState, bool tracksPendingState);
    // The switch calls ACTION with its new state; when ACTION answers false
    // (nothing was sent) the switch goes back.
    void addToggle(bool isOn, const QString& accessibilityLabel, bool isEnabled, const QRect& frame, QWidget* to,
                   std::function<bool(bool)> action);

    // Devices.
    QWidget* deviceRow(const QJsonObject& device);
    QWidget* inlineSliderRow(const QString& title, const QJsonObject& device, const QJsonObject& control,
                             const QString& payloadKey);
    QWidget* inlineLightColorRow(const QJsonObject& device);
    QWidget* inlineClimateModeRow(const QJsonObject& device, const QJsonObject& climate);
    QWidget* inlineClimateTemperatureRow(const QJsonObject& device, const QJsonObject& climate);
    void runDeviceCommand(const QJsonObject& device, const QString& command, const QJsonObject& payload);

    // Music.
    DashboardRows musicRows() const;
    QWidget* musicNowPlayingRow(const QJsonObject& player);
    QWidget* musicTransportRow(const QJsonObject& player);
    void addMusicButton(const QString& symbol, const QString& action, const QJsonObject& player, const QRect& frame,
                        QWidget* to, bool emphasized);
    QWidget* musicVolumeRow(const QJsonObject& player);
    QWidget* musicPlayerRow(const QJsonObject& player, bool active, const QJsonObject& routeSource);
    void selectOutput(bool active, const QJsonObject& routeSource, const QJsonObject& player);
    void projectMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload);
    void runMusicCommand(const QString& action, const QJsonObject& player, const QJsonObject& payload);
    void runMusicTransfer(const QJsonObject& source, const QJsonObject& target);

    // Building blocks.
    // A target for a control of OWNER (it goes with OWNER), kept in buttonTargets_.
    ButtonTarget* target(QObject* owner, std::function<void()> handler);
    QAbstractButton* iconButton(const QString& symbol, const QString& accessibilityLabel, const QRect& frame,
                                QWidget* to, std::function<void()> action);
    QWidget* badge(const QColor& color, const QString& symbol, const QPoint& origin, QWidget* to);
    // A plain row of the panel's width and a fixed height.
    static QWidget* rowView(int height);

    std::unique_ptr<DashboardClient> ownedClient_;
    DashboardClient& client_;
    HubClock& clock_;
    const Callback openDashboard_;
    const Callback openSettings_;
    const Callback quit_;

    StateDocument state_;
    QString selectedTab_ = kDashboardDevicesTab;
    QString searchQuery_;
    std::vector<QPointer<ButtonTarget>> buttonTargets_;
    HubRequest refreshTask_;
    qint64 refreshGeneration_ = 0;
    std::optional<QString> localActiveMusicPlayerId_;
    DashboardMarks marks_;
    std::unique_ptr<DashboardStateStream> stateStreamClient_;
    HubTimePoint deferStreamRefreshUntil_ = HubTimePoint::min();

    QPointer<QScrollArea> scrollView_;
    QPointer<DashboardRowList> rowList_;
    QPointer<QLineEdit> searchField_;
    QPointer<QWidget> heldSlider_;
    std::function<void()> afterSliderRelease_;
    int renderCount_ = 0;
};

}  // namespace corvane::menubar
