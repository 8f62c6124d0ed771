// Controls of the menu rows: slider, stepper, toggle switch, colour well,
// action view, button target, panel view, and the eased timing they use.
#include "blocks_events.h"

#include "platform/appearance.h"
#include "platform/motion.h"
#include "widgets/action_view.h"
#include "widgets/button_target.h"
#include "widgets/first_mouse_color_well.h"
#include "widgets/music_panel_view.h"
#include "widgets/separator_view.h"
#include "widgets/stay_open_menu.h"
#include "widgets/stay_open_slider.h"
#include "widgets/stay_open_stepper.h"
#include "widgets/toggle_switch.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QEasingCurve>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace corvane::menubar;
using namespace blocks_test;

namespace {

// ---------------------------------------------------------------------------
// StayOpenSlider

struct SliderFixture : ::testing::Test {
    void SetUp() override
    {
        // The host is sized like a menu row and owns the slider as its child. That is why the
        // slider is kept as a plain pointer and no test deletes it.
        host = std::make_unique<QWidget>();
        host->resize(326, 38);
        // The lambda reads the slider only when the action runs, so the target can be built first,
        // while the pointer is still null. The slider's constructor needs the target's address.
        target = std::make_unique<ButtonTarget>([this] { values.push_back(slider->doubleValue()); });
        slider = new StayOpenSlider(20, 0, 100, target.get(), host.get());
        slider->setGeometry(96, 8, 174, 22);
        menu = std::make_unique<StayOpenMenu>();
        slider->setStayOpenMenu(menu.get());
        host->show();
    }

    // Members are destroyed from the last to the first, so the menu and the target go before the
    // host, which then deletes the slider. The slider must therefore cope with outliving both of
    // them.
    std::unique_ptr<QWidget> host;
    std::unique_ptr<ButtonTarget> target;
    std::unique_ptr<StayOpenMenu> menu;
    StayOpenSlider* slider = nullptr;
    std::vector<double> values;
};

TEST_F(SliderFixture, SuspendsTheMenuForTheWholeDragAndReportsEachStep)
{
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 20.0);
    const double y = slider->height() / 2.0;
    std::vector<bool> suspendedDuringDrag;
    // With a width of 174 the press lands at x 34.8 and the moves at 52.2, 69.6, 87 and 104.4. The
    // suspended state is sampled after the press and after every move, which gives the five
    // entries compared below.
    press(slider, {slider->width() * 0.2, y});
    suspendedDuringDrag.push_back(menu->isTrackingSuspended());
    for (double f : {0.3, 0.4, 0.5, 0.6}) {
        drag(slider, {slider->width() * f, y});
        suspendedDuringDrag.push_back(menu->isTrackingSuspended());
    }
    EXPECT_EQ(suspendedDuringDrag, std::vector<bool>(5, true));
    const size_t duringDrag = values.size();
    EXPECT_GE(duringDrag, 3u); // continuous: the action runs during the drag
    // Each report must be larger than the one before it. Since the pointer moves only to the
    // right, an equal value here would mean that the same step was sent twice.
    for (size_t i = 1; i < duringDrag; ++i) {
        EXPECT_GT(values[i], values[i - 1]);
    }
    // The release repeats the last drag position, so the extra report it sends is tied to the end
    // of the drag and not to a further move. The bounds of 40 and 80 are wide because the exact
    // value at 60% of the width depends on the knob's size and the track's margins.
    release(slider, {slider->width() * 0.6, y});
    EXPECT_FALSE(menu->isTrackingSuspended());
    ASSERT_EQ(values.size(), duringDrag + 1); // and once more on release
    EXPECT_GT(values.back(), 40.0);
    EXPECT_LT(values.back(), 80.0);
}

TEST_F(SliderFixture, NonContinuousSliderReportsOnlyOnRelease)
{
    slider->setContinuous(false);
    const double y = slider->height() / 2.0;
    press(slider, {slider->width() * 0.2, y});
    drag(slider, {slider->width() * 0.5, y});
    drag(slider, {slider->width() * 0.7, y});
    // The value may follow the pointer during the drag, but the target hears nothing until the
    // release, which then sends one value. The moves to 50% and 70% of the width must not be
    // queued up and sent later.
    EXPECT_TRUE(values.empty());
    release(slider, {slider->width() * 0.7, y});
    ASSERT_EQ(values.size(), 1u);
    EXPECT_GT(values.front(), 50.0);
}

