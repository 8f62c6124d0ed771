// Small view helpers shared by the device, program and light rows: labels
// with fixed frames, plain row views, the accent look of clickable rows, and
// the menu item that shows a row view.
//
// Frames are bottom-left-origin rectangles (y grows upwards), placed with
// placeUnflipped(); a row whose height changes calls placeRowChildren() again.
#pragma once

#include "widgets/action_view.h"
#include "widgets/row_layout.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QWidget;
class QWidgetAction;

namespace corvane::menubar {

class MenuBuilder;
class StayOpenMenu;
struct MenuRow;

// A plain, transparent row view of the menu's width.
QWidget* plainRowView(int height);

// The accent hover and press look of clickable rows, button role, label.
void styleClickableRow(ActionView* view, const QString& accessibilityLabel);

// Adds a menu item titled TITLE that shows VIEW.
QWidgetAction* addRowItem(StayOpenMenu* menu, const QString& title, QWidget* view, bool enabled = true);

// Dims a row (alpha below 1) or shows it fully; kept in the "rowAlpha" property.
void setRowAlpha(QWidget* row, double alpha);

// Tells the menu holding ITEM that the item's view changed size.
void rowItemChanged(QWidgetAction* item);

// A submenu row: hovering or clicking it opens its submenu, like a native item.
// Its icon, title, subtitle and chevron are painted by the row itself (a home
// has thousands of room rows; four child views less per row), where the row
// icon, the labels and the chevron of the other rows stand.
class SubmenuRowView : public ActionView {
public:
    using ActionView::ActionView;
    QPointer<StayOpenMenu> owner;
    QPointer<QAction> item;

    void open();

    // Makes the row's submenu when it is first needed (see submenuOf()).
    std::function<StayOpenMenu*()> makeSubmenu;

    // The symbol of the row icon.
    QString iconSymbol() const { return iconSymbol_; }
    void setIconSymbol(const QString& name);

    // The title and the subtitle (empty for none), bounded for display.
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    void setTexts(const QString& title, const QString& subtitle);
    // What shows of them on the row: a text too long ends in "…".
    QString shownTitle() const;
    QString shownSubtitle() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The text shown of TEXT in FONT, fitted once for each text and font.
    struct Fitted {
        QString text;
        QFont font;
        QString shown;
    };
    static QString shownOf(Fitted& fitted, const QString& text, const QFont& font);

    QString iconSymbol_;
    QString title_;
    QString subtitle_;
    mutable Fitted shownTitle_;
    mutable Fitted shownSubtitle_;
};

// The submenu of a submenu row ITEM, made now when the row has not needed it
// yet (a home has thousands of rooms; most are never opened): whatever opens
// or walks a row's submenu asks here rather than QAction::menu(). Null for
// other rows, and for a row taken out of its menu.
StayOpenMenu* submenuOf(QAction* item);

// A surviving submenu row shows its new title, subtitle and icon in place.
void updateSubmenuRowView(QAction* item, const MenuRow& row);

// Moving onto a row makes it the menu's active item, as with native items:
// an open submenu of another row closes, and the row's own submenu opens.
class RowHoverFilter : public QObject {
public:
    using QObject::QObject;

    static void attach(QAction* item, StayOpenMenu* menu);
    // The menu passes a click on itself to its rows' handlers while a submenu
    // of another row is open (the submenu holds the pointer, so the row never
    // sees the click): the first click then acts, as in a native menu.
    static void attachToMenu(StayOpenMenu* menu);
    static void showActiveRow(QMenu* menu, QAction* active);

protected:
    // The row whose action a press passed on by the menu ran: the release of
    // that click comes to the row itself and must not run it a second time.
    static QPointer<QObject>& ranOnPress();

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Rows the frame draws itself (plain lines such as a climate status, the
// room's sensor line, submenu rows with their status) follow new states in
// place like the control rows do; a change of their height needs a rebuild.
void followTextInPlace(MenuBuilder& builder, const MenuRow& row, QAction* item);

// An action row that runs an item: a click runs the item of LATEST, the
// newest version of the row (kept by the row's updater), while it is enabled.
// Returns the item and its view.
struct ItemRunRow {
    QAction* item = nullptr;
    QPointer<QWidget> view;
};
ItemRunRow itemRunRow(MenuBuilder& builder, const std::shared_ptr<MenuRow>& latest, StayOpenMenu* menu);
// The title (and, when SUBTITLE, the subtitle) of ROW on the labels of an
// action row's VIEW.
void showActionRowTexts(QWidget* view, const MenuRow& row, bool subtitle);

}  // namespace corvane::menubar
