#include "menu/row_views.h"

#include "menu/menu_builder.h"
#include "platform/appearance.h"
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

namespace {
constexpr const char* kFrameProperty = "rowFrame";
}

QLabel* addRowLabel(QWidget* parent, const QString& text, const QRectF& frame, int pixelSize, const QColor& color,
                    QFont::Weight weight, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeInRow(label, frame);
    setRowLabelText(label, text);
    return label;
}

void setRowLabelText(QLabel* label, const QString& text)
{
    if (label == nullptr) {
        return;
    }
    const int width = label->property(kFrameProperty).toRectF().toRect().width();
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width > 0 ? width : label->width()));
    label->setProperty("fullText", text);
    label->setAccessibleName(text);
}

void placeInRow(QWidget* child, const QRectF& frame)
{
    if (child == nullptr) {
        return;
    }
    child->setProperty(kFrameProperty, frame);
    placeUnflipped(child, frame);
}

void placeRowChildren(QWidget* row)
{
    if (row == nullptr) {
        return;
    }
    for (QObject* object : row->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child != nullptr && child->property(kFrameProperty).isValid()) {
            placeUnflipped(child, child->property(kFrameProperty).toRectF());
        }
    }
}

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
    view->setAccessibleName(accessibilityLabel);
}

QWidgetAction* addRowItem(StayOpenMenu* menu, const QString& title, QWidget* view, bool enabled)
{
    auto* action = new QWidgetAction(menu);
    action->setText(title);
    action->setDefaultWidget(view);
    action->setEnabled(enabled);
    menu->addAction(action);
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