TEST_F(SliderFixture, ValueFromCodeSendsNothingAndStaysExact)
{
    // Three inputs from code: 42.6 must come back unrounded, 500 is clamped to the maximum of 100,
    // and infinity gives 0 and not 100, so a non-finite number is not treated as a very large one.
    // None of them may reach the target, or an owner that refreshes the slider would trigger its
    // own action.
    slider->setDoubleValue(42.6);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 42.6);
    slider->setDoubleValue(500);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 100.0);
    slider->setDoubleValue(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.0);
    EXPECT_TRUE(values.empty());
}

TEST_F(SliderFixture, HiddenOrMenuGoneMidDragNeverLeavesTheMenuSuspended)
{
    const double y = slider->height() / 2.0;
    press(slider, {10, y});
    ASSERT_TRUE(menu->isTrackingSuspended());
    // Suspension is normally lifted by the release. A hidden slider gets none, so hiding has to
    // end the drag itself, or the menu would stay suspended for good.
    slider->hide(); // the row was rebuilt under the pointer: no release follows
    EXPECT_FALSE(menu->isTrackingSuspended());

    slider->show();
    press(slider, {10, y});
    // The fixture's pointer is emptied while the slider still tracks. The slider has to notice the
    // menu's destruction by itself, which the null stayOpenMenu() at the end confirms.
    menu.reset(); // the menu went away during the drag
    drag(slider, {40, y});
    release(slider, {40, y}); // must not touch the dead menu
    EXPECT_EQ(slider->stayOpenMenu(), nullptr);
}

TEST(StayOpenSliderAlone, TracksWithoutAMenu)
{
    QWidget host;
    // There is neither a target nor a menu here, so the actionSent signal is the one way to see
    // the slider act. At least two reports are expected, one from the move and one from the
    // release.
    StayOpenSlider slider(0, 0, 10, nullptr, &host);
    slider.setGeometry(0, 0, 100, 22);
    int sent = 0;
    QObject::connect(&slider, &StayOpenSlider::actionSent, [&](double) { ++sent; });
    press(&slider, {10, 11});
    drag(&slider, {60, 11});
    release(&slider, {60, 11});
    EXPECT_GE(sent, 2);
}

// ---------------------------------------------------------------------------
// StayOpenStepper

TEST(StayOpenStepperRules, NextValue)
{
    // Each row gives the inputs of one step and the value it must lead to. Wrapping happens only
    // from the end itself: 35 up gives 5, while 34.8 up would be 35.3 and stops at 35 even with
    // wrapping on. A start beyond the range comes back to its edge, as 40 down gives 35 and not
    // 39.5. Where minimum and maximum are equal, the value stays.
    struct Case {
        double value, min, max, step;
        int direction;
        bool wraps;
        double expected;
    } const cases[] = {
        {22, 5, 35, 0.5, +1, true, 22.5},
        {22, 5, 35, 0.5, -1, true, 21.5},
        {35, 5, 35, 0.5, +1, false, 35},
        {35, 5, 35, 0.5, +1, true, 5},
        {5, 5, 35, 0.5, -1, true, 35},
        {5, 5, 35, 0.5, -1, false, 5},
        {34.8, 5, 35, 0.5, +1, true, 35}, // an overshoot first stops at the end
        {40, 5, 35, 0.5, -1, false, 35},
        {10, 10, 10, 1, +1, true, 10},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(stepperNextValue(c.value, c.min, c.max, c.step, c.direction, c.wraps),
                         c.expected)
            << c.value << " dir " << c.direction << " wraps " << c.wraps;
    }
}

