// The panel's frame: life cycle, state stream, refresh, render and install.
#include "dashboard/dashboard_view_controller.h"

#include "dashboard/dashboard_row_list.h"
#include "music/local_audio_player.h"
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "widgets/button_target.h"

#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::menubar {

namespace {
constexpr int kScrollerWidth = 8;
// Pixels added both above and below the visible part: a viewport of 640 asks for 880 pixels of
// rows.
constexpr int kRealizeMargin = 120;
}

// Wraps the client in an adapter that the controller owns. client_ refers to that adapter, so
// ownedClient_ has to be initialised before it.
DashboardViewController::DashboardViewController(CorvaneClient& client, Callback openDashboard,
                                                 Callback openSettings, Callback quit, QWidget* parent)
    : QWidget(parent)
    , ownedClient_(std::make_unique<CorvaneDashboardClient>(client))
    , client_(*ownedClient_)
    , clock_(HubClock::system())
    , openDashboard_(std::move(openDashboard))
    , openSettings_(std::move(openSettings))
    , quit_(std::move(quit))
{
    loadView();
}

// Takes the client and the clock from the caller, who keeps ownership; both must outlive the
// controller.
DashboardViewController::DashboardViewController(DashboardClient& client, HubClock& clock, Callback openDashboard,
                                                 Callback openSettings, Callback quit, QWidget* parent)
    : QWidget(parent)
    , client_(client)
    , clock_(clock)
    , openDashboard_(std::move(openDashboard))
    , openSettings_(std::move(openSettings))
    , quit_(std::move(quit))
{
    loadView();
}

DashboardViewController::~DashboardViewController()
{
    stopStateStream();
    refreshTask_.cancel();
}

// Puts up a placeholder and requests nothing; the state stream is opened by showEvent().
void DashboardViewController::loadView()
{
    resize(kDashboardPanelWidth, kDashboardMinimumHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    renderMessage(QStringLiteral("Loading Corvane OS..."));
}

void DashboardViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startStateStream();
}

void DashboardViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopStateStream();
}

void DashboardViewController::startStateStream()
{
    // A second show event while the stream is open keeps the existing one.
    if (stateStreamClient_) {
        return;
    }
    QPointer<DashboardViewController> self(this);
    stateStreamClient_ = client_.openStateStream([self] {
        if (self) {
            self->refreshFromStateStream();
        }
    });
}

void DashboardViewController::stopStateStream()
{
    stateStreamClient_.reset();
}

// Turns a stream event into a refresh, but not before the deadline a music command has set. With
// 300 ms left, the refresh is scheduled 300 ms from now. Several events in the window each
// schedule one, and refreshState() lets the last of them win.
void DashboardViewController::refreshFromStateStream()
{
    const HubTimePoint now = clock_.now();
    if (deferStreamRefreshUntil_ > now) {
        clock_.schedule(deferStreamRefreshUntil_ - now, this, [this] { refreshState(); });
        return;
    }
    refreshState();
}

void DashboardViewController::refreshState()
{
    // Numbers each fetch so that a late answer can be told from the current one. If fetch 5 is
    // still out when fetch 6 starts, the answer to 5 finds the counter at 6 and is dropped,
    // whether it succeeded or failed.
    const qint64 generation = ++refreshGeneration_;
    refreshTask_.cancel();
    refreshTask_ = client_.fetchState(this, [this, generation](HubResult<StateDocument> result) {
        if (!result.ok()) {
            // A cancelled or outdated fetch says nothing about the hub, so it must not replace the
            // panel with the error message.
            if (isCancellationError(result.error()) || generation != refreshGeneration_) {
                return;
            }
            renderMessage(QStringLiteral("Corvane OS is not reachable"), result.error().description());
            return;
        }
        if (generation != refreshGeneration_) {
            return;
        }
        // The audio player reads the result before the next line moves the document out of it.
        LocalAudioPlayer::shared().sync(result.value(), client_.baseURL());
        state_ = std::move(result).value();
        render();
    });
}

// The held slider may have been destroyed since it was pressed; the pointer is then null and
// nothing is held.
bool DashboardViewController::sliderHeld() const
{
    const auto* slider = qobject_cast<const QAbstractSlider*>(heldSlider_.data());
    // A slider hidden in the middle of a drag no longer holds anything back.
    return slider != nullptr && slider->isSliderDown() && slider->isVisible();
}

