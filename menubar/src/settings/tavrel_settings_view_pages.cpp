// The Devices, Scenes and AV Flows pages of TavrelSettingsView: lists of what
// the hub offers, each entry with a check box that says whether the status
// menu shows it.
#include "settings/tavrel_settings_view.h"

#include "widgets/button_target.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace corvane::menubar {

namespace {

const QString kDevicePrefix = QStringLiteral("device:");

}  // namespace

bool TavrelSettingsView::controlEnabled(const PageControl& control) const
{
    if (saving_) {
        return false;
    }
    if (control.device) {
        if (control.index < 0 || control.index >= devices_.size()) {
            return false;
        }
        const TavrelSettingsDevice& device = devices_[control.index];
        return !device.id.isEmpty() && (device.available || device.selected);
    }
    if (control.index < 0 || control.index >= programs_.size()) {
        return false;
    }
    const TavrelSettingsProgram& program = programs_[control.index];
    return !program.id.isEmpty() && program.enabled;
}

void TavrelSettingsView::addDevicesPage(QVBoxLayout* stack)
{
    if (devicesLoading_) {
        stack->addWidget(message(QStringLiteral("Loading devices\u2026"), std::nullopt));
        return;
    }
    if (devicesLoadFailed_) {
        stack->addWidget(message(QStringLiteral("Can't load devices"), QStringLiteral("Refresh to retry.")));
        return;
    }
    if (devices_.isEmpty()) {
        stack->addWidget(message(QStringLiteral("No devices"), QStringLiteral("Add a device in Corvane OS, then refresh.")));
        return;
    }
    // One group per room, rooms in natural order, devices in the hub's order.
    QHash<QString, QList<int>> byRoom;
    for (int i = 0; i < devices_.size(); ++i) {
        byRoom[devices_[i].room].push_back(i);
    }
    // Every height on the page is fixed, so each box's place is known now.
    int top = kPageTopMargin + kHeadingHeight + kPageSpacing;
    for (const QString& room : tavrelSettingsRooms(devices_)) {
        QList<int> indices = byRoom.value(room);
        const int boxTop = top + kGroupTitleHeight + kGroupSpacing;
        const int boxHeight = static_cast<int>(indices.size()) * (kRowHeight + 1) - 1;
        stack->addWidget(lazyGroup(room, std::move(indices), boxTop));
        top = boxTop + boxHeight + kPageSpacing;
    }
    buildVisibleGroups();
}

void TavrelSettingsView::buildVisibleGroups()
{
    if (lazyGroups_.empty()) {
        return;
    }
    // What is on screen, and a screen's height above and below it.
    // While a page is being made it is not in the scroll area yet; it will start at its top.
    const int scrolled = contentScrollView_->widget() ? contentScrollView_->verticalScrollBar()->value() : 0;
    const int viewport = std::max(contentScrollView_->viewport()->height(), preferredSize.height());
    const int from = scrolled - viewport;
    const int to = scrolled + 2 * viewport;
    for (LazyGroup& group : lazyGroups_) {
        if (group.built || !group.box || group.top + group.height < from || group.top > to) {
            continue;
        }
        group.built = true;
        auto* layout = static_cast<QVBoxLayout*>(group.box->layout());
        // Rows joining a page already on screen are shown now, not a turn of the loop later.
        const bool shown = group.box->isVisible();
        for (qsizetype i = 0; i < group.deviceIndices.size(); ++i) {
            if (i > 0) {
                QWidget* line = separatorLine();
                layout->addWidget(line);
                if (shown) {
                    line->show();
                }
            }
            QWidget* row = deviceRow(group.deviceIndices[i]);
            layout->addWidget(row);
            if (shown) {
                row->show();
            }
        }
    }
}

void TavrelSettingsView::addProgramsPage(QVBoxLayout* stack)
{
    if (loading_) {
        stack->addWidget(message(QStringLiteral("Loading shortcuts\u2026"), std::nullopt));
        return;
    }
    if (loadFailed_) {
        stack->addWidget(message(QStringLiteral("Can't load shortcuts"), QStringLiteral("Check Corvane OS and refresh.")));
        return;
    }
    QList<QWidget*> rows;
    for (int i = 0; i < programs_.size(); ++i) {
        if (programs_[i].page == selectedPage_) {
            rows.push_back(programRow(i));
        }
    }
    if (rows.isEmpty()) {
        stack->addWidget(message(QStringLiteral("No ") + title(selectedPage_).toLower(),
                                 QStringLiteral("Create one in Corvane OS, then refresh.")));
        return;
    }
    stack->addWidget(group(QStringLiteral("Shown in Tavrel"), rows));
}