TEST(StayOpenStepperWidget, ActsOnPressAndSuspendsUntilRelease)
{
    QWidget host;
    StayOpenMenu menu;
    StayOpenStepper stepper(QRect(274, 4, 26, 24), &host);
    stepper.setMinValue(5);
    stepper.setMaxValue(35);
    stepper.setIncrement(0.5);
    stepper.setValue(22);
    stepper.setStayOpenMenu(&menu);
    std::vector<double> sent;
    // The handler reads the stepper's value when it is called. Finding 22.5 in the list therefore
    // shows that the value is changed before the action runs, not after it.
    ButtonTarget target([&] { sent.push_back(stepper.value()); });
    stepper.setTarget(&target);

    // The stepper is 24 high, so y 4 falls in the upper half and y 20 in the lower one. A press
    // alone must act, and the release that follows may only lift the suspension, without sending a
    // second value.
    press(&stepper, {13, 4}); // upper arrow
    EXPECT_TRUE(menu.isTrackingSuspended());
    EXPECT_EQ(sent, std::vector<double>({22.5}));
    release(&stepper, {13, 4});
    EXPECT_FALSE(menu.isTrackingSuspended());

    click(&stepper, {13, 20}); // lower arrow
    EXPECT_EQ(sent, std::vector<double>({22.5, 22.0}));
    // The value is 22.0 at this point, and the accessibility text drops the empty decimal.
    EXPECT_EQ(stepper.accessibilityValue(), QStringLiteral("22"));
}

TEST(StayOpenStepperWidget, HoldingAnArrowRepeatsUntilRelease)
{
    StayOpenMenu menu;
    StayOpenStepper stepper(QRect(0, 0, 26, 24));
    stepper.setMinValue(5);
    stepper.setMaxValue(35);
    stepper.setIncrement(0.5);
    stepper.setValue(10);
    stepper.setStayOpenMenu(&menu);
    int sent = 0;
    QObject::connect(&stepper, &StayOpenStepper::actionSent, [&](double) { ++sent; });
    press(&stepper, {13, 20}); // lower arrow, held
    // The first report comes from the press and the later ones from the repeat. Waiting for a
    // count instead of a time keeps the test independent of the repeat rate and of the machine's
    // speed.
    ASSERT_TRUE(waitUntil([&] { return sent >= 3; }));
    EXPECT_TRUE(menu.isTrackingSuspended());
    release(&stepper, {13, 20});
    EXPECT_FALSE(menu.isTrackingSuspended());
    const int atRelease = sent;
    // More than three steps may have been taken by now, so the expected value is worked out from
    // the count: three steps give 10 - 1.5 = 8.5. The minimum of 5 is ten steps away, which leaves
    // room before the lower end would spoil this sum.
    EXPECT_DOUBLE_EQ(stepper.value(), 10 - 0.5 * atRelease);
    QElapsedTimer settle;
    settle.start();
    // The event loop has to run during these 300 ms. A plain sleep would hold back a repeat timer
    // that was left running, and the check after it would pass for the wrong reason.
    while (settle.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(sent, atRelease); // no repeat after the release
}

// ---------------------------------------------------------------------------
// CorvaneToggleSwitch and ButtonTarget

TEST(ToggleSwitch, ActsOnMouseDownBeforeRelease)
{
    QWidget host;
    CorvaneToggleSwitch toggle(QRect(268, 4, 44, 24), &host);
    std::vector<bool> seen;
    // The handler notes the state it finds, so the list shows both how often the action ran and
    // that the switch had already flipped when it did.
    ButtonTarget target([&] { seen.push_back(toggle.isOn()); });
    toggle.setTarget(&target);

    press(&toggle, {10, 10});
    EXPECT_EQ(seen, std::vector<bool>({true})); // flipped first, then the action, before mouse-up
    release(&toggle, {10, 10});
    EXPECT_EQ(seen.size(), 1u); // release is ignored
    click(&toggle, {10, 10});
    EXPECT_EQ(seen, std::vector<bool>({true, false}));

    // The events are sent straight to the widget, so the disabled switch has to turn the click
    // away itself. Neither the action count nor the state may change.
    toggle.setEnabled(false);
    click(&toggle, {10, 10});
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(toggle.isOn());
}

TEST(ToggleSwitch, SettingFromCodeSendsNothingButChangesTheAccessibilityValue)
{
    CorvaneToggleSwitch toggle;
    int sent = 0;
    ButtonTarget target([&] { ++sent; });
    toggle.setTarget(&target);
    // The interface is fetched once and asked again after setOn(). Its value must be read from the
    // switch at that moment and not stored when the interface was made.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("0"));
    toggle.setOn(true);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("1"));
    EXPECT_EQ(toggle.accessibilityValueChangeCount(), 1);
    EXPECT_EQ(sent, 0);
}

