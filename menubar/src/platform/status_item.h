// The status item's picture: chosen at start-up, drawn so that it stands out
// from the tray it sits in, and offered to StatusNotifierItem hosts by name.
//
// A template picture (the built-in "house.fill", or an icon file with
// CORVANE_MENUBAR_ICON_TEMPLATE unset or true) is a shape in one colour; the
// colour is chosen by chooseTemplateTint() from what the platform shows of
// the tray (tray_surroundings.h), looked at again every few seconds and when
// the appearance changes. A picture that is not a template is shown as it is.
//
// StatusNotifierItem hosts also get the picture by name, as the symbolic icon
// "corvane-menubar-symbolic" in an icon theme folder of our own, named in the
// item's IconThemePath: hosts that recolour symbolic icons draw it in the
// panel's colour, the others draw the pixels we send, in our chosen colour.
// A host that starts anew (a panel restarted) is given the item again a
// moment after it appears, since Qt's own registration comes too early for
// some hosts and is not repeated.
#pragma once

#include "platform/template_tint.h"
#include "platform/tray_surroundings.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace corvane::menubar {

// How the status item's picture was chosen.
struct StatusItemIcon {
    QString symbolName;  // "house.fill" when the built-in symbol is shown, else empty
    QString filePath;    // the loaded icon file, else empty
    bool isTemplate = true;
};

// Picks the status item's picture by CORVANE_MENUBAR_ICON_PATH and
// CORVANE_MENUBAR_ICON_TEMPLATE (read now). A missing or unloadable file gives the symbol.
StatusItemIcon chooseStatusItemIcon();

// The picture of CHOICE; a template is drawn in INK (an invalid colour: the
// application's appearance decides) and its name() is the symbolic icon's
// name; a picture that is not a template is drawn as it is, without a name.
QIcon renderStatusItemIcon(const StatusItemIcon& choice, const QColor& ink = {});

// The symbolic icon written for StatusNotifierItem hosts (SVG text): the
// symbol's drawing, or the picture embedded, in INK.
QByteArray symbolicStatusIcon(const StatusItemIcon& choice, const QColor& ink);

class StatusItemPicture : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kIconName = "corvane-menubar-symbolic";
    // How often the tray is looked at again.
    static constexpr int kLookIntervalMs = 2000;

    // Keeps ITEM's picture. PROBE tells about the tray (default: the
    // platform's); the symbolic icon goes to ICONFOLDER (default: "icons" in
    // the application's data folder).
    explicit StatusItemPicture(QSystemTrayIcon* item, std::unique_ptr<TrayProbe> probe = nullptr,
                               QString iconFolder = {}, QObject* parent = nullptr);
    ~StatusItemPicture() override;

    // Shows CHOICE, tinted for the tray as it is now.
    void setChoice(const StatusItemIcon& choice);
    const StatusItemIcon& choice() const { return choice_; }

    // Looks at the tray and the appearance again; a new tint gives a new picture.
    void update();

    // The tint of the picture shown (a template), if any.
    std::optional<TemplateTint> tint() const { return tint_; }
    const QString& iconFolder() const { return iconFolder_; }

signals:
    void pictureChanged();

private:
    QImage drawingAt(const QSize& size, qreal ratio);
    void show(const TemplateTint& tint);
    void writeSymbolicIcon(const QColor& ink);
    void offerIconThemePath();
    // Whether the item's adaptor has our IconThemePath and new hosts are watched for.
    bool offered() const { return !themePathAdaptor_.isNull() && !hostWatch_.isNull(); }
    void registerWithNewHost(int attemptsLeft);

    static constexpr int kRegistrationAttempts = 5;
    static constexpr int kRegistrationDelayMs = 1000;

    QPointer<QSystemTrayIcon> item_;
    std::unique_ptr<TrayProbe> probe_;
    QString iconFolder_;
    StatusItemIcon choice_;
    std::optional<TemplateTint> tint_;
    bool shown_ = false;
    QTimer lookAgain_;
    QPointer<QObject> hostWatch_;
    QPointer<QObject> themePathAdaptor_;
    QByteArray written_;  // the symbolic icon the files hold, as last written by us
    QImage drawn_;  // drawingAt()'s last drawing, of the icon with this key at this size
    qint64 drawnIconKey_ = 0;
    QSize drawnSize_;  // the item's adaptor given our IconThemePath
};

}  // namespace corvane::menubar
