// The settings window's content: a sidebar of pages, the page on screen and a
// footer with the status line, Refresh and Done; and the values it shows.
//
// The view keeps its own copy of what it shows (sections, programs, devices,
// the loading and saving flags), builds the page on screen again from that
// copy after every change of what it shows, and hands what the user does to
// five callbacks. It never talks to the hub. A check box sends only on a user's
// click; a click the controller does not take (a save is running, the entry
// has no id) puts the box back at once.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane::menubar {

class ButtonTarget;
class CorvaneToggleSwitch;

// ---- Values --------------------------------------------------------------

// The pages of the sidebar, in sidebar order.
enum class TavrelSettingsPage : int { general = 0, devices = 1, scenes = 2, avFlows = 3 };

inline constexpr std::array<TavrelSettingsPage, 4> allTavrelSettingsPages{
    TavrelSettingsPage::general, TavrelSettingsPage::devices, TavrelSettingsPage::scenes,
    TavrelSettingsPage::avFlows};

// The page of a raw value; none outside 0 to 3.
std::optional<TavrelSettingsPage> tavrelSettingsPage(int rawValue);
// "General", "Devices", "Scenes", "AV Flows".
QString title(TavrelSettingsPage page);
// "gearshape", "powerplug", "sparkles", "rectangle.3.group".
QString symbol(TavrelSettingsPage page);

// One switch of the General page, stored in the user defaults under `key`.
struct TavrelSettingsSection {
    QString key;
    QString title;
    QString symbol;
    bool enabled = true;
    bool playerSetting = false;  // listed under "Player" instead of "Menu Bar"

    friend bool operator==(const TavrelSettingsSection&, const TavrelSettingsSection&) = default;
};

// A scene or AV flow the hub offers.
struct TavrelSettingsProgram {
    QString id;
    QString name;
    TavrelSettingsPage page = TavrelSettingsPage::scenes;  // scenes or avFlows
    bool enabled = true;
    bool selected = false;

    // One entry of the hub's "programs" list: "id" (an identifier, see
    // idText), "name" (fallback "Untitled"), the AV-flow test for the page,
    // "enabled" (fallback true), "selected" (fallback false).
    static TavrelSettingsProgram fromChoice(const QJsonObject& entry);

    friend bool operator==(const TavrelSettingsProgram&, const TavrelSettingsProgram&) = default;
};

// A device the hub offers.
struct TavrelSettingsDevice {
    QString id;
    QString name;
    QString room;
    QString kind;
    bool available = false;  // the hub has quick controls for it
    bool selected = false;

    // The symbol of the kind, compared exactly: "powerplug", "lightbulb",
    // "tv", "thermometer.medium", "blinds.horizontal.closed", "lock", else
    // "square.grid.2x2".
    QString symbol() const;

    // One entry of the hub's "devices" list: "id" (see idText), "name"
    // (fallback "Device"), "room" (fallback "Other"), "kind" (fallback
    // "device"), "available" and "selected" (fallback false).
    static TavrelSettingsDevice fromChoice(const QJsonObject& entry);

    friend bool operator==(const TavrelSettingsDevice&, const TavrelSettingsDevice&) = default;
};

QList<TavrelSettingsProgram> tavrelSettingsPrograms(const QList<QJsonObject>& entries);
QList<TavrelSettingsDevice> tavrelSettingsDevices(const QList<QJsonObject>& entries);

// Natural order of names as a file browser sorts them, in the user's
// language: letter case ignored, accented letters next to their base letter
// ("Ärbeit" before "Zimmer"), runs of digits compared by their value
// ("Room 2" before "Room 10"). Names equal that way fall back to plain
// comparison, so the order is total.
bool naturalLess(const QString& a, const QString& b);

// The groups of the Devices page: each room of DEVICES in natural order with
// the indices of its devices, in the order of DEVICES.
QList<std::pair<QString, QList<int>>> tavrelSettingsRoomGroups(const QList<TavrelSettingsDevice>& devices);

// ---- View ----------------------------------------------------------------

class TavrelSettingsView : public QWidget {
    Q_OBJECT
public:
    // The window's content size and its minimum.
    static constexpr QSize preferredSize{760, 560};
    static constexpr QSize minimumSize{640, 460};

    using SectionHandler = std::function<void(const QString& key, bool enabled)>;
    // Returns whether the change was taken; false puts the check box back.
    using ChoiceHandler = std::function<bool(const QString& id, bool selected)>;
    using Handler = std::function<void()>;

