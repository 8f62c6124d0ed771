/*
 * Fills a menu with a device's apps on first opening and turns clicks into launch requests.
 * Control runs from attach() through menuNeedsUpdate() and load() to the finish callback, which
 * draws the app grid or an error entry; "Refresh Apps" and "Retry" come back in through reload().
 * loading_ allows one request at a time, and loaded_ keeps later openings from asking again. Each
 * build function first calls clear(), so the menu shows one state at a time. The click handlers
 * are ButtonTarget objects that belong to the delegate rather than the menu, so buttonTargets_
 * tracks them and clear() disposes of them.
 */
#include "media/apple_tv_apps_menu_delegate.h"

#include "hub/image_cache.h"
#include "media/media_app_icons.h"
#include "platform/display_text.h"
#include "platform/symbol_catalogue.h"
#include "widgets/button_target.h"

#include <QMenu>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QLabel>
#include <QTimer>
#include <QWidgetAction>

namespace corvane::menubar {
namespace {

// Icons show at 20 x 20 points; kept at twice that for sharp drawing.
constexpr int kIconPixels = 40;
// Between the icon and the title.
constexpr int kIconTitleSpacing = 2;

// A push button (rounded bezel, pressed while held) that shows its icon
// centred above its title rather than beside it.
class ImageAboveTitleButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QRect iconRect READ iconRect)
    Q_PROPERTY(QRect titleRect READ titleRect)
public:
    ImageAboveTitleButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

    // Where the icon and the title are drawn, centred together in the button.
    QRect iconRect() const
    {
        // Icon and title share contentTop(), which keeps them stacked without overlap. In a
        // 74-point-wide button a 20-point icon starts at x = (74 - 20) / 2 = 27.
        const QSize icon = iconSize();
        return {(width() - icon.width()) / 2, contentTop(), icon.width(), icon.height()};
    }
    QRect titleRect() const
    {
        // Two points stay free on either side, so a width of 74 leaves 70 for the text; the max
        // keeps the width from going negative in a very narrow button.
        const int top = contentTop() + iconSize().height() + kIconTitleSpacing;
        return {2, top, std::max(0, width() - 4), fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        // Copies the live state (pressed, enabled, focus) into the option, so the style still
        // draws the bezel correctly once text and icon are removed from it.
        initStyleOption(&option);
        // The bezel alone; icon and title are placed here.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        icon().paint(&painter, iconRect(), Qt::AlignCenter, mode);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // Elided by measured width, on top of the character limit of buttonTitle(), because wide
        // letters can overflow the button even in a short title.
        painter.drawText(titleRect(), Qt::AlignHCenter | Qt::AlignTop,
                         fontMetrics().elidedText(text(), Qt::ElideRight, titleRect().width()));
    }

private:
    int contentTop() const
    {
        // With a height of 58, a 20-point icon and a font 12 high, the content is 20 + 2 + 12 = 34
        // and starts at (58 - 34) / 2 = 12. Content taller than the button starts at 0 and runs
        // out at the bottom instead of the top.
        const int content = iconSize().height() + kIconTitleSpacing + fontMetrics().height();
        return std::max(0, (height() - content) / 2);
    }
};

}  // namespace

// The client is held by reference and must outlive this object. The device is held by value, so
// its id stays the one given here even when the hub's state changes later.
AppleTvAppsMenuDelegate::AppleTvAppsMenuDelegate(CorvaneClient& client, QJsonObject device,
                                                 std::function<void(const HubError&)> showError, QObject* parent)
    : QObject(parent)
    , client_(client)
    , device_(std::move(device))
    , showError_(std::move(showError))
{
}

void AppleTvAppsMenuDelegate::attach(QMenu* menu)
{
    QPointer<QMenu> weakMenu(menu);
    // With this object as context the connection ends when the delegate is destroyed. The flags
    // belong to the delegate and not to a menu, so use one delegate per menu: a second menu
    // attached after a load would find loaded_ set and stay unfilled.
    connect(menu, &QMenu::aboutToShow, this, [this, weakMenu] {
        if (weakMenu) {
            menuNeedsUpdate(weakMenu);
        }
    });
}

void AppleTvAppsMenuDelegate::menuNeedsUpdate(QMenu* menu)
{
    // A failed load leaves loaded_ false, so the next opening tries again by itself; after a
    // success only reload() asks again.
    if (loaded_ || loading_ || menu == nullptr) {
        return;
    }
    loading_ = true;
    buildLoading(menu);
    load(menu);
}

