// Downloads of pictures that are not part of the hub's API: music artwork and
// media-app icons.
//
// These addresses come from the hub's state and may point anywhere, so a
// download is a plain GET that never carries the token header, and only
// http and https addresses are fetched (a key without a scheme is resolved
// against the API base URL first; file:, data:, qrc:, ftp: and the like
// download nothing). Redirects are followed as a browser would, at most
// kMaxImageRedirects of them and only to http and https (never from https
// to http); only a 2xx reply at the end is used; the body is capped and the
// whole chain has one time-out. The picture is decoded and shrunk with
// downsampledImage() on a worker thread, so a large photo never stalls the
// menu; the result comes back on the GUI thread.
#pragma once

#include "hub/hub_error.h"
#include "hub/hub_request.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace corvane::menubar {

// Longest side, in pixels, of the pictures each kind keeps.
inline constexpr int kMusicArtworkPixels = 128;
inline constexpr int kMediaAppIconPixels = 256;
// Redirects one download follows before it fails.
inline constexpr int kMaxImageRedirects = 5;

struct ImageDownloadLimits {
    // Largest body read; a longer one fails the download.
    qint64 maxBytes = 8 * 1024 * 1024;
    // Time for the whole request, redirects included, from sending to the last byte.
    std::chrono::milliseconds timeout{20'000};
};

// The address of a picture KEY: KEY itself when it carries a scheme, else KEY
// resolved against BASE. None when the result is not an http or https URL
// with a host, or when KEY is empty or does not parse.
std::optional<QUrl> resolvedImageUrl(const QString& key, const QUrl& base);

class ImageDownloadOperation;  // internal

// The handle of one download.
class ImageDownload {
public:
    ImageDownload() = default;
    explicit ImageDownload(ImageDownloadOperation* operation);

    // Ends the download; its completion then receives the cancellation error
    // (isCancellationError()) from the event loop, unless it had already
    // been queued with the result.
    void cancel();
    // True until the result has been queued.
    bool isRunning() const;
    // Tells two downloads apart (null for a default handle).
    const void* identity() const;

private:
    QPointer<ImageDownloadOperation> operation_;
};

// Downloads URL with NETWORK (which must live on the calling thread, the GUI
// thread) and decodes it at most MAXPIXELDIMENSION pixels on its longer side.
// DONE is called once, later, from CONTEXT's event loop, with the picture or
// with an error: code 1 for an address that may not be downloaded (nothing
// goes on the wire), a network error (a redirect beyond the rules included),
// code 2 for a status outside 200 to 299 or a body over the cap, the
// time-out error, code 5 for a body that is not a picture, or the
// cancellation error. DONE is not called at all once CONTEXT is destroyed,
// which also ends the download.
ImageDownload downloadImage(QNetworkAccessManager* network, const QUrl& url, int maxPixelDimension,
                            QObject* context, HubCompletion<QImage> done, ImageDownloadLimits limits = {});

}  // namespace corvane::menubar
