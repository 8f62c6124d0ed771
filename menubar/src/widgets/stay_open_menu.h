// StayOpenMenu: every menu and submenu of the status menu.
//
// Keeps the menu open while its controls are used: requests to close it
// ("cancel tracking", which includes a click outside every open menu of the
// chain) are refused while a control has suspended tracking, or while the
// pointer is over, or within 8 points of, the window of any open submenu that
// shows custom views (QWidgetAction rows). Otherwise they take their normal
// course. Rows that are QWidgetActions never close the menu themselves: a
// click on a row's background does not "trigger" it. An open submenu stays
// open while the pointer is away from its parent menu (Qt would close it
// after a delay when the pointer leaves it for empty space); hovering another
// item of the parent still switches submenus as usual. A click on a row's
// control while another row's submenu is open reaches that control (the
// submenu closes), and a row taken out of an open menu never opens its
// submenu again. A submenu of a submenu opens on the side its parent opened
// to while it fits on the screen (see showEvent). A menu taller than its
// screen is one column that scrolls, as a native menu is, also when it grows
// that tall while open.
#pragma once

#include <QList>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>

namespace corvane::menubar {

// The property of a row's item that names the row it shows (the same for
// the row drawn again).
inline constexpr const char* kMenuRowKeyProperty = "menuRowKey";

// Margin around an open custom-view submenu in which the pointer keeps the menu open.
inline constexpr double kStayOpenSubmenuMargin = 8.0;

// The stay-open decision: true when a cancel request must be refused. A point
// lies inside a grown frame when minX - 8 <= x < maxX + 8 and likewise for y
// (minimum edges inside, maximum edges outside).
bool shouldRefuseCancelTracking(bool isTrackingSuspended, const QPointF& pointer,
                                const QList<QRectF>& openSubmenuWindowFrames);

class StayOpenMenu : public QMenu {
    Q_OBJECT
    Q_PROPERTY(bool trackingSuspended READ isTrackingSuspended WRITE setTrackingSuspended)
public:
    explicit StayOpenMenu(QWidget* parent = nullptr);
    explicit StayOpenMenu(const QString& title, QWidget* parent = nullptr);
    ~StayOpenMenu() override;

    // Set true by a control while it tracks the mouse or changes the menu's
    // layout; false when it is done. A single flag, not a count.
    bool isTrackingSuspended() const { return trackingSuspended_; }
    void setTrackingSuspended(bool suspended) { trackingSuspended_ = suspended; }

    // Close requests. Both go through the stay-open decision; when it allows,
    // this menu, its open submenus and the menus that opened it are closed.
    void cancelTracking();
    void cancelTrackingWithoutAnimation();

    // Screen rectangles of the windows of open submenus that show custom
    // views, gathered depth-first in item order (see the .cpp).
    QList<QRectF> openSubmenuWindowFrames() const;

    // Where the pointer is, in global coordinates (QCursor::pos by default).
    // Tests inject a fixed location.
    using PointerLocator = std::function<QPointF()>;
    static void setPointerLocator(PointerLocator locator); // empty restores the default
    static QPointF pointerLocation();

    // Whether the last cancel request (of any kind) was refused; for tests.
    bool lastCancelRefused() const { return lastCancelRefused_; }

    bool acceptsFirstMouse() const { return true; }

    // Takes ITEM out of this menu, and its submenu closes. When the item is
    // this menu's own (it goes with the menu), it lets go of that submenu,
    // which can then never open from this menu again, and the row view it
    // shows here is deleted first: a view handed back to its item would be
    // moved out of this menu's window, and Qt walks every widget of that
    // window for each view it moves out. (Not while a mouse button is held
    // over the open menu: the pressed control must live until the release.)
    // Call it from the event loop, never from inside one of the view's own
    // events.
    void removeRowItem(QAction* item);

    // Many rows put in or taken out at once. An open menu lays out all its
    // rows again for every item put in or taken out; between these two calls
    // it keeps its size and is laid out once at the end. Calls nest.
    void beginRowChanges();
    void endRowChanges();
    // Whether row changes are under way. Anything that makes a row active
    // meanwhile (QMenu::setActiveAction) lays the whole menu out at once, so
    // it waits for the end: the views then shown at their places tell the
    // menu which row is under the pointer.
    bool isChangingRows() const { return rowChanges_ > 0; }
    // Holds a menu's row changes for the life of the scope.
    class RowChanges {
    public:
        explicit RowChanges(StayOpenMenu* menu) : menu_(menu)
        {
            if (menu_) menu_->beginRowChanges();
        }
        ~RowChanges()
        {
            if (menu_) menu_->endRowChanges();
        }
        RowChanges(const RowChanges&) = delete;
        RowChanges& operator=(const RowChanges&) = delete;

