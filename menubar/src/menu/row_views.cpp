#include "menu/row_views.h"

#include "menu/menu_builder.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "widgets/action_view.h"
#include "widgets/stay_open_menu.h"

#include <QActionEvent>
#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace corvane::menubar {

QWidget* plainRowView(int height)
{
    auto* view = new QWidget;
    view->setFixedSize(MenuBuilder::width, height);
    view->setAttribute(Qt::WA_TranslucentBackground);
    return view;
}

void styleClickableRow(ActionView* view, const QString& accessibilityLabel)
{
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
            QActionEvent event(QEvent::ActionChanged, item);
            QApplication::sendEvent(menu, &event);
            if (menu->isVisible()) {
                menu->adjustSize();
            }
        }
    }
}

}  // namespace corvane::menubar
