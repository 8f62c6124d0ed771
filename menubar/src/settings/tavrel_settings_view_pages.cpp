// The Devices, Scenes and AV Flows pages of TavrelSettingsView: lists of what
// the hub offers, each entry with a check box that says whether the status
// menu shows it.
#include "settings/tavrel_settings_view.h"

#include "platform/display_text.h"

#include "widgets/button_target.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

namespace {

const QString kDevicePrefix = QStringLiteral("device:");

}  // namespace

bool TavrelSettingsView::controlEnabled(const PageControl& control) const
{
    // An entry without an id is drawn as the others: its click sends nothing
    // and puts the box back.
    if (saving_) {
        return false;
    }
    if (control.device) {
        if (control.index < 0 || control.index >= devices_.size()) {
            return false;
        }
        const TavrelSettingsDevice& device = devices_[control.index];
        return device.available || device.selected;
    }
    if (control.index < 0 || control.index >= programs_.size()) {
        return false;
    }
    return programs_[control.index].enabled;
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
    QList<std::pair<QString, QList<int>>> groups;
    for (const QString& room : tavrelSettingsRooms(devices_)) {
        groups.push_back({room, byRoom.value(room)});
    }
    addLazyGroups(stack, groups, true);
}

void TavrelSettingsView::makeRowsNearView()
{
    if (lazyGroups_.empty()) {
        return;
    }
    // What is on screen, and a screen's height above and below it.
    // While a page is being made it is not in the scroll area yet; it will start at its top.
    const int scrolled = contentScrollView_->widget() ? contentScrollView_->verticalScrollBar()->value() : 0;
    const int viewport = std::max(contentScrollView_->viewport()->height(), preferredSize.height());
    const double from = scrolled - viewport;
    const double to = scrolled + 2.0 * viewport;
    constexpr int step = kRowHeight + 1;
    bool changed = false;
    for (LazyGroup& group : lazyGroups_) {
        if (!group.box) {
            continue;
        }
        // The positions whose rows meet [from, to].
        const int count = static_cast<int>(group.indices.size());
        const int first = std::max(0, static_cast<int>(std::ceil((from - group.top - kRowHeight) / step)));
        const int last = std::min(count - 1, static_cast<int>(std::floor((to - group.top) / step)));
        for (auto it = group.rows.begin(); it != group.rows.end();) {
            if (it->first >= first && it->first <= last) {
                ++it;
                continue;
            }
            // Let go: the row leaves the page's controls now and goes later.
            const QWidget* row = it->second.row;
            std::erase_if(controls_, [row](const PageControl& control) {
                return !control.box || (row != nullptr && row->isAncestorOf(control.box));
            });
            for (QWidget* widget : {it->second.row.data(), it->second.line.data()}) {
                if (widget != nullptr) {
                    keepFocusOnPage(widget);
                    widget->hide();
                    widget->deleteLater();
                }
            }
            it = group.rows.erase(it);
            changed = true;
        }
        // Rows joining a page already on screen are shown now, not a turn of the loop later.
        const bool shown = group.box->isVisible();
        for (int position = first; position <= last; ++position) {
            if (group.rows.contains(position)) {
                continue;
            }
            const int index = group.indices[position];
            const int place = group.firstPlace + position;
            QWidget* row = group.device ? deviceRow(index, place) : programRow(index, place);
            row->setParent(group.box);
            row->setGeometry(0, position * step, group.box->width(), kRowHeight);
            QWidget* line = nullptr;
            if (position > 0) {
                line = separatorLine();
                line->setParent(group.box);
                line->setGeometry(0, position * step - 1, group.box->width(), 1);
            }
            if (shown) {
                row->show();
                if (line != nullptr) {
                    line->show();
                }
            }
            group.rows[position] = {row, line};
            changed = true;
        }
    }
    if (changed) {
        std::sort(controls_.begin(), controls_.end(),
                  [](const PageControl& a, const PageControl& b) { return a.place < b.place; });
        std::erase_if(contentActions_, [](const QPointer<ButtonTarget>& target) { return target.isNull(); });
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
    QList<int> shown;
    for (int i = 0; i < programs_.size(); ++i) {
        if (programs_[i].page == selectedPage_) {
            shown.push_back(i);
        }
    }
    if (shown.isEmpty()) {
        stack->addWidget(message(QStringLiteral("No ") + title(selectedPage_).toLower(),
                                 QStringLiteral("Create one in Corvane OS, then refresh.")));
        return;
    }
    addLazyGroups(stack, {{QStringLiteral("Shown in Tavrel"), shown}}, false);
}

QWidget* TavrelSettingsView::deviceRow(int index, int place)
{
    const TavrelSettingsDevice& device = devices_[index];
    auto* box = new QCheckBox;
    box->setChecked(device.selected);
    box->setAccessibleName(boundedDisplayText(device.name));
    box->setToolTip(device.available ? QStringLiteral("Show in Tavrel") : QStringLiteral("No quick controls"));
    const QString identifier = kDevicePrefix + device.id;
    box->setObjectName(identifier);
    PageControl control{identifier, box, true, index, place};
    box->setEnabled(controlEnabled(control));
    controls_.push_back(control);
    QPointer<QCheckBox> weakBox(box);
    QPointer<TavrelSettingsView> weakView(this);
    const QString id = device.id;
    // `clicked` comes from the user only; setting the box from code sends nothing.
    ButtonTarget* target = bind(true, [weakView, weakBox, index, id] {
        if (weakView) {
            weakView->deviceClicked(weakBox, index, id);
        }
    });
    target->connectTo(box, &QCheckBox::clicked);
    target->setParent(box);  // goes with its box when the row is let go
    const bool disabled = !device.available && !device.selected;
    const std::optional<QString> detail
        = device.available ? std::nullopt : std::optional<QString>(QStringLiteral("No quick controls"));
    return settingRow(device.name, device.symbol(), box, disabled, detail);
}

QWidget* TavrelSettingsView::programRow(int index, int place)
{
    const TavrelSettingsProgram& program = programs_[index];
    auto* box = new QCheckBox;
    box->setChecked(program.selected);
    box->setAccessibleName(boundedDisplayText(program.name));
    box->setToolTip(program.enabled ? boundedDisplayText(program.name) : QStringLiteral("Disabled"));
    box->setObjectName(program.id);
    PageControl control{program.id, box, false, index, place};
    box->setEnabled(controlEnabled(control));
    controls_.push_back(control);
    QPointer<QCheckBox> weakBox(box);
    QPointer<TavrelSettingsView> weakView(this);
    const QString id = program.id;
    ButtonTarget* target = bind(true, [weakView, weakBox, index, id] {
        if (weakView) {
            weakView->programClicked(weakBox, index, id);
        }
    });
    target->connectTo(box, &QCheckBox::clicked);
    target->setParent(box);  // goes with its box when the row is let go
    return settingRow(program.name, symbol(program.page), box, !program.enabled, std::nullopt);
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
