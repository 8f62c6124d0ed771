// MediaAppIcons: which picture an app tile of a media device shows.
//
// The hub's own apps (by bundle identifier) always show a fixed symbol; any
// other app shows its icon, which comes inline as a Base64 data URL or is
// downloaded (hub/image_download.h: 2xx replies only, shrunk off the GUI
// thread), and a symbol chosen by its name (else a generic one) while no icon
// is there. Every icon is redrawn to at most kMediaAppIconPixels (256) on its
// longer side before anyone keeps it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

namespace corvane::menubar::MediaAppIcons {

// Inline data URLs longer than this are refused before anything is decoded.
inline constexpr qsizetype kMaxInlineURLLength = 1024 * 1024;

// The fixed symbol of an app by its exact id, or none.
std::optional<QString> builtInSymbol(const QString& appId);

// The symbol shown while there is no icon: the built-in one, else one chosen
// by the trimmed, lower-cased name, else "app.fill".
QString fallbackSymbol(const QString& appId, const QString& name);

// Strict Base64: only the standard alphabet, padded to a multiple of four
// characters; anything else (line breaks included) gives none.
std::optional<QByteArray> strictBase64(const QByteArray& text);

// The icon of an inline "data:image/...;base64,<data>" URL, reduced to
// kMediaAppIconPixels; a null image for apps with a built-in symbol, for any
// other text, for bad Base64 and for bytes that are no image. Decoding a
// large picture takes long: the menu calls this on a worker thread.
QImage inlineImage(const QString& appId, const QString& iconURL);

// How many inline icons have been decoded on the GUI thread so far.
int inlineDecodesOnGuiThread();

// ICON reduced to what a tile shows: just large enough to cover an icon area
// of AREA pixels (aspect fill), never enlarged. The menu keeps icons at this
// size, so its icon cache holds many screens of tiles.
QImage shownIcon(const QImage& icon, const QSizeF& area);

}  // namespace corvane::menubar::MediaAppIcons
