// The panel's fixed parts and building blocks: header, tab bar, search bar,
// footer, full-panel messages, message blocks, section headers, badges,
// buttons and the command failure alert.
#include "dashboard/dashboard_row_list.h"
#include "dashboard/dashboard_view_controller.h"
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/geometry.h"
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"
#include "widgets/button_target.h"
#include "widgets/row_layout.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::menubar {

namespace {

// A round, tinted badge behind a row's symbol.
class BadgeView : public QWidget {
public:
    BadgeView(const QColor& color, QWidget* parent) : QWidget(parent), color_(color)
    {
        // Lets clicks on the badge through to the row beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        // The radius is half of the 28 pixels badge() gives each side, which makes a circle; any
        // larger size would show as a rounded rectangle.
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }

private:
    QColor color_;
};

void setButtonFont(QAbstractButton* button, int pixelSize, QFont::Weight weight)
{
    // Starts from the button's own font, so that only size and weight change and the family stays.
    QFont font = button->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    button->setFont(font);
}

}  // namespace

// The row has no parent yet: the caller must put it into a layout or under a widget, which then
// owns it. It is also resized here, because its children are placed by coordinates before a layout
// has given it a width.
QWidget* DashboardViewController::rowView(int height)
{
    auto* row = new QWidget;
    row->setFixedHeight(height);
    row->resize(kDashboardPanelWidth, height);
    return row;
}

// The badge belongs to the given row. The 16 pixel symbol sits in the middle of the 28 pixel
// circle: 6 + 16 + 6 = 28.
QWidget* DashboardViewController::badge(const QColor& color, const QString& symbol, const QPoint& origin, QWidget* to)
{
    auto* view = new BadgeView(color, to);
    placeInRow(view, QRectF(origin.x(), origin.y(), 28, 28));
    auto* image = new SymbolImageView(symbol, SystemColors::secondaryLabel(), view);
    image->setGeometry(6, 6, 16, 16);
    return view;
}

// The button shows no text, so its label serves as accessible name and tooltip. The symbol's name
// is kept as a property and as the accessible description, where it can be read back from the
// finished button.
QAbstractButton* DashboardViewController::iconButton(const QString& symbol, const QString& accessibilityLabel,
                                                     const QRect& frame, QWidget* to, std::function<void()> action)
{
    auto* button = new QPushButton(to);
    button->setIcon(SymbolCatalogue::icon(symbol, SystemColors::label()));
    button->setIconSize(QSize(14, 14));
    button->setProperty(SymbolCatalogue::kSymbolNameProperty, symbol);
    button->setAccessibleName(accessibilityLabel);
    button->setAccessibleDescription(symbol);
    button->setToolTip(accessibilityLabel);
    button->setFocusPolicy(Qt::NoFocus);
    placeInRow(button, frame);
    target(button, std::move(action))->connectTo(button, &QAbstractButton::clicked);
    return button;
}

QWidget* DashboardViewController::headerView()
{
    QWidget* header = rowView(54);
    addRowLabel(header, QStringLiteral("Corvane OS"), QRectF(18, 24, 180, 22), 18, SystemColors::label(),
                QFont::DemiBold);
    addRowLabel(header, QStringLiteral("Mac Control Center"), QRectF(18, 10, 180, 14), 11,
                SystemColors::secondaryLabel());
    iconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh Tavrel state"), QRect(324, 15, 30, 26),
               header, [this] { refreshState(); });
    iconButton(QStringLiteral("gearshape"), QStringLiteral("Open Tavrel settings"), QRect(360, 15, 30, 26), header,
               [this] {
                   // Tested at the time of the click, so the button does nothing while no callback
                   // is set, and one set after the header was built still works.
                   if (openSettings_) {
                       openSettings_();
                   }
               });
    return header;
}

// Built anew from the current state, with the selected tab marked by weight, tint and the
// "selected" property. A click only changes selectedTab_ and renders; the new look comes from the
// next tab bar, not from changing these buttons.
QWidget* DashboardViewController::tabView()
{
    QWidget* bar = rowView(44);
    int index = 0;
    for (const DashboardTab& tab : dashboardTabs(state_)) {
        const bool selected = selectedTab_ == tab.identifier;
        auto* button = new QPushButton(dashboardTabTitle(tab), bar);
        setButtonFont(button, 12, selected ? QFont::DemiBold : QFont::Medium);
        const QColor tint = selected ? SystemColors::systemBlue() : SystemColors::label();
        button->setIcon(SymbolCatalogue::icon(tab.symbol, tint));
        button->setIconSize(QSize(14, 14));
        button->setProperty(SymbolCatalogue::kSymbolNameProperty, tab.symbol);
        button->setProperty("selected", selected);
        button->setAccessibleName(dashboardTabTitle(tab));
        button->setAccessibleDescription(tab.symbol);
        button->setFocusPolicy(Qt::NoFocus);
        if (selected) {
            // The icon got its tint above; the text colour comes from the palette and has to be
            // set separately.
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, tint);
            button->setPalette(palette);
        }
        // Tabs are 118 wide and 10 apart: index 0 covers 14 to 132, index 1 starts at 142 and
        // index 2 covers 270 to 388.
        placeInRow(button, QRectF(14 + 128 * index, 7, 118, 30));
        // The identifier is copied into the action, because the tab it comes from is gone once the
        // loop has ended.
        target(button, [this, identifier = tab.identifier] {
            selectedTab_ = identifier;
            render();
        })->connectTo(button, &QAbstractButton::clicked);
        ++index;
    }
    return bar;
}

