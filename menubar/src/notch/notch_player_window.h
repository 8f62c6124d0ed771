// NotchPlayerWindow: the frameless panel of the now-playing pill and card.
//
// A Qt::Tool window that stays on top and never takes the focus by appearing
// or by being hovered (WindowDoesNotAcceptFocus, WA_ShowWithoutActivating);
// above, sticky and out of taskbars on an EWMH window manager. The focus is
// allowed only while the card is open after a click (setAcceptsFocus), so
// Escape reaches it. Always dark: with a compositing manager the panel is
// drawn translucent with rounded corners; without one, opaque with a rounded
// shape mask, so no black corners show.
//
// notchPanelFrame() is where the panel goes, a pure function of the screens.
#pragma once

#include "platform/screens.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::menubar {

enum class NotchPanelSize { compact, expanded };

inline constexpr QSize kNotchCompactSize{280, 38};
inline constexpr QSize kNotchExpandedSize{360, 232};
// Below the menu bar on a screen without a notch.
inline constexpr int kNotchTopMargin = 6;

// The panel's frame (top-left origin, global coordinates) on SCREENS: on the
// first screen with a notch, right below it; else on the main (first) screen,
// kNotchTopMargin below the top of its available area; centred horizontally.
// None without any screen.
std::optional<QRect> notchPanelFrame(NotchPanelSize size, const QList<ScreenInfo>& screens);

class NotchPlayerWindow : public QWidget {
    Q_OBJECT
public:
    explicit NotchPlayerWindow(QWidget* parent = nullptr);
    ~NotchPlayerWindow() override;

    // Called for Escape while the panel has the keyboard.
    std::function<void()> onDismiss;

    // Lifts or restores WindowDoesNotAcceptFocus, also on a window that shows.
    void setAcceptsFocus(bool accepts);
    bool acceptsFocus() const { return acceptsFocus_; }

    // Shows the panel without activating it, with its window-manager hints.
    void orderFront();
    // Shows the panel, raises it and asks for the keyboard focus.
    void makeKeyAndOrderFront();
    void orderOut();
    // The panel may take the keyboard focus and holds it. (A platform that
    // activates every window it shows does not make a hovered panel key.)
    bool isKeyWindow() const { return acceptsFocus_ && isActiveWindow(); }

    // Radius of the panel's rounded outline (follows the view it holds).
    void setCornerRadius(double radius);
    double cornerRadius() const { return cornerRadius_; }
    // Drawn translucent (a compositing manager runs) rather than opaque and shaped.
    bool isTranslucent() const { return translucent_; }

signals:
    // The panel gained (true) or lost (false) the keyboard focus.
    void keyWindowChanged(bool isKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShape();

    double cornerRadius_ = 12;
    bool acceptsFocus_ = false;
    bool translucent_ = false;
    bool wasKey_ = false;
};

}  // namespace corvane::menubar
