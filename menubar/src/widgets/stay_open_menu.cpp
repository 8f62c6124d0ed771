#include "widgets/stay_open_menu.h"

#include "platform/appearance.h"
#include "widgets/action_view.h"
#include "widgets/menu_keys.h"

#include <QActionEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPointingDevice>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWidgetAction>

#include <algorithm>

namespace corvane::menubar {

namespace {

StayOpenMenu::PointerLocator& pointerLocator()
{
    static StayOpenMenu::PointerLocator locator;
    return locator;
}

StayOpenMenu::TypingClock& typingClock()
{
    static StayOpenMenu::TypingClock clock;
    return clock;
}

qint64 typingTime()
{
    if (typingClock()) {
        return typingClock()();
    }
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

bool isMoveKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

// True when `menu` shows a custom view (a QWidgetAction row) in a visible window.
bool showsCustomViewInVisibleWindow(const QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        if (widgetAction == nullptr) {
            continue;
        }
        // Rows built with setDefaultWidget; rows made by createWidget end up as
        // children of the menu and are found below.
        if (QWidget* view = widgetAction->defaultWidget()) {
            if (view->parentWidget() == menu && view->isVisible() && view->window()->isVisible()) {
                return true;
            }
        }
    }
    const auto children = menu->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (!child->isWindow() && child->isVisible() && child->window()->isVisible()) {
            return true;
        }
    }
    return false;
}

void collectOpenSubmenuFrames(const QMenu* menu, QList<QRectF>& frames, int depth)
{
    if (depth > 32) { // menus cannot nest this deep; guards against a cycle
        return;
    }
    for (QAction* action : menu->actions()) {
        auto* submenu = qobject_cast<StayOpenMenu*>(action->menu());
        if (submenu == nullptr || submenu == menu) {
            continue;
        }
        if (submenu->isVisible() && showsCustomViewInVisibleWindow(submenu)) {
            frames.append(QRectF(submenu->window()->frameGeometry()));
        }
        collectOpenSubmenuFrames(submenu, frames, depth + 1);
    }
}

// The visible menu one level up: the StayOpenMenu holding this menu's action.
StayOpenMenu* parentStayOpenMenu(QMenu* menu)
{
    const auto objects = menu->menuAction()->associatedObjects();
    for (QObject* object : objects) {
        auto* parent = qobject_cast<StayOpenMenu*>(object);
        if (parent != nullptr && parent != menu && parent->isVisible()) {
            return parent;
        }
    }
    return nullptr;
}

// Deletes the view ITEM shows in MENU when both item and view are the menu's own.
void deleteOwnRowView(QMenu* menu, QAction* item)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    if (widgetAction == nullptr || widgetAction->parent() != menu) {
        return;
    }
    QWidget* view = widgetAction->defaultWidget();
    if (view != nullptr && view->parentWidget() == menu) {
        delete view;
    }
}

bool isActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space
           || key == Qt::Key_Select;
}

} // namespace

bool shouldRefuseCancelTracking(bool isTrackingSuspended, const QPointF& pointer,
                                const QList<QRectF>& openSubmenuWindowFrames)
{
    if (isTrackingSuspended) {
        return true;
    }
    const double m = kStayOpenSubmenuMargin;
    for (const QRectF& frame : openSubmenuWindowFrames) {
        const double minX = frame.left() - m;
        const double maxX = frame.left() + frame.width() + m;
        const double minY = frame.top() - m;
        const double maxY = frame.top() + frame.height() + m;
        if (pointer.x() >= minX && pointer.x() < maxX && pointer.y() >= minY && pointer.y() < maxY) {
            return true;
        }
    }
    return false;
}

namespace {

// A menu taller than its screen scrolls, as native menus do, instead of
// spreading its rows into columns past the screen's edge.
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Menu_Scrollable) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* scrollingMenuStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

StayOpenMenu::StayOpenMenu(QWidget* parent) : QMenu(parent)
{
    setStyle(scrollingMenuStyle());
}

StayOpenMenu::StayOpenMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    setStyle(scrollingMenuStyle());
}

