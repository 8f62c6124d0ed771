/*
 * Reads the hub's program and device entries into values, groups devices by room, and builds the
 * settings pages from those values. Setters such as setPrograms() store the new state, adjust the
 * Refresh button and render again only if the selected page shows the list that changed.
 * renderPage() replaces the whole page, so an identifier and an index, not a widget pointer, carry
 * the focus from the old page to the new one. What the user does goes out through targets made by
 * bind() to the handlers given to the constructor. installLayout() has to run before the other
 * methods, which use its widgets unchecked.
 */
#include "settings/tavrel_settings_view.h"
#include "settings/tavrel_settings_widgets.h"

#include "hub/state_values.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"
#include "widgets/button_target.h"
#include "widgets/separator_view.h"
#include "widgets/toggle_switch.h"

#include <QCheckBox>
#include <QCollator>
#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::menubar {

using namespace settings_widgets;

// ---- Values --------------------------------------------------------------

std::optional<TavrelSettingsPage> tavrelSettingsPage(int rawValue)
{
    // The raw value is also the row number in the sidebar. Both ends are checked before the cast,
    // so -1, which a QListWidget reports when no row is current, gives nullopt instead of a page
    // that does not exist.
    if (rawValue < 0 || rawValue >= static_cast<int>(allTavrelSettingsPages.size())) {
        return std::nullopt;
    }
    return static_cast<TavrelSettingsPage>(rawValue);
}

QString title(TavrelSettingsPage page)
{
    switch (page) {
    case TavrelSettingsPage::general:
        return QStringLiteral("General");
    case TavrelSettingsPage::devices:
        return QStringLiteral("Devices");
    case TavrelSettingsPage::scenes:
        return QStringLiteral("Scenes");
    case TavrelSettingsPage::avFlows:
        return QStringLiteral("AV Flows");
    }
    return {};
}

QString symbol(TavrelSettingsPage page)
{
    switch (page) {
    case TavrelSettingsPage::general:
        return QStringLiteral("gearshape");
    case TavrelSettingsPage::devices:
        return QStringLiteral("powerplug");
    case TavrelSettingsPage::scenes:
        return QStringLiteral("sparkles");
    case TavrelSettingsPage::avFlows:
        return QStringLiteral("rectangle.3.group");
    }
    return {};
}

namespace {

// A member of a choice entry as it is read: absent until the entry has it.
struct ChoiceMember {
    // Meaningful only while present is true. It points into the entry being read, so a
    // ChoiceMember must not outlive that object or be kept across a change to it.
    QJsonObject::const_iterator at;
    bool present = false;

    void take(QJsonObject::const_iterator member)
    {
        at = member;
        present = true;
    }
    // Undefined, not Null, stands for a missing member: QJsonObject::value() gives the same for a
    // key it lacks, so the readers below treat both ways of reading alike.
    QJsonValue value() const { return present ? QJsonValue(at.value()) : QJsonValue(QJsonValue::Undefined); }
    bool isString() const { return present && at.value().isString(); }
    bool isBool() const { return present && at.value().isBool(); }
};

}  // namespace

TavrelSettingsProgram TavrelSettingsProgram::fromChoice(const QJsonObject& entry)
{
    // A hub lists thousands of programs: the entry's members are read in one
    // pass rather than each field (and each field of the AV-flow test) looked
    // up by name, and texts and flags, as they mostly come, are taken as they
    // are. A field the entry lacks reads as absent, as a lookup does.
    ChoiceMember id;
    ChoiceMember name;
    ChoiceMember enabled;
    ChoiceMember selected;
    bool avFlow = false;
    for (auto member = entry.constBegin(), end = entry.constEnd(); member != end; ++member) {
        const QString key = member.key();
        const QStringView field = key;
        if (field == u"id") {
            id.take(member);
        } else if (field == u"name") {
            name.take(member);
        } else if (field == u"enabled") {
            enabled.take(member);
        } else if (field == u"selected") {
            selected.take(member);
        } else if (!avFlow && (field == u"programBuilderType" || field == u"builderType" || field == u"icon")) {
            // One matching field is enough, wherever it stands in the entry: a builderType that
            // does not match leaves the flag false and a later icon can still set it, while after
            // a match the remaining fields are skipped.
            avFlow = isAvFlowWord(member.value());
        }
    }
    TavrelSettingsProgram program;
    // A text id is taken unchanged; a value of another type, or none, goes through idText().
    program.id = id.isString() ? id.at.value().toString() : idText(id.value());
    // The fallback is only for a name that is not a text. An empty text counts as a name and stays
    // empty.
    program.name = name.isString() ? name.at.value().toString() : string(name.value(), QStringLiteral("Untitled"));
    program.page = avFlow ? TavrelSettingsPage::avFlows : TavrelSettingsPage::scenes;
    // The two flags have opposite fallbacks: a program whose entry says nothing counts as enabled,
    // but not as selected.
    program.enabled = enabled.isBool() ? enabled.at.value().toBool() : boolValue(enabled.value(), true);
    program.selected = selected.isBool() ? selected.at.value().toBool() : boolValue(selected.value(), false);
    return program;
}

