// NotchCompactView: the pill of the now-playing panel (normally 280 x 38):
// artwork, the track title, a playback symbol and a thin progress bar. It
// shows what the controller gives it and reports the pointer and clicks.
//
// A pill that appears under a pointer at rest (the card folded back around
// it) reports the hover only once the pointer moves.
//
// onClick fires at the press (not the release), for Return and Space while
// the pill has the keyboard focus, and for the accessibility press.
#pragma once

#include "platform/accessibility.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace corvane::menubar {

class NotchBackdrop;
class SymbolImageView;

class NotchCompactView : public QWidget, public AccessibleElement {
    Q_OBJECT
public:
    explicit NotchCompactView(QWidget* parent = nullptr);

    std::function<void()> onHoverEnter;
    std::function<void()> onHoverExit;
    std::function<void()> onClick;

    void setTrackTitle(const QString& title);
    QString trackTitle() const { return trackTitle_; }
    // A null image shows the "music.note" placeholder.
    void setArtworkImage(const QImage& image);
    QImage artworkImage() const { return artworkImage_; }
    void setProgressFraction(double fraction);
    double progressFraction() const { return progressFraction_; }
    void setIsPlaying(bool playing);
    bool isPlaying() const { return isPlaying_; }

    QString accessibilityValue() const override { return trackTitle_; }
    bool accessibilityPerformPress() override;

    // The parts, for tests.
    QLabel* titleLabel() const { return titleLabel_; }
    SymbolImageView* artworkView() const { return artwork_; }
    SymbolImageView* playbackIcon() const { return playbackIcon_; }
    QWidget* progressBar() const { return progressBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutParts();

    NotchBackdrop* vfx_ = nullptr;
    SymbolImageView* artwork_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    SymbolImageView* playbackIcon_ = nullptr;
    QWidget* progressBar_ = nullptr;
    QString trackTitle_;
    QImage artworkImage_;
    double progressFraction_ = 0;
    bool isPlaying_ = false;
    // The pill appeared under a resting pointer (the card folded around it):
    // that is no hover until the pointer moves.
    QPoint shownUnderPointerAt_{-1, -1};
    bool hoverWaitsForMotion_ = false;
};

}  // namespace corvane::menubar