StayOpenMenu::~StayOpenMenu()
{
    // QMenu hands every row view back to its item as it goes, moving them out
    // of this window one by one (each move walks all the widgets left); the
    // menu's own rows go with it instead.
    const QList<QAction*> items = actions();
    for (QAction* item : items) {
        deleteOwnRowView(this, item);
    }
}

void StayOpenMenu::beginRowChanges()
{
    // Every view shown at the end asks the open menu for a layout; Qt drops
    // a request when one is waiting, but looks for it from the first waiting
    // event on. Asked here, before the new rows post their own events, the
    // waiting request stands near the front instead of behind thousands.
    if (rowChanges_++ == 0 && isVisible()) {
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

void StayOpenMenu::endRowChanges()
{
    if (rowChanges_ == 0) {
        return;
    }
    if (rowChanges_ > 1 || !isVisible()) {
        --rowChanges_;
        return;
    }
    // Laid out once, the changes still under way: a view shown under the
    // pointer as the layout places it makes no row active in the middle of
    // it (that would lay the menu out again from inside).
    //
    // Qt looks, for every view it shows while the pointer is over this
    // window, for the widget under the pointer among all of the menu's
    // children: thousands of rows shown at once would cost thousands of
    // times thousands. While the layout shows them, a stand-in that no event
    // reaches holds the pointer, and Qt leaves enter and leave aside; the row
    // under the pointer is made active below, as entering it would.
    {
        QWidget standIn;
        const bool holdPointer = QWidget::mouseGrabber() == nullptr;
        if (holdPointer) {
            standIn.grabMouse();
        }
        fitRows();
        skipRepaintsOutOfSight();
        if (holdPointer) {
            standIn.releaseMouse();
        }
    }
    update();
    --rowChanges_;
    if (firstRowFromKeyboard_) {
        highlightFirstUsableRow();
        return;
    }
    // The row under the pointer, now at its place, is the active one, as
    // entering its view would have made it.
    const QPoint pointer = mapFromGlobal(pointerLocation().toPoint());
    auto* under = qobject_cast<QWidgetAction*>(rect().contains(pointer) ? actionAt(pointer) : nullptr);
    if (under != nullptr && under != activeAction() && under->defaultWidget() != nullptr
        && under->defaultWidget()->isVisible()) {
        highlightRow(under);
    }
}

void StayOpenMenu::highlightRow(QAction* row)
{
    keyboardChose_ = false;
    firstRowFromKeyboard_ = false;
    if (row == nullptr || row == activeAction() || !actions().contains(row)) {
        return;
    }
    if (!scrolling_ || !isVisible()) {
        setActiveAction(row); // nothing scrolls
        return;
    }
    // The pointer's own way in: a move over the row. Qt takes the first
    // moves after the menu opened or was entered for the pointer settling,
    // and a move over a scroll arrow scrolls; the move goes to the part of
    // the row in sight between the arrows, until the row is active.
    const int arrow = std::max(style()->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, this), 0);
    const int reach = arrow + rowsInset() + 1;
    const QRect between(0, contentsMargins().top() + reach, width(),
                        height() - contentsMargins().top() - contentsMargins().bottom() - 2 * reach);
    const QRect inSight = actionGeometry(row) & between;
    if (inSight.isEmpty()) {
        return;
    }
    const QPoint at = inSight.center();
    const QPointer<StayOpenMenu> self(this);
    for (int move = 0; move < 8 && self && isVisible() && activeAction() != row; ++move) {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(at), QPointF(mapToGlobal(at)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
        QMenu::mouseMoveEvent(&event);
    }
}

void StayOpenMenu::skipRepaintsOutOfSight()
{
    // Qt asks, from the event loop, for a repaint of each view it has shown,
    // and weighs each view so asked against all of the menu's other
    // children as it paints: thousands of rows shown at once would cost
    // thousands of times thousands. The whole window is repainted anyway;
    // a view placed out of sight (below a scrolling menu's end) needs no
    // repaint of its own (moved into sight, it is repainted there), so its
    // request, and those of its labels, are answered here and dropped.
    struct OutOfSight : QObject {
        StayOpenMenu* menu = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::UpdateLater || !watched->isWidgetType()) {
                return false;
            }
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == menu || widget->window() != menu) {
                return false;
            }
            const QRect inMenu(widget->mapTo(menu, QPoint(0, 0)), widget->size());
            return !menu->rect().intersects(inMenu);
        }
    } outOfSight;
    outOfSight.menu = this;
    qApp->installEventFilter(&outOfSight);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    qApp->removeEventFilter(&outOfSight);
}