QString TavrelSettingsDevice::symbol() const
{
    static const std::pair<const char*, const char*> kSymbols[] = {
        {"switch", "powerplug"},  {"light", "lightbulb"},
        {"media", "tv"},          {"climate", "thermometer.medium"},
        {"cover", "blinds.horizontal.closed"}, {"lock", "lock"},
    };
    // The comparison is exact, letter case included: "light" gives the bulb, while "Light" or a
    // kind not in the table ends at the grid symbol below.
    for (const auto& [name, symbol] : kSymbols) {
        if (kind == QLatin1String(name)) {
            return QString::fromLatin1(symbol);
        }
    }
    return QStringLiteral("square.grid.2x2");
}

TavrelSettingsDevice TavrelSettingsDevice::fromChoice(const QJsonObject& entry)
{
    TavrelSettingsDevice device;
    // Here each field is looked up by name, and each has a fallback passed along; a device that
    // does not say it is available counts as unavailable.
    device.id = idText(entry.value(u"id"));
    device.name = string(entry.value(u"name"), QStringLiteral("Device"));
    device.room = string(entry.value(u"room"), QStringLiteral("Other"));
    device.kind = string(entry.value(u"kind"), QStringLiteral("device"));
    device.available = boolValue(entry.value(u"available"), false);
    device.selected = boolValue(entry.value(u"selected"), false);
    return device;
}

QList<TavrelSettingsProgram> tavrelSettingsPrograms(const QList<QJsonObject>& entries)
{
    QList<TavrelSettingsProgram> programs;
    programs.reserve(entries.size());
    for (const QJsonObject& entry : entries) {
        // One value per entry, in the entries' order; nothing is dropped or merged, not even two
        // entries with the same id.
        programs.push_back(TavrelSettingsProgram::fromChoice(entry));
    }
    return programs;
}

QList<TavrelSettingsDevice> tavrelSettingsDevices(const QList<QJsonObject>& entries)
{
    QList<TavrelSettingsDevice> devices;
    devices.reserve(entries.size());
    for (const QJsonObject& entry : entries) {
        devices.push_back(TavrelSettingsDevice::fromChoice(entry));
    }
    return devices;
}

namespace {

// The collator of the default locale (the system's unless one was set), with
// numbers compared by value and letter case ignored. The C locale has no
// order of letters of its own (it compares code points, putting "Ä" after
// "Z"); there the common order of Unicode's collation, which English uses
// unchanged, takes its place.
const QCollator& naturalCollator()
{
    // Each thread keeps a collator of its own, so the sorting needs no lock. It is made again only
    // when the default locale differs from the one it was made for, as after
    // QLocale::setDefault().
    thread_local std::optional<QLocale> made;
    thread_local std::optional<QCollator> collator;
    const QLocale locale;
    if (!collator || !made || *made != locale) {
        made = locale;
        collator.emplace(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
        // With numbers compared by value, "Room 2" comes before "Room 10"; compared letter by
        // letter it would come after it.
        collator->setNumericMode(true);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return *collator;
}

}  // namespace

bool naturalLess(const QString& a, const QString& b)
{
    const int order = naturalCollator().compare(a, b);
    // The collator can call two different texts equal, such as "Lamp" and "lamp". The plain
    // comparison then decides ("Lamp" first), so only identical texts tie and a sort gives the
    // same order whatever the input order was.
    return order != 0 ? order < 0 : a < b;
}

QList<std::pair<QString, QList<int>>> tavrelSettingsRoomGroups(const QList<TavrelSettingsDevice>& devices)
{
    // Each distinct room once, with its devices; then the rooms sorted by their
    // collation keys, made once per room instead of at every comparison.
    QHash<QString, int> roomNumbers;
    // The hash maps a room's name to its position in this list. Devices in Kitchen, Hall, Kitchen
    // give Kitchen {0, 2} and Hall {1}; the sort then puts Hall first. The numbers are indexes
    // into DEVICES, so the result holds only as long as that list is unchanged.
    QList<std::pair<QString, QList<int>>> groups;
    for (int i = 0; i < devices.size(); ++i) {
        auto found = roomNumbers.constFind(devices[i].room);
        if (found == roomNumbers.constEnd()) {
            found = roomNumbers.insert(devices[i].room, static_cast<int>(groups.size()));
            groups.push_back({devices[i].room, {}});
        }
        // The index goes in with the loop's order, so a room lists its devices as the hub did;
        // only the rooms are sorted here.
        groups[*found].second.push_back(i);
    }
    const QCollator& collator = naturalCollator();
    // Each key carries the position of its group. The sort moves the keys and leaves the groups
    // where they are, so these positions stay right while it runs.
    std::vector<std::pair<QCollatorSortKey, int>> keys;
    keys.reserve(static_cast<std::size_t>(groups.size()));
    for (int i = 0; i < groups.size(); ++i) {
        keys.emplace_back(collator.sortKey(groups[i].first), i);
    }
    std::sort(keys.begin(), keys.end(), [&groups](const auto& a, const auto& b) {
        // The same rule as naturalLess(): rooms whose keys are equal are ordered by their plain
        // names. Those names differ, since the hash let each in once, so no two rooms tie.
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : groups[a.second].first < groups[b.second].first;
    });
    QList<std::pair<QString, QList<int>>> sorted;
    sorted.reserve(groups.size());
    for (const auto& key : keys) {
        // Each position occurs in one key, so a group is moved out once and not read again.
        sorted.push_back(std::move(groups[key.second]));
    }
    return sorted;
}

// ---- Look ----------------------------------------------------------------

namespace {

constexpr int kSidebarWidth = 188;
constexpr int kFooterHeight = 60;
constexpr int kSidebarRowHeight = 34;

// The sidebar's backdrop: the window colour, slightly shaded.
class SidebarView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), SystemColors::windowBackground());
        painter.fillRect(rect(), SystemColors::quaternaryLabel());
    }
};

