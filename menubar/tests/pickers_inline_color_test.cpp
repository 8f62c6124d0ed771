// Inline colour and colour-temperature pickers: pointer and key mapping,
// accessibility texts, and the views worked by mouse and keyboard.
#include "blocks_events.h"

#include "menu/inline_color_controls.h"
#include "widgets/stay_open_menu.h"

#include <QAccessible>
#include <QAccessibleInterface>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace corvane::menubar;
using namespace corvane::menubar::pickers;
using namespace blocks_test;

namespace {

// Checks the picker rules in two layers: first the plain functions that turn points, keys and
// values into results, by table, then the live views that take synthetic events and report through
// callbacks. The view tests watch two things together, the values reported and whether the menu's
// tracking is suspended, since a drag or a click has to hold the menu and then let it go. The
// pointer tables share this view size: less 6 at each side and 8 at top and bottom, it leaves a
// track with x from 6 to 210 and y from 8 to 40.
const QSizeF kView(216, 48);

// ---------------------------------------------------------------------------
// Plain rules

TEST(PickerGeometry, TrackIsInsetSixByEight)
{
    EXPECT_EQ(trackRect(kView), QRectF(6, 8, 204, 32));
}

// Points outside the track are clamped to its edge, not rejected. For {57, 32} the hue is (57 - 6)
// / 204 = 0.25 of 360, so 90, and the saturation is (40 - 32) / 32 = 0.25 of 100, so 25, measured
// up from the bottom edge.
TEST(ColorPickerPointer, MapsToHueAndSaturation)
{
    // Qt coordinates: y grows downwards, so the top of the track is y = 8.
    struct Case {
        const char* name;
        QPointF point;
        double hue, saturation;
    } const cases[] = {
        {"left of the track", {0, 24}, 0, 50},
        {"right of the track", {216, 24}, 360, 50},
        {"above the track", {108, 0}, 180, 100},
        {"below the track", {108, 48}, 180, 0},
        {"top-left corner", {6, 8}, 0, 100},
        {"bottom-right corner", {210, 40}, 360, 0},
        {"quarter across, quarter up", {57, 32}, 90, 25},
        {"far outside", {-500, 900}, 0, 0},
    };
    for (const auto& c : cases) {
        const HueSaturation v = colorValueAtPoint(c.point, kView);
        EXPECT_NEAR(v.hue, c.hue, 1e-9) << c.name;
        EXPECT_NEAR(v.saturation, c.saturation, 1e-9) << c.name;
    }
}

// The scale runs backwards: the left edge gives max and the right edge min. At x = 108, half way
// along the track, the value is 500 - 0.5 * 347 = 326.5; at x = 57 with a range of 100 to 500 it
// is 500 - 0.25 * 400 = 400.
TEST(TemperaturePickerPointer, WarmLeftCoolRight)
{
    struct Case {
        double x, min, max, expected;
    } const cases[] = {
        {0, 153, 500, 500},    {6, 153, 500, 500},   {210, 153, 500, 153},
        {216, 153, 500, 153},  {108, 153, 500, 326.5}, {57, 100, 500, 400},
        {100, 250, 250, 250},  // an empty range yields its one value
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(temperatureValueAtPoint(c.x, kView, c.min, c.max), c.expected, 1e-9) << c.x;
    }
}

// Left and right move the hue, up and down the saturation, by 5 for a plain press. Shift makes the
// saturation step 10; for the hue both shift rows end on a limit, so they only show a step of at
// least 10. Home and End go to the hue limits whether or not shift is held, and still pass the
// saturation through its clamp, which is why 140 comes back as 100. An empty optional means the
// key is not the picker's, which differs from a result equal to the old value.
TEST(ColorPickerKeys, Table)
{
    struct Case {
        const char* name;
        HueSaturation from;
        Key key;
        bool shift;
        std::optional<HueSaturation> to;
    } const cases[] = {
        {"left", {100, 50}, Key::Left, false, HueSaturation{95, 50}},
        {"shift left clamps at 0", {10, 50}, Key::Left, true, HueSaturation{0, 50}},
        {"right", {100, 50}, Key::Right, false, HueSaturation{105, 50}},
        {"shift right clamps at 360", {350, 50}, Key::Right, true, HueSaturation{360, 50}},
        {"up clamps at 100", {100, 98}, Key::Up, false, HueSaturation{100, 100}},
        {"shift up", {100, 50}, Key::Up, true, HueSaturation{100, 60}},
        {"down", {100, 50}, Key::Down, false, HueSaturation{100, 45}},
        {"shift down clamps at 0", {100, 4}, Key::Down, true, HueSaturation{100, 0}},
        {"home keeps saturation", {200, 40}, Key::Home, false, HueSaturation{0, 40}},
        {"end", {200, 40}, Key::End, true, HueSaturation{360, 40}},
        {"home clamps an out-of-range saturation", {200, 140}, Key::Home, false, HueSaturation{0, 100}},
        {"other keys change nothing", {200, 40}, Key::Other, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colorValueForKey(c.from, c.key, c.shift), c.to) << c.name;
    }
}

// Steps are 10, or 25 with shift, and the sign follows the track: left and down add, right and up
// subtract. So 495 + 10 = 505 is cut to 500, and 160 - 25 = 135 is raised to 153.
TEST(TemperaturePickerKeys, Table)
{
    struct Case {
        const char* name;
        double from;
        Key key;
        bool shift;
        std::optional<double> to;
    } const cases[] = {
        {"left at 495 clamps to the warm end", 495, Key::Left, false, 500},
        {"down is warmer", 300, Key::Down, false, 310},
        {"shift left", 300, Key::Left, true, 325},
        {"right", 300, Key::Right, false, 290},
        {"shift right from 160 clamps to the cool end", 160, Key::Right, true, 153},
        {"up is cooler", 300, Key::Up, true, 275},
        {"home is the warm end", 300, Key::Home, false, 500},
        {"end is the cool end", 300, Key::End, false, 153},
        {"other keys change nothing", 300, Key::Other, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temperatureValueForKey(c.from, 153, 500, c.key, c.shift), c.to) << c.name;
    }
    // With min equal to max, a start value outside the range is pulled to the one value as well:
    // 300 + 10 ends at 250.
    EXPECT_EQ(temperatureValueForKey(300, 250, 250, Key::Left, false), 250.0);
    // Increment means cooler, so it lowers the number: 158 - 10 = 148 is held at 153. Decrement
    // raises it, from 300 to 310.
    EXPECT_EQ(temperatureIncrement(158, 153, 500), 153);
    EXPECT_EQ(temperatureDecrement(300, 153, 500), 310);
}

TEST(PickerKeys, FromQtKeys)
{
    EXPECT_EQ(keyFromQt(Qt::Key_Left), Key::Left);
    EXPECT_EQ(keyFromQt(Qt::Key_Right), Key::Right);
    EXPECT_EQ(keyFromQt(Qt::Key_Up), Key::Up);
    EXPECT_EQ(keyFromQt(Qt::Key_Down), Key::Down);
    EXPECT_EQ(keyFromQt(Qt::Key_Home), Key::Home);
    EXPECT_EQ(keyFromQt(Qt::Key_End), Key::End);
    EXPECT_EQ(keyFromQt(Qt::Key_A), Key::Other);
    EXPECT_EQ(keyFromQt(Qt::Key_PageUp), Key::Other);
}

// The exact halves pin the rounding mode. Rounding halves to even would turn 0.5 into 0, 2.5 into
// 2 and 370.5 into 370, and these rows would fail.
TEST(PickerAccessibility, ValueTexts)
{
    struct Case {
        double hue, saturation;
        const char* text;
    } const colors[] = {
        {119.6, 50.2, "120 degrees hue, 50 percent saturation"},
        {0.5, 2.5, "1 degrees hue, 3 percent saturation"}, // halves away from zero
        {360, 100, "360 degrees hue, 100 percent saturation"},
        {0.49, 0, "0 degrees hue, 0 percent saturation"},
    };
    for (const auto& c : colors) {
        EXPECT_EQ(colorAccessibilityValue(c.hue, c.saturation), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(temperatureAccessibilityValue(370.4), QStringLiteral("370 mireds"));
    EXPECT_EQ(temperatureAccessibilityValue(370.5), QStringLiteral("371 mireds"));
    EXPECT_EQ(temperatureAccessibilityValue(153), QStringLiteral("153 mireds"));
}

TEST(PickerActivation, Texts)
{
    EXPECT_TRUE(isActivationText(QStringLiteral(" ")));
    EXPECT_TRUE(isActivationText(QStringLiteral("\r")));
    EXPECT_TRUE(isActivationText(QString(QChar(0x0003))));
    // A longer text still counts when it starts with an activation character, so the rule is not a
    // comparison of the whole string.
    EXPECT_TRUE(isActivationText(QStringLiteral(" x")));
    EXPECT_FALSE(isActivationText(QString()));
    EXPECT_FALSE(isActivationText(QStringLiteral("a")));
    EXPECT_FALSE(isActivationText(QStringLiteral("\t")));
}

TEST(ColorField, ColoursAndSize)
{
    struct Case {
        double h, s, b;
        Rgb8 rgb;
    } const cases[] = {
        {0, 1, 1, {255, 0, 0}},   {1.0 / 3, 1, 1, {0, 255, 0}}, {2.0 / 3, 1, 1, {0, 0, 255}},
        {1, 1, 1, {255, 0, 0}},   {0.5, 0, 1, {255, 255, 255}}, {0.5, 0.5, 1, {127, 255, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hsbToRgb8(c.h, c.s, c.b), c.rgb) << c.h << "," << c.s;
    }
    const QImage field = colorFieldImage(QSizeF(204.7, 32.9));
    ASSERT_EQ(field.size(), QSize(204, 32)); // truncated to whole points
    EXPECT_EQ(field.pixelColor(0, 31), QColor(255, 255, 255));   // bottom-left: no saturation
    EXPECT_EQ(field.pixelColor(0, 0), QColor(255, 0, 0));        // top-left: hue 0, full
    // Pure red in column 203 needs the last column to stand for the full hue of 360. Spreading the
    // hue over 204 steps instead would stop just short and leave some blue in this pixel.
    EXPECT_EQ(field.pixelColor(203, 0), QColor(255, 0, 0));      // top-right: hue 360
    // The size is truncated before it is checked, so 1.9 counts as 1, and a side of one point
    // gives a null image.
    EXPECT_TRUE(colorFieldImage(QSizeF(1.9, 30)).isNull());
    EXPECT_TRUE(colorFieldImage(QSizeF(30, 1)).isNull());
    EXPECT_DOUBLE_EQ(temperatureMarkerFraction(500, 153, 500), 0.0);
    EXPECT_DOUBLE_EQ(temperatureMarkerFraction(153, 153, 500), 1.0);
    // An empty or reversed range has no usable span to divide by, so the marker goes to the middle
    // whatever the value is.
    EXPECT_DOUBLE_EQ(temperatureMarkerFraction(200, 300, 300), 0.5);
    EXPECT_DOUBLE_EQ(temperatureMarkerFraction(200, 400, 300), 0.5);
}

// ---------------------------------------------------------------------------
// Views

struct ColorReport {
    double hue, saturation;
    bool isFinal;
};

// Records each report together with the menu's state at that moment, so a test can tell that
// tracking was suspended during the callback and not just before or after it. The two vectors grow
// in step, so the same index in both means the same report.
struct ColorPickerFixture : ::testing::Test {
    void SetUp() override
    {
        menu = std::make_unique<StayOpenMenu>();
        picker = std::make_unique<InlineColorPickerView>(
            10, 50, [this](double h, double s, bool f) {
                reports.push_back({h, s, f});
                // The null check is needed because WorksWithoutAMenu destroys the menu and then
                // keeps using the picker.
                suspendedAtReport.push_back(menu && menu->isTrackingSuspended());
            });
        picker->setStayOpenMenu(menu.get());
        // Shown so that the later hide() in HiddenMidDragReleasesTheMenu is a real change from
        // visible to hidden.
        picker->show();
    }
    std::unique_ptr<StayOpenMenu> menu;
    std::unique_ptr<InlineColorPickerView> picker;
    std::vector<ColorReport> reports;
    std::vector<bool> suspendedAtReport;
};

TEST_F(ColorPickerFixture, CreatedAsASliderNamedColor)
{
    EXPECT_EQ(picker->size(), QSize(216, 48));
    EXPECT_EQ(picker->sizeHint(), QSize(216, 48));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Color"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("10 degrees hue, 50 percent saturation"));
    EXPECT_TRUE(reports.empty());
}

// The press and the two moves give one draft each and the release gives the final, hence four
// reports. The final value comes from the release point, not from the last move: {230, -5} is
// clamped to hue 360 and saturation 100.
TEST_F(ColorPickerFixture, DragReportsDraftsAndOneFinalAtTheReleasePoint)
{
    press(picker.get(), {20, 20});
    drag(picker.get(), {60, 25});
    drag(picker.get(), {100, 30});
    EXPECT_TRUE(menu->isTrackingSuspended());
    release(picker.get(), {230, -5}); // released beyond the right edge, above the track
    EXPECT_FALSE(menu->isTrackingSuspended());

    ASSERT_EQ(reports.size(), 4u);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].isFinal) << i;
        EXPECT_TRUE(suspendedAtReport[i]) << i;
    }
    EXPECT_TRUE(reports.back().isFinal);
    EXPECT_EQ(reports.back().hue, 360);
    EXPECT_EQ(reports.back().saturation, 100);
    EXPECT_EQ(picker->hue(), 360);
}

TEST_F(ColorPickerFixture, ReleaseLeftAndBelowGivesZeroes)
{
    press(picker.get(), {100, 20});
    release(picker.get(), {-40, 90});
    // Stops the test here when nothing was reported, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().isFinal);
    EXPECT_EQ(reports.back().hue, 0);
    EXPECT_EQ(reports.back().saturation, 0);
}

// A key press has no draft stage: each handled key gives one final report and one accessibility
// change. An unhandled key adds no report, so the size stays at 2.
TEST_F(ColorPickerFixture, KeysReportFinalValues)
{
    key(picker.get(), Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].hue, 0);
    EXPECT_EQ(reports[0].saturation, 50);
    EXPECT_TRUE(reports[0].isFinal);
    key(picker.get(), Qt::Key_End);
    EXPECT_EQ(picker->hue(), 360);
    EXPECT_EQ(picker->saturation(), 50);
    EXPECT_EQ(picker->accessibilityValueChangeCount(), 2);
    EXPECT_FALSE(key(picker.get(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    EXPECT_EQ(reports.size(), 2u);
}

// The accessibility actions take the same plain step of 5 as the arrow keys, from 10 to 15 and
// back to 10.
TEST_F(ColorPickerFixture, AccessibilityIncrementRaisesHueAsFinal)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(accessible, nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].hue, 15);
    EXPECT_TRUE(reports[0].isFinal);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(picker->hue(), 10);
}

// No release event arrives here, so hiding has to end the suspension itself; otherwise the menu
// would stay suspended after the picker is gone from view.
TEST_F(ColorPickerFixture, HiddenMidDragReleasesTheMenu)
{
    press(picker.get(), {20, 20});
    ASSERT_TRUE(menu->isTrackingSuspended());
    picker->hide();
    EXPECT_FALSE(menu->isTrackingSuspended());
}

TEST_F(ColorPickerFixture, WorksWithoutAMenu)
{
    // The picker was given this menu in SetUp and is not told to drop it, so it has to cope with
    // the menu being destroyed. Both reports, the draft from the press and the final from the
    // release, must still arrive.
    menu.reset();
    press(picker.get(), {20, 20});
    release(picker.get(), {20, 20});
    EXPECT_EQ(reports.size(), 2u);
}

// Unlike the colour picker, this one sends no drafts: the callback runs once per drag, with the
// value at the release point. Tracking is still suspended for the whole drag.
TEST(TemperaturePickerView, DragReportsOnlyOnRelease)
{
    StayOpenMenu menu;
    std::vector<double> reports;
    InlineTemperaturePickerView picker(300, 153, 500, [&](double v) { reports.push_back(v); });
    picker.setStayOpenMenu(&menu);
    EXPECT_EQ(picker.accessibilityValue(), QStringLiteral("300 mireds"));
    press(&picker, {100, 24});
    drag(&picker, {50, 24});
    drag(&picker, {20, 24});
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(menu.isTrackingSuspended());
    release(&picker, {-3, 24}); // left of the track: the warm end
    EXPECT_FALSE(menu.isTrackingSuspended());
    EXPECT_EQ(reports, std::vector<double>({500}));

    press(&picker, {100, 24});
    release(&picker, {400, 24});
    EXPECT_EQ(reports, std::vector<double>({500, 153}));
}

TEST(TemperaturePickerView, KeysAndAccessibility)
{
    // All three pickers in this test append to the one vector, so its order follows the order of
    // the key presses and actions below.
    std::vector<double> reports;
    InlineTemperaturePickerView picker(495, 153, 500, [&](double v) { reports.push_back(v); });
    key(&picker, Qt::Key_Left);
    EXPECT_EQ(picker.value(), 500);
    InlineTemperaturePickerView cool(160, 153, 500, [&](double v) { reports.push_back(v); });
    key(&cool, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(cool.value(), 153);
    EXPECT_EQ(reports, std::vector<double>({500, 153}));

    InlineTemperaturePickerView a11y(300, 153, 500, [&](double v) { reports.push_back(v); });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&a11y);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Color temperature"));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(a11y.value(), 290); // towards the cool end
    EXPECT_EQ(reports.back(), 290);
    EXPECT_EQ(a11y.accessibilityValueChangeCount(), 1);

    EXPECT_FALSE(key(&a11y, Qt::Key_Tab));
    EXPECT_EQ(a11y.value(), 290);
}

// The drag gives one report and each key one more, so a key reports even when the value cannot
// change.
TEST(TemperaturePickerView, EmptyRangeYieldsItsOneValue)
{
    std::vector<double> reports;
    InlineTemperaturePickerView picker(250, 250, 250, [&](double v) { reports.push_back(v); });
    press(&picker, {30, 24});
    release(&picker, {200, 24});
    key(&picker, Qt::Key_Left);
    key(&picker, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(reports, std::vector<double>({250, 250, 250}));
}

TEST(ColorButton, ActivationKeysAndClickRunTheHandlerSuspended)
{
    StayOpenMenu menu;
    InlineColorButtonView button(InlineColorButtonView::Kind::temperature, QRect(142, 8, 18, 18));
    EXPECT_EQ(button.kind(), InlineColorButtonView::Kind::temperature);
    button.setStayOpenMenu(&menu);
    std::vector<bool> suspendedInHandler;
    button.onClick = [&] { suspendedInHandler.push_back(menu.isTrackingSuspended()); };

    key(&button, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    key(&button, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    key(&button, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    press(&button, {9, 9});
    release(&button, {9, 9}); // acts on mouse-down only
    // Three keys and one mouse press make four runs, each with tracking suspended; a run on
    // release would add a fifth.
    EXPECT_EQ(suspendedInHandler, std::vector<bool>(4, true));
    EXPECT_FALSE(menu.isTrackingSuspended());

    EXPECT_FALSE(key(&button, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    EXPECT_EQ(suspendedInHandler.size(), 4u);
    EXPECT_TRUE(button.accessibilityPerformPress());
    EXPECT_EQ(suspendedInHandler.size(), 5u);
}

// The handler destroys the menu while the button has its tracking suspended, so when the handler
// returns the button must look again before it resumes tracking. Its own reference has to read as
// null by then.
TEST(ColorButton, HandlerThatDropsTheMenuIsSafe)
{
    auto menu = std::make_unique<StayOpenMenu>();
    InlineColorButtonView button;
    EXPECT_EQ(button.kind(), InlineColorButtonView::Kind::rgb);
    button.setStayOpenMenu(menu.get());
    button.onClick = [&] { menu.reset(); };
    button.performClick();
    EXPECT_EQ(button.stayOpenMenu(), nullptr);
    button.onClick = nullptr;
    button.performClick(); // no handler, no menu
}

// The gradient is built by painting, not by the constructor, and covers only the track: 216 - 12 =
// 204 by 48 - 16 = 32.
TEST(ColorPickerPaint, FieldIsComputedOnceOnFirstPaint)
{
    InlineColorPickerView picker(0, 0, [](double, double, bool) {});
    EXPECT_TRUE(picker.cachedGradient().isNull());
    QImage canvas(216, 48, QImage::Format_ARGB32_Premultiplied);
    picker.render(&canvas);
    EXPECT_EQ(picker.cachedGradient().size(), QSize(204, 32));
}

} // namespace