QWidget* DashboardViewController::searchBar()
{
    QWidget* bar = rowView(44);
    auto* field = new QLineEdit(bar);
    field->setPlaceholderText(dashboardSearchPlaceholder(selectedTab_));
    // Each search bar gets a new field, so the query typed so far is put back from searchQuery_.
    field->setText(searchQuery_);
    field->setClearButtonEnabled(true);
    field->setAccessibleName(field->placeholderText());
    placeInRow(field, QRectF(14, 7, 392, 30));
    // Only what the user types changes the query; setting the text above sent nothing.
    connect(field, &QLineEdit::textEdited, this, &DashboardViewController::searchChanged);
    // Remembers the field of the bar built last; renderMessage() clears this pointer because its
    // panel has no search bar.
    searchField_ = field;
    return bar;
}

QWidget* DashboardViewController::footerView()
{
    QWidget* footer = rowView(52);
    auto* button = new QPushButton(QStringLiteral("Open Corvane OS"), footer);
    setButtonFont(button, 11, QFont::Normal);
    button->setIcon(SymbolCatalogue::icon(QStringLiteral("arrow.up.right.square"), SystemColors::label()));
    button->setIconSize(QSize(14, 14));
    button->setProperty(SymbolCatalogue::kSymbolNameProperty, QStringLiteral("arrow.up.right.square"));
    button->setAccessibleName(QStringLiteral("Open Corvane OS"));
    button->setAccessibleDescription(QStringLiteral("arrow.up.right.square"));
    button->setFocusPolicy(Qt::NoFocus);
    placeInRow(button, QRectF(270, 12, 132, 28));
    target(button, [this] {
        // As with the settings button, an unset callback makes the click do nothing.
        if (openDashboard_) {
            openDashboard_();
        }
    })->connectTo(button, &QAbstractButton::clicked);
    addRowLabel(footer, QStringLiteral("Mac Control Center ready"), QRectF(18, 17, 236, 16), 11,
                SystemColors::secondaryLabel());
    return footer;
}

// Replaces the whole panel with header, message and footer. While a slider is held this is put
// off, since replacing the panel would take the slider away from under the user's hand.
void DashboardViewController::renderMessage(const QString& title, const QString& subtitle)
{
    if (sliderHeld()) {
        // The texts are copied, as the references may be gone by the time of the release. There is
        // one slot: a later message put off during the same hold replaces this one.
        afterSliderRelease_ = [this, title, subtitle] { renderMessage(title, subtitle); };
        return;
    }
    // Cleared before the header and footer are built, so that the targets of their new buttons are
    // not thrown away with the old ones.
    buttonTargets_.clear();
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerView());
    layout->addWidget(messageView(title, subtitle));
    layout->addWidget(footerView());
    // This panel has neither rows nor a search field, so neither pointer may go on leading to
    // widgets of the panel being replaced.
    rowList_ = nullptr;
    searchField_ = nullptr;
    install(stack, layout);
}

// An empty subtitle gets no label, and the title then moves from 48 to 38, closer to the middle of
// the 96 pixel row.
QWidget* DashboardViewController::messageView(const QString& title, const QString& subtitle)
{
    QWidget* view = rowView(96);
    const bool hasSubtitle = !subtitle.isEmpty();
    addRowLabel(view, title, QRectF(22, hasSubtitle ? 48 : 38, 376, 20), 14, SystemColors::label(), QFont::DemiBold,
                Qt::AlignCenter);
    if (hasSubtitle) {
        addRowLabel(view, subtitle, QRectF(32, 24, 356, 18), 12, SystemColors::secondaryLabel(), QFont::Normal,
                    Qt::AlignCenter);
    }
    return view;
}

QWidget* DashboardViewController::sectionHeader(const QString& title, std::optional<int> count)
{
    QWidget* view = rowView(34);
    addRowLabel(view, title, QRectF(18, 8, 280, 18), 14, SystemColors::secondaryLabel(), QFont::DemiBold);
    // Tests whether a count was given, not its value: a count of 0 is shown as "0", and only a
    // missing one leaves the place empty.
    if (count) {
        addRowLabel(view, QString::number(*count), QRectF(362, 8, 40, 16), 11, SystemColors::secondaryLabel(),
                    QFont::Medium, Qt::AlignRight | Qt::AlignVCenter);
    }
    return view;
}

void DashboardViewController::showError(const HubError& error)
{
    showCommandFailureAlert(error);
}

}  // namespace corvane::menubar