int StayOpenMenu::rowsInset() const
{
    return style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this)
           + style()->pixelMetric(QStyle::PM_MenuVMargin, nullptr, this);
}

int StayOpenMenu::rowsHeight() const
{
    // QMenu's own size hint ends where the rows of a scrolled menu are cut;
    // this is the height of all of them, in one column, with the menu's
    // frame and margins around them.
    const QList<QAction*> items = actions();
    QRect first;
    QRect last;
    for (auto item = items.cbegin(); item != items.cend() && !first.isValid(); ++item) {
        first = actionGeometry(*item);
    }
    for (auto item = items.crbegin(); item != items.crend() && !last.isValid(); ++item) {
        last = actionGeometry(*item);
    }
    if (!first.isValid() || !last.isValid()) {
        return QMenu::sizeHint().height();
    }
    const QMargins contents = contentsMargins();
    return last.bottom() - first.top() + 1 + 2 * rowsInset() + contents.top() + contents.bottom();
}

bool StayOpenMenu::fitsOnScreen(const QSize& size) const
{
    const QScreen* shownOn = screen();
    return shownOn == nullptr || size.height() <= shownOn->availableGeometry().height();
}

void StayOpenMenu::fitRows()
{
    const QSize laidOut = QMenu::sizeHint();
    const bool fits = fitsOnScreen(scrolling_ ? QSize(laidOut.width(), rowsHeight()) : laidOut);
    if (fits && !scrolling_) {
        resize(laidOut);
        return;
    }
    if (!fits && scrolling_) {
        // It keeps its size and how far it is scrolled; Qt places the rows
        // within it.
        closeGapBelowRows();
        return;
    }
    // Qt takes up scrolling (its arrows and where the rows stand) only as a
    // menu opens: a menu that grows past its screen is opened again where
    // it stands, and so is one that scrolled and fits again, which then
    // shows from its first row. It is already open, so nothing hears of it.
    scrolling_ = !fits;
    const QSignalBlocker quiet(this);
    reopening_ = true;
    QMenu::popup(pos());
    reopening_ = false;
}

