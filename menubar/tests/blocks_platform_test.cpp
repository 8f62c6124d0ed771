// Small platform layers: alerts, screens and the notch, appearance, geometry.
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/geometry.h"
#include "platform/screens.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace corvane::menubar;

namespace {

TEST(Alerts, RecorderCatchesAlertsAndRestoresThePreviousPresenter)
{
    AlertPresenter* before = &alertPresenter();
    {
        ScopedAlertRecorder recorder;
        showAlert(QStringLiteral("Command failed"), QStringLiteral("Mac control request failed"));
        showAlert(QStringLiteral("Note"), QString(), Alert::Style::Informational);
        ASSERT_EQ(recorder.alerts().size(), 2);
        EXPECT_EQ(recorder.alerts()[0],
                  (Alert{QStringLiteral("Command failed"), QStringLiteral("Mac control request failed"),
                         Alert::Style::Warning}));
        EXPECT_EQ(recorder.alerts()[1].style, Alert::Style::Informational);
        {
            ScopedAlertRecorder inner;
            showAlert(QStringLiteral("Inner"), QString());
            EXPECT_EQ(inner.alerts().size(), 1);
        }
        showAlert(QStringLiteral("Outer again"), QString());
        EXPECT_EQ(recorder.alerts().size(), 3);
    }
    EXPECT_EQ(&alertPresenter(), before);
}

ScreenInfo screen(QRectF frame, QRectF visible, double inset = 0,
                  std::optional<QRectF> left = std::nullopt, std::optional<QRectF> right = std::nullopt)
{
    ScreenInfo info;
    info.frame = frame;
    info.visibleFrame = visible;
    info.topSafeAreaInset = inset;
    info.auxiliaryTopLeftArea = left;
    info.auxiliaryTopRightArea = right;
    return info;
}

TEST(Screens, NotchRules)
{
    struct Case {
        const char* name;
        ScreenInfo screen;
        bool notch;
    } const cases[] = {
        {"plain", screen(QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)), false},
        {"top inset", screen(QRectF(0, 0, 1512, 982), QRectF(0, 38, 1512, 944), 38), true},
        {"both auxiliary areas, no inset",
         screen(QRectF(0, 0, 1512, 982), QRectF(), 0, QRectF(0, 0, 660, 38), QRectF(852, 0, 660, 38)), true},
        {"one auxiliary area", screen(QRectF(0, 0, 1512, 982), QRectF(), 0, QRectF(0, 0, 660, 38)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.screen.hasNotch(), c.notch) << c.name;
    }
}

TEST(Screens, QtProviderNeverReportsANotchAndCanBeReplaced)
{
    for (const ScreenInfo& info : screenProvider().screens()) {
        EXPECT_FALSE(info.hasNotch());
        EXPECT_FALSE(info.frame.isEmpty());
    }
    const ScreenInfo notched = screen(QRectF(0, 0, 1512, 982), QRectF(0, 38, 1512, 944), 38);
    setScreenProvider(std::make_unique<FixedScreenProvider>(QList<ScreenInfo>{notched}));
    ASSERT_TRUE(screenProvider().mainScreen().has_value());
    EXPECT_TRUE(screenProvider().mainScreen()->hasNotch());
    setScreenProvider(std::make_unique<FixedScreenProvider>(QList<ScreenInfo>{}));
    EXPECT_FALSE(screenProvider().mainScreen().has_value());
    setScreenProvider(nullptr);
}

TEST(AppearanceTest, DarkFromPaletteAndChangeSignal)
{
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, QColor(0, 0, 0));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(255, 255, 255));
    EXPECT_FALSE(Appearance::isDark(light));
    EXPECT_TRUE(Appearance::isDark(dark));

    Appearance::overrideDark(true);
    EXPECT_TRUE(Appearance::isDark());
    Appearance::clearOverride();

    Appearance* appearance = Appearance::instance();
    ASSERT_NE(appearance, nullptr);
    EXPECT_EQ(appearance, Appearance::instance());
    int changes = 0;
    QObject::connect(appearance, &Appearance::changed, appearance, [&] { ++changes; });
    const QPalette original = QApplication::palette();
    QApplication::setPalette(dark);
    QApplication::processEvents();
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(Appearance::isDark());
    QApplication::setPalette(original);
    QApplication::processEvents();
    QObject::disconnect(appearance, &Appearance::changed, appearance, nullptr);
}

TEST(Geometry, BottomLeftFramesBecomeTopLeftFrames)
{
    EXPECT_EQ(flippedFrame(QRectF(14, 9, 16, 16), 34), QRectF(14, 9, 16, 16));
    EXPECT_EQ(flippedFrame(QRectF(40, 12, 260, 17), 40), QRectF(40, 11, 260, 17));
    EXPECT_EQ(flippedFrame(flippedFrame(QRectF(1, 2, 3, 4), 50), 50), QRectF(1, 2, 3, 4));
    QWidget parent;
    parent.resize(326, 30);
    QWidget child(&parent);
    placeUnflipped(&child, QRectF(268, 4, 44, 24));
    EXPECT_EQ(child.geometry(), QRect(268, 2, 44, 24));
    placeUnflipped(nullptr, QRectF()); // ignored
    EXPECT_EQ(insetRect(QRectF(0, 0, 100, 50), {4, 8, 4, 8}), QRectF(8, 4, 84, 42));
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_EQ(roundHalfAwayFromZero(42.4), 42);
}

} // namespace
