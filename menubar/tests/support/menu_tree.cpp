/*
 * Reads a drawn menu back as text and operates it with synthetic mouse events. One walk describes
 * the rows as a tree, which treeText() and treeDifference() print and compare; the other lists the
 * controls with their row paths, for useControl() and dragControl() to act on. Both name controls
 * through controlText(), so their wording agrees. Submenus receive aboutToShow before they are
 * read, but the menu passed in does not, so it has to be filled beforehand.
 */
#include "menu_tree.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include "media/media_app_mode_control.h"
#include "menu/inline_color_controls.h"
#include "menu/row_views.h"
#include "platform/accessibility.h"
#include "widgets/action_view.h"
#include "widgets/first_mouse_color_well.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <tuple>

namespace corvane::menubar::testing {
namespace {

// A widget with a "fullText" property is described by that instead of the text it displays; the
// variant is invalid when the property is not set.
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
        // Asks whether the child would show if the row did, so the rows of a menu that is not open
        // are read too, while hidden children are left out.
        if (child->isVisibleTo(view)) {
            found.push_back(child);
        }
    }
    // Positions are mapped to the row because a child's own position is relative to its direct
    // parent. Rows of pixels compare exactly: a child at x 90, y 4 comes before one at x 10, y 5.
    // Children at the same point keep the order findChildren() gave.
    std::stable_sort(found.begin(), found.end(), [view](Widget* a, Widget* b) {
        const QPoint pa = a->mapTo(view, QPoint(0, 0));
        const QPoint pb = b->mapTo(view, QPoint(0, 0));
        return std::make_pair(pa.y(), pa.x()) < std::make_pair(pb.y(), pb.x());
    });
    return found;
}

std::string number(double value)
{
    // Six significant digits hide rounding noise: 0.1 + 0.2 reads "0.3", and 21.5 stays "21.5".
    return QString::number(value, 'g', 6).toStdString();
}

// What a control is, or nothing for a widget that is none.
std::optional<std::string> controlText(QWidget* widget)
{
    // The first matching type names the widget, so the order of the tests counts for classes that
    // derive from one another. A slider at 40 reads "slider 40 of 0..100".
    std::string text;
    if (auto* control = qobject_cast<CorvaneToggleSwitch*>(widget)) {
        text = std::string("switch ") + (control->isOn() ? "on" : "off");
    } else if (auto* slider = qobject_cast<StayOpenSlider*>(widget)) {
        text = "slider " + number(slider->doubleValue()) + " of " + number(slider->minValue()) + ".." +
               number(slider->maxValue());
    } else if (auto* stepper = qobject_cast<StayOpenStepper*>(widget)) {
        text = "stepper " + number(stepper->value());
    } else if (auto* well = qobject_cast<FirstMouseColorWell*>(widget)) {
        text = "well " + well->color().name().toStdString();
    } else if (auto* mode = qobject_cast<MediaAppModeControl*>(widget)) {
        text = "mode " + mode->accessibilityValue().toStdString();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // A button without text goes by its symbol name, so icon buttons can still be told apart.
        const QString symbol = button->property("symbolName").toString();
        text = "button " + (button->text().isEmpty() ? symbol : button->text()).toStdString();
        if (button->isCheckable()) text += button->isChecked() ? " [on]" : " [off]";
    } else if (qobject_cast<InlineColorButtonView*>(widget) != nullptr ||
               qobject_cast<InlinePickerView*>(widget) != nullptr) {
        // A cast sideways from the widget to its accessibility interface; without that interface
        // the value stays empty.
        auto* element = dynamic_cast<AccessibleElement*>(widget);
        text = std::string("picker ") + widget->metaObject()->className() + " " +
               (element != nullptr ? element->accessibilityValue().toStdString() : std::string());
    } else if (qobject_cast<ActionView*>(widget) != nullptr) {
        text = "press";
    } else {
        return std::nullopt;
    }
    // A widget that lets mouse events through counts as off too, since a click does not reach it
    // even when it is enabled.
    if (!widget->isEnabled() || widget->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        text += " (off)";
    }
    return text;
}

// The controls of a row's view in place order, the view itself first (but
// for the view of a submenu row, which only opens its submenu).
std::vector<QWidget*> controlsIn(QWidget* view, const QAction* item)
{
    // inPlaceOrder() returns descendants only, so the view needs a check of its own. The search
    // goes all the way down, so a control nested in another control is listed as well.
    std::vector<QWidget*> found;
    if (submenuOf(const_cast<QAction*>(item)) == nullptr && controlText(view)) {
        found.push_back(view);
    }
    for (QWidget* child : inPlaceOrder<QWidget>(view)) {
        if (controlText(child)) {
            found.push_back(child);
        }
    }
    return found;
}

