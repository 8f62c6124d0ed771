// Small platform layers: alerts, screens and the notch, appearance, geometry,
// the status icon's tint and picture.
#include "platform/alerts.h"
#include "platform/appearance.h"
#include "platform/geometry.h"
#include "platform/screens.h"
#include "platform/status_item.h"
#include "platform/template_tint.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane::menubar;

namespace {

TEST(Alerts, RecorderCatchesAlertsAndRestoresThePreviousPresenter)
{
    // Presenters are compared by address, so the end of the test shows that the very same object
    // is back and not merely one like it.
    AlertPresenter* before = &alertPresenter();
    {
        ScopedAlertRecorder recorder;
        showAlert(QStringLiteral("Command failed"), QStringLiteral("Mac control request failed"));
        showAlert(QStringLiteral("Note"), QString(), Alert::Style::Informational);
        // An ASSERT is used because the next lines index into the list, which must not happen if
        // an alert is missing. The first alert was shown without a style and must have become a
        // warning.
        ASSERT_EQ(recorder.alerts().size(), 2);
        EXPECT_EQ(recorder.alerts()[0],
                  (Alert{QStringLiteral("Command failed"), QStringLiteral("Mac control request failed"),
                         Alert::Style::Warning}));
        EXPECT_EQ(recorder.alerts()[1].style, Alert::Style::Informational);
        {
            // Recorders nest. The inner one takes over from the outer one and hands back when it
            // is destroyed, so "Inner" is missing from the outer list, and "Outer again" makes
            // that list three long and not four. They have to end in the reverse order of their
            // creation.
            ScopedAlertRecorder inner;
            showAlert(QStringLiteral("Inner"), QString());
            EXPECT_EQ(inner.alerts().size(), 1);
        }
        showAlert(QStringLiteral("Outer again"), QString());
        EXPECT_EQ(recorder.alerts().size(), 3);
    }
    EXPECT_EQ(&alertPresenter(), before);
}

// The two auxiliary areas stay empty unless given, which is different from an empty rectangle: the
// notch rule asks whether they exist.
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
    // Either sign is enough for a notch: a top inset, or an auxiliary area on both sides. In the
    // third case the areas end at x 660 and begin again at 852, which leaves a gap of 192 points
    // between them. One area alone proves nothing.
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
    // The provider is handed over by unique_ptr and takes effect for the whole process. The empty
    // list that follows shows that mainScreen() answers with no value when there are no screens.
    setScreenProvider(std::make_unique<FixedScreenProvider>(QList<ScreenInfo>{notched}));
    ASSERT_TRUE(screenProvider().mainScreen().has_value());
    EXPECT_TRUE(screenProvider().mainScreen()->hasNotch());
    setScreenProvider(std::make_unique<FixedScreenProvider>(QList<ScreenInfo>{}));
    EXPECT_FALSE(screenProvider().mainScreen().has_value());
    // The fixed provider with no screens is dropped here, so that it does not serve the tests that
    // run later.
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
    // The handler changes this local variable through a reference, while the appearance object is
    // shared and lives on after the test. That is why the connection is removed at the end.
    int changes = 0;
    QObject::connect(appearance, &Appearance::changed, appearance, [&] { ++changes; });
    const QPalette original = QApplication::palette();
    QApplication::setPalette(dark);
    QApplication::processEvents();
    // One palette change may be delivered as more than one event, so the count has only a lower
    // bound.
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(Appearance::isDark());
    // The palette belongs to the whole application. It is put back, and its events are handled,
    // before the handler is disconnected.
    QApplication::setPalette(original);
    QApplication::processEvents();
    QObject::disconnect(appearance, &Appearance::changed, appearance, nullptr);
}

QString describe(const std::optional<QColor>& colour)
{
    // The name includes the alpha, so a see-through colour never equals the opaque one, and a
    // missing colour gets a text of its own. Comparing texts also makes a failed check readable.
    return colour ? colour->name(QColor::HexArgb) : QStringLiteral("none");
}

