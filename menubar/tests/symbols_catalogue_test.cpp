// The symbol catalogue: every symbol the application shows has a drawing,
// unknown names give nothing, and images are tinted template images.
#include "platform/symbol_catalogue.h"
#include "platform/symbol_image_view.h"

#include <gtest/gtest.h>

using namespace corvane::menubar;

namespace {

// Every symbol name the menu, the notch panel, the settings window, the
// dashboard and the controls use.
const char* const kUsedSymbols[] = {
    "house", "house.fill", "play.fill", "pause.fill", "playpause.fill", "forward.end.fill",
    "backward.end.fill", "music.note", "music.note.list", "music.mic", "switch.2",
    "arrow.clockwise", "rectangle.connected.to.line.below", "thermometer.medium",
    "speaker.wave.1.fill", "speaker.wave.2.fill", "speaker.wave.3.fill", "speaker.slash.fill",
    "speaker.2", "speaker.wave.2", "chevron.right", "chevron.left", "chevron.up", "chevron.down",
    "chevron.backward", "app.fill", "slider.horizontal.3", "rectangle.3.group", "photo.fill",
    "exclamationmark.triangle", "checkmark.circle.fill", "blinds.horizontal.closed", "video.fill",
    "square.grid.2x2", "circle.grid.2x2", "repeat", "repeat.1", "shuffle", "shuffle.circle.fill",
    "gearshape", "gearshape.fill", "gamecontroller.fill", "figure.run", "arrow.up.right.square",
    "antenna.radiowaves.left.and.right", "tv", "tv.fill",
    "text.line.first.and.arrowtriangle.forward", "rectangle.inset.filled.on.rectangle",
    "rectangle.grid.1x2", "play.square", "line.3.horizontal", "airplayaudio", "laptopcomputer",
    "macbook", "lightbulb", "lightbulb.fill", "power", "powerplug", "snowflake", "lock",
    "sparkles", "bag", "film", "magnifyingglass", "appletv", "waveform",
};

// Walks the name list above through each lookup of the catalogue, so a symbol listed there without
// a drawing fails here with its name in the message. The tint is pure red: any green or blue in a
// pixel can then only come from a colour of the drawing itself.
TEST(SymbolCatalogueTest, EveryUsedSymbolGivesATintedImage)
{
    const QStringList names = SymbolCatalogue::names();
    for (const char* raw : kUsedSymbols) {
        const QString name = QString::fromLatin1(raw);
        EXPECT_TRUE(SymbolCatalogue::contains(name)) << raw;
        EXPECT_TRUE(names.contains(name)) << raw;
        const QImage image = SymbolCatalogue::image(name, QSize(16, 16), QColor(255, 0, 0));
        // The pixel loop needs a real image, so a null one ends the whole test here and the
        // symbols after it go unchecked; the other checks let the loop go on.
        ASSERT_FALSE(image.isNull()) << raw;
        EXPECT_EQ(image.size(), QSize(16, 16)) << raw;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Clear pixels carry no ink. A half-covered edge still counts, since pixelColor
                // gives the colour apart from its alpha: half-covered red reads as 255, 0, 0 with
                // alpha near 128.
                if (c.alpha() > 0) {
                    ++inked;
                    // A template image: only the tint shows, at any coverage.
                    EXPECT_EQ(c.green(), 0) << raw;
                    EXPECT_EQ(c.blue(), 0) << raw;
                }
            }
        }
        // More than 10 of the 16 x 16 = 256 pixels, low enough for thin line symbols.
        EXPECT_GT(inked, 10) << raw; // something is drawn
        EXPECT_FALSE(SymbolCatalogue::icon(name).isNull()) << raw;
    }
}

// Most of these names are near misses of real ones: another case, a trailing space, a doubled or
// leading dot, a file suffix, a path. Lookup has to match exactly, with no trimming or case
// folding, and a name must not reach a resource by its path.
TEST(SymbolCatalogueTest, UnknownOrMalformedNamesGiveNothing)
{
    for (const char* raw : {"no.such.symbol", "", "House.fill", "house.fill ", "../symbols/house.fill",
                            "house..fill", ".house", "house.fill.svg", ":/corvane/symbols/power"}) {
        const QString name = QString::fromLatin1(raw);
        EXPECT_FALSE(SymbolCatalogue::contains(name)) << raw;
        EXPECT_TRUE(SymbolCatalogue::image(name, QSize(16, 16)).isNull()) << raw;
        EXPECT_TRUE(SymbolCatalogue::pixmap(name, QSize(16, 16)).isNull()) << raw;
        EXPECT_TRUE(SymbolCatalogue::icon(name).isNull()) << raw;
        EXPECT_TRUE(SymbolCatalogue::resourcePath(name).isEmpty()) << raw;
    }
    // A known name with an empty size gives a null image too, so a null image alone does not prove
    // that the name is unknown.
    EXPECT_TRUE(SymbolCatalogue::image(QStringLiteral("power"), QSize(0, 16)).isNull());
}