// (ONLY, when given: the row paths wanted; other rows and submenus are skipped.)
void collectControls(QMenu& menu, const std::string& path, std::vector<MenuControl>& out,
                     const std::vector<std::string>* only = nullptr)
{
    for (QAction* item : menu.actions()) {
        if (item->isSeparator()) {
            continue;
        }
        // Paths are built from row titles, such as "/Living Room/Lamp". Rows with the same title
        // under one parent share a path.
        const std::string here = path + "/" + item->text().toStdString();
        if (only != nullptr) {
            const bool wanted = std::find(only->begin(), only->end(), here) != only->end();
            // The character after the prefix must be a slash: "/Lamp" is above "/Lamp/Colour" but
            // not above "/Lamps/On". The length check keeps that index in range.
            const bool above = std::any_of(only->begin(), only->end(), [&here](const std::string& wantedPath) {
                return wantedPath.size() > here.size() && wantedPath.starts_with(here) && wantedPath[here.size()] == '/';
            });
            if (!wanted && !above) {
                continue;
            }
            // A row that is merely on the way to a wanted one is walked through without listing
            // its own controls.
            if (!wanted) {
                if (QMenu* submenu = submenuOf(item)) {
                    emit submenu->aboutToShow();
                    collectControls(*submenu, here, out, only);
                }
                continue;
            }
        }
        // A row with a view lists the controls in it. One without a view is itself the control,
        // unless it has a submenu.
        auto* widgetAction = qobject_cast<QWidgetAction*>(item);
        if (QWidget* view = widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr) {
            for (QWidget* control : controlsIn(view, item)) {
                // The dereference relies on controlsIn() returning only widgets for which
                // controlText() has an answer.
                out.push_back({here, *controlText(control), control});
            }
        } else if (submenuOf(item) == nullptr) {
            out.push_back({here, std::string("item") + (item->isEnabled() ? "" : " (off)"), item});
        }
        // ONLY goes along, so naming a row does not bring in the rows of its submenu; they need
        // paths of their own.
        if (QMenu* submenu = submenuOf(item)) {
            emit submenu->aboutToShow();
            collectControls(*submenu, here, out, only);
        }
    }
}

// The event goes straight to WIDGET, without a search for what lies under the point. A press has
// the left button as its cause and as held, a move only as held, and a release only as its cause.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

std::vector<MenuControl> controlsOf(QMenu& menu)
{
    std::vector<MenuControl> controls;
    collectControls(menu, "", controls);
    return controls;
}

// The result follows the menu's order, not that of PATHS, and a path that matches no row adds
// nothing.
std::vector<MenuControl> controlsAt(QMenu& menu, const std::vector<std::string>& paths)
{
    std::vector<MenuControl> controls;
    collectControls(menu, "", controls, &paths);
    return controls;
}

void useControl(const MenuControl& control)
{
    if (auto* item = qobject_cast<QAction*>(control.target)) {
        if (item->isEnabled()) item->trigger();
        return;
    }
    auto* widget = qobject_cast<QWidget*>(control.target);
    if (widget == nullptr) {
        return;
    }
    QPointer<QWidget> alive(widget);
    // The middle suits a plain button, but some controls need another point. A slider is pressed
    // at a third of its width, a stepper in its upper half, and the mode switch at three quarters,
    // on its second segment.
    QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    if (qobject_cast<StayOpenSlider*>(widget) != nullptr) {
        at.setX(widget->width() / 3.0);
    } else if (qobject_cast<StayOpenStepper*>(widget) != nullptr) {
        at.setY(widget->height() / 4.0);
    } else if (qobject_cast<MediaAppModeControl*>(widget) != nullptr) {
        at.setX(widget->width() * 0.75);
    }
    sendMouse(widget, QEvent::MouseButtonPress, at);
    // The press may already have destroyed the widget, for instance by rebuilding the menu.
    if (alive) sendMouse(widget, QEvent::MouseButtonRelease, at);
}