TEST(TemplateTintTest, ChoosesFromTheTrayColoursThenItsBackgroundThenTheAppearance)
{
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    struct Case {
        const char* name;
        TraySurroundings tray;
        bool darkAppearance;
        QColor ink;
        TintSource source;
        // The default lets the rows that don't depend on an earlier tint leave it out.
        std::optional<TemplateTint> previous = std::nullopt;  // the tint chosen before
    };
    const TemplateTint blackBefore{black, TintSource::trayBackground};
    const std::vector<Case> cases{
        {"published colour wins over all", {QColor(200, 40, 40), QColor(16, 16, 16)}, true, QColor(200, 40, 40),
         TintSource::trayColors},
        {"published colour is drawn opaque", {QColor(0, 128, 255, 40), std::nullopt}, false, QColor(0, 128, 255),
         TintSource::trayColors},
        {"an invalid published colour is no colour", {QColor(), QColor(232, 232, 232)}, true, black,
         TintSource::trayBackground},
        {"dark tray, light appearance", {std::nullopt, QColor(16, 16, 16)}, false, white, TintSource::trayBackground},
        {"light tray, dark appearance", {std::nullopt, QColor(232, 232, 232)}, true, black, TintSource::trayBackground},
        {"saturated blue tray", {std::nullopt, QColor(0, 0, 255)}, false, white, TintSource::trayBackground},
        {"yellow tray", {std::nullopt, QColor(255, 255, 0)}, true, black, TintSource::trayBackground},
        {"Adwaita-dark panel", {std::nullopt, QColor(0x2e, 0x34, 0x36)}, false, white, TintSource::trayBackground},
        {"nothing known, dark appearance", {}, true, white, TintSource::appearance},
        {"nothing known, light appearance", {}, false, black, TintSource::appearance},
        {"nothing known, whatever was chosen before", {}, false, black, TintSource::appearance,
         TemplateTint{white, TintSource::trayBackground}},
        {"a covered tray keeps the tint chosen before", {std::nullopt, std::nullopt, true}, true, black,
         TintSource::trayBackground, blackBefore},
        {"a covered tray with nothing chosen before", {std::nullopt, std::nullopt, true}, true, white,
         TintSource::appearance},
        {"what shows of a partly covered tray decides", {std::nullopt, QColor(16, 16, 16), false}, false, white,
         TintSource::trayBackground, blackBefore},
        {"a covered tray's published colour is still its word", {QColor(200, 40, 40), std::nullopt, true}, false,
         QColor(200, 40, 40), TintSource::trayColors, blackBefore},
    };
    // A valid published colour comes first and is made opaque, even for a covered tray. Then the
    // background decides: blue is dark to the eye and gets white, yellow is bright and gets black.
    // An earlier tint counts only while the tray is covered and publishes nothing, and it keeps
    // its source as well. In the remaining cases the appearance decides.
    for (const Case& c : cases) {
        const TemplateTint tint = chooseTemplateTint(c.tray, c.darkAppearance, c.previous);
        EXPECT_EQ(tint.ink, c.ink) << c.name << ": " << tint.ink.name().toStdString();
        EXPECT_EQ(tint.source, c.source) << c.name;
    }
}

TEST(TemplateTintTest, TheInkStandsOutFromEveryTray)
{
    // A third of the grey scale on every grey, and at least the contrast
    // ratio of readable text (4.5) on every colour.
    for (int gray = 0; gray <= 255; ++gray) {
        const QColor ink = inkStandingOutFrom(QColor(gray, gray, gray));
        // For an ink of pure black or white this means that the switch between them must lie in
        // the middle of the scale: black needs a grey above 85 and white one below 170.
        EXPECT_GT(std::abs(qGray(ink.rgb()) - gray), 255 / 3) << gray;
    }
    // Steps of 15 give 18 values per channel and 5832 colours, including the pure ones at both
    // ends.
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const double tray = relativeLuminance(QColor(r, g, b));
                const double ink = relativeLuminance(inkStandingOutFrom(QColor(r, g, b)));
                // The lighter of the two goes on top, so the ratio is right for dark ink and for
                // light ink. Even the better of black and white falls to about 4.58 at a luminance
                // near 0.18, so a limit of 4.5 leaves little room for choosing the wrong one.
                const double ratio = (std::max(tray, ink) + 0.05) / (std::min(tray, ink) + 0.05);
                EXPECT_GE(ratio, 4.5) << r << "," << g << "," << b;
            }
        }
    }
}

