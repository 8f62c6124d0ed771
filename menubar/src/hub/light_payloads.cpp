/*
 * Turns colour choices into the JSON members a light command carries, and picker positions into
 * colours. pickerColor() yields a fully opaque QColor that colorPayload() can take, while
 * colorTemperaturePayload() stands apart. The functions share no state and can be called in any
 * order.
 */
#include "hub/light_payloads.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::menubar {

QJsonObject colorPayload(const QColor& color)
{
    const QColor rgb = color.isValid() ? color.toRgb() : color;
    double h = rgb.hsvHueF();
    // QColor reports a hue of -1 for greys.
    if (h < 0) {
        h = 0;  // achromatic colours have no hue
    }
    const double s = std::clamp(static_cast<double>(rgb.hsvSaturationF()), 0.0, 1.0);
    // Rounds rather than truncates: a fraction of 0.5 gives 127.5, so 128, or "80" in the hex
    // text. The clamp keeps each component to two hex digits, which hex[8] relies on: "#", six
    // digits and the terminator.
    auto component = [](double fraction) {
        return static_cast<int>(std::clamp(std::round(fraction * 255.0), 0.0, 255.0));
    };
    const int r = component(rgb.redF());
    const int g = component(rgb.greenF());
    const int b = component(rgb.blueF());
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", r, g, b);
    return QJsonObject{
        {QStringLiteral("hue"), h * 360.0},
        {QStringLiteral("sat"), s * 100.0},
        {QStringLiteral("saturation"), s * 100.0},
        {QStringLiteral("hs"), QJsonArray{h * 360.0, s * 100.0}},
        {QStringLiteral("rgb"), QJsonArray{r, g, b}},
        {QStringLiteral("hex"), QString::fromLatin1(hex)},
    };
}

QColor pickerColor(double hue, double saturation, double brightness)
{
    double h = 0;
    // Negated so that NaN, which fails every comparison, lands here too; a negative hue matches
    // neither branch and stays 0.
    if (!(hue < 360)) {
        h = std::isnan(hue) ? 0 : 1;
    } else if (hue >= 0) {
        h = hue / 360.0;
    }
    const double s = std::isnan(saturation) ? 0 : std::clamp(saturation, 0.0, 100.0) / 100.0;
    // Qt keeps hues below one full turn; the full turn is hue 0 again.
    return QColor::fromHsvF(static_cast<float>(h >= 1 ? 0 : h), static_cast<float>(s),
                          static_cast<float>(std::isnan(brightness) ? 1.0 : std::clamp(brightness, 0.0, 1.0)), 1.0f);
}

QJsonObject colorTemperaturePayload(double value)
{
    const double v = std::round(value);
    return QJsonObject{{QStringLiteral("ct"), v},
                       {QStringLiteral("colorTemp"), v},
                       {QStringLiteral("colorTemperature"), v},
                       {QStringLiteral("mireds"), v},
                       {QStringLiteral("value"), v}};
}

}  // namespace corvane::menubar