QWidget* TavrelSettingsView::deviceRow(int index)
{
    const TavrelSettingsDevice& device = devices_[index];
    auto* box = new QCheckBox;
    box->setChecked(device.selected);
    box->setAccessibleName(device.name);
    box->setToolTip(device.available ? QStringLiteral("Show in Tavrel") : QStringLiteral("No quick controls"));
    const QString identifier = kDevicePrefix + device.id;
    box->setObjectName(identifier);
    PageControl control{identifier, box, true, index};
    box->setEnabled(controlEnabled(control));
    controls_.push_back(control);
    QPointer<QCheckBox> weakBox(box);
    QPointer<TavrelSettingsView> weakView(this);
    const QString id = device.id;
    // `clicked` comes from the user only; setting the box from code sends nothing.
    bind(true, [weakView, weakBox, index, id] {
        if (weakView) {
            weakView->deviceClicked(weakBox, index, id);
        }
    })->connectTo(box, &QCheckBox::clicked);
    const bool disabled = id.isEmpty() || (!device.available && !device.selected);
    const std::optional<QString> detail
        = device.available ? std::nullopt : std::optional<QString>(QStringLiteral("No quick controls"));
    return settingRow(device.name, device.symbol(), box, disabled, detail);
}

QWidget* TavrelSettingsView::programRow(int index)
{
    const TavrelSettingsProgram& program = programs_[index];
    auto* box = new QCheckBox;
    box->setChecked(program.selected);
    box->setAccessibleName(program.name);
    box->setToolTip(program.enabled ? program.name : QStringLiteral("Disabled"));
    box->setObjectName(program.id);
    PageControl control{program.id, box, false, index};
    box->setEnabled(controlEnabled(control));
    controls_.push_back(control);
    QPointer<QCheckBox> weakBox(box);
    QPointer<TavrelSettingsView> weakView(this);
    const QString id = program.id;
    bind(true, [weakView, weakBox, index, id] {
        if (weakView) {
            weakView->programClicked(weakBox, index, id);
        }
    })->connectTo(box, &QCheckBox::clicked);
    const bool disabled = id.isEmpty() || !program.enabled;
    return settingRow(program.name, symbol(program.page), box, disabled, std::nullopt);
}

namespace {

// The entry a row was made for, when the list still holds it at INDEX; else
// the first entry with its id; else none.
template <typename Entry>
int entryIndex(const QList<Entry>& entries, int index, const QString& id)
{
    if (index >= 0 && index < entries.size() && entries[index].id == id) {
        return index;
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].id == id) {
            return i;
        }
    }
    return -1;
}

// A click on the box of ENTRIES[INDEX] (whose id was ID when its row was
// made): the entry takes the box's state and HANDLER is told. When the handler
// does not take it, the entry and the box go back; when it does, every entry
// and box of that id follow.
template <typename Entry>
void applyClick(QList<Entry>& entries, const TavrelSettingsView::ChoiceHandler& handler,
                const std::vector<TavrelSettingsView::PageControl>& controls, bool device,
                const QPointer<QCheckBox>& box, int index, const QString& id)
{
    if (!box) {
        return;
    }
    const int found = entryIndex(entries, index, id);
    if (found < 0) {
        return;
    }
    const bool selected = box->isChecked();
    const bool before = entries[found].selected;
    entries[found].selected = selected;
    if (!handler || !handler(id, selected)) {
        // Nothing was sent: the box shows what the hub has.
        entries[found].selected = before;
        if (box) {
            box->setChecked(before);
        }
        return;
    }
    for (Entry& entry : entries) {
        if (entry.id == id) {
            entry.selected = selected;
        }
    }
    for (const auto& control : controls) {
        if (control.device == device && control.box && control.index >= 0 && control.index < entries.size()
            && entries[control.index].id == id) {
            control.box->setChecked(selected);
        }
    }
}

}  // namespace

void TavrelSettingsView::deviceClicked(const QPointer<QCheckBox>& box, int index, const QString& id)
{
    applyClick(devices_, onDeviceChanged_, controls_, true, box, index, id);
}

void TavrelSettingsView::programClicked(const QPointer<QCheckBox>& box, int index, const QString& id)
{
    applyClick(programs_, onProgramChanged_, controls_, false, box, index, id);
}

}  // namespace corvane::menubar