void AppleTvAppsMenuDelegate::load(QMenu* menu)
{
    // The answer can arrive after the menu is gone, so the callback holds a guarded pointer and
    // skips drawing, while the flags are still updated.
    QPointer<QMenu> weakMenu(menu);
    const QString deviceId = idText(device_.value(u"id"));
    auto finish = [this, weakMenu](HubResult<JsonObjectList> result) {
        // Reset before either branch, since reload() does nothing while loading_ is set and
        // "Retry" would otherwise be dead.
        loading_ = false;
        if (result.ok()) {
            loaded_ = true;
            if (weakMenu) buildApps(result.value(), weakMenu);
        } else if (weakMenu) {
            buildError(result.error(), weakMenu);
        }
    };
    if (deviceId.isEmpty()) {
        // No device to ask about: fails like a request that cannot be addressed.
        QTimer::singleShot(0, this, [finish] { finish(HubError::menuBar(MenuBarErrorCode::BadUrl)); });
        return;
    }
    client_.fetchDeviceApps(deviceId, this, finish);
}

void AppleTvAppsMenuDelegate::reload(QMenu* menu)
{
    // Cleared even when a request is already running; that request's success sets it again, and
    // its result fills the menu.
    loaded_ = false;
    if (loading_) {
        return;
    }
    loading_ = true;
    buildLoading(menu);
    load(menu);
}

// Empties the menu and forgets the click handlers of the items in it. The loop runs over the list
// returned by actions(), a copy, so removing entries on the way does not disturb it.
void AppleTvAppsMenuDelegate::clear(QMenu* menu)
{
    // Items go from the event loop: the one that asked for this may be
    // inside its own signal.
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        // Only actions the menu owns are deleted; one that belongs elsewhere is merely taken out.
        // Deleting the grid's QWidgetAction also deletes its default widget, and the buttons with
        // it.
        if (action->parent() == menu) {
            action->deleteLater();
        }
    }
    // A target may be running right now, as "Refresh Apps" reaches this point from inside its own
    // invoke(), so it must survive until control returns to the event loop.
    for (auto& target : buttonTargets_) {
        if (target) {
            target->deleteLater();
        }
    }
    buttonTargets_.clear();
}

void AppleTvAppsMenuDelegate::buildLoading(QMenu* menu)
{
    clear(menu);
    menu->addAction(QStringLiteral("Loading Apps..."))->setEnabled(false);
}

void AppleTvAppsMenuDelegate::buildApps(const JsonObjectList& apps, QMenu* menu)
{
    clear(menu);
    if (apps.isEmpty()) {
        menu->addAction(QStringLiteral("No apps available"))->setEnabled(false);
        return;
    }
    appGridItem(menu, apps.mid(0, kMaxButtons));
    // Twenty apps give sixteen buttons and "+4 more apps"; exactly sixteen give no extra line.
    if (apps.size() > kMaxButtons) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("+") + QString::number(apps.size() - kMaxButtons) + QStringLiteral(" more apps"))
            ->setEnabled(false);
    }
    menu->addSeparator();
    QPointer<QMenu> weakMenu(menu);
    actionItem(menu, QStringLiteral("Refresh Apps"), [this, weakMenu] {
        if (weakMenu) reload(weakMenu);
    });
}

void AppleTvAppsMenuDelegate::buildError(const HubError& error, QMenu* menu)
{
    clear(menu);
    menu->addAction(boundedDisplayText(error.description()))->setEnabled(false);
    menu->addSeparator();
    QPointer<QMenu> weakMenu(menu);
    actionItem(menu, QStringLiteral("Retry"), [this, weakMenu] {
        if (weakMenu) reload(weakMenu);
    });
}

QAction* AppleTvAppsMenuDelegate::actionItem(QMenu* menu, const QString& title, std::function<void()> action)
{
    QAction* item = menu->addAction(SymbolCatalogue::icon(QStringLiteral("arrow.clockwise")), title);
    item->setProperty("symbolName", QStringLiteral("arrow.clockwise"));
    // The target is also the context of the connection below, so a queued click whose target has
    // been deleted in the meantime is dropped.
    auto* target = new ButtonTarget(std::move(action), this);
    buttonTargets_.emplace_back(target);
    // Queued: the action replaces the menu's items, this one included.
    connect(item, &QAction::triggered, target, [target] { target->invoke(); }, Qt::QueuedConnection);
    return item;
}

QString AppleTvAppsMenuDelegate::buttonTitle(const QString& name)
{
    // Twelve characters stay whole; thirteen become the first eleven plus three dots.
    const QString trimmed = name.trimmed();
    return trimmed.size() > 12 ? trimmed.left(11) + QStringLiteral("...") : trimmed;
}