TEST(TemplateTintTest, TrayColourIsWhatOurDrawingLeavesUncovered)
{
    const QColor tray(16, 16, 16);
    const auto patchWith = [&tray](double inkShare, const QColor& ink) {
        QImage patch(20, 20, QImage::Format_RGB32);
        patch.fill(tray);
        // The patch has 20 * 20 = 400 pixels, filled row by row. A share of 0.3 inks 120 of them,
        // which are the first six rows.
        const int inked = static_cast<int>(400 * inkShare);
        for (int i = 0; i < inked; ++i) patch.setPixel(i % 20, i / 20, ink.rgb());
        return patch;
    };
    // Our drawing: the same pixels the patch has inked (first rows first).
    const auto drawingOf = [](double inkShare, QSize size = QSize(20, 20)) {
        QImage drawing(size, QImage::Format_ARGB32);
        drawing.fill(Qt::transparent);
        const int inked = static_cast<int>(400 * inkShare);
        // An alpha of 1 out of 255 is all but invisible, yet such a pixel counts as covered by our
        // drawing. The row check stops the loop for drawings lower than the patch.
        for (int i = 0; i < inked && i / 20 < size.height(); ++i) drawing.setPixel(i % 20, i / 20, qRgba(0, 0, 0, 1));
        return drawing;
    };
    QImage seeThrough(20, 20, QImage::Format_ARGB32);
    seeThrough.fill(Qt::transparent);
    struct Case {
        const char* name;
        QImage patch;
        QImage drawing;
        // This is where the drawing's top left corner lies within the patch. At (25, 0) it begins
        // to the right of the 20-wide patch, so nothing is masked.
        QPoint at;
        std::optional<QColor> expected;
    };
    const std::vector<Case> cases{
        {"no pixels", QImage(), QImage(), {}, std::nullopt},
        {"a template leaves most of its square to the tray", patchWith(0.3, Qt::white), QImage(), {}, tray},
        {"our drawing is left out however much it covers", patchWith(0.8, Qt::white), drawingOf(0.8), {}, tray},
        {"a drawing covering everything leaves nothing", patchWith(1.0, Qt::white), drawingOf(1.0), {}, std::nullopt},
        {"a drawing smaller than the patch", patchWith(0.2, Qt::black), drawingOf(0.9).copy(0, 0, 20, 4),
         QPoint(0, 0), tray},
        {"a drawing beside the patch covers nothing", patchWith(0.3, Qt::white), drawingOf(1.0), QPoint(25, 0), tray},
        {"transparent pixels are not the tray", seeThrough, QImage(), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // With a share of 0.8, white covers 320 of the 400 pixels and would win a plain count;
        // with those masked, the 80 others give the tray. The smaller drawing has four rows, which
        // are exactly the 80 black pixels of its patch. When masking or transparency leaves no
        // pixel, the answer is no colour and not a guess.
        const auto found = trayColourIn(c.patch, c.drawing, c.at);
        EXPECT_EQ(describe(found), describe(c.expected)) << c.name;
    }
}

TEST(TemplateTintTest, APanelsColourIsTheColourMostOfItShows)
{
    // Panels as wide as a screen, with launchers, a clock and icons in many
    // colours over a third of them: the panel's own colour is found, however
    // many of its pixels are read.
    for (const QColor& panel : {QColor(24, 24, 28), QColor(238, 238, 236), QColor(60, 110, 200)}) {
        // The sizes run from a very wide strip to one of 37 by 23, where 17 of the 37 columns are
        // coloured. There the panel has only a little more than half of the pixels, and its colour
        // must still be found exactly.
        for (const QSize& size : {QSize(1920, 32), QSize(3840, 28), QSize(800, 600), QSize(37, 23)}) {
            QImage patch(size, QImage::Format_RGB32);
            patch.fill(panel);
            for (int x = 0; x < size.width(); ++x) {
                if (x % 30 >= 10) {
                    continue;  // two thirds of each 30 pixels are panel
                }
                for (int y = 0; y < size.height(); ++y) {
                    // The colours change from pixel to pixel, so none of them comes near the
                    // number of panel pixels. An average over the patch would be pulled away from
                    // the panel's colour and fail the check.
                    patch.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * 3) % 256, (y * 29) % 256));
                }
            }
            EXPECT_EQ(describe(trayColourIn(patch)), describe(panel)) << size.width() << "x" << size.height();
        }
    }
}

