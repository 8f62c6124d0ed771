/*
 * Builds the two remote-control views of a media device, the fixed button pad and the grid of
 * extra commands, and wires their clicks to the device actions. The pad follows a static table:
 * for each entry the device's slot is looked up, and the result decides whether the button is
 * drawn live with a click handler or greyed without one. Pad clicks go to runCommandObject and
 * grid clicks to runGridButton. The handlers keep the command data and device from build time, so
 * a view goes on sending those until it is built anew.
 */
#include "media/media_remote_pad.h"

#include "menu/device_actions.h"
#include "menu/device_rows.h"
#include "menu/menu_builder.h"
#include "menu/row_views.h"
#include "platform/appearance.h"
#include "platform/display_text.h"
#include "platform/geometry.h"
#include "platform/symbol_image_view.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/music_panel_view.h"
#include "widgets/separator_view.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace corvane::menubar {

// The order matters: remotePadView picks entries by index, 0 to 7 for navigation, 8 to 10 for
// transport and 11 onward for volume, so inserting an entry in the middle moves later ones across
// those bounds. Frames count y upward, which puts "home" at y 204 near the top and "volumeUp" at y
// 3 in the bottom row.
const std::vector<RemotePadButton>& remotePadButtons()
{
    static const std::vector<RemotePadButton> buttons{
        {QStringLiteral("home"), {}, QStringLiteral("Home"), QStringLiteral("house.fill"), {18, 204, 82, 30}, false},
        {QStringLiteral("menu"), {}, QStringLiteral("Menu"), QStringLiteral("line.3.horizontal"), {226, 204, 82, 30},
         false},
        {QStringLiteral("up"), {}, {}, QStringLiteral("chevron.up"), {133, 174, 60, 34}, false},
        {QStringLiteral("left"), {}, {}, QStringLiteral("chevron.left"), {49, 121, 60, 34}, false},
        {QStringLiteral("select"), {}, QStringLiteral("OK"), {}, {127, 110, 72, 56}, true},
        {QStringLiteral("right"), {}, {}, QStringLiteral("chevron.right"), {217, 121, 60, 34}, false},
        {QStringLiteral("down"), {}, {}, QStringLiteral("chevron.down"), {133, 68, 60, 34}, false},
        {QStringLiteral("back"), QStringLiteral("menu"), QStringLiteral("Back"), QStringLiteral("chevron.backward"),
         {18, 68, 82, 30}, false},
        {QStringLiteral("previous"), {}, {}, QStringLiteral("backward.end.fill"), {86, 35, 42, 28}, false},
        {QStringLiteral("playPause"), {}, {}, QStringLiteral("playpause.fill"), {142, 33, 48, 32}, true},
        {QStringLiteral("next"), {}, {}, QStringLiteral("forward.end.fill"), {198, 35, 42, 28}, false},
        {QStringLiteral("volumeDown"), {}, {}, QStringLiteral("speaker.wave.1.fill"), {86, 3, 42, 28}, false},
        {QStringLiteral("mute"), {}, {}, QStringLiteral("speaker.slash.fill"), {142, 3, 42, 28}, false},
        {QStringLiteral("volumeUp"), {}, {}, QStringLiteral("speaker.wave.3.fill"), {198, 3, 42, 28}, false},
    };
    return buttons;
}

// An absent name gives an undefined QJsonValue and so ends as no command, just as null or a string
// would. An empty object still counts as a command.
std::optional<QJsonObject> remoteSlot(const QJsonObject& slotTable, const QString& name)
{
    const QJsonValue value = slotTable.value(name);
    if (!value.isObject()) {
        return std::nullopt;
    }
    return value.toObject();
}