TEST(ToggleSwitch, KnobSitsRightWhenOnAndLeftWhenOff)
{
    // The override is static and would carry over into later tests. The checks below are EXPECT
    // ones, which let the test run on after a failure and reach clearOverride().
    Appearance::overrideDark(false);
    CorvaneToggleSwitch toggle(QRect(0, 0, 44, 24));
    // The canvas has the size of the switch, so a pixel's coordinates are the widget's own. It is
    // drawn right after setOn(), with no event loop in between, so the knob of this switch, which
    // is not shown, must already be at its final place.
    auto render = [&] {
        QImage canvas(44, 24, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        toggle.render(&canvas);
        return canvas;
    };
    const QColor green = SystemColors::systemGreen();
    toggle.setOn(true);
    QImage on = render();
    // The same two pixels serve both states. The knob is 18 wide and stays 3 away from either end
    // of the 44-wide track, so its centre is at x 32 when on and at x 12 when off.
    EXPECT_EQ(on.pixelColor(12, 12), green);                  // track shows left of the knob
    EXPECT_EQ(on.pixelColor(32, 12), QColor(255, 255, 255));  // knob centre (x 23 to 41)
    toggle.setOn(false);
    QImage off = render();
    EXPECT_EQ(off.pixelColor(12, 12), QColor(255, 255, 255)); // knob centre (x 3 to 21)
    EXPECT_NE(off.pixelColor(32, 12), green);
    Appearance::clearOverride();
}

TEST(ToggleSwitch, TargetIsHeldWeakly)
{
    QWidget host;
    CorvaneToggleSwitch toggle(QRect(0, 0, 44, 24), &host);
    int calls = 0;
    {
        // The inner block destroys the target while the switch lives on. target() must then answer
        // null, and a further click must find nobody to call.
        ButtonTarget target([&] { ++calls; });
        toggle.setTarget(&target);
        click(&toggle, {5, 5});
    }
    EXPECT_EQ(toggle.target(), nullptr);
    click(&toggle, {5, 5}); // the target is gone: nothing runs, nothing crashes
    EXPECT_EQ(calls, 1);
}

TEST(ButtonTargetTest, CallsItsHandlerWhateverTheSender)
{
    int calls = 0;
    ButtonTarget target([&] { ++calls; });
    QObject someone;
    target.invoke(nullptr);
    target.invoke(&someone);
    target.invoke(&target);
    EXPECT_EQ(calls, 3);
    // Calling by name works only while invoke is known to Qt's meta-object system and takes
    // exactly a QObject*. The call is direct within one thread, so the count has already risen
    // when it returns.
    EXPECT_TRUE(QMetaObject::invokeMethod(&target, "invoke", Q_ARG(QObject*, &someone)));
    EXPECT_EQ(calls, 4);
}

// ---------------------------------------------------------------------------
// FirstMouseColorWell

TEST(ColorWell, ChosenColourIsStoredAndSentCancelSendsNothing)
{
    // The chooser holds a reference to this variable, so the test changes the user's answer
    // between presses: first a colour, then an empty value that stands for cancelling.
    std::optional<QColor> answer = QColor(10, 20, 30);
    FirstMouseColorWell::setColorChooser(
        [&](const QColor&, QWidget*) { return answer; });
    QWidget host;
    FirstMouseColorWell well(QRect(0, 0, 44, 24), &host);
    std::vector<QColor> sent;
    QObject::connect(&well, &FirstMouseColorWell::actionSent, [&](const QColor& c) { sent.push_back(c); });
    press(&well, {5, 5});
    answer.reset();
    press(&well, {5, 5});
    // The chooser is shared by the whole class and refers to locals of this test, so it is taken
    // out before the ASSERT. A failing ASSERT returns at once and would leave a function with
    // dangling references behind.
    FirstMouseColorWell::setColorChooser({});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front(), QColor(10, 20, 30));
    EXPECT_EQ(well.color(), QColor(10, 20, 30));
}

// ---------------------------------------------------------------------------
// ActionView