    TavrelSettingsView(QList<TavrelSettingsSection> sections, SectionHandler onSectionChanged,
                       ChoiceHandler onProgramChanged, Handler onRefresh, Handler onClose,
                       ChoiceHandler onDeviceChanged, QWidget* parent = nullptr);
    ~TavrelSettingsView() override;

    // Both lists are being loaded: "Loading…", Refresh disabled.
    void setLoading();
    void setPrograms(QList<TavrelSettingsProgram> programs);
    void setLoadFailed();
    void setDevices(QList<TavrelSettingsDevice> devices);
    void setDeviceLoadFailed();
    // Enables or disables the page's check boxes and Refresh; no new page.
    void setSaving(bool saving);
    void setStatus(const QString& text, bool failed);

    // Shows PAGE and selects its sidebar row (as choosing it there does).
    void selectPage(TavrelSettingsPage page);
    TavrelSettingsPage selectedPage() const { return selectedPage_; }

    const QList<TavrelSettingsSection>& sections() const { return sections_; }
    const QList<TavrelSettingsProgram>& programs() const { return programs_; }
    const QList<TavrelSettingsDevice>& devices() const { return devices_; }
    bool isLoading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    bool devicesLoading() const { return devicesLoading_; }
    bool devicesLoadFailed() const { return devicesLoadFailed_; }
    bool isSaving() const { return saving_; }
    QString statusText() const;
    bool statusFailed() const { return statusFailed_; }

    // One check box of the page on screen. Entries that share an id keep a
    // box each; `device` says which list `index` points into. Only the rows
    // near the visible part of the page are made, so a long page holds the
    // boxes of that part, in page order.
    struct PageControl {
        QString identifier;  // "device:" + id for a device, the id for a program
        QPointer<QCheckBox> box;
        bool device = false;
        int index = 0;
        int place = 0;  // the row's place on the page, from the top
    };
    const std::vector<PageControl>& controls() const { return controls_; }
    // The first check box of the page under IDENTIFIER, if any.
    QCheckBox* control(const QString& identifier) const;
    // The switch of the General page stored under KEY, if shown.
    CorvaneToggleSwitch* sectionSwitch(const QString& key) const;

