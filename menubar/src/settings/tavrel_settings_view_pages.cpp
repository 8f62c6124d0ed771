// The Devices, Scenes and AV Flows pages of TavrelSettingsView: lists of what
// the hub offers, each entry with a check box that says whether the status
// menu shows it.
#include "settings/tavrel_settings_view.h"
#include "settings/tavrel_settings_widgets.h"

#include "platform/appearance.h"
#include "platform/display_text.h"

#include "widgets/button_target.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

using namespace settings_widgets;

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
    if (!roomGroups_) {
        roomGroups_ = tavrelSettingsRoomGroups(devices_);
    }
    addLazyGroups(stack, *roomGroups_, true);
}

void TavrelSettingsView::addLazyGroups(QVBoxLayout* stack, const QList<std::pair<QString, QList<int>>>& groups,
                                       bool device)
{
    // Every height on the page is fixed, so each group's place is known now.
    lazyDevices_ = device;
    placeOfIndex_.assign(static_cast<std::size_t>(device ? devices_.size() : programs_.size()), -1);
    lazyGroups_.reserve(static_cast<std::size_t>(groups.size()));
    int top = 0;
    int place = 0;
    for (const auto& [title, indices] : groups) {
        LazyGroup group;
        group.title = title;
        group.indices = indices;
        group.top = top;
        group.boxTop = top + kGroupTitleHeight + kGroupSpacing;
        const int boxHeight = std::max(static_cast<int>(indices.size()) * (kRowHeight + 1) - 1, 2);
        group.bottom = group.boxTop + boxHeight;
        group.firstPlace = place;
        for (const int index : indices) {
            placeOfIndex_[static_cast<std::size_t>(index)] = place++;
        }
        top = group.bottom + kPageSpacing;
        lazyGroups_.push_back(std::move(group));
    }
    lazyPlaces_ = place;
    auto* area = new PlacedChildrenView;
    area->setObjectName(QStringLiteral("settings-list"));
    area->setFixedHeight(std::max(0, top - kPageSpacing));
    lazyArea_ = area;
    stack->addWidget(area);
    makeRowsNearView();
}

void TavrelSettingsView::makeGroup(int number)
{
    LazyGroup& group = lazyGroups_[static_cast<std::size_t>(number)];
    auto* view = new PlacedChildrenView;
    QLabel* heading = groupHeading(group.title, view);
    heading->setGeometry(0, 0, lazyArea_->width(), kGroupTitleHeight);
    auto* box = new RowsBox(view);
    box->setObjectName(QStringLiteral("settings-group-box"));
    box->setGeometry(0, group.boxTop - group.top, lazyArea_->width(), group.bottom - group.boxTop);
    view->setParent(lazyArea_);
    view->setGeometry(0, group.top, lazyArea_->width(), group.bottom - group.top);
    // The area's children stay in page order, as a page made whole has them.
    if (const auto after = madeGroups_.upper_bound(number); after != madeGroups_.end()) {
        view->stackUnder(lazyGroups_[static_cast<std::size_t>(*after)].view);
    }
    if (lazyArea_->isVisible()) {
        view->show();
    }
    group.view = view;
    group.box = box;
    madeGroups_.insert(number);
}

void TavrelSettingsView::releaseRow(LazyGroup& group, int position)
{
    const auto found = group.rows.find(position);
    if (found == group.rows.end()) {
        return;
    }
    // The row leaves the page's controls now and goes later.
    const QWidget* row = found->second.row;
    std::erase_if(controls_, [row](const PageControl& control) {
        return !control.box || (row != nullptr && row->isAncestorOf(control.box));
    });
    for (QWidget* widget : {found->second.row.data(), found->second.line.data()}) {
        if (widget != nullptr) {
            keepFocusOnPage(widget);
            widget->hide();
            widget->deleteLater();
        }
    }
    group.rows.erase(found);
}

void TavrelSettingsView::releaseGroup(LazyGroup& group)
{
    while (!group.rows.empty()) {
        releaseRow(group, group.rows.begin()->first);
    }
    if (group.view) {
        keepFocusOnPage(group.view);
        group.view->hide();
        group.view->deleteLater();
    }
    group.view = nullptr;
    group.box = nullptr;
}

