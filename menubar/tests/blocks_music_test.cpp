// The music building blocks on the offscreen platform: the artwork view's
// placeholder and cross-fade, the icon button's disc, scale and dimming, and
// the progress slider's drag protocol.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "blocks_events.h"
#include "hub_test_env.h"
#include "platform/appearance.h"
#include "widgets/modern_progress_view.h"
#include "widgets/music_accent.h"
#include "widgets/music_artwork_view.h"
#include "widgets/music_icon_button.h"

namespace corvane::menubar {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;

// Each call makes a new image with a cache key of its own, so two images of one colour still count
// as different pictures.
QImage filled(QColor colour, QSize size = {64, 64})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QColor centre(QWidget& view)
{
    // The middle is worked out from the grabbed image and not from the widget, which stays right
    // where a screen has more than one pixel per point.
    const QImage shot = view.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

TEST(MusicAccent, Value)
{
    const QColor accent = musicAccentRed();
    // QColor keeps its channels as 16-bit integers, so 0.88 comes back slightly off. The tolerance
    // is far above that rounding and far below a visible difference.
    EXPECT_NEAR(accent.redF(), 0.88, 1e-4);
    EXPECT_NEAR(accent.greenF(), 0.12, 1e-4);
    EXPECT_NEAR(accent.blueF(), 0.20, 1e-4);
    EXPECT_EQ(accent.alphaF(), 1.0);
}

TEST(MusicArtworkViewTest, PlaceholderShowHideAndCrossFade)
{
    MusicArtworkView view(QRect(0, 0, 56, 56));
    view.setAccentColor(musicAccentRed());
    view.setFallback(filled(Qt::white, {16, 16}));
    view.show();
    EXPECT_EQ(view.imageLayerOpacity(), 0);
    // Placeholder: the white fallback in the middle over the dark fill.
    EXPECT_GT(centre(view).lightness(), 200);
    // This pixel lies near the corner, away from the fallback in the middle, so it shows the fill
    // alone.
    EXPECT_LT(view.grab().toImage().pixelColor(3, 3).lightness(), 90);

    const QImage blue = filled(Qt::blue);
    view.setImage(blue);
    EXPECT_EQ(view.imageLayerOpacity(), 1);
    EXPECT_FALSE(view.isCrossFading()) << "no artwork to artwork shows at once";
    EXPECT_EQ(centre(view), QColor(Qt::blue));

    // The same picture (a copy shares its cache key) changes nothing.
    const QImage copy = blue;
    view.setImage(copy);
    EXPECT_EQ(view.contentsChanges(), 1);
    EXPECT_FALSE(view.isCrossFading());

    view.setImage(filled(Qt::green));
    EXPECT_EQ(view.contentsChanges(), 2);
    // During the fade the image layer is already fully opaque; only the old picture gives way to
    // the new one. The colour is therefore checked after the fade, when no mixture is left.
    EXPECT_EQ(view.imageLayerOpacity(), 1);
    EXPECT_TRUE(view.isCrossFading());
    ASSERT_TRUE(pumpUntil([&] { return !view.isCrossFading(); }, 2s));
    EXPECT_EQ(centre(view), QColor(Qt::green));

    view.setImage(QImage());
    EXPECT_EQ(view.imageLayerOpacity(), 0);
    EXPECT_FALSE(view.isCrossFading());
    EXPECT_GT(centre(view).lightness(), 200) << "the placeholder is back";
}

TEST(MusicIconButtonTest, DiscHoverPressAndDimming)
{
    Appearance::overrideDark(false);
    MusicIconButton plain(QStringLiteral("backward.end.fill"), QRect(0, 0, 32, 32), false);
    MusicIconButton primary(QStringLiteral("play.fill"), QRect(0, 0, 40, 40), true);
    EXPECT_EQ(plain.symbolName(), u"backward.end.fill");
    EXPECT_EQ(primary.discColor(), musicAccentRed());
    EXPECT_EQ(primary.symbolTint(), SystemColors::white());
    EXPECT_EQ(plain.discColor(), withAlpha(Qt::black, 0.07));

    blocks_test::enter(&plain);
    blocks_test::enter(&primary);
    EXPECT_EQ(plain.discColor(), withAlpha(Qt::black, 0.16));
    EXPECT_EQ(primary.discColor(), musicAccentRed()) << "a primary disc keeps its colour under the pointer";
    EXPECT_EQ(plain.targetScale(), 1.07);

    // Dark appearance: the plain disc turns white-based by itself.
    Appearance::overrideDark(true);
    // The signal is sent by hand so that the button takes up the new appearance here. It is still
    // hovered, so it keeps the stronger alpha of 0.16 and changes only the base colour.
    emit Appearance::instance()->changed();
    EXPECT_EQ(plain.discColor(), withAlpha(Qt::white, 0.16));
    Appearance::clearOverride();

    QSignalSpy clicked(&plain, &QAbstractButton::clicked);
    blocks_test::press(&plain, {16, 16});
    // A press outranks the hover: the scale goes from 1.07 to 0.88 and back to 1.07, since the
    // pointer is still over the button. It returns to 1.0 only when the pointer leaves.
    EXPECT_EQ(plain.targetScale(), 0.88);
    blocks_test::release(&plain, {16, 16});
    EXPECT_EQ(plain.targetScale(), 1.07) << "released under the pointer";
    EXPECT_EQ(clicked.count(), 1);
    ASSERT_TRUE(pumpUntil([&] { return plain.presentedScale() == 1.07; }, 2s));
    blocks_test::leave(&plain);
    EXPECT_EQ(plain.targetScale(), 1.0);

    plain.setSymbol(QStringLiteral("no.such.symbol"));
    EXPECT_EQ(plain.symbolName(), u"no.such.symbol");
    plain.setEnabled(false);
    primary.setEnabled(false);
    EXPECT_EQ(plain.drawnOpacity(), 0.35);
    EXPECT_EQ(primary.drawnOpacity(), 0.35);
    blocks_test::click(&plain, {16, 16});
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ModernProgressViewTest, ProgressAndTheDragProtocol)
{
    ModernProgressView slider(QRect(0, 0, 200, 20));
    slider.show();
    std::vector<std::string> calls;
    // The exact value depends on the knob's geometry, so the entry records only whether it lies
    // between 0.6 and 0.9. The release at x 160 of 200 is about 0.8 and gives "seek 1".
    slider.onSeek = [&](double value) { calls.push_back("seek " + std::to_string(value > 0.6 && value < 0.9)); };
    slider.onInteractionChanged = [&](bool on) { calls.push_back(on ? "begin" : "end"); };

    // NaN needs a rule of its own, because comparisons with it are false and an ordinary clamp
    // lets it through. It must show as 0.
    const std::pair<double, double> clamps[] = {{1.7, 1}, {-0.2, 0}, {0.25, 0.25},
                                                {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [progress, shown] : clamps) {
        slider.setProgress(progress);
        EXPECT_NEAR(slider.doubleValue(), shown, 1e-9) << progress;
    }

    slider.setProgress(0.1);
    blocks_test::press(&slider, {150, 10});
    EXPECT_TRUE(slider.isTrackingControl());
    // The update is stored but not shown: progress() gives 0.2 afterwards while the knob keeps the
    // user's value. Otherwise playback would pull the knob away during the drag.
    slider.setProgress(0.2);  // a playback update during the drag
    EXPECT_GT(slider.doubleValue(), 0.6) << "the knob stays under the pointer";
    blocks_test::drag(&slider, {160, 10});
    blocks_test::release(&slider, {160, 10});
    EXPECT_FALSE(slider.isTrackingControl());
    // The whole drag gives one seek, sent on the release and before "end". An owner that ignores
    // playback updates between "begin" and "end" thus knows the new position before it resumes.
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "seek 1", "end"}));
    EXPECT_GT(slider.doubleValue(), 0.6) << "stays at the user's value until the owner sets progress";
    EXPECT_EQ(slider.progress(), 0.2);

    calls.clear();
    slider.setEnabled(false);
    blocks_test::click(&slider, {20, 10});
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace corvane::menubar