// A label cut at its end with "…" when it does not fit.
class TruncatingLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        // The whole text is kept apart because QLabel holds only the cut one. A setText() on this
        // label would last until the next resize, which writes from full_ again.
        full_ = text;
        updateShown();
    }
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        updateShown();
    }

private:
    void updateShown()
    {
        // Cut anew from the whole text each time, so a label that grows gets its missing end back.
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
    }
    QString full_;
};

// Runs a layout step whenever the watched widget changes size.
class ResizeFollower : public QObject {
public:
    // The watched widget is the parent, so the follower goes away with it and callers need not
    // keep the pointer. Whatever FOLLOW captures has to live as long as that widget.
    ResizeFollower(QWidget* watched, std::function<void()> follow) : QObject(watched), follow_(std::move(follow))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            follow_();
        }
        // False lets the event go on to the widget; the follower only looks on.
        return false;
    }

private:
    std::function<void()> follow_;
};

}  // namespace

// ---- View frame ----------------------------------------------------------

TavrelSettingsView::TavrelSettingsView(QList<TavrelSettingsSection> sections, SectionHandler onSectionChanged,
                                       ChoiceHandler onProgramChanged, Handler onRefresh, Handler onClose,
                                       ChoiceHandler onDeviceChanged, QWidget* parent)
    : QWidget(parent)
    , sections_(std::move(sections))
    , onSectionChanged_(std::move(onSectionChanged))
    , onProgramChanged_(std::move(onProgramChanged))
    , onDeviceChanged_(std::move(onDeviceChanged))
    , onRefresh_(std::move(onRefresh))
    , onClose_(std::move(onClose))
{
    resize(preferredSize);
    setAutoFillBackground(true);
    // Comes before the lines below because they use the widgets it makes. Selecting the first row
    // already runs the row signal connected there, and the last line renders the page once the
    // colours are set.
    installLayout();
    navigationView_->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    setStatusLine(QStringLiteral("Saved automatically"), false);
    applyColors();
    renderPage();
}

TavrelSettingsView::~TavrelSettingsView() = default;