void TavrelSettingsView::makeRow(LazyGroup& group, int position)
{
    constexpr int step = kRowHeight + 1;
    const int index = group.indices[position];
    const int place = group.firstPlace + position;
    QWidget* row = lazyDevices_ ? deviceRow(index, place) : programRow(index, place);
    row->setParent(group.box);
    row->setGeometry(0, position * step, group.box->width(), kRowHeight);
    QWidget* line = nullptr;
    if (position > 0) {
        line = separatorLine();
        line->setParent(group.box);
        line->setGeometry(0, position * step - 1, group.box->width(), 1);
    }
    // The box's children stay in page order.
    if (const auto after = group.rows.upper_bound(position); after != group.rows.end()) {
        QWidget* next = after->second.line ? after->second.line.data() : after->second.row.data();
        if (next != nullptr) {
            row->stackUnder(next);
            if (line != nullptr) {
                line->stackUnder(row);
            }
        }
    }
    // Rows joining a page already on screen are shown now, not a turn of the loop later.
    if (group.box->isVisible()) {
        row->show();
        if (line != nullptr) {
            line->show();
        }
    }
    group.rows[position] = {row, line};
}

void TavrelSettingsView::makeRowsNearView()
{
    if (lazyGroups_.empty() || !lazyArea_) {
        return;
    }
    // What is on screen, and a screen's height above and below it, in the list area.
    // While a page is being made it is not in the scroll area yet; it will start at its top.
    const int scrolled = contentScrollView_->widget() ? contentScrollView_->verticalScrollBar()->value() : 0;
    const int viewport = std::max(contentScrollView_->viewport()->height(), preferredSize.height());
    const double from = scrolled - viewport - kListAreaTop;
    const double to = scrolled + 2.0 * viewport - kListAreaTop;
    constexpr int step = kRowHeight + 1;
    // The groups that meet [from, to]: from the first whose bottom is below FROM.
    const auto firstGroup = std::partition_point(lazyGroups_.begin(), lazyGroups_.end(),
                                                 [from](const LazyGroup& group) { return group.bottom <= from; });
    const int first = static_cast<int>(firstGroup - lazyGroups_.begin());
    int last = first - 1;
    while (last + 1 < static_cast<int>(lazyGroups_.size()) && lazyGroups_[static_cast<std::size_t>(last + 1)].top < to) {
        ++last;
    }
    bool changed = false;
    for (auto it = madeGroups_.begin(); it != madeGroups_.end();) {
        if (*it >= first && *it <= last && lazyGroups_[static_cast<std::size_t>(*it)].box) {
            ++it;
            continue;
        }
        releaseGroup(lazyGroups_[static_cast<std::size_t>(*it)]);
        it = madeGroups_.erase(it);
        changed = true;
    }
    for (int number = first; number <= last; ++number) {
        if (!madeGroups_.contains(number)) {
            makeGroup(number);
            changed = true;
        }
        LazyGroup& group = lazyGroups_[static_cast<std::size_t>(number)];
        // The positions whose rows meet [from, to].
        const int count = static_cast<int>(group.indices.size());
        const int firstRow = std::max(0, static_cast<int>(std::ceil((from - group.boxTop - kRowHeight) / step)));
        const int lastRow = std::min(count - 1, static_cast<int>(std::floor((to - group.boxTop) / step)));
        for (auto row = group.rows.begin(); row != group.rows.end();) {
            const int position = row->first;
            ++row;
            if (position < firstRow || position > lastRow) {
                releaseRow(group, position);
                changed = true;
            }
        }
        for (int position = firstRow; position <= lastRow; ++position) {
            if (!group.rows.contains(position)) {
                makeRow(group, position);
                changed = true;
            }
        }
    }
    if (changed) {
        std::sort(controls_.begin(), controls_.end(),
                  [](const PageControl& a, const PageControl& b) { return a.place < b.place; });
        std::erase_if(contentActions_, [](const QPointer<ButtonTarget>& target) { return target.isNull(); });
        orderTabChain();
    }
}

