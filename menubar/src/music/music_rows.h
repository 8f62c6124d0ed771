// The rows of the Music submenu: now playing, transport, timeline, options,
// Listen Later, volume and the output rows. Each is a builder renderer of a
// Custom row of music_submenu_model.h; the rows that follow playback
// register their update callbacks in the builder's playbackUpdateHandlers,
// and the output rows follow a new active output through their row updaters
// (a click reads the row it shows at that moment).
//
// Frames are bottom-left-origin rectangles on the menu width of 326 points.
// Objects names (for tests and accessibility tools) name the controls:
// "music-previous", "music-playPause", "music-next", "music-seek",
// "music-shuffle", "music-repeat", "music-mute", "music-volume", ...
#pragma once

#include <QColor>

namespace corvane::menubar {

class MusicSection;

// Registers the row renderers on the section's builder.
void registerMusicRowRenderers(MusicSection& section);

// The shared look of the rows, chosen when a row is built.
struct MusicRowColors {
    bool dark = false;
    QColor accent;
    QColor panelFill;
    QColor rowStroke;

    static MusicRowColors current();
};

}  // namespace corvane::menubar