void TavrelSettingsView::installLayout()
{
    // Sidebar: the "Settings" title above the list of pages.
    sidebar_ = new SidebarView(this);
    sidebar_->setFixedWidth(kSidebarWidth);
    sidebarTitle_ = makeLabel(QStringLiteral("Settings"), 13, QFont::DemiBold, SystemColors::label(), sidebar_);
    sidebarTitle_->setGeometry(84, 14, kSidebarWidth - 84 - 10, 18);

    navigationView_ = new QListWidget(sidebar_);
    navigationView_->setObjectName(QStringLiteral("settings-page"));
    navigationView_->setAccessibleName(QStringLiteral("Settings pages"));
    navigationView_->setFrameShape(QFrame::NoFrame);
    navigationView_->setSelectionMode(QAbstractItemView::SingleSelection);
    navigationView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navigationView_->setIconSize(QSize(18, 18));
    navigationView_->setSpacing(1);
    navigationView_->setUniformItemSizes(true);
    navigationView_->setAttribute(Qt::WA_MacShowFocusRect, false);
    navigationView_->viewport()->setAutoFillBackground(false);
    QFont rowFont = navigationView_->font();
    rowFont.setPixelSize(13);
    navigationView_->setFont(rowFont);
    // Row numbers serve as raw page values, both when a row is chosen and in selectPage(), so the
    // order of this list has to match the values of the enumerators.
    for (const TavrelSettingsPage page : allTavrelSettingsPages) {
        auto* item = new QListWidgetItem(title(page), navigationView_);
        item->setData(Qt::UserRole, static_cast<int>(page));
        // The symbol's name is kept with the row so that applyColors() can draw the icon again in
        // the current colours.
        item->setData(Qt::UserRole + 1, symbol(page));
        item->setSizeHint(QSize(kSidebarWidth - 20, kSidebarRowHeight));
    }
    connect(navigationView_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (const auto page = tavrelSettingsPage(row); page && row < navigationView_->count()) {
            // Set before the render, which reads the page to build from it.
            selectedPage_ = *page;
            renderPage();
        }
    });
    // The selection cannot be emptied: a click that clears it selects the page again.
    connect(navigationView_, &QListWidget::itemSelectionChanged, this, [this] {
        // With single selection, a Control-click can clear the selected row. The row put back is
        // still the current one, so currentRowChanged does not fire and the page is not built
        // again.
        if (navigationView_->selectedItems().isEmpty()) {
            navigationView_->setCurrentRow(static_cast<int>(selectedPage_), QItemSelectionModel::ClearAndSelect);
        }
    });
    // A first size only; once the sidebar has its real height, the follower at the end of this
    // method sets the list's height.
    navigationView_->setGeometry(10, 58, kSidebarWidth - 20, 400);

    // Content area.
    contentScrollView_ = new QScrollArea(this);
    contentScrollView_->setObjectName(QStringLiteral("settings-content"));
    contentScrollView_->setAccessibleName(QStringLiteral("Settings content"));
    contentScrollView_->setFrameShape(QFrame::NoFrame);
    // The page takes the viewport's width, which is why the horizontal bar can be off.
    contentScrollView_->setWidgetResizable(true);
    contentScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentScrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    contentScrollView_->viewport()->setAutoFillBackground(false);
    // No Tab stop of its own (it would show nothing): Tab goes from the
    // sidebar straight to the page's first control. The view still parks the
    // focus here while a used box waits for its save (keepFocusOnPage).
    contentScrollView_->setFocusPolicy(Qt::NoFocus);
    // Rows are made as they come near the visible part, so every scroll step has to ask for them;
    // the viewport's resize does the same further down.
    connect(contentScrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { makeRowsNearView(); });

    // Footer: separator, status line, Refresh, Done.
    auto* footer = new QWidget(this);
    footer->setFixedHeight(kFooterHeight);
    auto* separator = new SeparatorView(footer);
    separator->setObjectName(QStringLiteral("settings-footer-separator"));
    statusLabel_ = new TruncatingLabel(footer);
    statusLabel_->setObjectName(QStringLiteral("settings-save-status"));
    QFont statusFont = statusLabel_->font();
    statusFont.setPixelSize(11);
    statusLabel_->setFont(statusFont);
    // With its width ignored, a long status text cannot widen the window. The label gets what the
    // buttons leave over, and cuts its text to that.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refreshButton_ = new QPushButton(footer);
    refreshButton_->setObjectName(QStringLiteral("settings-refresh"));
    refreshButton_->setIcon(SymbolCatalogue::icon(QStringLiteral("arrow.clockwise")));
    refreshButton_->setProperty(SymbolCatalogue::kSymbolNameProperty, QStringLiteral("arrow.clockwise"));
    refreshButton_->setToolTip(QStringLiteral("Refresh"));
    refreshButton_->setAccessibleName(QStringLiteral("Refresh"));
    refreshButton_->setFixedWidth(32);
    doneButton_ = new QPushButton(QStringLiteral("Done"), footer);
    doneButton_->setObjectName(QStringLiteral("settings-done"));
    doneButton_->setFixedWidth(70);
    // The handler is tested when the button is clicked, so a view made without one simply has a
    // button that does nothing.
    bind(false, [this] {
        if (onRefresh_) {
            onRefresh_();
        }
    })->connectTo(refreshButton_, &QPushButton::clicked);
    bind(false, [this] {
        if (onClose_) {
            onClose_();
        }
    })->connectTo(doneButton_, &QPushButton::clicked);
    // Return is Done's key; Escape and Control+W close the window as Done does.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                    QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys work only while the focus is in this view or one of its children, so they do
        // not act for other windows of the application.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Going through the button rather than the handler keeps one path for closing, and a
        // disabled Done button would ignore the keys as well.
        connect(shortcut, &QShortcut::activated, doneButton_, &QPushButton::click);
    }

    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(24, 0, 24, 0);
    footerLayout->setSpacing(0);
    footerLayout->addWidget(statusLabel_, 1);
    footerLayout->addSpacing(12);
    footerLayout->addWidget(refreshButton_, 0, Qt::AlignVCenter);
    footerLayout->addSpacing(10);
    footerLayout->addWidget(doneButton_, 0, Qt::AlignVCenter);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(contentScrollView_, 1);
    right->addWidget(footer);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar_);
    layout->addLayout(right, 1);

    // The footer's separator spans it less its margins; the page list fills the sidebar below the title.
    new ResizeFollower(footer, [footer, separator] {
        // 48 is the 24-pixel margin taken twice: under a footer 572 wide the line is 524 wide. The
        // lower bound keeps a footer narrower than its margins from giving a negative width.
        separator->setGeometry(24, 0, std::max(0, footer->width() - 48), 1);
    });
    // A taller window uncovers rows without any scrolling, so the scroll bar's signal alone would
    // leave them unmade.
    new ResizeFollower(contentScrollView_->viewport(), [this] { makeRowsNearView(); });
    new ResizeFollower(sidebar_, [this] {
        // The list starts at 58 below the title and leaves 16 free at the bottom: a sidebar 560
        // high gives it 560 - 58 - 16 = 486.
        navigationView_->setGeometry(10, 58, kSidebarWidth - 20, std::max(0, sidebar_->height() - 58 - 16));
    });
}

