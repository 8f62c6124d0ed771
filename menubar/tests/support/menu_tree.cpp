#include "menu_tree.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include "media/media_app_mode_control.h"
#include "widgets/toggle_switch.h"

#include <algorithm>
#include <tuple>

namespace corvane::menubar::testing {
namespace {

QString shownText(const QObject* widget, const QString& text)
{
    const QVariant full = widget->property("fullText");
    return full.isValid() ? full.toString() : text;
}

// Where a child stands in its row, top to bottom, then left to right.
template <typename Widget>
std::vector<Widget*> inPlaceOrder(QWidget* view)
{
    std::vector<Widget*> found;
    for (Widget* child : view->findChildren<Widget*>()) {
        if (child->isVisibleTo(view)) {
            found.push_back(child);
        }
    }
    std::stable_sort(found.begin(), found.end(), [view](Widget* a, Widget* b) {
        const QPoint pa = a->mapTo(view, QPoint(0, 0));
        const QPoint pb = b->mapTo(view, QPoint(0, 0));
        return std::make_pair(pa.y(), pa.x()) < std::make_pair(pb.y(), pb.x());
    });
    return found;
}

MenuNode describeItem(QAction* item)
{
    MenuNode node;
    node.separator = item->isSeparator();
    if (node.separator) {
        return node;
    }
    node.title = item->text().toStdString();
    node.enabled = item->isEnabled();
    if (item->isCheckable()) {
        node.checked.push_back(item->isChecked() ? "on" : "off");
    }
    auto* widgetAction = qobject_cast<QWidgetAction*>(item);
    if (QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr) {
        for (QLabel* label : inPlaceOrder<QLabel>(view)) {
            node.texts.push_back(shownText(label, label->text()).toStdString());
        }
        for (QAbstractButton* button : inPlaceOrder<QAbstractButton>(view)) {
            if (!button->text().isEmpty()) {
                node.texts.push_back(button->text().toStdString());
            }
        }
        for (CorvaneToggleSwitch* control : inPlaceOrder<CorvaneToggleSwitch>(view)) {
            node.checked.push_back(control->isOn() ? "on" : "off");
        }
        for (MediaAppModeControl* control : inPlaceOrder<MediaAppModeControl>(view)) {
            node.checked.push_back(control->accessibilityValue().toStdString());
        }
    }
    if (QMenu* submenu = item->menu()) {
        node.hasSubmenu = true;
        emit submenu->aboutToShow();  // draws a submenu not drawn yet; a drawn one stays
        node.children = describeTree(*submenu);
    }
    return node;
}

std::string nodeLine(const MenuNode& node)
{
    if (node.separator) {
        return "---";
    }
    std::string line = node.title;
    if (!node.enabled) line += " (disabled)";
    for (const std::string& state : node.checked) line += " [" + state + "]";
    if (!node.texts.empty()) {
        line += " {";
        for (std::size_t i = 0; i < node.texts.size(); ++i) {
            line += (i > 0 ? " | " : "") + node.texts[i];
        }
        line += "}";
    }
    if (node.hasSubmenu) line += " >";
    return line;
}

void collectDifference(const MenuTree& a, const MenuTree& b, const std::string& path, std::string& out, int& left)
{
    const std::size_t count = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < count && left > 0; ++i) {
        const MenuNode* x = i < a.size() ? &a[i] : nullptr;
        const MenuNode* y = i < b.size() ? &b[i] : nullptr;
        const std::string lineA = x != nullptr ? nodeLine(*x) : "<none>";
        const std::string lineB = y != nullptr ? nodeLine(*y) : "<none>";
        if (lineA != lineB) {
            out += path + "[" + std::to_string(i) + "]: " + lineA + "  !=  " + lineB + "\n";
            --left;
        } else if (x != nullptr && y != nullptr) {
            collectDifference(x->children, y->children, path + "/" + x->title, out, left);
        }
    }
}

}  // namespace

MenuTree describeTree(QMenu& menu)
{
    MenuTree tree;
    for (QAction* item : menu.actions()) {
        tree.push_back(describeItem(item));
    }
    return tree;
}

std::string treeText(const MenuTree& tree, int indent)
{
    std::string text;
    for (const MenuNode& node : tree) {
        text += std::string(static_cast<std::size_t>(indent) * 2, ' ') + nodeLine(node) + "\n";
        text += treeText(node.children, indent + 1);
    }
    return text;
}

std::string treeDifference(const MenuTree& a, const MenuTree& b)
{
    std::string out;
    int left = 8;
    collectDifference(a, b, "", out, left);
    return out;
}

}  // namespace corvane::menubar::testing