TEST(ActionViewLook, StateTable)
{
    const QColor fill(1, 2, 3), stroke(4, 5, 6), hoverFill(7, 8, 9), pressedStroke(10, 11, 12);
    struct Case {
        const char* name;
        // The rows name just the colours they set and leave the others empty. Such named
        // initializers must keep the order in which the members are declared.
        ActionViewColors colors;
        bool hovering, pressed;
        double opacity;
        std::optional<QColor> background, border;
        double scale;
    } const cases[] = {
        {"nothing set, idle", {}, false, false, 0, std::nullopt, std::nullopt, 1},
        {"nothing set, hovered", {}, true, false, 0, std::nullopt, std::nullopt, 1},
        {"nothing set, pressed", {}, true, true, 0, std::nullopt, std::nullopt, 0.975},
        {"fill only, idle", {.fill = fill}, false, false, 1, fill, std::nullopt, 1},
        {"fill only, hovered", {.fill = fill}, true, false, 1, fill, std::nullopt, 1},
        {"fill only, pressed", {.fill = fill}, false, true, 1, fill, std::nullopt, 0.975},
        {"hover colours, idle", {.hoverFill = hoverFill}, false, false, 0,
         std::nullopt, std::nullopt, 1},
        {"hover colours, pressed falls back to hover", {.fill = fill, .stroke = stroke, .hoverFill = hoverFill}, true, true, 1,
         hoverFill, stroke, 0.975},
        {"pressed stroke wins", {.fill = fill, .stroke = stroke, .hoverFill = hoverFill, .pressedStroke = pressedStroke},
         false, true, 1, hoverFill, pressedStroke, 0.975},
    };
    // A pressed view takes the hover fill before the plain fill, even when it is not hovered, as
    // the last row shows. A hover colour counts for nothing while idle, so the opacity stays 0.
    // The border is 0.6 wide where a stroke results and 0 elsewhere. The scale depends on the
    // press alone, with or without colours.
    for (const Case& c : cases) {
        const ActionBackgroundLayer layer = actionBackgroundFor(c.colors, c.hovering, c.pressed);
        EXPECT_EQ(layer.opacity, c.opacity) << c.name;
        EXPECT_EQ(layer.backgroundColor, c.background) << c.name;
        EXPECT_EQ(layer.borderColor, c.border) << c.name;
        EXPECT_EQ(layer.borderWidth, c.border ? 0.6 : 0.0) << c.name;
        EXPECT_DOUBLE_EQ(layer.scale, c.scale) << c.name;
    }
    // With the first argument true, the second chooses between 50 and 100 ms. With the first one
    // false the result is 0, although the second is true.
    EXPECT_EQ(actionTransitionMilliseconds(true, true), 50);
    EXPECT_EQ(actionTransitionMilliseconds(true, false), 100);
    EXPECT_EQ(actionTransitionMilliseconds(false, true), 0);
}

struct ActionViewFixture : ::testing::Test {
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(326, 30);
        view = new ActionView(QRect(0, 0, 326, 30), host.get());
        view->onAction = [this] {
            ++actions;
            // The press state is recorded from inside the action, since it can't be seen there
            // once release() has returned.
            pressedDuringAction = view->isPressed();
        };
        host->show();
    }
    std::unique_ptr<QWidget> host;
    // The host owns the view. A test may still delete it earlier, because a QWidget removes itself
    // from its parent when it is destroyed.
    ActionView* view = nullptr;
    int actions = 0;
    bool pressedDuringAction = false;
};

TEST_F(ActionViewFixture, BackgroundSitsInsetAndTakesTheCornerRadius)
{
    view->setCornerRadius(8);
    // The background keeps 6 points from the left and right and 3 from the top and bottom: 326 -
    // 12 = 314 and 30 - 6 = 24.
    EXPECT_EQ(view->backgroundLayer().frame, QRectF(6, 3, 314, 24));
    EXPECT_EQ(view->backgroundLayer().cornerRadius, 8);
    EXPECT_EQ(view->backgroundLayer().opacity, 0); // no colours: transparent
}