void TavrelSettingsView::applyColors()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, SystemColors::windowBackground());
    // Setting this widget's palette sends it PaletteChange, not the ApplicationPaletteChange that
    // changeEvent() waits for, so this method does not call itself again.
    setPalette(palette);
    setTextColor(sidebarTitle_, SystemColors::label());
    for (int row = 0; row < navigationView_->count(); ++row) {
        QListWidgetItem* item = navigationView_->item(row);
        // A tint is fixed when the icon is made, so new colours need new icons.
        item->setIcon(SymbolCatalogue::icon(item->data(Qt::UserRole + 1).toString(), SystemColors::secondaryLabel()));
    }
    // A source list: no frame, rounded rows, the selected one tinted with the
    // accent; while the list has the focus (the arrows switch pages) the
    // selected row is filled with the accent itself, as a focused source list's is.
    const QColor tint = withAlpha(SystemColors::controlAccent(), 0.22);
    const QColor accent = SystemColors::controlAccent();
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    // The text colour %1 serves plain and selected rows alike; %2 is the light tint, and %3 with
    // %4 the full accent and its white text for a focused list.
    navigationView_->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                       "QListWidget::item { border-radius: 6px; padding-left: 10px; color: %1; }"
                       "QListWidget::item:selected { background: %2; color: %1; }"
                       "QListWidget::item:selected:focus { background: %3; color: %4; }")
            .arg(SystemColors::label().name(QColor::HexArgb), rgba(tint), rgba(accent),
                 SystemColors::white().name(QColor::HexArgb)));
    // The failed state is kept beside the text so that an error stays red through a change of
    // palette.
    setTextColor(statusLabel_, statusFailed_ ? SystemColors::systemRed() : SystemColors::secondaryLabel());
    refreshButton_->setIcon(SymbolCatalogue::icon(QStringLiteral("arrow.clockwise")));
}

void TavrelSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours are resolved when drawn; a new palette means new colours.
    if (event->type() == QEvent::ApplicationPaletteChange && navigationView_ != nullptr) {
        // The sidebar and the footer stay and are coloured in place. The page's labels and icons
        // got their colours when they were made, so the page is built anew.
        applyColors();
        renderPage();
    }
}

QString TavrelSettingsView::statusText() const
{
    // The cast holds because installLayout() makes this label a TruncatingLabel. The answer is the
    // whole text, even while the screen shows a cut one.
    return static_cast<const TruncatingLabel*>(statusLabel_)->fullText();
}

void TavrelSettingsView::setStatusLine(const QString& text, bool failed)
{
    statusFailed_ = failed;
    static_cast<TruncatingLabel*>(statusLabel_)->setFullText(text);
    // The tooltip shows the whole text when the label had to cut it.
    statusLabel_->setToolTip(text);
    setTextColor(statusLabel_, failed ? SystemColors::systemRed() : SystemColors::secondaryLabel());
}

void TavrelSettingsView::updateRefreshEnabled(bool enabled)
{
    refreshButton_->setEnabled(enabled);
}

void TavrelSettingsView::setLoading()
{
    // Both lists start loading together but end separately: programs in setPrograms() or
    // setLoadFailed(), devices in setDevices() or setDeviceLoadFailed(). Each end clears only its
    // own flag.
    loading_ = true;
    loadFailed_ = false;
    devicesLoading_ = true;
    devicesLoadFailed_ = false;
    updateRefreshEnabled(false);
    setStatusLine(QStringLiteral("Loading\u2026"), false);
    renderIfShowing(true, true);
}

void TavrelSettingsView::setPrograms(QList<TavrelSettingsProgram> programs)
{
    programs_ = std::move(programs);
    loading_ = false;
    loadFailed_ = false;
    // Refresh comes back with the later of the two lists. If the programs arrive first,
    // devicesLoading_ is still true and the button stays off; setDevices() then turns it on,
    // unless a save is running.
    updateRefreshEnabled(!saving_ && !devicesLoading_);
    setStatusLine(QStringLiteral("Saved automatically"), false);
    renderIfShowing(true, false);
}

void TavrelSettingsView::setLoadFailed()
{
    loading_ = false;
    // The programs of an earlier load are left in place; only the flags tell that this load
    // failed.
    loadFailed_ = true;
    updateRefreshEnabled(!saving_ && !devicesLoading_);
    setStatusLine(QStringLiteral("Can't load shortcuts. Refresh to retry."), true);
    renderIfShowing(true, false);
}

void TavrelSettingsView::setDevices(QList<TavrelSettingsDevice> devices)
{
    devices_ = std::move(devices);
    // The groups hold indexes into the old list. Kept, they could name the wrong device or point
    // past the end of a shorter list.
    roomGroups_.reset();
    devicesLoading_ = false;
    devicesLoadFailed_ = false;
    // The status line is left alone here, so a message about programs that failed to load before
    // this stays readable.
    updateRefreshEnabled(!saving_ && !loading_);
    renderIfShowing(false, true);
}

void TavrelSettingsView::setDeviceLoadFailed()
{
    devicesLoading_ = false;
    devicesLoadFailed_ = true;
    updateRefreshEnabled(!saving_ && !loading_);
    setStatusLine(QStringLiteral("Can't load devices. Refresh to retry."), true);
    renderIfShowing(false, true);
}

void TavrelSettingsView::setSaving(bool saving)
{
    saving_ = saving;
    updateRefreshEnabled(!saving_ && !loading_ && !devicesLoading_);
    // The loop walks a copy because a render reached from inside it clears controls_; the box is
    // therefore tested before it is used.
    const std::vector<PageControl> shown = controls_;  // enabling can reach the event loop
    for (const PageControl& control : shown) {
        if (!control.box) {
            continue;
        }
        const bool enabled = controlEnabled(control);
        if (!enabled) {
            // The box that was just used waits for the save with the focus kept for it.
            if (keepFocusOnPage(control.box) != nullptr) {
                // Noted by page, identifier and index rather than by pointer, since the page may
                // have been built again before the save ends.
                focusReturn_ = FocusReturn{selectedPage_, control.identifier, control.device, control.index};
            }
        }
        // Comes after the focus was moved: disabling a box that still has it would make Qt pass
        // the focus on to the next control.
        control.box->setEnabled(enabled);
    }
    if (!saving_) {
        // Waits until the loop has enabled the boxes again, because a disabled box cannot take the
        // focus.
        restoreFocus();
    }
}

