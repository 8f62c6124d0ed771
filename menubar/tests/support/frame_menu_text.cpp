/*
 * Turns menus into lists of strings and JSON literals into objects, so a test can compare them
 * with plain equality. A model's rows and a rendered menu go through separate functions with
 * different formats: the first puts a kind letter before the title, the second has only the
 * action's text to go by.
 */
#include "frame_menu_text.h"

#include "menu/row_views.h"

#include <QJsonDocument>
#include <QMenu>

#include <gtest/gtest.h>

namespace corvane::menubar::testing {

std::vector<std::string> describe(const MenuRows& rows)
{
    std::vector<std::string> lines;
    for (const MenuRow& row : rows) {
        std::string line;
        switch (row.kind) {
        case MenuRowKind::Separator:
            lines.push_back("---");
            // Goes straight to the next row, so a separator stays a bare "---" even if it has a
            // subtitle or is disabled.
            continue;
        case MenuRowKind::Plain:
            line = "P " + row.title.toStdString();
            break;
        case MenuRowKind::SectionTitle:
            line = "H " + row.title.toStdString();
            break;
        case MenuRowKind::Action:
            line = "A " + row.title.toStdString();
            break;
        case MenuRowKind::Toggle:
            line = "T " + row.title.toStdString() + (row.isOn ? " [on]" : " [off]");
            break;
        case MenuRowKind::Submenu:
            line = "S " + row.title.toStdString() + " >";
            break;
        case MenuRowKind::Custom:
            line = "C " + row.renderer.toStdString();
            break;
        }
        // The order of the suffixes is fixed: a disabled action "Sync" with subtitle "2 rooms"
        // gives "A Sync / 2 rooms (disabled)".
        if (!row.subtitle.isEmpty()) {
            line += " / " + row.subtitle.toStdString();
        }
        if (!row.enabled && (row.kind == MenuRowKind::Toggle || row.kind == MenuRowKind::Action)) {
            line += " (disabled)";
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> describeMenu(const QMenu& menu)
{
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines.push_back("---");
        } else if (submenuOf(action) != nullptr) {
            lines.push_back(action->text().toStdString() + " >");
        } else {
            lines.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)"));
        }
    }
    return lines;
}

QJsonObject json(const char* text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // This failure is not fatal: the test goes on with an empty object. Valid JSON with an array
    // at the top also gives an empty object, without a failure.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

}  // namespace corvane::menubar::testing