// AT holds fractions of the widget's width. BETWEEN runs before each step after the press, the
// release included; when it returns false the drag ends there and no release is sent.
void dragControl(const MenuControl& control, const std::vector<double>& at, const std::function<bool()>& between)
{
    auto* widget = qobject_cast<QWidget*>(control.target);
    if (widget == nullptr || at.empty()) {
        return;
    }
    QPointer<QWidget> alive(widget);
    // Takes the size anew for each step, so a fraction still fits after a resize. Call it only
    // while the widget is alive.
    auto point = [&alive](double fraction) { return QPointF(alive->width() * fraction, alive->height() / 2.0); };
    sendMouse(widget, QEvent::MouseButtonPress, point(at.front()));
    // Goes one past the last point, which is used twice: 0.2, 0.5, 0.8 gives a press at 0.2, moves
    // to 0.5 and 0.8, and a release at 0.8.
    for (std::size_t i = 1; i <= at.size(); ++i) {
        if (between && !between()) {
            return;
        }
        if (!alive) {
            return;
        }
        sendMouse(alive, i < at.size() ? QEvent::MouseMove : QEvent::MouseButtonRelease, point(at[std::min(i, at.size() - 1)]));
    }
}

// Reads the control as it is now, in the wording of the lists above, so the result can be compared
// with the text stored earlier. A null target, or a widget that is no control, gives an empty
// string.
std::string describeControl(const MenuControl& control)
{
    if (control.target == nullptr) {
        return {};
    }
    if (auto* item = qobject_cast<QAction*>(control.target)) {
        return std::string("item") + (item->isEnabled() ? "" : " (off)");
    }
    auto* widget = qobject_cast<QWidget*>(control.target);
    return widget != nullptr ? controlText(widget).value_or(std::string()) : std::string();
}

namespace {

MenuNode describeItem(QAction* item)
{
    MenuNode node;
    node.separator = item->isSeparator();
    // A separator keeps the defaults for everything else, but it still takes up a place among its
    // siblings.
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
        // (A submenu row draws its texts itself: the title above the subtitle.)
        if (const auto* row = dynamic_cast<const SubmenuRowView*>(view)) {
            node.texts.push_back(row->title().toStdString());
            if (!row->subtitle().isEmpty()) {
                node.texts.push_back(row->subtitle().toStdString());
            }
        }
        for (QLabel* label : inPlaceOrder<QLabel>(view)) {
            node.texts.push_back(shownText(label, label->text()).toStdString());
        }
        for (QAbstractButton* button : inPlaceOrder<QAbstractButton>(view)) {
            if (!button->text().isEmpty()) {
                node.texts.push_back(button->text().toStdString());
            }
        }
        // The item's own check mark comes first, then the switches, then the mode controls, so
        // states are grouped by type rather than by position.
        for (CorvaneToggleSwitch* control : inPlaceOrder<CorvaneToggleSwitch>(view)) {
            node.checked.push_back(control->isOn() ? "on" : "off");
        }
        for (MediaAppModeControl* control : inPlaceOrder<MediaAppModeControl>(view)) {
            node.checked.push_back(control->accessibilityValue().toStdString());
        }
        for (QWidget* child : inPlaceOrder<QWidget>(view)) {
            const QString symbol = child->property("symbolName").toString();
            if (!symbol.isEmpty()) node.icons.push_back(symbol.toStdString());
        }
        for (QWidget* control : controlsIn(view, item)) {
            node.controls.push_back(*controlText(control));
        }
    }
    if (QMenu* submenu = submenuOf(item)) {
        node.hasSubmenu = true;
        emit submenu->aboutToShow();  // draws a submenu not drawn yet; a drawn one stays
        node.children = describeTree(*submenu);
    }
    return node;
}

// A full line reads like "Lamp [on] <bulb> (switch on) {Lamp | 40%} >". treeDifference() compares
// these lines, so a field left out here would not be compared.
std::string nodeLine(const MenuNode& node)
{
    if (node.separator) {
        return "---";
    }
    std::string line = node.title;
    if (!node.enabled) line += " (disabled)";
    for (const std::string& state : node.checked) line += " [" + state + "]";
    for (const std::string& icon : node.icons) line += " <" + icon + ">";
    for (const std::string& control : node.controls) line += " (" + control + ")";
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

// Rows are paired by index, so one inserted row makes the later ones differ too: A, B, C against
// A, X, B, C reports three lines. Children are compared only when their parents' lines agree. LEFT
// is shared by the whole recursion and limits the total.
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
        // Two spaces for each level, with the children right below their row.
        text += std::string(static_cast<std::size_t>(indent) * 2, ' ') + nodeLine(node) + "\n";
        text += treeText(node.children, indent + 1);
    }
    return text;
}

std::string treeDifference(const MenuTree& a, const MenuTree& b)
{
    std::string out;
    // Eight lines at the most; equal trees give an empty string.
    int left = 8;
    collectDifference(a, b, "", out, left);
    return out;
}

}  // namespace corvane::menubar::testing