QCheckBox* TavrelSettingsView::keepFocusOnPage(QWidget* leaving)
{
    // A control that is disabled or hidden with the focus hands it to the next
    // control, and the scroll area scrolls to that one: the focus waits on the
    // page instead, so the page stays where it is.
    QWidget* focused = window()->focusWidget();
    // LEAVING is either a single box or the whole page, so the focus counts when it is on that
    // widget or anywhere inside it. If it is elsewhere, it is not touched.
    if (focused == nullptr || (focused != leaving && !leaving->isAncestorOf(focused))) {
        return nullptr;
    }
    // Works although the scroll area's policy is NoFocus: the policy limits Tab and clicks, not a
    // call from code.
    contentScrollView_->setFocus(Qt::OtherFocusReason);
    // Null also comes back when the focus was moved off something other than a check box, such as
    // a section switch. It therefore means that there is no box to return to, not that the focus
    // stayed where it was.
    return qobject_cast<QCheckBox*>(focused);
}

void TavrelSettingsView::rememberFocus(const QCheckBox* box)
{
    // A box that is not among the page's controls leaves an earlier note as it is.
    for (const PageControl& control : controls_) {
        if (control.box == box) {
            focusReturn_ = FocusReturn{selectedPage_, control.identifier, control.device, control.index};
            return;
        }
    }
}

void TavrelSettingsView::restoreFocus()
{
    // While a save runs the note is kept; setSaving(false) calls again.
    if (!focusReturn_ || saving_) {
        return;
    }
    // Given back only while the focus still waits on the page for it, and to
    // the row of the same entry on the same page once that page lists it.
    if (focusReturn_->page != selectedPage_ || window()->focusWidget() != contentScrollView_) {
        // The user went to another page or put the focus elsewhere, so the note is dropped for
        // good rather than pulling the focus back later.
        focusReturn_.reset();
        return;
    }
    if (lazyPlaces_ == 0 || lazyDevices_ != focusReturn_->device) {
        return;  // the list is not shown yet (loading): wait for it
    }
    // Copied out and cleared before the focus moves, so the note is used once even if moving the
    // focus leads back here.
    const FocusReturn wanted = *focusReturn_;
    focusReturn_.reset();
    const auto matches = [this, &wanted](int index) {
        // Device identifiers carry a prefix and program identifiers do not, so the id is put
        // together the way the note stored it. An entry whose place is negative has no row on this
        // page and cannot match.
        const QString id = wanted.device ? kDevicePrefix + devices_[index].id : programs_[index].id;
        return id == wanted.identifier && placeOfIndex_[static_cast<std::size_t>(index)] >= 0;
    };
    const int count = static_cast<int>(placeOfIndex_.size());
    // The old index is tried first, as a list usually comes back in the same order. If the entry
    // moved from 5 to 7, the test at 5 fails, index becomes -1 and the loop below stops at 7. If
    // the entry is gone, index stays -1 and the focus remains on the page.
    int index = wanted.index >= 0 && wanted.index < count && matches(wanted.index) ? wanted.index : -1;
    for (int i = 0; index < 0 && i < count; ++i) {
        if (matches(i)) {
            index = i;
        }
    }
    if (index >= 0) {
        focusPlace(placeOfIndex_[static_cast<std::size_t>(index)], Qt::OtherFocusReason);
    }
}

