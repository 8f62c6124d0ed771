#include "platform/status_item.h"

#include "hub/state_values.h"
#include "platform/appearance.h"
#include "platform/symbol_catalogue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QJsonValue>
#include <QMetaClassInfo>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace corvane::menubar {

namespace {

// The sizes drawn for the tray (points); the tray picks the nearest.
constexpr int kSizes[] = {16, 18, 20, 22, 24, 32, 36, 48, 64};
constexpr int kFileIconPixels = 36;  // 18 x 18 points, drawn at twice that

// Draws a set of pixmaps and answers to a name: Qt's StatusNotifierItem
// offers a named icon as IconName and its pixels as IconPixmap.
class NamedPictureEngine final : public QIconEngine {
public:
    NamedPictureEngine(QIcon pixmaps, QString name) : pixmaps_(std::move(pixmaps)), name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        pixmaps_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return pixmaps_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    bool isNull() override { return pixmaps_.isNull(); }
    QIconEngine* clone() const override { return new NamedPictureEngine(pixmaps_, name_); }
    QString key() const override { return QStringLiteral("CorvaneNamedPicture"); }

private:
    QIcon pixmaps_;
    QString name_;
};

// The icon file at PATH, scaled to the tray's size; decoded and scaled again
// only when the file is another or has changed.
QImage scaledFile(const QString& path)
{
    struct Scaled {
        QString path;
        QDateTime modified;
        QImage image;
    };
    thread_local Scaled last;
    const QDateTime modified = QFileInfo(path).lastModified();
    if (last.path != path || last.modified != modified || !modified.isValid()) {
        QImage image(path);
        if (!image.isNull()) {
            image = image.scaled(kFileIconPixels, kFileIconPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        last = Scaled{path, modified, image};
    }
    return last.image;
}

// The icon file, scaled, and for a template filled with INK where it is not transparent.
QImage filePicture(const StatusItemIcon& choice, const QColor& ink)
{
    QImage image = scaledFile(choice.filePath);
    if (image.isNull()) {
        return image;
    }
    if (choice.isTemplate) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), ink);
    }
    return image;
}

QString colourText(const QColor& ink)
{
    return ink.toRgb().name(QColor::HexRgb);
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(contents);
    return file.commit();
}

}  // namespace

StatusItemIcon chooseStatusItemIcon()
{
    StatusItemIcon choice;
    const QString path = qEnvironmentVariable("CORVANE_MENUBAR_ICON_PATH");
    if (!path.isEmpty() && !QImage(path).isNull()) {
        choice.filePath = path;
        if (qEnvironmentVariableIsSet("CORVANE_MENUBAR_ICON_TEMPLATE")) {
            choice.isTemplate = boolValue(QJsonValue(qEnvironmentVariable("CORVANE_MENUBAR_ICON_TEMPLATE")), false);
        } else {
            choice.isTemplate = true;
        }
        return choice;
    }
    choice.symbolName = QStringLiteral("house.fill");
    choice.isTemplate = true;
    return choice;
}

QIcon renderStatusItemIcon(const StatusItemIcon& choice, const QColor& ink)
{
    const QColor tint = ink.isValid() ? ink : chooseTemplateTint({}, Appearance::isDark()).ink;
    QIcon pixmaps;
    const QString& symbol = choice.symbolName;
    QImage file;
    if (symbol.isEmpty()) {
        file = filePicture(choice, tint);
    }
    if (!file.isNull()) {
        pixmaps.addPixmap(QPixmap::fromImage(file));
    } else {
        const QString name = symbol.isEmpty() ? QStringLiteral("house.fill") : symbol;
        for (int side : kSizes) {
            pixmaps.addPixmap(SymbolCatalogue::pixmap(name, QSize(side, side), tint));
        }
    }
    const bool isTemplate = choice.isTemplate || file.isNull();
    if (!isTemplate) {
        return pixmaps;  // shown as it is, and never recoloured by name
    }
    return QIcon(new NamedPictureEngine(pixmaps, QString::fromLatin1(StatusItemPicture::kIconName)));
}

