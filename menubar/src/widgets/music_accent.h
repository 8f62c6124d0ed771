// The music accent colour: the icon buttons' default disc, the notch's
// progress bar and the accents of the music rows.
#pragma once

#include <QColor>

namespace corvane::menubar {

// RGB 0.88, 0.12, 0.20, fully opaque.
QColor musicAccentRed();

}  // namespace corvane::menubar
