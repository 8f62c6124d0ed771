/*
 * Turns what is known of the tray into an ink, comparing colours by relative luminance.
 * trayColourIn reduces a grabbed patch to one colour, which can serve as the trayBackground that
 * chooseTemplateTint weighs against white and black. No tint is remembered here, so the caller
 * passes the previous one in.
 */
#include "platform/template_tint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace corvane::menubar {

namespace {

double linear(double channel)
{
    // Undoes the sRGB transfer curve for a channel from 0 to 1: straight near black, a power
    // above. 0.5 gives about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// linear() of each 8-bit channel value.
const std::array<double, 256>& linearTable()
{
    // Built on first use, so that reading a patch costs three lookups a pixel instead of three
    // calls of pow().
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = linear(static_cast<double>(i) / 255.0);
        }
        return values;
    }();
    return table;
}

double luminanceOf(QRgb pixel)
{
    const auto& table = linearTable();
    return 0.2126 * table[qRed(pixel)] + 0.7152 * table[qGreen(pixel)] + 0.0722 * table[qBlue(pixel)];
}

// A patch larger than this many pixels is read at every Nth pixel across and
// down: the median of such a sample is the median of the patch, near enough.
constexpr long long kMostPixelsRead = 4096;

double contrast(double lighter, double darker)
{
    // The 0.05 keeps the divisor above zero for black; white on black gives 1.05 / 0.05 = 21.
    return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor inkStandingOutFrom(const QColor& background)
{
    const double l = relativeLuminance(background);
    // The choice turns at a luminance of about 0.18, not 0.5: grey 128 has about 0.22 and already
    // gets black. A tie gives black.
    return contrast(1.0, l) > contrast(l, 0.0) ? QColor(Qt::white) : QColor(Qt::black);
}

std::optional<QColor> trayColourIn(const QImage& patch, const QImage& drawing, const QPoint& at)
{
    if (patch.isNull()) {
        return std::nullopt;
    }
    // One 32-bit layout lets the scan lines below be read as QRgb.
    const QImage pixels = patch.convertToFormat(QImage::Format_ARGB32);
    const QImage ours = drawing.isNull() ? QImage() : drawing.convertToFormat(QImage::Format_ARGB32);
    const QRect oursInPatch = ours.isNull() ? QRect() : QRect(at, ours.size());
    const long long area = static_cast<long long>(pixels.width()) * pixels.height();
    int step = 1;
    // A 200x100 patch has 20000 pixels: step 2 would leave 5000, so step 3 is used, for about
    // 2222.
    while (area / (static_cast<long long>(step) * step) > kMostPixelsRead) {
        ++step;
    }
    std::vector<std::pair<double, QRgb>> found;
    for (int y = 0; y < pixels.height(); y += step) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); x += step) {
            // The contains() test comes first because pixel() needs coordinates inside the
            // drawing.
            if (oursInPatch.contains(x, y) && qAlpha(ours.pixel(x - at.x(), y - at.y())) != 0) {
                continue;
            }
            // Mostly transparent pixels do not count; the caller can blank out pixels this way to
            // exclude them.
            if (qAlpha(line[x]) >= 128) {
                found.emplace_back(luminanceOf(line[x]), line[x]);
            }
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    // With an even count this is the upper of the two middle pixels, so the result is a colour
    // found in the patch, not an average.
    const auto middle = found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2);
    std::nth_element(found.begin(), middle, found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return QColor::fromRgb(qRed(middle->second), qGreen(middle->second), qBlue(middle->second));
}

TemplateTint chooseTemplateTint(const TraySurroundings& tray, bool darkAppearance,
                                const std::optional<TemplateTint>& previous)
{
    // An optional may hold an invalid colour; that counts as unknown and the next source is tried.
    if (tray.trayForeground && tray.trayForeground->isValid()) {
        QColor ink = tray.trayForeground->toRgb();
        ink.setAlpha(255);
        return {ink, TintSource::trayColors};
    }
    if (tray.trayBackground && tray.trayBackground->isValid()) {
        return {inkStandingOutFrom(*tray.trayBackground), TintSource::trayBackground};
    }
    // Returned whole, so the source still names where the ink first came from. Without a previous
    // tint the appearance decides.
    if (tray.trayCovered && previous) {
        return *previous;  // what covers the tray says nothing of it
    }
    return {darkAppearance ? QColor(Qt::white) : QColor(Qt::black), TintSource::appearance};
}

}  // namespace corvane::menubar