// A tray as a test wants it, counting how often it was looked at.
class FakeTrayProbe : public TrayProbe {
public:
    // The probe keeps a pointer and not a copy, so a test can change the tray later and the next
    // look sees it. The tray must outlive the probe.
    explicit FakeTrayProbe(TraySurroundings* tray) : tray_(tray) {}
    TraySurroundings look(const QRect&, const QImage&) override
    {
        // The area and the drawing passed in are ignored: the answer is whatever the test has set,
        // and only the call is counted.
        ++looks;
        return *tray_;
    }
    int looks = 0;

private:
    TraySurroundings* tray_;
};

// A shown status item whose picture looks at TRAY through a FakeTrayProbe
// (LOOKING counts the looks); the picture writes its icons into ICONFOLDER.
struct PictureInTray {
    explicit PictureInTray(const QString& iconFolder) : tray{std::nullopt, QColor(16, 16, 16)}
    {
        item.show();
        auto probe = std::make_unique<FakeTrayProbe>(&tray);
        // The plain pointer is taken before the probe is moved into the picture, which owns it
        // from then on. It can be used for as long as the picture exists.
        looking = probe.get();
        picture.emplace(&item, std::move(probe), iconFolder);
    }

    // The order matters: the picture is declared last and is thus destroyed first, while the item
    // and the tray it works with still exist.
    TraySurroundings tray;
    QSystemTrayIcon item;
    FakeTrayProbe* looking = nullptr;
    std::optional<StatusItemPicture> picture;
};

QColor centreColour(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    // The house's body, below the roof.
    return QColor::fromRgba(image.pixel(image.width() / 2 - 4, image.height() * 3 / 4));
}