void TavrelSettingsView::orderTabChain()
{
    // Qt can only order widgets of the same window, so nothing is done until the page has been
    // placed in it.
    if (contentScrollView_->widget() == nullptr || contentScrollView_->widget()->window() != window()) {
        return;  // the page is not in the window yet
    }
    QWidget* previous = navigationView_;
    // Each call links a widget behind the one before it, so the order of the calls below is the
    // Tab order.
    const auto follow = [&previous](QWidget* next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    // The scroll area is no Tab stop, yet it has its place in the chain: when the focus is parked
    // on it, Tab leads on to the page's first control.
    follow(contentScrollView_);
    for (const auto& toggle : sectionSwitches_) {
        if (toggle) {
            follow(toggle);
        }
    }
    for (const PageControl& control : controls_) {
        if (control.box) {
            follow(control.box);
        }
    }
    follow(refreshButton_);
    follow(doneButton_);
}

void TavrelSettingsView::setStatus(const QString& text, bool failed)
{
    setStatusLine(text, failed);
}

void TavrelSettingsView::selectPage(TavrelSettingsPage page)
{
    // Goes through the sidebar, whose row signal sets selectedPage_ and renders. Selecting the
    // page already shown changes no row and so renders nothing.
    navigationView_->setCurrentRow(static_cast<int>(page), QItemSelectionModel::ClearAndSelect);
}

QCheckBox* TavrelSettingsView::control(const QString& identifier) const
{
    for (const PageControl& control : controls_) {
        if (control.identifier == identifier) {
            return control.box;
        }
    }
    return nullptr;
}

CorvaneToggleSwitch* TavrelSettingsView::sectionSwitch(const QString& key) const
{
    for (const auto& toggle : sectionSwitches_) {
        // The object name is the section's key, given in sectionRow(). Only the General page makes
        // switches, so on other pages the answer is null.
        if (toggle && toggle->objectName() == key) {
            return toggle;
        }
    }
    return nullptr;
}

QWidget* TavrelSettingsView::pageView() const
{
    return contentScrollView_->widget();
}

ButtonTarget* TavrelSettingsView::bind(bool content, std::function<void()> handler)
{
    // While renderPage() builds, the scroll area holds no widget, so a target made then starts
    // without a parent; renderPage() finds it in contentActions_ and gives it to the page. A
    // target made later, for a row added while scrolling, has the page as its parent at once.
    if (content) {
        // Lives with the page: the page's document owns it once the page is shown.
        auto* target = new ButtonTarget(std::move(handler), contentScrollView_->widget());
        contentActions_.emplace_back(target);
        return target;
    }
    // Targets outside the page belong to the view and stay through every render.
    auto* target = new ButtonTarget(std::move(handler), this);
    actions_.push_back(target);
    return target;
}

// ---- Rendering -----------------------------------------------------------

void TavrelSettingsView::renderIfShowing(bool programsChanged, bool devicesChanged)
{
    // A page that shows neither list is the same page after the change; its
    // place on screen and its controls stay.
    const bool showing = selectedPage_ == TavrelSettingsPage::devices ? devicesChanged
                         : selectedPage_ == TavrelSettingsPage::general ? false
                                                                         : programsChanged;
    // For example, setDevices() passes false and true: the Devices page is built again, while an
    // open Scenes page keeps its controls and its scroll position.
    if (showing) {
        renderPage();
    }
}

void TavrelSettingsView::renderPage()
{
    // The row that has the focus gets it back on the new page, once it lists that row.
    if (const QCheckBox* held = contentScrollView_->widget() ? keepFocusOnPage(contentScrollView_->widget()) : nullptr) {
        rememberFocus(held);
    }
    // The old page goes later: a render may run inside one of its controls' signals.
    if (QWidget* old = contentScrollView_->takeWidget()) {
        // takeWidget() leaves the old page to the caller. It is hidden at once and deleted when
        // control is back in the event loop, after the signal that led here has returned.
        old->hide();
        old->deleteLater();
    }
    // All of this describes the old page, whose widgets live on until the event loop deletes them.
    // Left in place, control(), sectionSwitch() and restoreFocus() could still find its rows.
    contentActions_.clear();
    controls_.clear();
    sectionSwitches_.clear();
    lazyGroups_.clear();
    madeGroups_.clear();
    lazyArea_ = nullptr;
    lazyPlaces_ = 0;
    placeOfIndex_.clear();

    auto* document = new QWidget;
    document->setObjectName(QStringLiteral("settings-page-document"));
    document->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(document);
    stack->setContentsMargins(24, kPageTopMargin, 24, 24);
    stack->setSpacing(kPageSpacing);
    QLabel* heading = makeLabel(title(selectedPage_), 24, QFont::Bold, SystemColors::label());
    heading->setObjectName(QStringLiteral("settings-heading"));
    heading->setFixedHeight(kHeadingHeight);
    stack->addWidget(heading);
    switch (selectedPage_) {
    case TavrelSettingsPage::general:
        addGeneralPage(stack);
        break;
    case TavrelSettingsPage::devices:
        addDevicesPage(stack);
        break;
    case TavrelSettingsPage::scenes:
    case TavrelSettingsPage::avFlows:
        addProgramsPage(stack);
        break;
    }
    // The stretch takes the spare height, so a short page keeps its rows together at the top.
    stack->addStretch(1);
    // Targets made before the page had its place go with the page; a row's
    // target already goes with its check box.
    for (const QPointer<ButtonTarget>& target : contentActions_) {
        if (target && target->parent() == nullptr) {
            target->setParent(document);
        }
    }
    // The scroll area owns the page from here on. setWidget() deletes a page still in place
    // immediately, which is why the old one was taken out first.
    contentScrollView_->setWidget(document);
    // Every page starts at its top.
    contentScrollView_->verticalScrollBar()->setValue(0);
    // The Tab order needs the page in the window, so it comes after setWidget(). The focus goes
    // back last, after the scroll to the top, so that showing its row is not undone.
    orderTabChain();
    restoreFocus();
}

void TavrelSettingsView::addGeneralPage(QVBoxLayout* stack)
{
    // The rows are made in page order, which is also the switches' Tab order.
    QList<QWidget*> menuRows;
    QList<QWidget*> playerRows;
    // Two passes over the sections, first the menu's and then the player's; within each group the
    // given order is kept.
    for (const bool player : {false, true}) {
        for (const TavrelSettingsSection& section : sections_) {
            if (section.playerSetting == player) {
                (player ? playerRows : menuRows).push_back(sectionRow(section));
            }
        }
    }
    stack->addWidget(group(QStringLiteral("Menu Bar"), menuRows));
    // The Player group appears only if it has rows, whereas the Menu Bar group is shown even when
    // empty.
    if (!playerRows.isEmpty()) {
        stack->addWidget(group(QStringLiteral("Player"), playerRows));
    }
}

QWidget* TavrelSettingsView::sectionRow(const TavrelSettingsSection& section)
{
    auto* toggle = new SectionSwitch;
    toggle->setFixedSize(toggle->sizeHint());
    toggle->setOn(section.enabled);
    toggle->setObjectName(section.key);
    toggle->setAccessibleName(section.title);
    sectionSwitches_.emplace_back(toggle);
    // The action holds weak pointers, as the switch or the view may be gone by the time it runs.
    // The key is copied because SECTION is only a reference into the caller's list.
    QPointer<CorvaneToggleSwitch> weakSwitch(toggle);
    QPointer<TavrelSettingsView> weakView(this);
    const QString key = section.key;
    // Only a click sends: the switch's action fires on a user's press alone.
    toggle->setTarget(bind(true, [weakView, weakSwitch, key] {
        if (!weakView || !weakSwitch) {
            return;
        }
        const bool on = weakSwitch->isOn();
        // The section is found again by its key, so the action depends on no index or pointer into
        // sections_.
        for (TavrelSettingsSection& entry : weakView->sections_) {
            if (entry.key == key) {
                // Stored before the handler is told: General pages built later take the switch's
                // position from sections_, and without this the switch would fall back to its old
                // state.
                entry.enabled = on;
                if (weakView->onSectionChanged_) {
                    weakView->onSectionChanged_(key, on);
                }
                // Leaves the loop as soon as the handler has run, so a handler that changes the
                // sections does not disturb a loop still walking them.
                return;
            }
        }
    }));
    return settingRow(section.title, section.symbol, toggle, false, std::nullopt);
}

// ---- Building blocks -----------------------------------------------------

QWidget* TavrelSettingsView::group(const QString& title, const QList<QWidget*>& rows)
{
    auto* box = new GroupBox;
    auto* rowsLayout = new QVBoxLayout(box);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: three rows get two lines, and a single row none.
        if (i > 0) {
            rowsLayout->addWidget(separatorLine());
        }
        rowsLayout->addWidget(rows[i]);
    }
    if (rows.isEmpty()) {
        // A box without rows would otherwise shrink to no height.
        box->setMinimumHeight(2);
    }
    return titledGroup(title, box);
}

