// The colour a template picture on the tray is drawn in.
//
// A template picture is a shape in one colour; the tray decides that colour so
// that the picture stands out from what lies behind it. Where the tray draws
// what it is given, we choose it ourselves, from the best thing we know, in
// this order:
//   1. the foreground colour the tray publishes (_NET_SYSTEM_TRAY_COLORS);
//   2. white or black, whichever stands out more from the tray's own colour,
//      read from the pixels around the icon;
//   3. the application's appearance: white when it is dark, else black.
// While the tray is covered where it would be read (a window over it), its
// colour is not known then, and the colour chosen before stays.
// Nothing here talks to the platform: tray_surroundings.h gathers the facts.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <optional>

namespace corvane::menubar {

// What we know of the tray the status icon sits in.
struct TraySurroundings {
    std::optional<QColor> trayForeground;  // the colour the tray asks icons to be drawn in
    std::optional<QColor> trayBackground;  // the tray's colour behind the icon
    // The tray is there, but other windows cover every pixel of it that
    // would have told its colour (trayBackground is then none).
    bool trayCovered = false;
};

enum class TintSource { trayColors, trayBackground, appearance };

struct TemplateTint {
    QColor ink;
    TintSource source = TintSource::appearance;
    bool operator==(const TemplateTint& other) const { return ink == other.ink && source == other.source; }
};

// Relative luminance (0 black to 1 white) of an sRGB colour.
double relativeLuminance(const QColor& color);

// White or black, whichever has the higher contrast against BACKGROUND.
QColor inkStandingOutFrom(const QColor& background);

// The tray's colour in PATCH (pixels grabbed from the screen): the pixel of
// median luminance among those our own drawing leaves uncovered. DRAWING is
// our picture as the tray draws it, placed at AT in the patch (a null image:
// nothing covered); a pixel it touches at all is left out. None when no
// pixel is left.
std::optional<QColor> trayColourIn(const QImage& patch, const QImage& drawing = {}, const QPoint& at = {});

// The ink of a template picture given what we know of the tray and whether
// the application's appearance is dark. A covered tray keeps PREVIOUS, the
// tint chosen before, when there is one.
TemplateTint chooseTemplateTint(const TraySurroundings& tray, bool darkAppearance,
                                const std::optional<TemplateTint>& previous = std::nullopt);

}  // namespace corvane::menubar