TEST(StatusItemPictureTest, ATemplateFollowsTheTrayAndIsOfferedByName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PictureInTray inTray(folder.path());
    // This is a reference to the tray that the probe reads, so assigning to it below changes what
    // the next look finds.
    TraySurroundings& tray = inTray.tray;
    QSystemTrayIcon& item = inTray.item;
    StatusItemPicture& picture = *inTray.picture;
    const FakeTrayProbe& looking = *inTray.looking;
    QSignalSpy changes(&picture, &StatusItemPicture::pictureChanged);
    picture.setChoice(chooseStatusItemIcon());
    const QString symbolic = folder.filePath(QStringLiteral("hicolor/scalable/status/corvane-menubar-symbolic.svg"));
    // The file is read anew on each call. One that can't be opened gives an empty text, which
    // fails the colour checks instead of stopping the test.
    const auto symbolicText = [&symbolic] {
        QFile file(symbolic);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    // Dark tray: a white house, offered by name with the same colour on disk.
    ASSERT_TRUE(picture.tint());
    EXPECT_EQ(picture.tint()->ink, QColor(Qt::white));
    EXPECT_EQ(item.icon().name(), QStringLiteral("corvane-menubar-symbolic"));
    EXPECT_EQ(centreColour(item.icon()), QColor(Qt::white));
    EXPECT_TRUE(symbolicText().contains(QStringLiteral("#ffffff")));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("corvane-menubar-symbolic.svg"))));
    EXPECT_EQ(changes.count(), 1);

    // Looking again at an unchanged tray changes nothing (hosts are not told of a new icon).
    picture.update();
    EXPECT_EQ(changes.count(), 1);

    // The tray turns light: black, chosen again within one look.
    tray.trayBackground = QColor(232, 232, 232);
    // The count is noted after the tray has changed, and update() is not called, so the picture's
    // own regular look has to find the new colour. Three intervals allow for a slow machine.
    const int looksBefore = looking.looks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return looking.looks > looksBefore; }, StatusItemPicture::kLookIntervalMs * 3));
    EXPECT_EQ(picture.tint()->ink, QColor(Qt::black));
    EXPECT_EQ(centreColour(item.icon()), QColor(Qt::black));
    EXPECT_TRUE(symbolicText().contains(QStringLiteral("#000000")));
    EXPECT_EQ(changes.count(), 2);

    // A tray that publishes its colours is followed.
    tray.trayForeground = QColor(250, 200, 0);
    // The background is still the light one, which alone would give black. The yellow ink
    // therefore shows that the published colour comes first.
    picture.update();
    EXPECT_EQ(picture.tint()->source, TintSource::trayColors);
    EXPECT_EQ(centreColour(item.icon()), QColor(250, 200, 0));

    // Nothing known: the appearance decides, and its change is followed at once.
    tray = {};
    Appearance::overrideDark(true);
    // No update() follows, so the signal alone must make the picture choose again. Both directions
    // are tried, which rules out a colour that was merely left from before.
    emit Appearance::instance()->changed();
    EXPECT_EQ(picture.tint()->source, TintSource::appearance);
    EXPECT_EQ(centreColour(item.icon()), QColor(Qt::white));
    Appearance::overrideDark(false);
    emit Appearance::instance()->changed();
    EXPECT_EQ(centreColour(item.icon()), QColor(Qt::black));
    Appearance::clearOverride();
}

TEST(StatusItemPictureTest, ATrayCoveredOrSeenAnotherWayKeepsThePictureAndItsFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PictureInTray inTray(folder.path());  // a dark tray
    StatusItemPicture& picture = *inTray.picture;
    picture.setChoice(chooseStatusItemIcon());
    ASSERT_TRUE(picture.tint());
    ASSERT_EQ(picture.tint()->ink, QColor(Qt::white));
    QSignalSpy changes(&picture, &StatusItemPicture::pictureChanged);
    // Copies of an icon share this key, and a newly built icon gets another one. An equal key
    // later means that the item's icon was not replaced, not even by one that looks the same.
    const qint64 shown = inTray.item.icon().cacheKey();
    // A mark of ours at the end of the icon files goes when they are written again.
    const QByteArray mark = "<!-- as the test left it -->\n";
    const QStringList files{folder.filePath(QStringLiteral("corvane-menubar-symbolic.svg")),
                            folder.filePath(QStringLiteral("hicolor/scalable/status/corvane-menubar-symbolic.svg"))};
    // Appending leaves the rest of each file as the picture wrote it. Any rewriting replaces the
    // whole content and loses the mark, which is more dependable than comparing file times.
    for (const QString& path : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append)) << path.toStdString();
        file.write(mark);
    }
    const auto untouched = [&files, &mark] {
        return std::all_of(files.begin(), files.end(), [&mark](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll().endsWith(mark);
        });
    };

    struct Case {
        const char* name;
        TraySurroundings tray;
        bool darkAppearance;
    };
    const std::vector<Case> cases{
        {"covered wherever it would be read, in a light appearance", {std::nullopt, std::nullopt, true}, false},
        {"shows again as dark as before", {std::nullopt, QColor(16, 16, 16)}, false},
        {"nothing known, in a dark appearance: the same white", {}, true},
        {"covered again", {std::nullopt, std::nullopt, true}, false},
    };
    // The cases build on each other, as one picture goes through them in turn. The third may
    // change where the tint comes from, from tray to appearance, but the ink stays white, and that
    // alone must not cause a new icon, a signal or a write.
    for (const Case& c : cases) {
        inTray.tray = c.tray;
        Appearance::overrideDark(c.darkAppearance);
        picture.update();
        ASSERT_TRUE(picture.tint()) << c.name;
        EXPECT_EQ(picture.tint()->ink, QColor(Qt::white)) << c.name;
        EXPECT_EQ(inTray.item.icon().cacheKey(), shown) << c.name << ": the icon was set again";
        EXPECT_EQ(changes.count(), 0) << c.name;
        EXPECT_TRUE(untouched()) << c.name << ": the icon files were written again";
    }
    Appearance::clearOverride();

    // A change of colour is written, once.
    inTray.tray = {std::nullopt, QColor(232, 232, 232)};
    picture.update();
    // The second look finds the same light tray and must do nothing, so the count stays at 1.
    picture.update();
    EXPECT_EQ(picture.tint()->ink, QColor(Qt::black));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(untouched());
}