void DashboardViewController::watchSlider(QWidget* widget)
{
    auto* slider = qobject_cast<QAbstractSlider*>(widget);
    if (slider == nullptr) {
        return;
    }
    connect(slider, &QAbstractSlider::sliderPressed, this, [this, slider] { heldSlider_ = slider; });
    connect(slider, &QAbstractSlider::sliderReleased, this, [this, slider] {
        // The release of another slider must not end the hold of the one now recorded.
        if (heldSlider_ != slider) {
            return;
        }
        heldSlider_ = nullptr;
        // The exchange empties the stored callback before it is queued, so one drag leads to at
        // most one late render.
        if (auto pending = std::exchange(afterSliderRelease_, {})) {
            // From the event loop: the slider is still inside its own signal.
            QMetaObject::invokeMethod(this, std::move(pending), Qt::QueuedConnection);
        }
    });
}

// Returns a copy of state_ with the locally chosen player as "activePlayer"; state_ itself is not
// touched. With players a and b, a active and b chosen, the copy has b active. If the chosen id is
// not in the list, the active player in state_ stays.
StateDocument DashboardViewController::musicTabState() const
{
    StateDocument copy = state_;
    const QJsonValue musicValue = copy.value(u"musicPlayer");
    if (!localActiveMusicPlayerId_ || !musicValue.isObject()) {
        return copy;
    }
    QJsonObject musicPlayer = musicValue.toObject();
    for (const QJsonObject& player : array(musicPlayer.value(u"players"))) {
        if (string(player.value(u"id"), QString()) == *localActiveMusicPlayerId_) {
            musicPlayer.insert(QStringLiteral("activePlayer"), player);
            copy.insert(QStringLiteral("musicPlayer"), musicPlayer);
            break;
        }
    }
    return copy;
}

void DashboardViewController::render()
{
    if (sliderHeld()) {
        // Renders asked for during a drag overwrite each other here, and the one that runs after
        // the release reads the state as it is by then.
        afterSliderRelease_ = [this] { render(); };
        return;
    }
    // Must be read before searchBar() builds the new field, since the cursor is that of the old
    // one.
    const std::optional<int> searchCursor = focusedSearchCursor();
    // These targets belong to the outgoing panel; the views built below register their own through
    // target().
    buttonTargets_.clear();
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerView());
    layout->addWidget(tabView());
    layout->addWidget(searchBar());

    DashboardRows rows;
    const DashboardContext context{state_, searchQuery_, marks_};
    if (selectedTab_ == kDashboardMusicTab) {
        rows = musicRows();
    } else if (selectedTab_ == kDashboardProgramsTab) {
        rows = dashboardProgramRows(context);
    } else {
        rows = dashboardDeviceRows(context);
    }
    // The rows are handed over as data. makeRow() runs later, when realize() reaches a row, so it
    // may be called long after render() has returned.
    auto* list = new DashboardRowList(std::move(rows), [this](const DashboardRow& row) { return makeRow(row); });
    layout->addWidget(list);
    layout->addWidget(footerView());
    // Has to be set before install(), which ends by realizing the visible rows of this list.
    rowList_ = list;
    install(stack, layout, searchCursor);
}

QWidget* DashboardViewController::makeRow(const DashboardRow& row)
{
    switch (row.kind) {
    case DashboardRowKind::SectionHeader:
        return sectionHeader(row.title, row.count);
    case DashboardRowKind::Message:
        return messageView(row.title, row.subtitle);
    case DashboardRowKind::Item:
        return itemRow(row.object);
    case DashboardRowKind::Device:
        return deviceRow(row.object);
    case DashboardRowKind::BrightnessSlider:
        return inlineSliderRow(row.title, row.object, row.detail, QStringLiteral("brightness"));
    case DashboardRowKind::LightColor:
        return inlineLightColorRow(row.object);
    case DashboardRowKind::ClimateMode:
        return inlineClimateModeRow(row.object, row.detail);
    case DashboardRowKind::ClimateTemperature:
        return inlineClimateTemperatureRow(row.object, row.detail);
    case DashboardRowKind::MusicNowPlaying:
        return musicNowPlayingRow(row.object);
    case DashboardRowKind::MusicTransport:
        return musicTransportRow(row.object);
    case DashboardRowKind::MusicVolume:
        return musicVolumeRow(row.object);
    case DashboardRowKind::MusicOutput:
        return musicPlayerRow(row.object, row.active, row.detail);
    }
    // Reached only for a value outside the enumeration; the row list leaves such a row without a
    // widget.
    return nullptr;
}

