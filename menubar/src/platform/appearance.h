// Light and dark appearance, and the named colours the menu draws with.
//
// The appearance is read from the application palette: dark when the window
// colour is darker than the window text colour. `Appearance::instance()` emits
// `changed()` when the palette or the colour scheme changes, so the shell can
// forget its structure signature and rebuild the menu.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <optional>

class QWidget;

namespace corvane::menubar {

class Appearance : public QObject {
    Q_OBJECT
public:
    // The one instance, created on first use, living until the application ends.
    static Appearance* instance();

    // True when the current application palette is a dark one.
    static bool isDark();
    static bool isDark(const QPalette& palette);
    // The effective appearance of VIEW: the one fixed on it or on its nearest
    // ancestor that has one (setFixedAppearance), else the application's.
    static bool isDark(const QWidget* view);
    // Fixes the appearance of VIEW and everything inside it (true: dark), or
    // with none lets it follow the application again.
    static void setFixedAppearance(QWidget* view, std::optional<bool> dark);

    // Forces the answer of isDark() (tests); clearOverride() returns to the palette.
    static void overrideDark(bool dark);
    static void clearOverride();

signals:
    // The system appearance changed (palette or colour scheme).
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Appearance(QObject* parent);
    void notifyIfChanged();
};

// The named colours of the menu, resolved against the current appearance.
namespace SystemColors {
QColor label();
QColor secondaryLabel();
// The same for a given appearance (a view whose appearance is fixed).
QColor label(bool dark);
QColor secondaryLabel(bool dark);
QColor tertiaryLabel();
QColor quaternaryLabel();
QColor separator();
QColor control();              // control face (a switch track that is off)
QColor controlBackground();    // control background (the switch knob)
QColor controlAccent();        // the accent colour (palette highlight)
QColor keyboardFocusIndicator();
QColor windowBackground();
QColor systemGreen();
QColor systemRed();
QColor systemBlue();
QColor systemYellow();
QColor systemOrange();
QColor systemTeal();
QColor systemIndigo();
QColor systemPurple();
QColor white();
QColor black();
} // namespace SystemColors

// `color` with its alpha replaced (0 to 1).
QColor withAlpha(const QColor& color, double alpha);

} // namespace corvane::menubar