    private:
        QPointer<StayOpenMenu> menu_;
    };

    // Rows drawn at a place of the menu. Rows that come in through addRow()
    // while a RowDrawing lasts go in before BEFORE (at the end when null)
    // instead of at the end: an item moved within an open menu hands its
    // view back on the way, and Qt walks every widget of the menu for each
    // view that leaves it. The drawing also keeps the items that came in,
    // in order, and which of them addRow() put at their place.
    class RowDrawing {
    public:
        RowDrawing(StayOpenMenu* menu, QAction* before);
        ~RowDrawing();
        RowDrawing(const RowDrawing&) = delete;
        RowDrawing& operator=(const RowDrawing&) = delete;

        const QList<QAction*>& added() const { return added_; }
        bool placed(QAction* item) const { return placed_.contains(item); }

    private:
        friend class StayOpenMenu;
        QPointer<StayOpenMenu> menu_;
        QPointer<QAction> before_;
        RowDrawing* outer_ = nullptr;
        QList<QAction*> added_;
        QList<QAction*> placed_;
    };
    // Adds a row's item: at the place of the current RowDrawing, else at the end.
    void addRow(QAction* item);

    QSize sizeHint() const override;

    // Makes ROW the active (highlighted) row as the pointer resting on it
    // does: a menu that scrolls stays where it is. (QMenu::setActiveAction
    // brings the row to the middle of a scrolling menu, away from the
    // pointer; it is for rows chosen from the keyboard.)
    void highlightRow(QAction* row);

    // The milliseconds of a monotonic clock that time the typing of a
    // row's title (how long a pause ends it). Tests inject their own; empty
    // restores the default.
    using TypingClock = std::function<qint64()>;
    static void setTypingClock(TypingClock clock);

signals:
    // A cancel request passed the decision and the menu chain is closing.
    void trackingCancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void actionEvent(QActionEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Moves this submenu, about to show where Qt placed it, to the side its
    // parent menu opened to when Qt chose the other side and it fits there.
    void keepToParentsSide();
    // Lays the open menu out for its rows: a menu too tall for its screen
    // scrolls within it.
    void fitRows();
    void closeGapBelowRows();
    // The keys, as in the platform's native menu (see menu_keys.h).
    void moveOverUsableRows(QKeyEvent* event);
    void selectFromKeyboard(QAction* row);
    void keepKeyboardRowDrawnAgain(QAction* leaving);
    void highlightFirstUsableRow();
    bool openActiveSubmenu();
    void performActiveRow();
    void closeOneLevel(QKeyEvent* event);
    bool typeSelect(QKeyEvent* event);
    // Shows the hover look on the active row's view and on no other.
    void showActiveRowLook();
    bool fitsOnScreen(const QSize& size) const;
    // The menu's frame and margin around its rows, at the top and at the bottom.
    int rowsInset() const;
    int rowsHeight() const;
    void skipRepaintsOutOfSight();
    bool refuseCancel(const QPointF& pointer);
    // Gives a press passed on by an open submenu to the row control under it.
    bool passPressToRowControl(QMouseEvent* event);
    StayOpenMenu* rootStayOpenMenu();
    void closeChain();

    bool trackingSuspended_ = false;
    bool lastCancelRefused_ = false;
    bool passingPress_ = false;
    int rowChanges_ = 0;
    bool scrolling_ = false;
    bool reopening_ = false;
    RowDrawing* rowDrawing_ = nullptr;
    // The active row was chosen from the keyboard (the pointer has not
    // moved since): a row view that draws no highlight of its own gets the
    // menu's.
    bool keyboardChose_ = false;
    // Opened from the keyboard: its first usable row is highlighted, also
    // when its rows come in after it showed.
    bool firstRowFromKeyboard_ = false;
    QString typed_;
    qint64 typedAt_ = 0;
};

// Shows the hover look on the view of ACTIVE in MENU and takes it off every
// other row view of MENU.
void showActiveRowLook(QMenu* menu, QAction* active);

// Sets `menu`'s suspension when the menu is there; does nothing for null.
void setMenuTrackingSuspended(StayOpenMenu* menu, bool suspended);

} // namespace corvane::menubar
