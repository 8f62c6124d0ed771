// Screens as the notch panel sees them.
//
// A screen has a notch when its top safe-area inset is above 0, or when it
// reports both auxiliary top areas (left and right of the notch). No screen
// under Linux reports either, so the Qt provider never finds a notch; tests
// install a `FixedScreenProvider` to describe notched screens.
#pragma once

#include <QList>
#include <QRectF>

#include <memory>
#include <optional>

namespace corvane::menubar {

struct ScreenInfo {
    QRectF frame;           // whole screen, global coordinates (top-left origin)
    QRectF visibleFrame;    // without panels and docks
    double topSafeAreaInset = 0;
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;

    bool hasNotch() const;

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    // Every screen; the first is the main one. May be empty (no screen at all).
    virtual QList<ScreenInfo> screens() const = 0;
    // The screen that holds the menu bar / status item: the first one, if any.
    std::optional<ScreenInfo> mainScreen() const;
};

// QGuiApplication's screens; never a notch.
class QtScreenProvider final : public ScreenProvider {
public:
    QList<ScreenInfo> screens() const override;
};

class FixedScreenProvider final : public ScreenProvider {
public:
    explicit FixedScreenProvider(QList<ScreenInfo> screens) : screens_(std::move(screens)) {}
    QList<ScreenInfo> screens() const override { return screens_; }

private:
    QList<ScreenInfo> screens_;
};

// The provider in use (the Qt one by default).
const ScreenProvider& screenProvider();
// Replaces the provider; null restores the Qt one. Returns the previous one set here.
std::unique_ptr<ScreenProvider> setScreenProvider(std::unique_ptr<ScreenProvider> provider);

} // namespace corvane::menubar