TEST(StatusItemPictureTest, APictureThatIsNotATemplateIsShownAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("icon.png"));
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(QColor(220, 30, 30));
    ASSERT_TRUE(red.save(path));
    StatusItemIcon choice;
    choice.filePath = path;

    // The same red file is shown both ways, each time by a new item and picture, so nothing chosen
    // in the first round can affect the second.
    for (bool isTemplate : {false, true}) {
        choice.isTemplate = isTemplate;
        PictureInTray inTray(folder.path());
        inTray.picture->setChoice(choice);
        const QIcon icon = inTray.item.icon();
        const QImage shown = icon.pixmap(QSize(18, 18)).toImage();
        if (isTemplate) {
            EXPECT_EQ(QColor(shown.pixel(9, 9)), QColor(Qt::white)) << "a template picture is tinted";
            EXPECT_EQ(icon.name(), QStringLiteral("corvane-menubar-symbolic"));
        } else {
            EXPECT_EQ(QColor(shown.pixel(9, 9)), QColor(220, 30, 30)) << "shown as it is";
            EXPECT_TRUE(icon.name().isEmpty()) << "never offered for recolouring";
            // Without a template there is nothing to tint, so the tray is not even looked at and
            // no tint is stored.
            EXPECT_EQ(inTray.looking->looks, 0);
            EXPECT_FALSE(inTray.picture->tint());
        }
    }
}

TEST(Geometry, BottomLeftFramesBecomeTopLeftFrames)
{
    // The new top edge is the container's height minus the old bottom edge and the frame's height:
    // 34 - 9 - 16 = 9 and 40 - 12 - 17 = 11. The first frame is centred, so it stays the same, and
    // the second shows the change.
    EXPECT_EQ(flippedFrame(QRectF(14, 9, 16, 16), 34), QRectF(14, 9, 16, 16));
    EXPECT_EQ(flippedFrame(QRectF(40, 12, 260, 17), 40), QRectF(40, 11, 260, 17));
    // Flipping twice within the same height gives back the original frame, so one function serves
    // both directions.
    EXPECT_EQ(flippedFrame(flippedFrame(QRectF(1, 2, 3, 4), 50), 50), QRectF(1, 2, 3, 4));
    QWidget parent;
    parent.resize(326, 30);
    QWidget child(&parent);
    // The height comes from the parent, which has to be sized before the child is placed: 30 - 4 -
    // 24 = 2.
    placeUnflipped(&child, QRectF(268, 4, 44, 24));
    EXPECT_EQ(child.geometry(), QRect(268, 2, 44, 24));
    placeUnflipped(nullptr, QRectF()); // ignored
    EXPECT_EQ(insetRect(QRectF(0, 0, 100, 50), {4, 8, 4, 8}), QRectF(8, 4, 84, 42));
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    // Adding 0.5 and rounding down would give -2 here. Halves must move away from zero on both
    // sides, so that -2.5 mirrors 2.5.
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_EQ(roundHalfAwayFromZero(42.4), 42);
}

} // namespace
