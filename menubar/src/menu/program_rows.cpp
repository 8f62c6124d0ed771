/*
 * Builds menu rows from the hub's JSON items and draws them. The first half makes plain MenuRow
 * values and touches no widget; each run or switch row names a renderer and carries the command it
 * sends. The renderers in the second half draw one such row and leave an update function in
 * rowUpdateHandlers under the row's key, which drawShownRow() moves into the ShownRow. On a later
 * refresh updateShownRow() calls that function when the row differs: true means the widgets were
 * dealt with in place, false has the row drawn again.
 */
#include "menu/program_rows.h"

#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/music_panel_view.h"
#include "widgets/toggle_switch.h"

#include <QLabel>
#include <QTimer>
#include <QWidgetAction>

namespace corvane::menubar {

namespace {

// The whole item travels as the payload, not just its id: renderItemToggle() reads the id back
// from it and passes the item on to runItem().
MenuCommand runCommandFor(const QJsonObject& item)
{
    return MenuCommand::named(QStringLiteral("runItem"), item);
}

}  // namespace

// The item's own "toggle" object is asked first and counts only when it is capable; then
// programAutomationToggleState() may still make the row a switch. An item neither accepts becomes
// a plain run row.
MenuRow pinnedRow(const QJsonObject& item, const MenuModelContext& context)
{
    const QString title = string(item.value(u"label"), QStringLiteral("Control"));
    const QString key = QStringLiteral("pinned:") + controlId(item);
    const QString icon = iconFromItem(item);
    const QJsonValue toggle = item.value(u"toggle");
    std::optional<bool> switchOn;
    if (toggle.isObject() && boolValue(toggle.toObject().value(u"capable"), false)) {
        // A capable toggle whose isOn can't be read is still drawn as a switch, in the off
        // position.
        switchOn = optionalBool(toggle.toObject().value(u"isOn")).value_or(false);
    } else if (auto pair = programAutomationToggleState(item)) {
        switchOn = pair->isOn;
    }
    // Pinned rows are always enabled, also while a run of their item is under
    // way (a second click starts a second run); an item without an id runs
    // nothing, and its switch goes back.
    if (switchOn) {
        MenuRow row = toggleRow(key, title, icon, {}, *switchOn, true, {}, runCommandFor(item));
        row.renderer = QStringLiteral("itemToggle");
        // Being part of the row's data, this flag makes the row unequal to the shown one when a
        // run starts or ends, so the update function is called even if nothing else changed.
        row.data.insert(QStringLiteral("running"), context.pendingControlIds.contains(idText(item.value(u"id"))));
        return row;
    }
    MenuRow row = actionRow(key, title, icon, runCommandFor(item));
    row.renderer = QStringLiteral("itemRow");
    row.data.insert(QStringLiteral("item"), item);
    return row;
}

// A run under way hides an earlier failure, and a failure hides the item's own status text: an id
// both pending and failed shows "Running...". The key starts with the section's, so one program
// listed in both sections gets two keys, such as "avflows/program:7" and "scenes/program:7".
MenuRow programScriptRow(const QJsonObject& item, const QString& keyPrefix, const MenuModelContext& context)
{
    const QString id = controlId(item);
    const bool pending = context.pendingControlIds.contains(id);
    const bool failed = context.failedControlMessages.count(id) > 0;
    QString status;
    if (pending) {
        status = QStringLiteral("Running...");
    } else if (failed) {
        status = QStringLiteral("Failed");
    } else {
        status = automationStatusText(item).value_or(QString());
    }
    const QString title = controlTitle(item, QStringLiteral("Program"));
    const QString key = keyPrefix + QStringLiteral("/program:") + id;
    // An item without an id is shown like any other: running it sends nothing.
    const bool enabled = !pending;
    // A program with a switch state keeps its command while pending; the enabled flag is what
    // stops its callback in renderItemToggle(). The run row below loses its command as well.
    if (auto pair = programAutomationToggleState(item)) {
        MenuRow row = toggleRow(key, title, iconFromItem(item), status, pair->isOn, enabled,
                                controlTitle(item, QStringLiteral("Automation")) + QStringLiteral(" AV Flow"),
                                runCommandFor(item));
        row.renderer = QStringLiteral("itemToggle");
        row.data.insert(QStringLiteral("running"), pending);
        return row;
    }
    MenuRow row = actionRow(key, title, iconFromItem(item), enabled ? runCommandFor(item) : MenuCommand::none());
    row.subtitle = status;
    row.enabled = enabled;
    row.accessibilityLabel = runAutomationAccessibilityLabel(item);
    row.renderer = QStringLiteral("programRun");
    row.data.insert(QStringLiteral("pending"), pending);
    return row;
}

QString scriptCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 script") : QString::number(count) + QStringLiteral(" scripts");
}