QImage AppleTvAppsMenuDelegate::buttonImage(const QString& iconURL)
{
    // The length is checked first, so an oversized text is turned away before it is copied or
    // decoded.
    if (iconURL.size() > MediaAppIcons::kMaxInlineURLLength || !iconURL.startsWith(QLatin1String("data:image"))) {
        return {};
    }
    const qsizetype comma = iconURL.indexOf(u',');
    if (comma < 0) {
        return {};
    }
    const QString payload = iconURL.mid(comma + 1);
    for (const QChar c : payload) {
        // toLatin1() has no faithful form for characters outside Latin-1, so text that is not
        // plain ASCII is refused before the conversion.
        if (c.unicode() > 0x7f) {
            return {};
        }
    }
    const std::optional<QByteArray> bytes = MediaAppIcons::strictBase64(payload.toLatin1());
    return bytes ? downsampledImage(*bytes, kIconPixels) : QImage();
}

// Builds the grid as one widget wrapped in a single menu entry. Expects at least one app, which
// buildApps() ensures by handling the empty list itself.
QAction* AppleTvAppsMenuDelegate::appGridItem(QMenu* menu, const JsonObjectList& apps)
{
    const int count = static_cast<int>(apps.size());
    // Rounds up to whole rows: five apps need (5 + 3) / 4 = 2 rows, giving a height of 58 * 2 + 34
    // + 7 = 157.
    const int rows = (count + 3) / 4;
    const int height = 58 * rows + 34 + 7 * (rows - 1);
    auto* view = new QWidget;
    view->setFixedSize(337, height);
    view->setObjectName(QStringLiteral("appleTvAppsGrid"));
    auto* title = new QLabel(QStringLiteral("Apps"), view);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // Frames below are bottom-left based, as in the rest of the menu.
    title->setGeometry(10, 22 - 18, 317, 18);
    for (int index = 0; index < count; ++index) {
        const QJsonObject& app = apps.at(index);
        const QString name = string(app.value(u"name"), QStringLiteral("App"));
        const int column = index % 4;
        const int row = index / 4;
        // Each row steps by 65, a 58-high button plus a gap of 7. Converted to Qt's top-based y
        // below, the total height cancels out: row 0 starts at 24, just under the title, and row 1
        // at 89. The last row ends 10 points above the bottom edge.
        const int bottom = height - 82 - 65 * row;
        auto* button = new ImageAboveTitleButton(buttonTitle(name), view);
        // Columns step by 81, a 74-wide button plus 7, so the fourth spans 253 to 327 and leaves
        // the same margin of 10 on the right as on the left.
        button->setGeometry(10 + 81 * column, height - bottom - 58, 74, 58);
        button->setToolTip(boundedDisplayText(name));
        QFont font = button->font();
        font.setPixelSize(10);
        button->setFont(font);
        const QImage image = buttonImage(string(app.value(u"iconUrl")));
        if (!image.isNull()) {
            button->setIcon(QIcon(QPixmap::fromImage(image)));
            button->setProperty("symbolName", QString());
        } else {
            button->setIcon(SymbolCatalogue::icon(QStringLiteral("app.fill")));
            button->setProperty("symbolName", QStringLiteral("app.fill"));
            button->setAccessibleDescription(QStringLiteral("App"));
        }
        button->setIconSize(QSize(20, 20));
        // The app object is captured by value because the list it comes from is gone by the time
        // of a click.
        auto* target = new ButtonTarget([this, app] { launchApp(app); }, this);
        buttonTargets_.emplace_back(target);
        target->connectTo(button, &QPushButton::clicked);
    }
    auto* item = new QWidgetAction(menu);
    item->setText(QStringLiteral("Apps"));
    // The action takes ownership of the view, which was created without a parent.
    item->setDefaultWidget(view);
    menu->addAction(item);
    return item;
}

void AppleTvAppsMenuDelegate::launchApp(const QJsonObject& app)
{
    // An empty id on either side ends the click silently. A launch that succeeds changes nothing
    // in the menu, and a failure goes to showError_ when one was given.
    const QString deviceId = idText(device_.value(u"id"));
    const QString appId = idText(app.value(u"id"));
    if (deviceId.isEmpty() || appId.isEmpty()) {
        return;
    }
    client_.launchDeviceApp(deviceId, appId, this, [this](HubResult<void> result) {
        if (!result.ok() && showError_) {
            showError_(result.error());
        }
    });
}

}  // namespace corvane::menubar

#include "apple_tv_apps_menu_delegate.moc"
