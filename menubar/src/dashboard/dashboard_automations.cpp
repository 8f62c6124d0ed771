// Control items: the item row (Automations and Favorites), its switch and
// "Run" button, and running an item with its pending and failed marks.
#include "dashboard/dashboard_view_controller.h"
#include "platform/appearance.h"
#include "platform/symbol_catalogue.h"
#include "widgets/button_target.h"
#include "widgets/row_layout.h"
#include "widgets/toggle_switch.h"

#include <QPushButton>

namespace corvane::menubar {

// Builds the row from what itemRowContent() makes of the item and the current marks, so pending
// and failed states show only after a new render. A status moves the title from 13 to 25, leaving
// 10 to 24 for the status line.
QWidget* DashboardViewController::itemRow(const QJsonObject& item)
{
    const ItemRowContent content = itemRowContent(item, marks_);
    const bool hasStatus = content.status.has_value();
    QWidget* row = rowView(content.height);
    row->setAccessibleName(content.title);
    badge(withAlpha(SystemColors::systemBlue(), Appearance::isDark() ? 0.25 : 0.14), content.symbol, QPoint(18, 8), row);
    addRowLabel(row, content.title, QRectF(58, hasStatus ? 25 : 13, 290, 18), 14, SystemColors::label(),
                QFont::Medium);
    if (hasStatus) {
        addRowLabel(row, *content.status, QRectF(58, 10, 290, 14), 11,
                    content.failed ? SystemColors::systemRed() : SystemColors::secondaryLabel());
    }
    if (content.control == ItemRowContent::Control::Toggle) {
        // The result of runItemId() goes back to addToggle(), which needs it to know whether
        // anything was sent.
        addToggle(content.isOn, content.accessibilityLabel, content.enabled, QRect(356, hasStatus ? 14 : 9, 44, 24), row,
                  [this, item](bool desired) { return runItemId(idText(item.value(u"id")), desired, true); });
    } else {
        auto* button = new QPushButton(QStringLiteral("Run"), row);
        QFont font = button->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        button->setFont(font);
        button->setIcon(SymbolCatalogue::icon(QStringLiteral("play.fill"), SystemColors::label()));
        button->setIconSize(QSize(10, 10));
        button->setProperty(SymbolCatalogue::kSymbolNameProperty, QStringLiteral("play.fill"));
        button->setEnabled(content.enabled);
        button->setAccessibleName(content.accessibilityLabel);
        button->setFocusPolicy(Qt::NoFocus);
        placeInRow(button, QRectF(342, hasStatus ? 13 : 8, 58, 26));
        // The item is captured by value, since the click comes long after this call. No desired
        // state is passed: "Run" has no on or off.
        target(button, [this, item] { runItem(item, std::nullopt); })->connectTo(button, &QAbstractButton::clicked);
    }
    return row;
}

void DashboardViewController::addToggle(bool isOn, const QString& accessibilityLabel, bool isEnabled,
                                        const QRect& frame, QWidget* to, std::function<bool(bool)> action)
{
    auto* control = new CorvaneToggleSwitch(to);
    placeInRow(control, frame);
    // The state is set before the target is attached, so showing the hub's value does not run the
    // action.
    control->setOn(isOn);
    control->setEnabled(isEnabled);
    control->setAccessibleName(accessibilityLabel);
    // The action can render the panel anew and so remove this very switch; the guarded pointer is
    // therefore tested again after the action has run.
    QPointer<CorvaneToggleSwitch> weak(control);
    control->setTarget(target(control, [weak, action = std::move(action)] {
        const bool desired = weak ? weak->isOn() : false;
        // Nothing to send (no id): the switch goes back to what the hub said.
        if (!action(desired) && weak) {
            weak->setOn(!desired);
        }
    }));
}

void DashboardViewController::runItem(const QJsonObject& item, std::optional<bool> desiredState)
{
    runItemId(idText(item.value(u"id")), desiredState, true);
}

// Returns whether a request was sent, not whether it succeeded; success or failure arrives later
// in the callback.
bool DashboardViewController::runItemId(const QString& id, std::optional<bool> desiredState, bool)
{
    if (id.isEmpty()) {
        return false;
    }
    // The marks change before render(), so that the row is drawn as pending at once and an old
    // failure disappears with the new attempt.
    marks_.pendingControlIds.insert(id);
    marks_.failedControlMessages.erase(id);
    render();
    client_.runItem(id, desiredState, this, [this, id](HubResult<void> result) {
        marks_.pendingControlIds.remove(id);
        if (result.ok()) {
            marks_.failedControlMessages.erase(id);
            // On success the state is fetched again instead of drawing the old one, which still
            // holds the values from before the run.
            refreshState();
            return;
        }
        // Stored before render(), so that the row already shows the failure when the alert
        // appears.
        marks_.failedControlMessages[id] = result.error().description();
        render();
        showError(result.error());
    });
    return true;
}

}  // namespace corvane::menubar