void StayOpenMenu::closeGapBelowRows()
{
    // Rows taken out of a menu scrolled to its end leave blank space below
    // its last row (Qt keeps how far it is scrolled): it scrolls back up, a
    // row at a time as the wheel does, until its last row is at its bottom
    // again or its first at its top.
    const QList<QAction*> items = actions();
    const auto placeOf = [&](auto from, auto to) {
        for (auto item = from; item != to; ++item) {
            if (const QRect place = actionGeometry(*item); place.isValid()) {
                return place;
            }
        }
        return QRect();
    };
    const int top = rowsInset() + contentsMargins().top();
    const int bottom = height() - rowsInset() - contentsMargins().bottom();
    const QPoint middle(width() / 2, height() / 2);
    for (int step = 0; step < items.size(); ++step) {
        const QRect first = placeOf(items.cbegin(), items.cend());
        const QRect last = placeOf(items.crbegin(), items.crend());
        if (!first.isValid() || first.top() >= top || last.bottom() + 1 >= bottom) {
            return;
        }
        QWheelEvent up(QPointF(middle), QPointF(mapToGlobal(middle)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QMenu::wheelEvent(&up);
        if (actionGeometry(items.constFirst()) == first && placeOf(items.cbegin(), items.cend()) == first) {
            return; // Qt scrolls no further
        }
    }
}

StayOpenMenu::RowDrawing::RowDrawing(StayOpenMenu* menu, QAction* before) : menu_(menu), before_(before)
{
    if (menu_) {
        outer_ = menu_->rowDrawing_;
        menu_->rowDrawing_ = this;
    }
}

StayOpenMenu::RowDrawing::~RowDrawing()
{
    if (menu_) {
        menu_->rowDrawing_ = outer_;
    }
}

void StayOpenMenu::addRow(QAction* item)
{
    QAction* before = rowDrawing_ != nullptr ? rowDrawing_->before_.data() : nullptr;
    if (before != nullptr && item != before && before->associatedObjects().contains(this)) {
        rowDrawing_->placed_.append(item);
        insertAction(before, item);
    } else {
        addAction(item);
    }
}

void StayOpenMenu::actionEvent(QActionEvent* event)
{
    if (event->type() == QEvent::ActionAdded && rowDrawing_ != nullptr) {
        rowDrawing_->added_.append(event->action());
    }
    if (event->type() == QEvent::ActionRemoved && keyboardChose_ && isVisible() && event->action() == activeAction()) {
        keepKeyboardRowDrawnAgain(event->action());
    }
    QMenu::actionEvent(event);
    // (Qt has just laid the open menu out for its rows as they are now. A
    // menu that scrolls keeps its size through a row changed in place, and
    // is not laid out whole again for each.)
    if (isVisible() && rowChanges_ == 0 && !reopening_
        && (scrolling_ ? event->type() != QEvent::ActionChanged : !fitsOnScreen(size()))) {
        fitRows();
    }
    if (firstRowFromKeyboard_ && isVisible() && rowChanges_ == 0 && event->type() == QEvent::ActionAdded) {
        highlightFirstUsableRow();
    }
}

QSize StayOpenMenu::sizeHint() const
{
    // (QMenu asks for it after every item put in, taken out or changed
    // while open, and takes it: a menu that scrolls keeps its size.)
    if (isVisible() && !reopening_ && (rowChanges_ > 0 || scrolling_)) {
        return size();
    }
    return QMenu::sizeHint();
}

void StayOpenMenu::removeRowItem(QAction* item)
{
    if (item == nullptr) {
        return;
    }
    // The item's submenu closes with it. The menu's own item also lets go of
    // its submenu: an open menu's timers keep pointing at the row that was
    // last under the pointer and would open that submenu again, out of the
    // menu, where it would hold the pointer and take the next click.
    if (QMenu* submenu = item->menu(); submenu != nullptr && submenu != this) {
        if (submenu->isVisible()) {
            submenu->hide();
        }
        if (item->parent() == this) {
            item->setMenu(static_cast<QMenu*>(nullptr));
        }
    }
    // Between a press and its release Qt keeps a plain pointer to the
    // pressed control to deliver the release to: while a button is held
    // over the open menu, its views are handed back and go with their items
    // from the event loop.
    if (!isVisible() || QGuiApplication::mouseButtons() == Qt::NoButton) {
        deleteOwnRowView(this, item);
    }
    removeAction(item);
}

void StayOpenMenu::setPointerLocator(PointerLocator locator)
{
    pointerLocator() = std::move(locator);
}

QPointF StayOpenMenu::pointerLocation()
{
    if (pointerLocator()) {
        return pointerLocator()();
    }
    return QPointF(QCursor::pos());
}

QList<QRectF> StayOpenMenu::openSubmenuWindowFrames() const
{
    QList<QRectF> frames;
    collectOpenSubmenuFrames(this, frames, 0);
    return frames;
}

bool StayOpenMenu::refuseCancel(const QPointF& pointer)
{
    lastCancelRefused_ = shouldRefuseCancelTracking(trackingSuspended_, pointer,
                                                    openSubmenuWindowFrames());
    return lastCancelRefused_;
}

void StayOpenMenu::cancelTracking()
{
    if (refuseCancel(pointerLocation())) {
        return;
    }
    closeChain();
}

void StayOpenMenu::cancelTrackingWithoutAnimation()
{
    // Qt menus close without an animation either way.
    cancelTracking();
}

StayOpenMenu* StayOpenMenu::rootStayOpenMenu()
{
    StayOpenMenu* root = this;
    for (int depth = 0; depth < 32; ++depth) {
        StayOpenMenu* parent = parentStayOpenMenu(root);
        if (parent == nullptr) {
            break;
        }
        root = parent;
    }
    return root;
}

void StayOpenMenu::closeChain()
{
    emit trackingCancelled();
    // Close from the top-most open submenu down to the root, so no popup is
    // left behind without the menu that opened it.
    QList<QPointer<QMenu>> chain;
    std::function<void(QMenu*, int)> collect = [&](QMenu* menu, int depth) {
        if (depth > 32) {
            return;
        }
        for (QAction* action : menu->actions()) {
            QMenu* sub = action->menu();
            if (sub != nullptr && sub != menu && sub->isVisible()) {
                collect(sub, depth + 1);
                chain.append(sub);
            }
        }
    };
    StayOpenMenu* root = rootStayOpenMenu();
    collect(root, 0);
    chain.append(root);
    for (const QPointer<QMenu>& menu : chain) {
        if (!menu.isNull()) {
            menu->hide();
        }
    }
}

void StayOpenMenu::mousePressEvent(QMouseEvent* event)
{
    const QPointF global = event->globalPosition();
    if (!rect().contains(event->position().toPoint())) {
        // A press outside this popup. Inside another open menu of the chain
        // Qt passes it on as usual; elsewhere it is a request to cancel
        // tracking, decided by the root menu over all its open submenus.
        bool insideChain = false;
        for (QMenu* menu = this; menu != nullptr; menu = parentStayOpenMenu(menu)) {
            if (menu->isVisible() && menu->geometry().contains(global.toPoint())) {
                insideChain = true;
                break;
            }
        }
        if (!insideChain) {
            StayOpenMenu* root = rootStayOpenMenu();
            if (root->refuseCancel(global)) {
                event->accept();
                return;
            }
            root->closeChain();
            event->accept();
            return;
        }
    } else if (passPressToRowControl(event)) {
        return;
    }
    QMenu::mousePressEvent(event);
}

bool StayOpenMenu::passPressToRowControl(QMouseEvent* event)
{
    // A press on a row's control reaches the menu itself only when an open
    // submenu held the pointer and passed it on. The control takes it as if
    // nothing had been open: the submenu closes and the press goes to the
    // control under the pointer (a switch acts on the press itself).
    QList<QMenu*> open;
    for (QAction* action : actions()) {
        if (QMenu* sub = action->menu(); sub != nullptr && sub != this && sub->isVisible()) {
            open.append(sub);
        }
    }
    const QPoint pos = event->position().toPoint();
    QWidget* control = childAt(pos);
    auto* row = qobject_cast<QWidgetAction*>(actionAt(pos));
    // (A press on the row whose submenu is open is the menu's own to handle,
    // and so is one the control left to its parents, this menu.)
    if (open.isEmpty() || control == nullptr || row == nullptr || !row->isEnabled() || open.contains(row->menu())
        || passingPress_) {
        return false;
    }
    for (QMenu* sub : open) {
        sub->hide();
    }
    highlightRow(row);
    QMouseEvent press(event->type(), control->mapFrom(this, event->position()), event->scenePosition(),
                      event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                      event->pointingDevice());
    const QPointer<StayOpenMenu> self(this);
    passingPress_ = true;
    QApplication::sendEvent(control, &press);
    if (self) {
        passingPress_ = false;
    }
    event->accept();
    return true;
}

void StayOpenMenu::showEvent(QShowEvent* event)
{
    // Qt has placed the menu by now but not yet mapped its window: a move
    // here is where it first appears.
    if (!event->spontaneous()) {
        keepToParentsSide();
        scrolling_ = !fitsOnScreen(QSize(width(), rowsHeight()));
    }
    QMenu::showEvent(event);
}

void StayOpenMenu::keepToParentsSide()
{
    // Qt opens a submenu to the right of its row and turns it to the left
    // only when it does not fit on the right. The status menu sits at the
    // screen's right edge, so its submenus open to its left; theirs would
    // then open to the right again, over the menu and its rows. A submenu
    // of a submenu keeps to the side its parent opened to while it fits.
    // (A parent that opened to the right needs nothing: Qt keeps to the
    // right while it fits.)
    StayOpenMenu* parent = parentStayOpenMenu(this);
    StayOpenMenu* grandparent = parent != nullptr ? parentStayOpenMenu(parent) : nullptr;
    if (grandparent == nullptr) {
        return;
    }
    const QRect from = parent->geometry();
    const QRect placed = geometry();
    const bool parentOpenedLeft = from.center().x() < grandparent->geometry().center().x();
    if (!parentOpenedLeft || placed.center().x() <= from.center().x()) {
        return;
    }
    // The mirror image of Qt's place on the right: as far past the parent's
    // left edge as it would have reached back over its right edge.
    const int overlap = from.right() - placed.left();
    const int x = from.left() + overlap - placed.width() + 1;
    QScreen* screen = parent->screen();
    if (screen == nullptr || x < screen->availableGeometry().left()) {
        return; // no room on the left: Qt's place on the right stands
    }
    move(x, placed.top());
}

bool StayOpenMenu::focusNextPrevChild(bool next)
{
    // Qt moves the focus on by itself when the row view that has it is
    // disabled or hidden (a scene's row while it runs, a row drawn again),
    // and a menu takes every such move for the Tab key: the next row would
    // become the active one, away from the pointer. The menu keeps the focus
    // instead; only the keys move the active row.
    // (A real Tab reaches keyPressEvent, or comes here from the row view
    // that has the focus: anything else is the focus leaving a row that
    // went.)
    QWidget* focused = focusWidget();
    if (focused == nullptr || focused == this || !focused->isEnabled() || !focused->isVisible()) {
        setFocus();
        return true;
    }
    return QMenu::focusNextPrevChild(next);
}

void StayOpenMenu::wheelEvent(QWheelEvent* event)
{
    // Qt hands the wheel to the menu opened last, wherever the pointer is;
    // over a menu below it (a tall menu with a submenu open), that menu
    // scrolls, as the menu under the pointer does natively.
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(mapFromGlobal(global))) {
        for (StayOpenMenu* below = parentStayOpenMenu(this); below != nullptr; below = parentStayOpenMenu(below)) {
            if (below->isVisible() && below->geometry().contains(global)) {
                QWheelEvent passed(below->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                                   event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                                   event->phase(), event->inverted(), event->source(), event->pointingDevice());
                // (Qt lets no wheel event reach a window other than the
                // menu opened last: it is handed over directly.)
                QAction* firstRow = below->actions().value(0);
                const QRect firstRowWas = below->actionGeometry(firstRow);
                below->wheelEvent(&passed);
                event->accept();
                // This submenu stood beside a row the wheel has moved on.
                if (below->actionGeometry(firstRow) != firstRowWas) {
                    hide();
                }
                return;
            }
        }
    }
    QMenu::wheelEvent(event);
}

void StayOpenMenu::mouseMoveEvent(QMouseEvent* event)
{
    // While rows change the menu has not laid its items out again: a move
    // (Qt makes one up when the row under the pointer goes) would be matched
    // against the places the rows had before.
    if (rowChanges_ > 0) {
        event->accept();
        return;
    }
    if (keyboardChose_ && event->spontaneous()) {
        keyboardChose_ = false;
        update();
    }
    QMenu::mouseMoveEvent(event);
}

void StayOpenMenu::mouseReleaseEvent(QMouseEvent* event)
{
    // A release over a custom row (a part of it that ignored the click) must
    // not "trigger" the row: that would close the menu.
    if (QAction* action = actionAt(event->position().toPoint())) {
        if (qobject_cast<QWidgetAction*>(action) != nullptr) {
            event->accept();
            return;
        }
    }
    QMenu::mouseReleaseEvent(event);
}

void StayOpenMenu::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && trackingSuspended_) {
        // A control is in the middle of its work.
        event->accept();
        return;
    }
    // Rows shown by views are performed as a click on them does, and the
    // menu stays open as it does for the click (Qt would close the menu,
    // or do nothing for a view).
    if (isActivationKey(key) && (activeAction() == nullptr || qobject_cast<QWidgetAction*>(activeAction()) != nullptr
                                 || activeAction()->menu() != nullptr)) {
        performActiveRow();
        event->accept();
        return;
    }
    if (isMoveKey(key)) {
        moveOverUsableRows(event);
        return;
    }
    if (key == Qt::Key_Right && openActiveSubmenu()) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Escape) {
        closeOneLevel(event);
        return;
    }
    if (typeSelect(event)) {
        return;
    }
    QMenu::keyPressEvent(event);
}