std::optional<QJsonObject> remoteButtonCommand(const QJsonObject& device, const RemotePadButton& button)
{
    const QJsonObject slotTable = object(object(device.value(u"mediaRemote")).value(u"slots"));
    if (auto command = remoteSlot(slotTable, button.slot)) {
        return command;
    }
    // Reached only when the slot itself holds no object. On a device with a "menu" object but no
    // "back", the Menu and Back buttons both send the "menu" command.
    if (!button.fallbackSlot.isEmpty()) {
        return remoteSlot(slotTable, button.fallbackSlot);
    }
    return std::nullopt;
}

QString remoteButtonName(const std::optional<QJsonObject>& command, const QString& title)
{
    if (command) {
        // An empty label falls through to the key, and an empty key to the title.
        for (const char16_t* key : {u"label", u"key"}) {
            const QString text = string(command->value(key));
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return title.isEmpty() ? QStringLiteral("Command") : title;
}

JsonObjectList mediaExtraCommands(const QJsonObject& device)
{
    return uniqueCommands(array(object(device.value(u"mediaRemote")).value(u"advanced")));
}

// Buttons are 26 high, with gaps of 7 between rows and 8 between columns; the extra 40 is 10 below
// the buttons and 30 above them for the title. Three commands give 2 columns, (3 + 1) / 2 = 2
// rows, a height of 52 + 7 + 40 = 99 and a button width of (298 - 8) / 2 = 145.
MediaCommandGridGeometry::MediaCommandGridGeometry(int count)
{
    columns = count == 1 ? 1 : 2;
    // The integer division rounds up. A count of zero would give no rows; the minimum of one keeps
    // the height at 66.
    rows = std::max(1, (count + columns - 1) / columns);
    height = 26.0 * rows + 7.0 * (rows - 1) + 40;
    buttonWidth = (298.0 - 8.0 * (columns - 1)) / columns;
}

// Row 0 is the top row and so has the largest y; 33 is one button plus its gap. Of three commands,
// index 0 lies at (14, 43), index 1 at (167, 43) and index 2 at (14, 10).
QRectF MediaCommandGridGeometry::buttonFrame(int index) const
{
    const int column = index % columns;
    const int row = index / columns;
    return {14 + (buttonWidth + 8) * column, 10 + 33.0 * (rows - 1 - row), buttonWidth, 26};
}

namespace {

QColor white(double level, double alpha)
{
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level),
                            static_cast<float>(alpha));
}

QColor rgb(double r, double g, double b, double alpha)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(alpha));
}

QColor disabledControlText()
{
    return QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
}