// The section's key is fixed, so a refresh matches the submenu row to the shown one and an open
// submenu stays open while its children are reconciled. With no items the submenu still holds its
// title row, reading "0 scripts", and the separator.
MenuRow programSectionRow(ProgramSection section, const JsonObjectList& items, const MenuModelContext& context)
{
    const bool flows = section == ProgramSection::AvFlows;
    const QString title = flows ? QStringLiteral("AV Flow") : QStringLiteral("Scenes");
    const QString key = flows ? QStringLiteral("avflows") : QStringLiteral("scenes");
    const QString count = scriptCountText(items.size());
    MenuRows children;
    children.push_back(sectionTitleRow(key + QStringLiteral("/title"), title, count));
    children.push_back(separatorRow(key + QStringLiteral("/sep")));
    for (const QJsonObject& item : items) {
        children.push_back(programScriptRow(item, key, context));
    }
    return submenuRow(key, title,
                      flows ? QStringLiteral("rectangle.connected.to.line.below") : QStringLiteral("sparkles"), count,
                      std::move(children));
}

// ---- Renderers -------------------------------------------------------------

namespace {

// The run row of a program: icon, title, status line and the "Run" pill; the
// whole row is the click target.
class ProgramRunRow {
public:
    // row_ has to be set before the body runs, since height() reads it for the first geometry. The
    // positions given here are those of a row without status; layout() at the end sets the final
    // ones.
    ProgramRunRow(MenuBuilder& builder, const MenuRow& row) : builder_(&builder), row_(row)
    {
        view_ = new ActionView(QRect(0, 0, MenuBuilder::width, height()));
        view_->setObjectName(QStringLiteral("program-run:") + row.key);
        const QColor accent = SystemColors::controlAccent();
        styleClickableRow(view_, row.accessibilityLabel);
        icon_ = new SymbolImageView(view_);
        icon_->setSymbol(row.icon, row.icon);
        icon_->setTint(SystemColors::secondaryLabel());
        // Icon, pill and play symbol let the mouse through, so a click on them reaches the view
        // beneath, which holds the action.
        icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
        title_ = addRowLabel(view_, row.title, QRectF(40, 7, 208, 17), 13, SystemColors::label());
        status_ = addRowLabel(view_, row.subtitle, QRectF(40, 1, 208, 13), 10, SystemColors::secondaryLabel());
        status_->setObjectName(QStringLiteral("status"));
        pill_ = new MusicPanelView(view_);
        pill_->setFillColor(withAlpha(accent, 0.14));
        pill_->setStrokeColor(withAlpha(accent, 0.24));
        pill_->setCornerRadius(9);
        pill_->setInset(EdgeInsets{});
        pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
        play_ = new SymbolImageView(QStringLiteral("play.fill"), accent, view_);
        play_->setAttribute(Qt::WA_TransparentForMouseEvents);
        runLabel_ = addRowLabel(view_, QStringLiteral("Run"), QRectF(281, 10, 25, 12), 9, accent, QFont::DemiBold);
        runLabel_->setObjectName(QStringLiteral("run"));
        layout();
    }

    ActionView* view() const { return view_; }
    void setItem(QWidgetAction* item) { item_ = item; }

