// What a light's colour and colour-temperature controls send: the payload
// rules the status menu's light row and the dashboard's light rows share.
#pragma once

#include <QColor>
#include <QJsonObject>

namespace corvane::menubar {

// The payload of a colour command: "hue" and "sat"/"saturation" (degrees and
// percent, unrounded), "hs", "rgb" (0-255 integers) and "hex" ("#FF8000").
// A grey has hue 0.
QJsonObject colorPayload(const QColor& color);

// The colour a picker position stands for (hue in degrees, saturation in
// percent; clamped; hue 360 and above is the full circle, NaN counts as 0),
// at the given HSV brightness (0 to 1).
QColor pickerColor(double hue, double saturation, double brightness = 1.0);

// The payload of a colour-temperature command for VALUE mireds (rounded,
// halves away from zero): "ct", "colorTemp", "colorTemperature", "mireds", "value".
QJsonObject colorTemperaturePayload(double value);

}  // namespace corvane::menubar