TEST(SymbolCatalogueTest, CutOutsStayTransparent)
{
    // The check inside "checkmark.circle.fill" is a hole, not a second colour.
    const QImage image = SymbolCatalogue::image(QStringLiteral("checkmark.circle.fill"),
                                                QSize(48, 48), QColor(0, 0, 255));
    ASSERT_FALSE(image.isNull());
    // The centre is (24, 24). This point lies 18 pixels to its left, inside the disc but clear of
    // the check; the next lies 3 left and 6 below, on the stroke. The bounds 200 and 60 leave room
    // for smoothed edges.
    EXPECT_GT(image.pixelColor(6, 24).alpha(), 200);  // the disc
    EXPECT_LT(image.pixelColor(21, 30).alpha(), 60);  // on the check's stroke
}

TEST(SymbolCatalogueTest, HighDensityImages)
{
    const QImage image = SymbolCatalogue::image(QStringLiteral("house.fill"), QSize(18, 18),
                                                QColor(0, 0, 0), 2.0);
    // The size asked for is in points and the image's own size in pixels: 18 x 2.0 = 36. The ratio
    // must be set on the image as well, or it would be drawn twice as large.
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
}

TEST(SymbolCatalogueTest, AnIconWithADisabledTintDrawsEachModeInItsColourAtEverySize)
{
    const QIcon plain = SymbolCatalogue::icon(QStringLiteral("play.fill"), QColor(255, 0, 0));
    // Without a disabled tint the icon holds no drawing for that mode, which leaves the disabled
    // look to Qt.
    EXPECT_TRUE(plain.availableSizes(QIcon::Disabled).isEmpty());
    const QIcon icon = SymbolCatalogue::icon(QStringLiteral("play.fill"), QColor(255, 0, 0), QColor(0, 0, 255));
    EXPECT_EQ(icon.availableSizes(QIcon::Disabled), icon.availableSizes(QIcon::Normal));
    for (const auto& [mode, ink] :
         {std::pair{QIcon::Normal, QColor(255, 0, 0)}, std::pair{QIcon::Disabled, QColor(0, 0, 255)}}) {
        // A button's 14 pt symbol on a screen of three pixels per point.
        const QImage image = icon.pixmap(QSize(14, 14), 3.0, mode).toImage();
        // 14 points x 3.0 = 42 pixels. Qt does not enlarge an icon's pixmaps, so too small a set
        // of sizes would show here as a smaller image.
        EXPECT_EQ(image.size(), QSize(42, 42)) << int(mode);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only nearly solid pixels are compared, and rgb() leaves alpha out, so a pixel of
                // alpha 201 matches the opaque ink.
                if (c.alpha() > 200) {
                    ++inked;
                    EXPECT_EQ(c.rgb(), ink.rgb()) << int(mode) << " at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(inked, 100) << int(mode);
    }
}

// One view goes through all the steps, each starting from the state the last one left, so their
// order matters.
TEST(SymbolImageViewTest, KeepsTheNameAsPropertyAndDescription)
{
    SymbolImageView view(QStringLiteral("lightbulb"), QColor(Qt::gray));
    EXPECT_EQ(view.property(SymbolCatalogue::kSymbolNameProperty).toString(), QStringLiteral("lightbulb"));
    // With no description given, the symbol's name stands in for it.
    EXPECT_EQ(view.accessibleDescription(), QStringLiteral("lightbulb"));
    EXPECT_TRUE(view.hasImage());
    view.setSymbol(QStringLiteral("lightbulb"), QStringLiteral("Light"));
    EXPECT_EQ(view.accessibleDescription(), QStringLiteral("Light"));
    view.setSymbolName(QStringLiteral("not.a.symbol"));
    // An unknown name is kept although nothing is drawn for it; hasImage(), not symbolName(),
    // tells whether there is a picture.
    EXPECT_EQ(view.symbolName(), QStringLiteral("not.a.symbol"));
    EXPECT_FALSE(view.hasImage());
    QImage plain(4, 4, QImage::Format_ARGB32);
    plain.fill(Qt::red);
    // A plain image takes the place of the symbol, so the name set before must go.
    view.setImage(plain);
    EXPECT_TRUE(view.hasImage());
    EXPECT_TRUE(view.symbolName().isEmpty());
    view.resize(16, 16);
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    view.render(&canvas); // paints without trouble
}

} // namespace