    void apply(const MenuRow& row)
    {
        // Compared before row_ is overwritten, because afterwards the old subtitle is gone.
        // "Running..." turning into "Failed" keeps the height; a status that appears takes the row
        // from 32 to 42.
        const bool heightChanged = row.subtitle.isEmpty() != row_.subtitle.isEmpty();
        row_ = row;
        setRowLabelText(title_, row.title);
        icon_->setSymbol(row.icon, row.icon);
        if (item_) {
            item_->setText(boundedDisplayText(row.title));
        }
        view_->setAccessibleName(boundedDisplayText(row.accessibilityLabel));
        layout();
        if (heightChanged) {
            rowItemChanged(item_);
        }
    }

private:
    // Must test the same thing as layout() does, or the children would be placed for the other
    // height.
    int height() const { return row_.subtitle.isEmpty() ? 32 : 42; }

    void layout()
    {
        // The status line stands above the title, at 1 to 14, so the title and pill move down by 5
        // to make room. The pill covers 12 to 30 with a status and 7 to 25 without.
        const bool s = !row_.subtitle.isEmpty();
        view_->setFixedSize(MenuBuilder::width, height());
        placeInRow(icon_, QRectF(14, s ? 13 : 8, 16, 16));
        placeInRow(title_, QRectF(40, s ? 12 : 7, 208, 17));
        placeInRow(status_, QRectF(40, 1, 208, 13));
        setRowLabelText(status_, row_.subtitle);
        status_->setVisible(s);
        const int d = s ? 12 : 7;
        placeInRow(pill_, QRectF(256, d, 56, 18));
        placeInRow(play_, QRectF(263, d + 1, 16, 16));
        placeInRow(runLabel_, QRectF(281, d + 3, 25, 12));
        placeRowChildren(view_);
        const bool pending = row_.data.value(u"pending").toBool();
        setRowAlpha(view_, pending ? 0.62 : 1.0);
        view_->setEnabled(row_.enabled);
        if (item_) {
            item_->setEnabled(row_.enabled);
        }
        // The action captures a weak builder and a copy of the command, not this object: the
        // update function owns this object and is dropped when the row is released, while the view
        // may stay parked until an open menu hides.
        QPointer<MenuBuilder> builder = builder_;
        const MenuCommand command = row_.command;
        if (row_.enabled && command.type != MenuCommand::Type::None) {
            view_->onAction = [builder, command] {
                if (builder) builder->dispatch(command);
            };
        } else {
            // Clears the action left by an earlier version of the row, so a row that became
            // pending can't send its old command.
            view_->onAction = nullptr;
        }
    }