TEST_F(ActionViewFixture, ReleaseInsideRunsTheActionOnceThenClearsThePress)
{
    // The two fills differ only in alpha, 25 against 51, so the checks can tell which of them the
    // layer shows. The sequence runs from hovered to pressed and back to hovered, because the
    // pointer never leaves.
    view->setHoverFillColor(QColor(0, 0, 255, 25));
    view->setPressedFillColor(QColor(0, 0, 255, 51));
    enter(view);
    press(view, {100, 15});
    EXPECT_TRUE(view->isPressed());
    EXPECT_EQ(view->backgroundLayer().backgroundColor, QColor(0, 0, 255, 51));
    EXPECT_DOUBLE_EQ(view->backgroundLayer().scale, 0.975);
    release(view, {100, 15});
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(pressedDuringAction); // the press is cleared after the action
    EXPECT_FALSE(view->isPressed());
    EXPECT_EQ(view->backgroundLayer().backgroundColor, QColor(0, 0, 255, 25)); // still hovered
}

TEST_F(ActionViewFixture, ReleaseOutsideRunsNothingAndEndsUnpressed)
{
    view->setFillColor(QColor(1, 1, 1));
    press(view, {100, 15});
    // At x 400 the release is beyond the view's width of 326. It must cancel the click but still
    // end the press, or the view would stay shrunk at 0.975.
    release(view, {400, 15});
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(view->isPressed());
    EXPECT_DOUBLE_EQ(view->backgroundLayer().scale, 1.0);
    release(view, {100, -2}); // just above the bounds
    EXPECT_EQ(actions, 0);
}

TEST_F(ActionViewFixture, ExitClearsHoverAndPress)
{
    view->setHoverFillColor(QColor(9, 9, 9));
    enter(view);
    press(view, {10, 10});
    // Leaving ends the press as well as the hover, although the button is still down. With just a
    // hover colour set, the idle look is fully transparent again.
    leave(view);
    EXPECT_FALSE(view->isHovering());
    EXPECT_FALSE(view->isPressed());
    EXPECT_EQ(view->backgroundLayer().opacity, 0);
}

TEST_F(ActionViewFixture, TransitionEasesTowardsTheNewLook)
{
    view->setHoverFillColor(QColor(0, 0, 0, 200));
    EXPECT_EQ(view->presentedBackground().opacity, 0); // colour setters apply at once
    enter(view);
    // There are two sets of values: the layer that the view is heading for, which changes at once,
    // and the presented one, which is drawn and catches up. They must be equal when the animation
    // ends, with no remainder left.
    EXPECT_EQ(view->backgroundLayer().opacity, 1); // the model value is set at once
    EXPECT_TRUE(view->isAnimatingBackground());
    ASSERT_TRUE(waitUntil([&] { return !view->isAnimatingBackground(); }));
    EXPECT_EQ(view->presentedBackground(), view->backgroundLayer());
}

TEST_F(ActionViewFixture, ActionThatDeletesTheViewIsSafe)
{
    // The handler is a member of the view it deletes, and it runs in the middle of the release.
    // After the action the view may not touch its own members without first checking that it still
    // exists, not even to clear the press.
    view->onAction = [this] { delete view; view = nullptr; };
    press(view, {10, 10});
    ActionView* raw = view;
    release(raw, {10, 10});
    EXPECT_EQ(view, nullptr);
}

