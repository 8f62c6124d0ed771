#include "hub/image_download.h"

#include "hub/corvane_client.h"
#include "hub/image_cache.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <mutex>

namespace corvane::menubar {

std::optional<QUrl> resolvedImageUrl(const QString& key, const QUrl& base)
{
    if (key.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(key, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    if (url.scheme().isEmpty()) {
        if (!base.isValid()) {
            return std::nullopt;
        }
        url = base.resolved(url);
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// One download: the reply on the GUI thread, then the decoding on a worker.
// The worker hands its picture back through the gate, which the operation
// closes before it goes away, so a late worker never touches a freed object.
class ImageDownloadOperation : public QObject {
public:
    ImageDownloadOperation(QObject* context, HubCompletion<QImage> done)
        : QObject(context), done_(std::move(done)), gate_(std::make_shared<Gate>())
    {
        gate_->target = this;
    }

    ~ImageDownloadOperation() override
    {
        closeGate();
        dropReply();
    }

    void start(QNetworkAccessManager* network, const QUrl& url, int maxPixelDimension, ImageDownloadLimits limits)
    {
        maxPixelDimension_ = maxPixelDimension;
        maxBytes_ = limits.maxBytes;
        // Checked here as well, whatever the caller resolved: nothing but
        // http(s) goes out from this helper.
        const QString scheme = url.scheme().toLower();
        if (network == nullptr || !url.isValid() || url.host().isEmpty()
            || (scheme != u"http" && scheme != u"https")) {
            finish(HubError::menuBar(MenuBarErrorCode::BadUrl));
            return;
        }
        QNetworkRequest request(url);
        // No token, no cookies: a plain GET of that address. Redirects are
        // followed as a browser would: never from https down to http, only
        // to http and https, and only so many times.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxImageRedirects);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        reply_ = network->get(request);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
            bool known = false;
            const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > maxBytes_) {
                finish(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            }
        });
        // The body is taken as it comes, so a sender that never stops is cut
        // off within one read buffer of the cap, however fast it sends.
        CorvaneClient::limitReadBuffer(*reply_);
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            if (!CorvaneClient::readCappedBody(*reply_, body_, maxBytes_)) {
                finish(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            }
        });
        connect(reply_, &QNetworkReply::finished, this, [this] { onReplyFinished(); });
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { finish(HubError::timedOut()); });
        timer_.start(limits.timeout);
    }

    void cancel() { finish(HubError::cancelled()); }
    bool isRunning() const { return !finished_; }

private:
    struct Gate {
        std::mutex mutex;
        ImageDownloadOperation* target = nullptr;
    };

    void onReplyFinished()
    {
        if (finished_ || reply_ == nullptr) {
            return;
        }
        if (std::optional<HubError> error = CorvaneClient::transportError(*reply_)) {
            finish(*error);
            return;
        }
        const std::optional<int> status = CorvaneClient::httpStatus(*reply_);
        if (!status || *status < 200 || *status > 299) {
            finish(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            return;
        }
        if (!CorvaneClient::readCappedBody(*reply_, body_, maxBytes_)) {
            finish(HubError::menuBar(MenuBarErrorCode::RequestFailed));
            return;
        }
        QByteArray body = std::move(body_);
        dropReply();
        QThreadPool::globalInstance()->start(
            [gate = gate_, body = std::move(body), maxPixels = maxPixelDimension_] {
                QImage picture = downsampledImage(body, maxPixels);
                std::lock_guard lock(gate->mutex);
                if (gate->target != nullptr) {
                    // Posted to the operation itself: were it destroyed
                    // before the event runs, the event goes with it.
                    ImageDownloadOperation* target = gate->target;
                    QMetaObject::invokeMethod(
                        target, [target, picture = std::move(picture)] { target->decoded(picture); },
                        Qt::QueuedConnection);
                }
            });
    }

    void decoded(const QImage& picture)
    {
        if (picture.isNull()) {
            finish(HubError::menuBar(MenuBarErrorCode::IconUndecodable));
        } else {
            finish(picture);
        }
    }

    void finish(HubResult<QImage> result)
    {
        if (finished_) {
            return;
        }
        finished_ = true;
        timer_.stop();
        closeGate();
        dropReply();
        // Delivered through the context: once it is gone, so is the call.
        QObject* context = parent() != nullptr ? parent() : QCoreApplication::instance();
        if (context != nullptr) {
            QMetaObject::invokeMethod(
                context,
                [done = std::move(done_), result = std::move(result)] {
                    if (done) {
                        done(result);
                    }
                },
                Qt::QueuedConnection);
        }
        deleteLater();
    }

    void closeGate()
    {
        std::lock_guard lock(gate_->mutex);
        gate_->target = nullptr;
    }

    void dropReply()
    {
        if (reply_ == nullptr) {
            return;
        }
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        if (reply->isRunning()) {
            reply->abort();
        }
        reply->deleteLater();
    }

    HubCompletion<QImage> done_;
    std::shared_ptr<Gate> gate_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;  // read so far
    QTimer timer_;
    qint64 maxBytes_ = 0;
    int maxPixelDimension_ = kMusicArtworkPixels;
    bool finished_ = false;
};

ImageDownload::ImageDownload(ImageDownloadOperation* operation) : operation_(operation) {}

void ImageDownload::cancel()
{
    if (operation_) {
        operation_->cancel();
    }
}

bool ImageDownload::isRunning() const
{
    return operation_ && operation_->isRunning();
}

const void* ImageDownload::identity() const
{
    return operation_.data();
}

ImageDownload downloadImage(QNetworkAccessManager* network, const QUrl& url, int maxPixelDimension,
                            QObject* context, HubCompletion<QImage> done, ImageDownloadLimits limits)
{
    auto* operation = new ImageDownloadOperation(context, std::move(done));
    operation->start(network, url, maxPixelDimension, limits);
    return ImageDownload(operation);
}

}  // namespace corvane::menubar
