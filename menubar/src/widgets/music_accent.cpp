/*
 * Builds one shared colour on first use and returns copies.
 */
#include "widgets/music_accent.h"

namespace corvane::menubar {

QColor musicAccentRed()
{
    static const QColor accent = QColor::fromRgbF(0.88f, 0.12f, 0.20f, 1.0f);
    return accent;
}

}  // namespace corvane::menubar
