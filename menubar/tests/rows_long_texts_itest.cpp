// Very long texts from the hub in the status menu, against the stand-in:
// every name, label, title and artist of the sample home grows a tail far
// longer than a line. What the menu lays out (labels, tool tips, accessible
// names, entries, app tiles) is a bounded prefix of each, and a refresh that
// changes no text measures none again.
#include "hub_test_env.h"
#include "media/media_app_tile_view.h"
#include "menu/row_views.h"
#include "rows_harness.h"
#include "platform/display_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corvane::menubar {
namespace {

using hubstub::ScriptedReply;
using testing::RowsHarness;
using testing::toQtObject;
using Json = nlohmann::json;

constexpr std::size_t kTail = std::size_t{1} << 18;
// A bounded text with a row's own words around it ("… power").
constexpr qsizetype kMostLaidOut = kDisplayTextLimit + 64;

// Every text a person reads gets a long tail; ids and kinds stay as they are.
void lengthenTexts(Json& value)
{
    static const std::set<std::string> keys{"name", "label", "title", "artist", "album", "subtitle"};
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (member.is_string() && keys.count(key) != 0) {
                member = member.get<std::string>() + std::string(kTail, 'w');
            } else {
                lengthenTexts(member);
            }
        }
    } else if (value.is_array()) {
        for (Json& member : value) {
            lengthenTexts(member);
        }
    }
}

// The longest laid-out text found, and where texts over the limit were.
struct Longest {
    qsizetype size = 0;
    std::set<std::string> over;

    void see(const QString& text, const QObject* owner, const char* what)
    {
        size = std::max(size, text.size());
        if (text.size() > kMostLaidOut) {
            over.insert((owner != nullptr ? owner->metaObject()->className() + std::string(" ")
                                                + owner->objectName().toStdString() + " "
                                          : std::string())
                        + what);
        }
    }

    std::string places() const
    {
        std::string all;
        for (const std::string& place : over) {
            all += place + "; ";
        }
        return all;
    }
};

void collectWidgetTexts(QWidget* widget, Longest& longest)
{
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    widgets.prepend(widget);
    for (QWidget* each : widgets) {
        longest.see(each->toolTip(), each, "tool tip");
        longest.see(each->accessibleName(), each, "accessible name");
        longest.see(each->property("fullText").toString(), each, "full text");
        if (auto* label = qobject_cast<QLabel*>(each)) {
            longest.see(label->text(), each, "label");
        }
        if (const auto* row = dynamic_cast<const SubmenuRowView*>(each)) {
            longest.see(row->shownTitle(), each, "row title");
            longest.see(row->shownSubtitle(), each, "row subtitle");
        }
        if (auto* button = qobject_cast<QAbstractButton*>(each)) {
            longest.see(button->text(), each, "button");
        }
        if (auto* box = qobject_cast<QComboBox*>(each)) {
            for (int i = 0; i < box->count(); ++i) {
                longest.see(box->itemText(i), each, "pop-up entry");
            }
        }
    }
}

// Opens every submenu once, as a person browsing the menu would, and looks
// at all it shows.
void collectMenuTexts(RowsHarness& h, QMenu* menu, QSet<QMenu*>& seen, Longest& longest)
{
    if (menu == nullptr || seen.contains(menu)) {
        return;
    }
    seen.insert(menu);
    emit menu->aboutToShow();
    h.settle(std::chrono::milliseconds(20));
    for (QAction* action : menu->actions()) {
        longest.see(action->text(), action, "entry");
        longest.see(action->toolTip(), action, "entry tool tip");
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action); widgetAction && widgetAction->defaultWidget()) {
            collectWidgetTexts(widgetAction->defaultWidget(), longest);
        }
        collectMenuTexts(h, submenuOf(action), seen, longest);
    }
}

TEST(RowsLongTexts, OnlyABoundedPrefixIsLaidOutAndAnUnchangedTextOnlyOnce)
{
    RowsHarness h;
    ASSERT_TRUE(h.ok());
    Json playlists = hubstub::samplePlaylists();
    lengthenTexts(playlists);
    h.stub.script("GET", "music/playlists", ScriptedReply::envelope({{"playlists", playlists}}));
    Json state = hubstub::sampleHomeState();
    state["musicPlayer"]["activePlayer"]["playback"] = "paused";  // nothing moves on its own
    lengthenTexts(state);
    h.stub.setState(state);

    h.builder->build(h.menu.get(), toQtObject(state));
    h.settle(std::chrono::milliseconds(50));
    Longest longest;
    QSet<QMenu*> seen;
    collectMenuTexts(h, h.menu.get(), seen, longest);
    EXPECT_GT(seen.size(), 3) << "the submenus were looked at";
    EXPECT_LE(longest.size, kMostLaidOut) << longest.places();

    // A refresh that finds the same home updates the rows in place: nothing
    // is measured again.
    const qint64 measured = measuredLabelCharacters();
    h.builder->updatePlayback(toQtObject(state));
    h.builder->updateSwitches(toQtObject(state));
    h.settle(std::chrono::milliseconds(50));
    EXPECT_EQ(measuredLabelCharacters(), measured);
}

TEST(RowsLongTexts, AnAppTileShowsAPrefixOfItsNameAndLaunchesByItsId)
{
    MediaAppTileModel model;
    model.id = QStringLiteral("app.long");
    model.name = QStringLiteral("Stream") + QString(qsizetype{1} << 20, QLatin1Char('w'));
    model.fallbackSymbol = QStringLiteral("app.fill");
    const MediaAppTileLayout layout(326);
    QString launched;
    MediaAppTileView tile(model, layout, [&](const QString& id) { launched = id; });
    tile.resize(tile.sizeHint());
    tile.show();
    Longest longest;
    collectWidgetTexts(&tile, longest);
    EXPECT_LE(longest.size, kMostLaidOut) << longest.places();
    EXPECT_TRUE(tile.toolTip().startsWith(QStringLiteral("Streamww")));
    tile.grab();
    tile.launch();
    EXPECT_EQ(launched, model.id);
}

}  // namespace
}  // namespace corvane::menubar