void StayOpenMenu::moveOverUsableRows(QKeyEvent* event)
{
    // Qt moves over enabled rows; a row dimmed because its switch cannot be
    // used is passed over too.
    QAction* start = activeAction();
    const qsizetype rows = actions().size();
    for (qsizetype step = 0; step <= rows; ++step) {
        QMenu::keyPressEvent(event);
        QAction* now = activeAction();
        if (now == nullptr || now == start || isUsableRow(now)) {
            break;
        }
    }
    keyboardChose_ = true;
    firstRowFromKeyboard_ = false;
    update();
}

void StayOpenMenu::selectFromKeyboard(QAction* row)
{
    const QList<QAction*> items = actions();
    if (row == nullptr || !items.contains(row)) {
        return;
    }
    // Qt's own moves from the keyboard, over to the row: a row in sight
    // stays where it is, one out of sight is brought in, and a submenu row
    // leaves its submenu closed (setActiveAction would open it at once).
    const qsizetype from = items.indexOf(activeAction());
    QKeyEvent move(QEvent::KeyPress, from > items.indexOf(row) ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
    for (qsizetype step = 0; step <= items.size() && row != activeAction(); ++step) {
        QMenu::keyPressEvent(&move);
    }
    closeGapBelowRows();
    keyboardChose_ = true;
    update();
}

void StayOpenMenu::keepKeyboardRowDrawnAgain(QAction* leaving)
{
    // The row highlighted from the keyboard is drawn again (a refresh of the
    // open menu): once the rows are in, the highlight goes to the row drawn
    // for the same key, and the keys go on from there.
    const QVariant key = leaving->property(kMenuRowKeyProperty);
    const QString title = leaving->text();
    QTimer::singleShot(0, this, [this, key, title] {
        if (!isVisible() || activeAction() != nullptr || isChangingRows()) {
            return;
        }
        for (QAction* item : actions()) {
            const bool same = key.isValid() ? item->property(kMenuRowKeyProperty) == key : item->text() == title;
            if (same && isUsableRow(item) && actionGeometry(item).isValid()) {
                selectFromKeyboard(item);
                return;
            }
        }
    });
}

void StayOpenMenu::highlightFirstUsableRow()
{
    for (QAction* item : actions()) {
        if (isUsableRow(item) && actionGeometry(item).isValid()) {
            selectFromKeyboard(item);
            firstRowFromKeyboard_ = false;
            return;
        }
    }
}

bool StayOpenMenu::openActiveSubmenu()
{
    QAction* row = activeAction();
    auto* submenu = row != nullptr && row->isEnabled() ? qobject_cast<StayOpenMenu*>(row->menu()) : nullptr;
    if (submenu == nullptr || submenu == this) {
        return false;
    }
    // Qt opens it at once with its first enabled row active; the first
    // usable row is the one, also when the rows come in as it first shows.
    submenu->firstRowFromKeyboard_ = true;
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QMenu::keyPressEvent(&right);
    if (submenu->isVisible()) {
        submenu->highlightFirstUsableRow();
        submenu->setFocus();
    }
    // (Qt tells the row it was left as the submenu takes the pointer: the
    // row whose submenu is open stays highlighted.)
    showActiveRowLook();
    return true;
}

void StayOpenMenu::performActiveRow()
{
    const QPointer<QAction> row = activeAction();
    if (row == nullptr) {
        highlightFirstUsableRow();
        return;
    }
    switch (rowPerformOf(row)) {
    case RowPerform::submenu:
        openActiveSubmenu();
        break;
    case RowPerform::click:
    case RowPerform::toggle: {
        const QPointer<StayOpenMenu> self(this);
        performRowClick(row);
        // (A submenu row makes its submenu as it is clicked.)
        if (self && row && row == activeAction() && row->menu() != nullptr) {
            openActiveSubmenu();
        }
        break;
    }
    case RowPerform::nothing:
    case RowPerform::unusable:
        break;
    }
}

void StayOpenMenu::closeOneLevel(QKeyEvent* event)
{
    // Qt closes this submenu (Left, Escape) or the root menu (Escape); the
    // parent's row stays highlighted and takes the keys again.
    const QPointer<StayOpenMenu> parent = parentStayOpenMenu(this);
    const QPointer<QAction> parentRow = parent ? parent->activeAction() : nullptr;
    QMenu::keyPressEvent(event);
    if (!parent || isVisible() || !parent->isVisible()) {
        return;
    }
    if (parentRow && parent->activeAction() != parentRow) {
        parent->selectFromKeyboard(parentRow);
    }
    parent->keyboardChose_ = true;
    parent->showActiveRowLook();
    parent->setFocus();
    parent->update();
}

bool StayOpenMenu::typeSelect(QKeyEvent* event)
{
    const QString text = event->text();
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (text.size() != 1 || !text.front().isPrint() || others != Qt::NoModifier) {
        return false;
    }
    const qint64 now = typingTime();
    if (now - typedAt_ > kTypeSelectPauseMs) {
        typed_.clear();
    }
    typed_ += text;
    typedAt_ = now;
    QStringList titles;
    std::vector<bool> usable;
    const QList<QAction*> items = actions();
    for (QAction* item : items) {
        titles.append(item->text());
        usable.push_back(isUsableRow(item) && actionGeometry(item).isValid());
    }
    const int row = typeSelectRow(titles, usable, int(items.indexOf(activeAction())), typed_);
    if (row >= 0) {
        selectFromKeyboard(items[row]);
    }
    event->accept();
    return true;
}

void StayOpenMenu::showActiveRowLook()
{
    corvane::menubar::showActiveRowLook(this, activeAction());
}

void showActiveRowLook(QMenu* menu, QAction* active)
{
    for (QAction* item : menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(item);
        if (auto* view = widgetAction != nullptr ? qobject_cast<ActionView*>(widgetAction->defaultWidget())
                                                 : nullptr) {
            view->setActiveInMenu(item == active && item->isEnabled());
        }
    }
}

void StayOpenMenu::paintEvent(QPaintEvent* event)
{
    QMenu::paintEvent(event);
    // A row chosen from the keyboard whose view draws no highlight of its
    // own (a switch's or a light's row) shows the clickable rows' look,
    // behind its view.
    QAction* active = activeAction();
    auto* widgetAction = qobject_cast<QWidgetAction*>(active);
    QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    if (!keyboardChose_ || view == nullptr || qobject_cast<ActionView*>(view) != nullptr || !isUsableRow(active)) {
        return;
    }
    const QRectF place = QRectF(actionGeometry(active)).adjusted(6, 3, -6, -3);
    const QColor accent = SystemColors::controlAccent();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(place, 8, 8);
    painter.fillPath(path, withAlpha(accent, 0.10));
    painter.setPen(QPen(withAlpha(accent, 0.16), 1.2));
    painter.drawPath(path);
}

void StayOpenMenu::hideEvent(QHideEvent* event)
{
    keyboardChose_ = false;
    firstRowFromKeyboard_ = false;
    typed_.clear();
    QMenu::hideEvent(event);
}

void StayOpenMenu::setTypingClock(TypingClock clock)
{
    typingClock() = std::move(clock);
}

void StayOpenMenu::timerEvent(QTimerEvent* event)
{
    // QMenu's own timers (submenu open/close delays) act on where the pointer
    // is in this menu. While a submenu is open and the pointer is elsewhere
    // (in the submenu, next to it, working a control), they have nothing to
    // do here: letting them run would close the submenu under the user.
    bool submenuOpen = false;
    for (QAction* action : actions()) {
        if (action->menu() != nullptr && action->menu() != this && action->menu()->isVisible()) {
            submenuOpen = true;
            break;
        }
    }
    if (submenuOpen && !QRectF(frameGeometry()).contains(pointerLocation())) {
        event->accept();
        return;
    }
    QMenu::timerEvent(event);
}

void setMenuTrackingSuspended(StayOpenMenu* menu, bool suspended)
{
    if (menu != nullptr) {
        menu->setTrackingSuspended(suspended);
    }
}

} // namespace corvane::menubar