QByteArray symbolicStatusIcon(const StatusItemIcon& choice, const QColor& ink)
{
    const QString colour = colourText(ink);
    if (!choice.symbolName.isEmpty() || choice.filePath.isEmpty()) {
        const QString path =
            SymbolCatalogue::resourcePath(choice.symbolName.isEmpty() ? QStringLiteral("house.fill") : choice.symbolName);
        QFile drawing(path);
        if (!drawing.open(QIODevice::ReadOnly)) {
            return {};
        }
        QString text = QString::fromUtf8(drawing.readAll());
        // The drawings are black shapes: black becomes the ink.
        for (const char* black : {"\"#000000\"", "\"#000\"", "\"black\""}) {
            text.replace(QString::fromLatin1(black), u'"' + colour + u'"', Qt::CaseInsensitive);
        }
        return text.toUtf8();
    }
    const QImage picture = filePicture(choice, ink);
    if (picture.isNull()) {
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString side = QString::number(kFileIconPixels);
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\"><image width=\"%1\" height=\"%1\" "
                          "xlink:href=\"data:image/png;base64,%2\"/></svg>")
        .arg(side, QString::fromLatin1(png.toBase64()))
        .toUtf8();
}

StatusItemPicture::StatusItemPicture(QSystemTrayIcon* item, std::unique_ptr<TrayProbe> probe, QString iconFolder,
                                     QObject* parent)
    : QObject(parent)
    , item_(item)
    , probe_(probe ? std::move(probe) : makePlatformTrayProbe())
    , iconFolder_(iconFolder.isEmpty()
                      ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/icons")
                      : std::move(iconFolder))
{
    lookAgain_.setInterval(kLookIntervalMs);
    connect(&lookAgain_, &QTimer::timeout, this, &StatusItemPicture::update);
    connect(Appearance::instance(), &Appearance::changed, this, &StatusItemPicture::update);
}

StatusItemPicture::~StatusItemPicture() = default;

void StatusItemPicture::setChoice(const StatusItemIcon& choice)
{
    choice_ = choice;
    tint_.reset();
    shown_ = false;
    update();
    if (!choice_.isTemplate) {
        // Drawn once; looked at again only until the item is on the bus, so
        // that it keeps its registration with new hosts.
        if (offered()) {
            lookAgain_.stop();
        } else {
            lookAgain_.start();
        }
        return;
    }
    lookAgain_.start();
    // The tray places the icon a moment after it is shown: look early too.
    for (int ms : {250, 1000}) {
        QTimer::singleShot(ms, this, &StatusItemPicture::update);
    }
}

void StatusItemPicture::update()
{
    if (item_.isNull()) {
        return;
    }
    if (!choice_.isTemplate) {
        if (!shown_) {
            item_->setIcon(renderStatusItemIcon(choice_));
            shown_ = true;
            emit pictureChanged();
        }
        offerIconThemePath();
        if (offered()) {
            lookAgain_.stop();
        }
        return;
    }
    if (!item_->isVisible() && shown_) {
        return;  // hidden (or shut down): nothing to keep up
    }
    TraySurroundings tray;
    if (item_->isVisible()) {
        // Our picture as the tray paints it into the icon's square, in the
        // screen's own pixels.
        QRect icon = item_->geometry();
        QImage drawing;
        if (icon.isValid() && !icon.isEmpty()) {
            const QScreen* screen = QGuiApplication::screenAt(icon.center());
            const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
            drawing = drawingAt(icon.size(), ratio);
            icon = QRect(icon.topLeft() * ratio, drawing.size());
        }
        tray = probe_->look(icon, drawing);
    }
    const TemplateTint tint = chooseTemplateTint(tray, Appearance::isDark(), shown_ ? tint_ : std::nullopt);
    if (!shown_ || !tint_ || tint.ink != tint_->ink) {
        show(tint);
    } else {
        tint_ = tint;  // the same ink for another reason: the picture shown stays
    }
    offerIconThemePath();
}

// Our picture painted into a square of SIZE (points) at RATIO, kept while
// the icon and the square stay the same.
QImage StatusItemPicture::drawingAt(const QSize& size, qreal ratio)
{
    const QIcon icon = item_->icon();
    if (drawn_.isNull() || drawnIconKey_ != icon.cacheKey() || drawnSize_ != size || drawn_.devicePixelRatio() != ratio) {
        QImage drawing(size * ratio, QImage::Format_ARGB32_Premultiplied);
        drawing.setDevicePixelRatio(ratio);
        drawing.fill(Qt::transparent);
        {
            QPainter painter(&drawing);
            icon.paint(&painter, QRect(QPoint(0, 0), size));
        }
        drawn_ = drawing;
        drawnIconKey_ = icon.cacheKey();
        drawnSize_ = size;
    }
    return drawn_;
}

void StatusItemPicture::show(const TemplateTint& tint)
{
    writeSymbolicIcon(tint.ink);
    tint_ = tint;
    shown_ = true;
    item_->setIcon(renderStatusItemIcon(choice_, tint.ink));
    emit pictureChanged();
}