TEST_F(ActionViewFixture, AccessibilityPressRunsTheAction)
{
    view->setAccessibilityRole(QAccessible::Button);
    view->setAccessibleName(QStringLiteral("Run Evening"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Run Evening"));
    // No mouse event is involved, so the accessible press has to reach onAction by its own way and
    // run it once.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(actions, 1);
}

TEST(RowViews, KeepTheirFrameSizeAsMenuRows)
{
    StayOpenMenu menu;
    auto* row = new ActionView(QRect(0, 0, 326, 30));
    auto* action = new QWidgetAction(&menu);
    // The action takes ownership of the widget and the menu owns the action, so neither row is
    // deleted here.
    action->setDefaultWidget(row);
    menu.addAction(action);
    auto* panelAction = new QWidgetAction(&menu);
    panelAction->setDefaultWidget(new MusicPanelView(QRect(0, 0, 326, 52)));
    menu.addAction(panelAction);
    // popup() returns at once, unlike exec(), which would block the test. The rows get their
    // geometry when the menu is shown, hence the wait before measuring. The width is only a lower
    // bound, as a menu may be wider than its rows.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(menu.actionGeometry(action).height(), 30);
    EXPECT_GE(menu.actionGeometry(action).width(), 326);
    EXPECT_EQ(menu.actionGeometry(panelAction).height(), 52);
    menu.hide();
}

// ---------------------------------------------------------------------------
// MusicPanelView and the separator

TEST(MusicPanel, DefaultsAndPanelRect)
{
    MusicPanelView panel(QRect(0, 0, 326, 60));
    EXPECT_EQ(panel.fillColor(), QColor(Qt::transparent));
    EXPECT_FALSE(panel.strokeColor().has_value());
    EXPECT_EQ(panel.cornerRadius(), 12);
    EXPECT_EQ(panel.inset(), (EdgeInsets{4, 8, 4, 8}));
    // The insets are given as top, left, bottom and right, so the panel starts at (8, 4) and
    // measures 326 - 16 = 310 by 60 - 8 = 52.
    EXPECT_EQ(panel.panelRect(), QRectF(8, 4, 310, 52));
    panel.setInset({});
    EXPECT_EQ(panel.panelRect(), QRectF(0, 0, 326, 60));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(MusicPanel, FillsTheInsetRoundedRect)
{
    MusicPanelView panel(QRect(0, 0, 100, 40));
    panel.setFillColor(QColor(255, 0, 0));
    QImage canvas(100, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    panel.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    EXPECT_EQ(canvas.pixelColor(50, 20), QColor(255, 0, 0));
    EXPECT_EQ(canvas.pixelColor(50, 2).alpha(), 0);  // inside the top inset
    EXPECT_EQ(canvas.pixelColor(4, 20).alpha(), 0);  // inside the left inset
    // The panel begins at (8, 4), so its corner circle has its centre at (20, 16). The middle of
    // this pixel is about 14.8 away from there, well beyond the radius of 12, so not even a
    // smoothed edge reaches it.
    EXPECT_EQ(canvas.pixelColor(9, 5).alpha(), 0);   // cut by the 12-point corner
}

TEST(Separator, FactoryPlacesTheView)
{
    QWidget host;
    SeparatorView* line = separatorView(QRect(16, 66, 294, 1), &host);
    EXPECT_EQ(line->parentWidget(), &host);
    EXPECT_EQ(line->geometry(), QRect(16, 66, 294, 1));
}

// ---------------------------------------------------------------------------
// Eased timing

TEST(CubicTimingTest, MatchesTheCurveAndQtsEasing)
{
    const CubicTiming timing{0.165, 0.84, 0.44, 1.0};
    EXPECT_EQ(timing.progress(0), 0);
    EXPECT_EQ(timing.progress(1), 1);
    EXPECT_EQ(timing.progress(-3), 0);
    EXPECT_EQ(timing.progress(7), 1);
    const QEasingCurve curve = timing.easingCurve();
    double previous = 0;
    // The ends are left out because progress equals time there and the strict comparisons would
    // fail. The tolerance of 0.01 allows for Qt solving the same curve by its own approximation.
    for (int i = 1; i < 20; ++i) {
        const double t = i / 20.0;
        const double p = timing.progress(t);
        EXPECT_GT(p, previous) << t; // strictly rising
        EXPECT_GT(p, t) << t;        // an ease-out: ahead of linear
        EXPECT_NEAR(curve.valueForProgress(t), p, 0.01) << t;
        previous = p;
    }
    // A point on the curve itself: parameter s = 0.5 gives x = 0.351875, y = 0.815.
    EXPECT_NEAR(timing.progress(0.351875), 0.815, 1e-6);
    EXPECT_NEAR(CubicTiming::linear().progress(0.3), 0.3, 1e-9);
}

TEST(Motion, ZeroDurationAppliesAtOnce)
{
    QObject owner;
    // The start value of -1 is neither end of the animation, so a callback that never ran can't be
    // mistaken for one that did. With no duration the end value arrives before animateValue()
    // returns, and callers must expect a null animation.
    double applied = -1;
    auto* animation = animateValue(&owner, "x", 0.0, 1.0, 0, CubicTiming::easeOut(),
                                   [&](const QVariant& v) { applied = v.toDouble(); });
    EXPECT_EQ(animation, nullptr);
    EXPECT_EQ(applied, 1.0);
    setReduceMotionOverride(1);
    EXPECT_TRUE(reduceMotion());
    // The override lasts beyond this test, so the forced 1 is replaced before other tests run.
    setReduceMotionOverride(-1);
}

} // namespace