// One pad button: colours by whether it has a command and its emphasis.
void addRemoteButton(MenuBuilder& builder, const RemotePadButton& button, const std::optional<QJsonObject>& command,
                     const QJsonObject& device, QWidget* pad)
{
    const bool dark = Appearance::isDark();
    const QString name = remoteButtonName(command, button.title);
    auto* view = new ActionView(pad);
    view->setObjectName(QStringLiteral("remote:") + button.slot);
    placeUnflipped(view, button.frame);
    // Reads the size back from the placed view, so it has to follow placeUnflipped.
    view->setFixedSize(view->size());
    view->setCornerRadius(button.emphasized ? 12 : 8);
    QColor symbolColour;
    if (!command) {
        // Fill and hover fill are the same, and so are the strokes, so an unavailable button does
        // not light up under the pointer.
        const QColor fill = dark ? white(0.18, 0.38) : white(0.78, 0.34);
        const QColor stroke = withAlpha(SystemColors::separator(), 0.45);
        view->setFillColor(fill);
        view->setHoverFillColor(fill);
        view->setStrokeColor(stroke);
        view->setHoverStrokeColor(stroke);
        symbolColour = disabledControlText();
    } else {
        // An emphasized button stands out from the panel, with a light face and dark symbol in
        // dark mode and the reverse in light mode. The others stay closer to the panel's own
        // shade.
        if (button.emphasized) {
            view->setFillColor(dark ? rgb(0.68, 0.71, 0.76, 0.96) : rgb(0.31, 0.35, 0.40, 0.96));
            view->setHoverFillColor(dark ? rgb(0.76, 0.79, 0.84, 1) : rgb(0.25, 0.29, 0.34, 1));
            symbolColour = dark ? white(0.08, 1) : white(0.98, 1);
        } else {
            view->setFillColor(dark ? rgb(0.19, 0.20, 0.22, 0.78) : rgb(0.82, 0.84, 0.86, 0.76));
            view->setHoverFillColor(dark ? rgb(0.24, 0.25, 0.28, 0.92) : rgb(0.76, 0.78, 0.81, 0.92));
            symbolColour = SystemColors::label();
        }
        view->setStrokeColor(withAlpha(SystemColors::separator(), dark ? 0.28 : 0.40));
        view->setHoverStrokeColor(dark ? rgb(0.70, 0.75, 0.82, 0.30) : rgb(0.30, 0.34, 0.39, 0.30));
    }
    // This text goes to the tooltip and the accessible name, while the face shows only the symbol
    // and the table's title. Without a command the name comes from the title: "Home unavailable",
    // or "Command unavailable" for a symbol-only button such as "up".
    const QString label = boundedDisplayText(command ? name : name + QStringLiteral(" unavailable"));
    view->setToolTip(label);
    view->setAccessibilityElement(true);
    view->setAccessibilityRole(QAccessible::Button);
    view->setAccessibleName(label);
    view->setProperty("available", command.has_value());
    // Without a command onAction stays unset. The handler copies the command and the device
    // because both arrive by reference, and the command is a temporary in remotePadView that is
    // gone soon after this call. The QPointer turns null when the builder is destroyed, so a late
    // click does nothing.
    if (command) {
        QPointer<MenuBuilder> weakBuilder(&builder);
        const QJsonObject entry = *command;
        view->onAction = [weakBuilder, entry, device] {
            if (weakBuilder) {
                runCommandObject(*weakBuilder, entry, device);
            }
        };
    }

    const double width = button.frame.width();
    const double height = button.frame.height();
    if (!button.symbol.isEmpty()) {
        const double side = button.emphasized ? 18 : 15;
        auto* icon = new SymbolImageView(view);
        icon->setSymbol(button.symbol, button.symbol);
        icon->setTint(symbolColour);
        icon->setScaling(SymbolImageView::Scaling::ProportionallyUpOrDown);
        // Lets pointer events reach the ActionView instead of the icon on top of it.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A symbol alone is centred: in "up", 60 wide, x is (60 - 15) / 2 = 22.5. Beside a title
        // it runs from 14 to 29, which leaves 5 before the text at 34.
        const double x = button.title.isEmpty() ? (width - side) / 2 : 14;
        placeUnflipped(icon, QRectF(x, (height - side) / 2, side, side));
    }
    if (!button.title.isEmpty()) {
        const bool hasSymbol = !button.symbol.isEmpty();
        // A title without a symbol, such as "OK", is centred over the whole width; beside a symbol
        // it is left-aligned in the space that remains.
        const double x = hasSymbol ? 34 : 0;
        const int size = button.title.size() < 6 ? 13 : 12;
        QLabel* text = addRowLabel(view, button.title, QRectF(x, (height - 16) / 2, width - x, 16), size,
                                   symbolColour, button.emphasized ? QFont::DemiBold : QFont::Medium,
                                   (hasSymbol ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QLabel* padLabel(QWidget* pad, const QString& text, const QRectF& frame)
{
    QLabel* label = addRowLabel(pad, text, frame, 10, SystemColors::secondaryLabel(), QFont::DemiBold);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// The table's frames are laid out for this height of 270, so the two have to change together. The
// mouse attribute must stay off for the panel, since in Qt it would cut off the child buttons as
// well.
QWidget* remotePadView(MenuBuilder& builder, const QJsonObject& device)
{
    const bool dark = Appearance::isDark();
    auto* pad = new MusicPanelView(QRect(0, 0, MenuBuilder::width, 270));
    pad->setFixedSize(MenuBuilder::width, 270);
    pad->setObjectName(QStringLiteral("mediaRemotePad"));
    pad->setFillColor(dark ? rgb(0.12, 0.13, 0.15, 0.74) : rgb(0.93, 0.94, 0.95, 0.84));
    pad->setStrokeColor(withAlpha(SystemColors::separator(), dark ? 0.28 : 0.40));
    // The panel itself lets the pointer through; its buttons take it.
    pad->setAttribute(Qt::WA_TransparentForMouseEvents, false);

    padLabel(pad, QStringLiteral("Remote"), QRectF(16, 242, 160, 15));
    const auto& buttons = remotePadButtons();
    for (std::size_t i = 0; i < 8; ++i) {
        addRemoteButton(builder, buttons[i], remoteButtonCommand(device, buttons[i]), device, pad);
    }
    auto* line = new SeparatorView(pad);
    // The line at y 66 fits between the lowest navigation buttons, which start at 68, and the
    // play/pause button, which ends at 33 + 32 = 65.
    placeUnflipped(line, QRectF(16, 66, 294, 1));
    padLabel(pad, QStringLiteral("Transport"), QRectF(18, 42, 84, 15));
    for (std::size_t i = 8; i < 11; ++i) {
        addRemoteButton(builder, buttons[i], remoteButtonCommand(device, buttons[i]), device, pad);
    }
    padLabel(pad, QStringLiteral("Volume"), QRectF(18, 10, 84, 15));
    for (std::size_t i = 11; i < buttons.size(); ++i) {
        addRemoteButton(builder, buttons[i], remoteButtonCommand(device, buttons[i]), device, pad);
    }
    return pad;
}

// The grid has no unavailable state: each given command gets a live button, in list order. An
// empty list yields a row with only the title.
QWidget* mediaCommandGridView(MenuBuilder& builder, const QString& title, const JsonObjectList& commands,
                              const QJsonObject& device)
{
    const MediaCommandGridGeometry geometry(static_cast<int>(commands.size()));
    // The height is a whole number, 66 plus 33 for each further row, so the cast loses nothing.
    const int height = static_cast<int>(geometry.height);
    QWidget* view = plainRowView(height);
    view->setObjectName(QStringLiteral("mediaMoreGrid"));
    // With two rows the title spans y 78 to 95, clear of the top buttons, which end at 43 + 26 =
    // 69.
    addRowLabel(view, title, QRectF(14, geometry.height - 21, 160, 17), 12, SystemColors::secondaryLabel());
    QPointer<MenuBuilder> weakBuilder(&builder);
    for (int index = 0; index < commands.size(); ++index) {
        const QJsonObject& command = commands.at(index);
        // Label first and then key, as in remoteButtonName, but the last resort here is "Run".
        QString text = string(command.value(u"label"));
        if (text.isEmpty()) {
            text = string(command.value(u"key"));
        }
        if (text.isEmpty()) {
            text = QStringLiteral("Run");
        }
        text = boundedDisplayText(text);
        auto* button = new QPushButton(text, view);
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
        button->setToolTip(text);
        button->setAttribute(Qt::WA_MacSmallSize);
        placeUnflipped(button, geometry.buttonFrame(index));
        // The handler takes only the item id and the key, which is what runGridButton needs to
        // choose between running an item and sending a device command.
        const QString itemId = idText(command.value(u"itemId"));
        const QString key = string(command.value(u"key"));
        auto* target = new ButtonTarget(
            [weakBuilder, itemId, key, device] {
                if (weakBuilder) {
                    runGridButton(*weakBuilder, itemId, key, device);
                }
            },
            button);
        target->connectTo(button, &QPushButton::clicked);
    }
    return view;
}

}  // namespace corvane::menubar