    QPointer<MenuBuilder> builder_;
    MenuRow row_;
    ActionView* view_ = nullptr;
    SymbolImageView* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    MusicPanelView* pill_ = nullptr;
    SymbolImageView* play_ = nullptr;
    QLabel* runLabel_ = nullptr;
    // Null while the constructor runs layout(), hence the checks; addRowItem() is given the
    // enabled state for that first drawing.
    QPointer<QWidgetAction> item_;
};

QAction* renderProgramRun(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    auto rowView = std::make_shared<ProgramRunRow>(builder, row);
    QWidgetAction* item = addRowItem(menu, row.title, rowView->view(), row.enabled);
    rowView->setItem(item);
    QPointer<ActionView> view(rowView->view());
    // This capture keeps the ProgramRunRow alive after the renderer returns. The row object holds
    // plain pointers to its widgets, so the view is checked before it is used.
    builder.rowUpdateHandlers[row.key] = [rowView, view](const MenuRow& fresh) {
        if (fresh.renderer != u"programRun") {
            return false;
        }
        if (view) {
            rowView->apply(fresh);
        }
        return true;
    };
    return item;
}

// A switch row that runs an item (pinned switches, AV flows that can be
// switched). While the item's run is under way ("running") the switch keeps
// the position the user gave it; the run's end brings the hub's again.
QAction* renderItemToggle(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    // Shared by the switch's callback and the update function, so a click uses the payload and
    // enabled state of the row last applied, not of the one first drawn.
    auto latest = std::make_shared<MenuRow>(row);
    QPointer<MenuBuilder> weakBuilder(&builder);
    QPointer<CorvaneToggleSwitch> control;
    // The callback must exist before toggleItem() hands back the switch, so it captures this
    // shared holder, which is filled right after the call.
    auto flipped = std::make_shared<QPointer<CorvaneToggleSwitch>>();
    QAction* item = builder.toggleItem(
        menu, row.title, row.icon, row.subtitle, row.isOn, row.enabled, row.accessibilityLabel,
        [weakBuilder, latest, flipped](bool isOn) {
            if (!weakBuilder || !latest->enabled) {
                return;
            }
            if (idText(latest->command.payload.value(u"id")).isEmpty()) {
                if (*flipped) (*flipped)->setOn(!isOn);  // nothing to run: the switch goes back
                return;
            }
            weakBuilder->runItem(latest->command.payload, isOn);
        },
        &control);
    *flipped = control;
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    QPointer<QWidget> view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
    setRowAlpha(view, row.enabled ? 1.0 : 0.62);
    QPointer<QAction> weakItem(item);
    builder.rowUpdateHandlers[row.key] = [latest, control, view, weakItem](const MenuRow& fresh) {
        // An icon change, or a status line that appears or goes, needs a new drawing; a changed
        // status text does not. The test comes before latest is overwritten, as it needs the old
        // row.
        if (fresh.kind != MenuRowKind::Toggle || fresh.subtitle.isEmpty() != latest->subtitle.isEmpty()
            || fresh.icon != latest->icon) {
            return false;
        }
        *latest = fresh;
        if (control) {
            // Say the user turns the switch on and a refresh arrives with running true and isOn
            // false: the switch stays on. The next refresh with running false sets it to whatever
            // isOn says then.
            if (!fresh.data.value(u"running").toBool()) {
                control->setOn(fresh.isOn);
            }
            control->setEnabled(fresh.enabled);
            control->setAccessibleName(
                boundedDisplayText(fresh.accessibilityLabel.isEmpty() ? fresh.title : fresh.accessibilityLabel));
        }
        if (view) {
            setRowAlpha(view, fresh.enabled ? 1.0 : 0.62);
            // The labels are told apart by child order alone: the first is taken as the title, the
            // second as the status. A label added ahead of them in the row's view would receive
            // the title.
            const QList<QLabel*> labels = view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            if (!labels.isEmpty()) {
                setRowLabelText(labels.front(), fresh.title);
            }
            if (labels.size() > 1) {
                setRowLabelText(labels[1], fresh.subtitle);
            }
        }
        if (weakItem) {
            weakItem->setEnabled(fresh.enabled);
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        return true;
    };
    return item;
}

// A pinned run row: the shared action row, whose title and state follow the hub.
QAction* renderItemRow(MenuBuilder& builder, const MenuRow& row, StayOpenMenu* menu)
{
    auto latest = std::make_shared<MenuRow>(row);
    const auto [item, view] = itemRunRow(builder, latest, menu);
    setRowAlpha(view, row.enabled ? 1.0 : 0.62);
    QPointer<QAction> weakItem(item);
    // The view is captured by initialiser because a structured binding can't be captured by its
    // plain name before C++20.
    builder.rowUpdateHandlers[row.key] = [latest, view = view, weakItem](const MenuRow& fresh) {
        // Stricter than the switch row: here any change of the subtitle, not just its coming or
        // going, has the row drawn again.
        if (fresh.kind != MenuRowKind::Action || fresh.icon != latest->icon || fresh.subtitle != latest->subtitle) {
            return false;
        }
        *latest = fresh;
        if (view) {
            view->setEnabled(fresh.enabled);
            setRowAlpha(view, fresh.enabled ? 1.0 : 0.62);
            view->setAccessibleName(
                boundedDisplayText(fresh.accessibilityLabel.isEmpty() ? fresh.title : fresh.accessibilityLabel));
            showActionRowTexts(view, fresh, false);
        }
        if (weakItem) {
            weakItem->setEnabled(fresh.enabled);
            weakItem->setText(boundedDisplayText(fresh.title));
        }
        return true;
    };
    return item;
}

}  // namespace

// These names must match the renderer strings set by pinnedRow() and programScriptRow(). Pinned
// switches and switchable programs share "itemToggle".
void registerProgramRows(MenuBuilder& builder)
{
    builder.registerRenderer(QStringLiteral("programRun"), renderProgramRun);
    builder.registerRenderer(QStringLiteral("itemToggle"), renderItemToggle);
    builder.registerRenderer(QStringLiteral("itemRow"), renderItemRow);
}

}  // namespace corvane::menubar