std::optional<int> TavrelSettingsView::placeOf(const QWidget* widget) const
{
    if (widget == nullptr) {
        return std::nullopt;
    }
    for (const PageControl& control : controls_) {
        if (control.box == widget) {
            return control.place;
        }
    }
    return std::nullopt;
}

int TavrelSettingsView::groupHolding(int place) const
{
    // The groups in page order hold the places in order.
    const auto after = std::partition_point(lazyGroups_.begin(), lazyGroups_.end(),
                                            [place](const LazyGroup& group) { return group.firstPlace <= place; });
    return static_cast<int>(after - lazyGroups_.begin()) - 1;
}

std::optional<int> TavrelSettingsView::usablePlace(int from, bool next) const
{
    // Walk the places from FROM.
    for (int place = from + (next ? 1 : -1); place >= 0 && place < lazyPlaces_; place += next ? 1 : -1) {
        const int number = groupHolding(place);
        if (number < 0) {
            continue;
        }
        const LazyGroup& group = lazyGroups_[static_cast<std::size_t>(number)];
        const int index = group.indices[place - group.firstPlace];
        if (controlEnabled(PageControl{{}, nullptr, lazyDevices_, index, place})) {
            return place;
        }
    }
    return std::nullopt;
}

void TavrelSettingsView::scrollPlaceIntoView(int place)
{
    const int number = groupHolding(place);
    if (number < 0) {
        return;
    }
    const LazyGroup& group = lazyGroups_[static_cast<std::size_t>(number)];
    const int position = place - group.firstPlace;
    // The row, and the title of its group above the first row of a group.
    const int rowTop = kListAreaTop + group.boxTop + position * (kRowHeight + 1);
    const int top = position == 0 ? kListAreaTop + group.top : rowTop;
    const int bottom = rowTop + kRowHeight;
    QScrollBar* bar = contentScrollView_->verticalScrollBar();
    const int height = contentScrollView_->viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + height) {
        bar->setValue(bottom - height);
    }
}

bool TavrelSettingsView::focusPlace(int place, Qt::FocusReason reason)
{
    scrollPlaceIntoView(place);
    makeRowsNearView();
    for (const PageControl& control : controls_) {
        if (control.place == place && control.box) {
            control.box->setFocus(reason);
            return control.box->hasFocus();
        }
    }
    return false;
}

bool TavrelSettingsView::focusNextPrevChild(bool next)
{
    if (lazyPlaces_ == 0 || !lazyArea_ || lazyArea_->window() != window()) {
        return QWidget::focusNextPrevChild(next);
    }
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* focused = window()->focusWidget();
    if (const std::optional<int> from = placeOf(focused)) {
        // From row to row in page order, made or not.
        if (const std::optional<int> target = usablePlace(*from, next); target && focusPlace(*target, reason)) {
            return true;
        }
        // Past the page's last (first) usable row: on to what follows (precedes) the page.
        return QWidget::focusNextPrevChild(next);
    }
    // Coming into the page from outside, focus goes to its first (last) usable
    // row, wherever it lies. The rows made may all be unusable, and then the
    // step passes over the page: that counts as coming into it too.
    const bool moved = QWidget::focusNextPrevChild(next);
    const QWidget* landed = window()->focusWidget();
    const int leftSide = next ? -1 : 1;
    const bool passedOver = sideOfPage(focused) == leftSide && sideOfPage(landed) == -leftSide;
    if (moved && (placeOf(landed) || passedOver)) {
        if (const std::optional<int> target = usablePlace(next ? -1 : lazyPlaces_, next)) {
            focusPlace(*target, reason);
        }
    }
    return moved;
}

int TavrelSettingsView::sideOfPage(const QWidget* widget) const
{
    if (widget == nullptr) {
        return 0;
    }
    if (widget == contentScrollView_ || widget == navigationView_ || navigationView_->isAncestorOf(widget)) {
        return -1;
    }
    return widget == refreshButton_ || widget == doneButton_ ? 1 : 0;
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
    shown.reserve(programs_.size());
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