QWidget* TavrelSettingsView::titledGroup(const QString& title, QWidget* box)
{
    auto* container = new QWidget;
    QLabel* heading = groupHeading(title, container);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGroupSpacing);
    heading->setFixedHeight(kGroupTitleHeight);
    layout->addWidget(heading);
    box->setObjectName(QStringLiteral("settings-group-box"));
    // Adding the box to the layout makes it a child of the container, so the caller gives it away
    // along with its rows.
    layout->addWidget(box);
    return container;
}

QWidget* TavrelSettingsView::separatorLine()
{
    auto* line = new SeparatorView;
    line->setObjectName(QStringLiteral("settings-row-separator"));
    line->setFixedHeight(1);
    return line;
}

QWidget* TavrelSettingsView::settingRow(const QString& title, const QString& symbol, QWidget* control, bool disabled,
                                        const std::optional<QString>& detail)
{
    // Counts rows as they are made, those of rebuilt pages included; it does not go down when a
    // page is dropped.
    ++rowsMade_;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settings-row"));
    row->setFixedHeight(kRowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(0);
    auto* icon = new SymbolImageView(row);
    icon->setSymbol(symbol, QString());
    icon->setTint(SystemColors::secondaryLabel());
    icon->setFixedSize(18, 18);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addSpacing(10);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    QLabel* titleLabel = makeLabel(boundedDisplayText(title), 13, QFont::Normal,
                                   disabled ? SystemColors::secondaryLabel() : SystemColors::label());
    titleLabel->setObjectName(QStringLiteral("settings-row-title"));
    titleLabel->setToolTip(boundedDisplayText(title));
    texts->addWidget(titleLabel);
    std::optional<QString> shownDetail = detail;
    // A detail that was given wins over "Disabled". With neither, the row has its title alone,
    // centred in the same fixed height.
    if (!shownDetail && disabled) {
        shownDetail = QStringLiteral("Disabled");
    }
    if (shownDetail) {
        QLabel* detailLabel = makeLabel(*shownDetail, 11, QFont::Normal, SystemColors::secondaryLabel());
        detailLabel->setObjectName(QStringLiteral("settings-row-detail"));
        texts->addWidget(detailLabel);
    }
    // The texts take all the spare width, which puts the controls of all rows in line at the right
    // edge.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QWidget* TavrelSettingsView::message(const QString& title, const std::optional<QString>& detail)
{
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("settings-message"));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* titleLabel = makeLabel(title, 14, QFont::Medium, SystemColors::label());
    titleLabel->setObjectName(QStringLiteral("settings-message-title"));
    layout->addWidget(titleLabel);
    // Without a detail no second label is made, so the message takes up only its title's height.
    if (detail) {
        QLabel* detailLabel = makeLabel(*detail, 12, QFont::Normal, SystemColors::secondaryLabel());
        detailLabel->setObjectName(QStringLiteral("settings-message-detail"));
        layout->addWidget(detailLabel);
    }
    return container;
}

}  // namespace corvane::menubar