    QListWidget* navigationView() const { return navigationView_; }
    QScrollArea* contentScrollView() const { return contentScrollView_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QLabel* statusLabel() const { return statusLabel_; }
    // How many setting rows the view has made since it was created.
    int rowsMade() const { return rowsMade_; }
    // The page on screen (the content area's document).
    QWidget* pageView() const;

protected:
    void changeEvent(QEvent* event) override;
    // Tab and Shift+Tab walk the rows of a list page in page order, making
    // the rows that are not there yet and scrolling the focused one into view.
    bool focusNextPrevChild(bool next) override;

private:
    // The page's fixed measures (points).
    static constexpr int kPageTopMargin = 34;
    static constexpr int kHeadingHeight = 30;
    static constexpr int kPageSpacing = 22;
    static constexpr int kGroupTitleHeight = 16;
    static constexpr int kGroupSpacing = 8;
    static constexpr int kRowHeight = 48;
    // Where a list page's groups start on the page: under its heading.
    static constexpr int kListAreaTop = kPageTopMargin + kHeadingHeight + kPageSpacing;

    void installLayout();
    void renderPage();
    // Renders when the page on screen shows what changed.
    void renderIfShowing(bool programsChanged, bool devicesChanged);
    void applyColors();
    void setStatusLine(const QString& text, bool failed);
    void updateRefreshEnabled(bool enabled);
    bool controlEnabled(const PageControl& control) const;
    // Moves the focus to the page when LEAVING (disabled or let go) holds it.
    // Returns the check box that held it, if one did.
    QCheckBox* keepFocusOnPage(QWidget* leaving);
    // Remembers the row of BOX, which had the focus, to give it back later.
    void rememberFocus(const QCheckBox* box);
    // Gives the remembered row its focus back once the page shows it usable
    // and the focus still waits on the page.
    void restoreFocus();
    // Puts the Tab order of the window in page order: the sidebar, the page
    // (its switches or the rows made), Refresh, Done.
    void orderTabChain();
    // The place on the page of the row whose check box is WIDGET, if made.
    std::optional<int> placeOf(const QWidget* widget) const;
    // Where WIDGET stands in the Tab order next to a list page's rows: -1
    // before them (the sidebar, the content area), 1 after them (the footer's
    // buttons), 0 anywhere else.
    int sideOfPage(const QWidget* widget) const;
    // The nearest place after (NEXT) or before FROM whose check box is usable.
    std::optional<int> usablePlace(int from, bool next) const;
    // Makes the row at PLACE if needed, scrolls it into view and focuses its box.
    bool focusPlace(int place, Qt::FocusReason reason);
    void scrollPlaceIntoView(int place);
    // The number of the list page's group that holds PLACE; -1 before the first.
    int groupHolding(int place) const;

    void addGeneralPage(QVBoxLayout* stack);
    void addDevicesPage(QVBoxLayout* stack);
    void addProgramsPage(QVBoxLayout* stack);

    QWidget* group(const QString& title, const QList<QWidget*>& rows);
    // The group's title above BOX.
    QWidget* titledGroup(const QString& title, QWidget* box);
    // The groups of a list page (a room's devices, a page's programs), one
    // under the other below the heading. Every group and row has its place
    // and height from the start; a group, and a row in it, is made when it
    // comes near the part of the page on screen and let go when it leaves,
    // so ten thousand rooms or entries cost what a screenful does.
    void addLazyGroups(QVBoxLayout* stack, const QList<std::pair<QString, QList<int>>>& groups, bool device);
    struct LazyGroup;
    void makeGroup(int group);
    void releaseGroup(LazyGroup& group);
    void releaseRow(LazyGroup& group, int position);
    void makeRow(LazyGroup& group, int position);
    // Makes the rows near the visible part of the page and lets the others go.
    void makeRowsNearView();
    QWidget* settingRow(const QString& title, const QString& symbol, QWidget* control, bool disabled,
                        const std::optional<QString>& detail);
    static QWidget* separatorLine();
    QWidget* message(const QString& title, const std::optional<QString>& detail);
    QWidget* sectionRow(const TavrelSettingsSection& section);
    QWidget* deviceRow(int index, int place);
    QWidget* programRow(int index, int place);
    void deviceClicked(const QPointer<QCheckBox>& box, int index, const QString& id);
    void programClicked(const QPointer<QCheckBox>& box, int index, const QString& id);
    // Makes a target for HANDLER, kept for the page (CONTENT) or the view's life.
    ButtonTarget* bind(bool content, std::function<void()> handler);

    QListWidget* navigationView_ = nullptr;
    QScrollArea* contentScrollView_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QLabel* sidebarTitle_ = nullptr;
    TavrelSettingsPage selectedPage_ = TavrelSettingsPage::general;
    QList<TavrelSettingsSection> sections_;
    QList<TavrelSettingsProgram> programs_;
    QList<TavrelSettingsDevice> devices_;
    bool devicesLoading_ = true;
    bool devicesLoadFailed_ = false;
    std::vector<PageControl> controls_;
    struct LazyGroup {
        struct Row {
            QPointer<QWidget> row;
            QPointer<QWidget> line;  // the separator above it; none above the first
        };
        QString title;
        QList<int> indices;  // into devices_ or programs_
        int top = 0;         // the group's top (its title's) in the list area
        int boxTop = 0;      // its box's top, under the title
        int bottom = 0;      // below its box
        int firstPlace = 0;  // the place on the page of its first row
        QPointer<QWidget> view;   // the title and the box, when made
        QPointer<QWidget> box;
        std::map<int, Row> rows;  // the rows made, by position in the box
    };
    std::vector<LazyGroup> lazyGroups_;
    std::set<int> madeGroups_;          // the groups made, by number
    QPointer<QWidget> lazyArea_;        // the list page's groups are placed in it
    bool lazyDevices_ = false;          // the list page lists devices (else programs)
    int lazyPlaces_ = 0;                // rows of the list page
    std::vector<int> placeOfIndex_;     // an entry's place on the list page; -1 when not listed
    // The Devices page's groups, read once per device list.
    std::optional<QList<std::pair<QString, QList<int>>>> roomGroups_;
    // The row whose box had the focus when a save or a new page took it away.
    struct FocusReturn {
        TavrelSettingsPage page;
        QString identifier;
        bool device = false;
        int index = 0;
    };
    std::optional<FocusReturn> focusReturn_;
    std::vector<QPointer<CorvaneToggleSwitch>> sectionSwitches_;
    std::vector<ButtonTarget*> actions_;         // Refresh, Done: for the view's life
    std::vector<QPointer<ButtonTarget>> contentActions_;  // the page's: go with the page
    bool loading_ = true;
    bool loadFailed_ = false;
    bool saving_ = false;
    bool statusFailed_ = false;
    int rowsMade_ = 0;
    SectionHandler onSectionChanged_;
    ChoiceHandler onProgramChanged_;
    ChoiceHandler onDeviceChanged_;
    Handler onRefresh_;
    Handler onClose_;
};

}  // namespace corvane::menubar