void StatusItemPicture::writeSymbolicIcon(const QColor& ink)
{
    const QByteArray svg = symbolicStatusIcon(choice_, ink);
    if (svg.isEmpty() || svg == written_) {
        return;  // the files hold this drawing already: hosts are not made to read them again
    }
    const QString name = QString::fromLatin1(kIconName) + QStringLiteral(".svg");
    const QString themed = iconFolder_ + QStringLiteral("/hicolor/scalable/status");
    if (!QDir().mkpath(themed)) {
        return;
    }
    const bool flat = writeFile(iconFolder_ + u'/' + name, svg);  // found by hosts that look in the folder itself
    const bool inTheme = writeFile(themed + u'/' + name, svg);
    if (flat && inTheme) {
        written_ = svg;
    } else {
        written_.clear();
    }
    const QString index = iconFolder_ + QStringLiteral("/hicolor/index.theme");
    if (!QFile::exists(index)) {
        writeFile(index, "[Icon Theme]\nName=Hicolor\nDirectories=scalable/status\n\n"
                         "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Status\n");
    }
}

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Qt's StatusNotifierItem lives on a session-bus connection of its own,
// named after the item's service ("org.kde.StatusNotifierItem-<pid>-<n>").
struct StatusNotifierConnection {
    QDBusConnection bus;
    QString service;
    QObject* item;
};

std::optional<StatusNotifierConnection> statusNotifierConnection()
{
    const QString path = QStringLiteral("/StatusNotifierItem");
    for (int instance = 1; instance <= 4; ++instance) {
        const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(instance);
        QDBusConnection bus(service);
        if (QObject* item = bus.isConnected() ? bus.objectRegisteredAt(path) : nullptr) {
            return StatusNotifierConnection{bus, service, item};
        }
    }
    return std::nullopt;
}

}  // namespace

// Qt's StatusNotifierItem has no IconThemePath of its own (Qt 6.4 announces
// the property but answers nothing). Its adaptor answers a property read
// with the adaptor's QObject property of that name, so our folder is set
// there as a dynamic property. (A read of all properties at once does not
// include it; hosts that read IconThemePath by itself get it.)
void StatusItemPicture::offerIconThemePath()
{
    if (item_.isNull() || !item_->isVisible()) {
        return;
    }
    if (offered()) {
        return;  // offered already, to the adaptor still serving
    }
    const auto connection = statusNotifierConnection();
    if (!connection) {
        return;
    }
    for (QObject* child : connection->item->children()) {
        auto* adaptor = qobject_cast<QDBusAbstractAdaptor*>(child);
        if (adaptor == nullptr) {
            continue;
        }
        const QMetaObject* meta = adaptor->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info >= 0 && qstrcmp(meta->classInfo(info).value(), "org.kde.StatusNotifierItem") == 0) {
            adaptor->setProperty("IconThemePath", iconFolder_);
            themePathAdaptor_ = adaptor;
        }
    }
    if (hostWatch_.isNull()) {
        auto* watch = new QDBusServiceWatcher(kWatcherService, connection->bus,
                                              QDBusServiceWatcher::WatchForRegistration, this);
        hostWatch_ = watch;
        connect(watch, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            registerWithNewHost(kRegistrationAttempts);
        });
    }
}

// Qt registers the item with a host that comes (a panel restarted) as soon
// as the host's name appears, often before the host serves its object, and
// does not try again. So a moment later we make sure the new host has it.
void StatusItemPicture::registerWithNewHost(int attemptsLeft)
{
    if (attemptsLeft <= 0) {
        return;
    }
    QTimer::singleShot(kRegistrationDelayMs, this, [this, attemptsLeft] {
        const auto connection = statusNotifierConnection();
        if (!connection || item_.isNull() || !item_->isVisible()) {
            return;
        }
        QDBusMessage read = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        read << kWatcherService << QStringLiteral("RegisteredStatusNotifierItems");
        auto* call = new QDBusPendingCallWatcher(connection->bus.asyncCall(read), this);
        connect(call, &QDBusPendingCallWatcher::finished, this,
                [this, attemptsLeft, bus = connection->bus, service = connection->service](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    const QDBusPendingReply<QDBusVariant> reply = *done;
                    if (reply.isError()) {
                        registerWithNewHost(attemptsLeft - 1);  // not serving yet
                        return;
                    }
                    const QStringList items = reply.value().variant().toStringList();
                    for (const QString& registered : items) {
                        const QString name = registered.section(u'/', 0, 0);
                        if (name == service || name == bus.baseService()) {
                            return;
                        }
                    }
                    QDBusMessage add = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                                      QStringLiteral("RegisterStatusNotifierItem"));
                    add << bus.baseService();  // as Qt registers it
                    bus.asyncCall(add);
                });
    });
}

}  // namespace corvane::menubar
