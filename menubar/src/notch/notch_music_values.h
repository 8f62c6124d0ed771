// Stand-ins for the shared music player values until the music code lands.
#pragma once

#include "hub/state_values.h"
#include "menu/menu_model.h"
#include "platform/geometry.h"

#include <QColor>
#include <QJsonObject>

#include <cstdio>

namespace corvane::menubar {

// The length in milliseconds. A missing or negative one becomes 0, so callers cannot tell an
// unknown length from an empty track.
inline double musicDuration(const QJsonObject& player)
{
    const std::optional<double> value = optionalDouble(player.value(QStringLiteral("durationMs")));
    return value && *value >= 0 ? *value : 0;
}

// Gives m:ss below an hour and h:mm:ss from there on: 61500 ms rounds to 62 s and gives "1:02",
// 3725000 ms gives "1:02:05".
inline QString formatDuration(double ms)
{
    if (!std::isfinite(ms)) {
        ms = 0;
    }
    // Rounded before the choice of format, so 3599.5 s becomes 3600 and reads "1:00:00", not
    // "60:00".
    double seconds = roundHalfAwayFromZero(ms / 1000.0);
    // Negative times show as 0:00. The upper limit keeps the conversion within long long, where a
    // larger double would be undefined behaviour.
    const long long t = seconds < 0 ? 0 : static_cast<long long>(std::min(seconds, 9.0e15));
    char text[64];
    if (t < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", t / 60, t % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    }
    return QString::fromLatin1(text);
}

// Finds the player whose volume stands for the active one. Only an active player with the command
// owner "local_output" is replaced, by the first available player of that target family that has a
// volume; with none, the active player is returned after all.
inline QJsonObject notchVolumePlayer(const QJsonObject& active, const JsonObjectList& players)
{
    const QJsonObject semantics = object(active.value(QStringLiteral("targetSemantics")));
    if (string(semantics.value(QStringLiteral("commandOwner"))) != u"local_output") {
        return active;
    }
    for (const QJsonObject& player : players) {
        const QJsonObject own = object(player.value(QStringLiteral("targetSemantics")));
        // The optional is tested for presence, not for its value, so a volume of 0 still
        // qualifies.
        if (string(own.value(QStringLiteral("targetFamily"))) == u"local_output"
            && boolValue(player.value(QStringLiteral("available")), true)
            && optionalDouble(player.value(QStringLiteral("volume")))) {
            return player;
        }
    }
    return active;
}

// applyNotchPalette writes out a nearly equal red of its own for Highlight, so changing this one
// leaves that one as it was.
inline QColor musicAccentRed()
{
    return QColor::fromRgbF(0.88f, 0.12f, 0.20f, 1.0f);
}

}  // namespace corvane::menubar

#include <QPushButton>
#include <QSlider>
#include <functional>

namespace corvane::menubar {

// The symbol's name is held twice, in the member and in the "symbolName" property; setSymbol keeps
// the two equal.
class MusicIconButton : public QPushButton {
public:
    MusicIconButton(const QString& symbol, const QRect& frame, bool primary, std::optional<QColor> accent = std::nullopt,
                    QWidget* parent = nullptr)
        : QPushButton(parent), symbolName_(symbol), primary_(primary)
    {
        (void)accent;
        setGeometry(frame);
        setProperty("symbolName", symbol);
    }
    void setSymbol(const QString& symbol) { symbolName_ = symbol; setProperty("symbolName", symbol); }
    QString symbolName() const { return symbolName_; }
    void setSymbolPointSize(double size) { (void)size; }
    bool isPrimary() const { return primary_; }

private:
    QString symbolName_;
    bool primary_;
};

// A slider over the fractions 0 to 1 in 1000 steps, so on a 200 s track one step is 0.2 s. While
// the user holds the handle, new progress is stored but does not move it.
class ModernProgressView : public QSlider {
public:
    explicit ModernProgressView(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent)
    {
        setRange(0, 1000);
        connect(this, &QSlider::sliderPressed, this, [this] { tracking_ = true; if (onInteractionChanged) onInteractionChanged(true); });
        connect(this, &QSlider::sliderReleased, this, [this] {
            // Runs while tracking_ is still set, so a setProgress called from within onSeek cannot
            // pull the handle away from where it was dropped.
            if (onSeek) onSeek(value() / 1000.0);
            tracking_ = false;
            if (onInteractionChanged) onInteractionChanged(false);
        });
    }
    // 0.25 puts the handle at 250, and 1.2 puts it at 1000 while progress() still returns 1.2.
    void setProgress(double p) { progress_ = p; if (!tracking_) setValue(int(std::clamp(p, 0.0, 1.0) * 1000)); }
    double progress() const { return progress_; }
    double doubleValue() const { return value() / 1000.0; }
    std::function<void(double)> onSeek;
    std::function<void(bool)> onInteractionChanged;

private:
    double progress_ = 0;
    bool tracking_ = false;
};

}  // namespace corvane::menubar
