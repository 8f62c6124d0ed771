/*
 * Answers whether the menu is dark and resolves the named colours from that answer. For the
 * application, a forced value comes first, then light if no application exists, then the palette;
 * a widget first searches itself and its ancestors for a fixed value. One object watches
 * application events and the colour scheme and emits changed(). Colours are worked out at each
 * call, so code that stored a QColor has to ask again after that signal.
 */
#include "platform/appearance.h"

#include <QWidget>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QStyleHints>

#include <algorithm>

namespace corvane::menubar {

namespace {

int darkOverride = -1; // -1 none, 0 light, 1 dark
// The dynamic property that fixes a view's appearance (true: dark).
constexpr const char* kFixedAppearanceProperty = "corvaneFixedDarkAppearance";

// Weighted brightness from 0 to 1, green counting most. The components are used as stored, without
// undoing gamma, and alpha is ignored; the result serves only to compare two colours.
double luminance(const QColor& c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

QColor pick(const QColor& dark, const QColor& light)
{
    return Appearance::isDark() ? dark : light;
}

QPalette currentPalette()
{
    return QGuiApplication::palette();
}

} // namespace

Appearance::Appearance(QObject* parent) : QObject(parent)
{
    // A filter on the application object also receives the events of other objects, which is why
    // eventFilter() checks `watched`.
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // A scheme change may arrive together with a palette event, so receivers of changed() must
    // cope with more than one signal for a single switch.
    if (auto* hints = QGuiApplication::styleHints()) {
        connect(hints, &QStyleHints::colorSchemeChanged, this, [this] { notifyIfChanged(); });
    }
#endif
}

Appearance* Appearance::instance()
{
    // QPointer turns null when the application deletes its child, so a later call creates a new
    // instance instead of returning a dangling pointer.
    static QPointer<Appearance> theInstance;
    if (theInstance.isNull()) {
        // Parented to the application so it goes with it.
        theInstance = new Appearance(QCoreApplication::instance());
    }
    return theInstance.data();
}

bool Appearance::isDark()
{
    // Tested before the application check, so a forced answer works even without an application
    // object.
    if (darkOverride >= 0) {
        return darkOverride == 1;
    }
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    return isDark(currentPalette());
}

bool Appearance::isDark(const QWidget* view)
{
    // The nearest valid value wins, and a fixed light stops the walk just as a fixed dark does.
    // Parents are followed across window borders too, so a dialog with a parent widget inherits
    // from it. A fixed value also outranks overrideDark().
    for (const QWidget* widget = view; widget != nullptr; widget = widget->parentWidget()) {
        const QVariant fixed = widget->property(kFixedAppearanceProperty);
        if (fixed.isValid()) {
            return fixed.toBool();
        }
    }
    return isDark();
}

void Appearance::setFixedAppearance(QWidget* view, std::optional<bool> dark)
{
    if (view == nullptr) {
        return;
    }
    // Setting an invalid QVariant removes the dynamic property. QVariant(false) is valid, which
    // keeps "fixed light" distinct from "not fixed".
    view->setProperty(kFixedAppearanceProperty, dark ? QVariant(*dark) : QVariant());
}

bool Appearance::isDark(const QPalette& palette)
{
    // A window of (30, 30, 30) has brightness 0.12, below white text at 1.0, so the palette is
    // dark. Equal brightness counts as light.
    return luminance(palette.color(QPalette::Active, QPalette::Window))
           < luminance(palette.color(QPalette::Active, QPalette::WindowText));
}

void Appearance::overrideDark(bool dark)
{
    // Only the flag changes; changed() is not emitted, so colours already handed out stay as they
    // are.
    darkOverride = dark ? 1 : 0;
}

void Appearance::clearOverride()
{
    darkOverride = -1;
}

bool Appearance::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()
        && (event->type() == QEvent::ApplicationPaletteChange
            || event->type() == QEvent::ThemeChange)) {
        notifyIfChanged();
    }
    return QObject::eventFilter(watched, event);
}

void Appearance::notifyIfChanged()
{
    // Every palette change is reported: colours of the rows are chosen when a
    // row is built, so any change (not only light/dark) calls for a rebuild.
    emit changed();
}

namespace SystemColors {

// Label colours are translucent black or white, so they blend with whatever lies beneath; 217 of
// 255 is about 85 percent opacity.
QColor label(bool dark) { return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); }
QColor secondaryLabel(bool dark) { return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128); }
QColor label() { return label(Appearance::isDark()); }
QColor secondaryLabel() { return secondaryLabel(Appearance::isDark()); }
QColor tertiaryLabel() { return pick(QColor(255, 255, 255, 64), QColor(0, 0, 0, 66)); }
QColor quaternaryLabel() { return pick(QColor(255, 255, 255, 25), QColor(0, 0, 0, 25)); }
QColor separator() { return pick(QColor(255, 255, 255, 25), QColor(0, 0, 0, 25)); }
QColor control() { return pick(QColor(90, 90, 94), QColor(255, 255, 255)); }
QColor controlBackground() { return pick(QColor(30, 30, 30), QColor(255, 255, 255)); }
QColor controlAccent()
{
    // The accent follows the palette rather than isDark(), so overrideDark() does not affect it.
    // The fixed blue serves when there is no application to ask or the highlight is invalid.
    if (QCoreApplication::instance() != nullptr) {
        QColor highlight = currentPalette().color(QPalette::Active, QPalette::Highlight);
        if (highlight.isValid()) {
            return highlight;
        }
    }
    return QColor(0, 122, 255);
}
QColor keyboardFocusIndicator()
{
    QColor accent = controlAccent();
    accent.setAlphaF(0.5f);
    return accent;
}
QColor windowBackground() { return pick(QColor(30, 30, 30), QColor(236, 236, 236)); }
QColor systemGreen() { return pick(QColor(48, 209, 88), QColor(52, 199, 89)); }
QColor systemRed() { return pick(QColor(255, 69, 58), QColor(255, 59, 48)); }
QColor systemBlue() { return pick(QColor(10, 132, 255), QColor(0, 122, 255)); }
QColor systemYellow() { return pick(QColor(255, 214, 10), QColor(255, 204, 0)); }
QColor systemOrange() { return pick(QColor(255, 159, 10), QColor(255, 149, 0)); }
QColor systemTeal() { return pick(QColor(64, 200, 224), QColor(48, 176, 199)); }
QColor systemIndigo() { return pick(QColor(94, 92, 230), QColor(88, 86, 214)); }
QColor systemPurple() { return pick(QColor(191, 90, 242), QColor(175, 82, 222)); }
QColor white() { return QColor(255, 255, 255); }
QColor black() { return QColor(0, 0, 0); }

} // namespace SystemColors

QColor withAlpha(const QColor& color, double alpha)
{
    QColor c = color;
    // The alpha is replaced, not multiplied: a colour at alpha 217 given 0.5 ends at 0.5, not
    // 0.43.
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

} // namespace corvane::menubar
