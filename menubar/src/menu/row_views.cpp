/*
 * Turns widget views into menu rows and keeps them right while the menu is open. A submenu row
 * paints its own texts and symbols, and its submenu is made on first need, through submenuOf(), by
 * hover, click or keyboard alike. An event filter on row views and menus makes the hovered row
 * active and lets a press reach another row while a submenu is open; its press and release steps
 * share one static pointer. The remaining functions write new row data into existing views, or
 * report that the row must be drawn again.
 */
#include "menu/row_views.h"

#include "menu/menu_builder.h"
#include "menu/menu_model.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_catalogue.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_menu.h"

#include <QActionEvent>
#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

#include <tuple>

namespace corvane::menubar {

QWidget* plainRowView(int height)
{
    // The view has no parent, so the caller owns it until it is given to an item, as addRowItem()
    // does.
    auto* view = new QWidget;
    view->setFixedSize(MenuBuilder::width, height);
    view->setAttribute(Qt::WA_TranslucentBackground);
    return view;
}

void styleClickableRow(ActionView* view, const QString& accessibilityLabel)
{
    // The accent colour is read once, here; a row styled earlier keeps its colours until it is
    // styled again.
    const QColor accent = SystemColors::controlAccent();
    view->setCornerRadius(8);
    view->setHoverFillColor(withAlpha(accent, 0.10));
    view->setHoverStrokeColor(withAlpha(accent, 0.16));
    view->setPressedFillColor(withAlpha(accent, 0.20));
    view->setPressedStrokeColor(withAlpha(accent, 0.28));
    view->setAccessibilityElement(true);
    view->setAccessibilityRole(QAccessible::Button);
    view->setAccessibleName(boundedDisplayText(accessibilityLabel));
}

QWidgetAction* addRowItem(StayOpenMenu* menu, const QString& title, QWidget* view, bool enabled)
{
    // The menu is the item's parent and the item takes over VIEW as its default widget, so
    // deleting the menu frees both.
    auto* action = new QWidgetAction(menu);
    action->setText(boundedDisplayText(title));
    action->setDefaultWidget(view);
    action->setEnabled(enabled);
    menu->addRow(action);
    return action;
}

void setRowAlpha(QWidget* row, double alpha)
{
    if (row == nullptr) {
        return;
    }
    row->setProperty("rowAlpha", alpha);
    if (alpha >= 1.0) {
        // Removing the effect also deletes it, so a later dimming makes a new one. Going from 0.5
        // to 0.7 reuses the effect; going to 1.0 drops it.
        row->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(row);
        row->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void rowItemChanged(QWidgetAction* item)
{
    if (item == nullptr) {
        return;
    }
    // A menu lays its items out again on ActionChanged; it takes the view's
    // new fixed size as the item's size.
    for (QObject* object : item->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            // The event is sent, not posted, so the menu has handled it before the size is
            // adjusted below, and an event on the stack is enough.
            QActionEvent event(QEvent::ActionChanged, item);
            QApplication::sendEvent(menu, &event);
            if (menu->isVisible()) {
                menu->adjustSize();
            }
        }
    }
}

StayOpenMenu* submenuOf(QAction* item)
{
    if (item == nullptr) {
        return nullptr;
    }
    // A submenu already made is returned as it is; the maker below runs only for an item without
    // one.
    if (QMenu* made = item->menu()) {
        return qobject_cast<StayOpenMenu*>(made);
    }
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    // SubmenuRowView has no Q_OBJECT, so qobject_cast cannot find it and dynamic_cast is needed.
    auto* view = widgetAction != nullptr ? dynamic_cast<SubmenuRowView*>(widgetAction->defaultWidget()) : nullptr;
    if (view == nullptr || !view->makeSubmenu) {
        return nullptr;
    }
    // (A row taken out of its menu never gets a submenu again.)
    if (!view->owner || !item->associatedObjects().contains(view->owner.data())) {
        return nullptr;
    }
    // The maker is taken out of the view before it runs, so it runs once at most, and a nested
    // call for the same row gets null instead of a second submenu. A moved-from std::function may
    // still hold something, hence the explicit null.
    const std::function<StayOpenMenu*()> make = std::move(view->makeSubmenu);
    view->makeSubmenu = nullptr;
    return make();
}

void SubmenuRowView::open()
{
    // The submenu must exist before the row becomes active, because activating the row is what
    // lets the menu open it.
    if (owner && item) {
        submenuOf(item);
    }
    if (owner && item && owner->activeAction() != item) {
        owner->highlightRow(item);
    }
}

void SubmenuRowView::setIconSymbol(const QString& name)
{
    // State updates often bring the same icon again; only a real change costs a repaint.
    if (name != iconSymbol_) {
        iconSymbol_ = name;
        update();
    }
}

namespace {

// Where the submenu row's texts stand, and in which fonts (those of the
// labels of the other rows).
constexpr double kRowTextX = 40;
// Texts run from x 40 to 300, which ends them 2 short of the chevron at 302.
constexpr double kRowTextWidth = 260;

QRectF submenuTitleFrame(bool hasSubtitle)
{
    // With y growing upwards, a lone title spans 7 to 24, near the middle of the icon (7 to 23).
    // With a subtitle it moves up to 12 to 29, above the subtitle at 1 to 14.
    return QRectF(kRowTextX, hasSubtitle ? 12 : 7, kRowTextWidth, 17);
}

QRectF submenuSubtitleFrame()
{
    return QRectF(kRowTextX, 1, kRowTextWidth, 13);
}

QFont rowTextFont(const QWidget* view, int pixelSize)
{
    QFont font = view->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

void SubmenuRowView::setTexts(const QString& title, const QString& subtitle)
{
    const QString boundedTitle = boundedDisplayText(title);
    const QString boundedSubtitle = boundedDisplayText(subtitle);
    // The bounded texts are compared, so a change that bounding cuts away causes no repaint.
    if (boundedTitle != title_ || boundedSubtitle != subtitle_) {
        title_ = boundedTitle;
        subtitle_ = boundedSubtitle;
        update();
    }
}

QString SubmenuRowView::shownOf(Fitted& fitted, const QString& text, const QFont& font)
{
    // Painting asks for the shown text each time, so the fitted result is kept until the text or
    // the font differs, for instance after the widget's font changes.
    if (fitted.text != text || fitted.font != font) {
        fitted = {text, font, fitText(font, text, int(kRowTextWidth))};
    }
    return fitted.shown;
}

QString SubmenuRowView::shownTitle() const
{
    return shownOf(shownTitle_, title_, rowTextFont(this, 13));
}

QString SubmenuRowView::shownSubtitle() const
{
    return shownOf(shownSubtitle_, subtitle_, rowTextFont(this, 10));
}

void SubmenuRowView::enterEvent(QEnterEvent* event)
{
    ActionView::enterEvent(event);
    open();
}

void SubmenuRowView::paintEvent(QPaintEvent* event)
{
    // The base draws the hover and press look first, so the symbols and texts lie on top. The
    // painter is made only afterwards, since a widget can have just one active painter at a time.
    ActionView::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor tint = SystemColors::secondaryLabel();
    const qreal ratio = devicePixelRatioF();
    auto draw = [&](const QString& name, const QRectF& frame) {
        // The frame is flipped with the current height, so symbols and texts keep their distance
        // from the bottom edge when the row's height changes.
        const QRectF target = flippedFrame(frame, height());
        const QImage symbol = SymbolCatalogue::image(name, target.size().toSize(), tint, ratio);
        if (!symbol.isNull()) {
            painter.drawImage(target, symbol);
        }
    };
    draw(iconSymbol_, QRectF(14, 7, 16, 16));
    draw(QStringLiteral("chevron.right"), QRectF(302, 9, 12, 12));
    const auto text = [&](const QString& shown, const QRectF& frame, int pixelSize, const QColor& color) {
        painter.setFont(rowTextFont(this, pixelSize));
        painter.setPen(color);
        painter.drawText(flippedFrame(frame, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    };
    const bool hasSubtitle = !subtitle_.isEmpty();
    text(shownTitle(), submenuTitleFrame(hasSubtitle), 13, SystemColors::label());
    if (hasSubtitle) {
        text(shownSubtitle(), submenuSubtitleFrame(), 10, SystemColors::secondaryLabel());
    }
}

// A surviving submenu row shows its new title, subtitle and icon in place.
void updateSubmenuRowView(QAction* item, const MenuRow& row)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    auto* view = widgetAction != nullptr ? dynamic_cast<SubmenuRowView*>(widgetAction->defaultWidget()) : nullptr;
    if (view == nullptr) {
        return;
    }
    item->setText(boundedDisplayText(row.title));
    view->setAccessibleName(boundedDisplayText(row.title));
    // setTexts() bounds the texts itself, so the raw ones are passed; the item text and the
    // accessible name are bounded here.
    view->setTexts(row.title, row.subtitle);
    view->setIconSymbol(row.icon);
}

void RowHoverFilter::attach(QAction* item, StayOpenMenu* menu)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    // (A submenu row makes itself active when entered.)
    if (view == nullptr || dynamic_cast<SubmenuRowView*>(view) != nullptr) {
        return;
    }
    static RowHoverFilter* filter = new RowHoverFilter(qApp);
    // One filter serves all rows, so the item and menu of each row are kept on its view, where
    // eventFilter() reads them back.
    view->setProperty("menuRowAction", QVariant::fromValue<QObject*>(item));
    view->setProperty("menuRowMenu", QVariant::fromValue<QObject*>(menu));
    view->installEventFilter(filter);
}

void RowHoverFilter::attachToMenu(StayOpenMenu* menu)
{
    static RowHoverFilter* filter = new RowHoverFilter(qApp);
    menu->installEventFilter(filter);
    // The property keeps a second call for the same menu from connecting the signals twice.
    // Installing the same filter again is harmless, as Qt keeps it installed once.
    if (!menu->property("rowHoverFollowsActive").toBool()) {
        menu->setProperty("rowHoverFollowsActive", true);
        // (The row that becomes active from the keyboard gets its submenu
        // before the menu looks for one to open.)
        QObject::connect(menu, &QMenu::hovered, menu, [menu](QAction* active) {
            submenuOf(active);
            showActiveRow(menu, active);
        });
        // A menu that closes clears the active look, so no row still looks active when it opens
        // again.
        QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { showActiveRow(menu, nullptr); });
    }
}

void RowHoverFilter::showActiveRow(QMenu* menu, QAction* active)
{
    showActiveRowLook(menu, active);
}

namespace {

// The pointer rests on ROW of MENU: it becomes the active row where it is.
void highlightRow(QMenu* menu, QAction* row)
{
    if (auto* stayOpen = qobject_cast<StayOpenMenu*>(menu)) {
        stayOpen->highlightRow(row);
    } else {
        menu->setActiveAction(row);
    }
}

} // namespace

QPointer<QObject>& RowHoverFilter::ranOnPress()
{
    // Being a QPointer, this turns null if the action deletes the row's view, so a new view at the
    // same address cannot be taken for it.
    static QPointer<QObject> row;
    return row;
}

bool RowHoverFilter::eventFilter(QObject* watched, QEvent* event)
{
    // This swallows the second half of a click already run on the press, once only: the mark is
    // cleared first, so the next click works normally.
    if (event->type() == QEvent::MouseButtonRelease && watched == ranOnPress()) {
        ranOnPress() = nullptr;
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // Each new press forgets the last mark. Without this, a release that never arrived would
        // make a later click on that row do nothing.
        ranOnPress() = nullptr;
        auto* menu = qobject_cast<QMenu*>(watched);
        // Presses on row views also come through here; they only clear the mark and go on to the
        // view.
        if (menu == nullptr) {
            return false;
        }
        // (The pointer may already have made another row active while
        // the submenu waits to close.)
        QAction* open = nullptr;
        for (QAction* item : menu->actions()) {
            if (item->menu() != nullptr && item->menu()->isVisible()) {
                open = item;
            }
        }
        if (open == nullptr) {
            return false;
        }
        const auto* press = static_cast<QMouseEvent*>(event);
        QAction* target = menu->actionAt(press->position().toPoint());
        // The press is left to the menu unless it hits another enabled row marked
        // "triggersOnClick". A submenu row whose submenu is not made yet has a null menu() here,
        // so it must not carry that mark.
        if (target == nullptr || target == open || target->menu() != nullptr || !target->isEnabled()
            || !target->property("triggersOnClick").toBool()) {
            return false;
        }
        open->menu()->hide();
        highlightRow(menu, target);
        // The row's own action, as a click on the row would run it:
        // triggering the item would make the menu close itself.
        auto* widgetAction = qobject_cast<QWidgetAction*>(target);
        auto* view = widgetAction != nullptr ? qobject_cast<ActionView*>(widgetAction->defaultWidget()) : nullptr;
        // The mark is set before the action runs, because the action may rebuild the rows and
        // delete this item and its view.
        ranOnPress() = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
        if (view != nullptr && view->onAction) {
            // A copy is called, so the function stays alive even if running it destroys the view
            // that holds it.
            auto onAction = view->onAction;
            onAction();
        } else {
            target->trigger();
        }
        return true;
    }
    if (event->type() == QEvent::Enter) {
        auto* item = qobject_cast<QAction*>(watched->property("menuRowAction").value<QObject*>());
        auto* menu = qobject_cast<QMenu*>(watched->property("menuRowMenu").value<QObject*>());
        // (A view drawn under the pointer while many rows change is entered
        // before the menu has placed it; the layout at the end enters the
        // row that is really there.)
        auto* stayOpen = qobject_cast<StayOpenMenu*>(menu);
        if (stayOpen != nullptr && stayOpen->isChangingRows()) {
            return false;
        }
        // The item may have left the menu since attach(), so it must still be among the menu's
        // actions. Returning false afterwards lets the view handle the entry too.
        if (item != nullptr && menu != nullptr && menu->actions().contains(item) && menu->activeAction() != item) {
            highlightRow(menu, item);
        }
    }
    return false;
}

// Rows the frame draws itself (plain lines such as a climate status, the
// room's sensor line, submenu rows with their status) follow new states in
// place like the control rows do; a change of their height needs a rebuild.
void followTextInPlace(MenuBuilder& builder, const MenuRow& row, QAction* item)
{
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    // A row without a key cannot be found again, and a handler already registered by the row's own
    // renderer must not be replaced.
    if (view == nullptr || row.key.isEmpty() || builder.rowUpdateHandlers.count(row.key) != 0) {
        return;
    }
    // The labels are told apart by order alone: the first direct child label is the title, the
    // second the subtitle. A row that paints its texts has no labels and is left out here.
    const QList<QLabel*> labels = view->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    if (labels.isEmpty()) {
        return;
    }
    QPointer<QLabel> title = labels.value(0);
    QPointer<QLabel> subtitle = labels.size() > 1 ? labels.value(1) : nullptr;
    QPointer<QAction> weakItem(item);
    const MenuRowKind kind = row.kind;
    const bool hadSubtitle = !row.subtitle.isEmpty();
    QPointer<QWidget> weakView(view);
    // What the row does, its icon and its enabled state are drawn once: a
    // new one draws the row anew.
    builder.rowUpdateHandlers[row.key] = [title, subtitle, weakItem, weakView, kind, hadSubtitle,
                                          drawn = std::make_tuple(row.command, row.icon, row.enabled)](
                                             const MenuRow& fresh) {
        // The handler refuses when a subtitle appears or disappears, as this changes the layout:
        // "21" to "22" is written in place, "21" to empty is not.
        if (fresh.kind != kind || fresh.subtitle.isEmpty() == hadSubtitle
            || std::tie(fresh.command, fresh.icon, fresh.enabled) != drawn) {
            return false;
        }
        if (kind == MenuRowKind::Action && weakView) {
            weakView->setAccessibleName(
                boundedDisplayText(fresh.accessibilityLabel.isEmpty() ? fresh.title : fresh.accessibilityLabel));
        }
        setRowLabelText(title, fresh.title);
        setRowLabelText(subtitle, fresh.subtitle);
        if (weakItem) {
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        return true;
    };
}

ItemRunRow itemRunRow(MenuBuilder& builder, const std::shared_ptr<MenuRow>& latest, StayOpenMenu* menu)
{
    QPointer<MenuBuilder> weakBuilder(&builder);
    QAction* item = builder.actionItem(
        menu, latest->title, latest->icon, latest->subtitle,
        [weakBuilder, latest] {
            // LATEST is read at click time, so the click runs the newest payload. If the row was
            // drawn enabled but its newest version is disabled, nothing runs.
            if (weakBuilder && latest->enabled) {
                weakBuilder->runItem(latest->command.payload, std::nullopt);
            }
        },
        latest->enabled);
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    return {item, widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr};
}

void showActionRowTexts(QWidget* view, const MenuRow& row, bool subtitle)
{
    if (view == nullptr) {
        return;
    }
    // Only direct children count, in the order they were added, so the row must create its title
    // label before its subtitle label.
    const QList<QLabel*> labels = view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (!labels.isEmpty()) {
        setRowLabelText(labels.front(), row.title);
    }
    // Without SUBTITLE the second label keeps its present text, so a caller can leave a text shown
    // there, such as a run mark, untouched.
    if (subtitle && labels.size() > 1) {
        setRowLabelText(labels[1], row.subtitle);
    }
}

}  // namespace corvane::menubar