// Empty when the search field lacks the focus, so that a refresh does not pull the focus into it.
std::optional<int> DashboardViewController::focusedSearchCursor() const
{
    if (searchField_ && searchField_->hasFocus()) {
        return searchField_->cursorPosition();
    }
    return std::nullopt;
}

void DashboardViewController::install(QWidget* stack, QVBoxLayout* layout, std::optional<int> searchCursor)
{
    // Typing in the search field re-renders the panel; the new field takes
    // over the focus and the cursor of the old one.
    QPointer<QScrollArea> old = scrollView_;

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A slim scroller, so that it leaves the rows' controls uncovered.
    scroll->verticalScrollBar()->setFixedWidth(kScrollerWidth);
    // The document keeps the size given below; otherwise the scroll area would fit it to the
    // viewport.
    scroll->setWidgetResizable(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setGeometry(rect());

    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    stack->setParent(document);
    const int stackHeight = layout->sizeHint().height();
    // A stack of 1500 in a panel of 640 gives a document of 1500 that scrolls; a stack of 300
    // gives 640, so the document still fills the panel.
    const int documentHeight = std::max({height(), kDashboardMinimumHeight, stackHeight});
    document->resize(kDashboardPanelWidth, documentHeight);
    stack->setGeometry(0, 0, kDashboardPanelWidth, stackHeight);
    // Places the stack's children now, because realizeVisibleRows() needs the list's real position
    // within the document.
    layout->activate();
    scroll->setWidget(document);
    scroll->verticalScrollBar()->setValue(0);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &DashboardViewController::realizeVisibleRows);
    scroll->show();
    scrollView_ = scroll;

    if (searchCursor && searchField_) {
        searchField_->setFocus(Qt::OtherFocusReason);
        searchField_->setCursorPosition(*searchCursor);
    }
    if (old) {
        old->hide();
        // Deleted from the event loop, because a render can start in a click handler of a button
        // inside this old view, and that handler still has work to do after it.
        old->deleteLater();
    }
    ++renderCount_;
    realizeVisibleRows();
    emit rendered();
}

void DashboardViewController::realizeVisibleRows()
{
    if (!rowList_ || !scrollView_ || scrollView_->widget() == nullptr) {
        return;
    }
    // The larger of the two heights, so that a viewport not yet at its final size still gets a
    // full panel of rows.
    const int viewportHeight = std::max(scrollView_->viewport()->height(), height());
    const int top = scrollView_->verticalScrollBar()->value();
    // The list starts below the header, tabs and search bar, so the scroll position has to be
    // shifted into its coordinates. Scrolled to 500 with the list at 150, the area starts at 500 -
    // 150 - 120 = 230.
    const int listTop = rowList_->mapTo(scrollView_->widget(), QPoint(0, 0)).y();
    // The visible part and a little more: scrolling makes the rows it reaches.
    const QRect area(0, top - listTop - kRealizeMargin, kDashboardPanelWidth, viewportHeight + 2 * kRealizeMargin);
    rowList_->realize(area);
}

// Fits the scroll view to the new size without a render, so the scroll position and the made rows
// are kept. The document is sized by the same rule as in install(), with the stack's height read
// from its widget, and a taller panel then makes the rows it uncovers.
void DashboardViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!scrollView_) {
        return;
    }
    scrollView_->setGeometry(rect());
    if (QWidget* document = scrollView_->widget()) {
        int stackHeight = 0;
        for (QObject* child : document->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                stackHeight = std::max(stackHeight, widget->height());
            }
        }
        document->resize(kDashboardPanelWidth, std::max({height(), kDashboardMinimumHeight, stackHeight}));
    }
    realizeVisibleRows();
}

void DashboardViewController::searchChanged(const QString& text)
{
    // Stored before the render, which builds the rows from it and replaces the field that sent the
    // text.
    searchQuery_ = text;
    render();
}

// Wraps a handler in a target made with OWNER and records it until the next render clears the
// list.
ButtonTarget* DashboardViewController::target(QObject* owner, std::function<void()> handler)
{
    auto* made = new ButtonTarget(std::move(handler), owner);
    buttonTargets_.emplace_back(made);
    return made;
}

}  // namespace corvane::menubar
