// MusicIconButton: a round button showing a symbol, plain (a faint disc) or
// primary (a disc in the accent colour with a white symbol).
//
// It grows to 1.07 under the pointer, shrinks to 0.88 while pressed and
// returns when released (0.15 s, ease out); a disabled button is drawn at
// 35 % opacity. The plain disc is white-based in the dark appearance and
// black-based in the light one (alpha 0.16 under the pointer, 0.07
// otherwise) and follows appearance changes by itself. The owner connects
// clicked() to its target.
//
// The owner places the button with setFrame(): the disc at rest fills that
// frame. The widget itself reaches a few pixels beyond it on every side, so
// that the grown disc is drawn whole instead of being cut off at the frame's
// edges; only a press inside the frame counts.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace corvane::menubar {

class MusicIconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)

public:
    // ACCENT none keeps musicAccentRed().
    MusicIconButton(const QString& symbol, const QRect& frame, bool primary,
                    std::optional<QColor> accent = std::nullopt, QWidget* parent = nullptr);

    // The scale under the pointer and while pressed.
    static constexpr double kHoverScale = 1.07;
    static constexpr double kPressScale = 0.88;

    // Places the button: FRAME, in the parent's coordinates, is the disc at
    // rest; the widget's geometry is FRAME grown by frameMargin() on every side.
    void setFrame(const QRect& frame);
    // The frame in the button's own coordinates.
    QRect discRect() const { return rect().marginsRemoved(QMargins(margin_, margin_, margin_, margin_)); }

    QColor accentColor() const { return accentColor_; }
    void setAccentColor(const QColor& color);
    bool isPrimary() const { return primary_; }
    void setPrimary(bool primary);
    double symbolPointSize() const { return symbolPointSize_; }
    void setSymbolPointSize(double points);
    QString symbolName() const { return symbolName_; }
    // Shows another symbol (an unknown name keeps the current picture).
    void setSymbol(const QString& name);
    bool isHovering() const { return hovering_; }

    // What is drawn: the disc's colour, the symbol's tint, the scale the
    // button moves to, the scale drawn right now and the overall opacity.
    QColor discColor() const { return discColor_; }
    QColor symbolTint() const;
    double targetScale() const { return targetScale_; }
    double presentedScale() const { return scale_; }
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.35; }

    static constexpr int kScaleMilliseconds = 150;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // What the widget reaches beyond its frame on each side: room for the
    // grown disc and its smoothed edge.
    static int frameMargin(const QSize& frame);
    void updateSymbol();
    void refresh();
    void animateScale(double scale);

    int margin_ = 0;
    QColor accentColor_;
    bool primary_ = false;
    double symbolPointSize_ = 14;
    QString symbolName_;
    QImage symbol_;
    bool hovering_ = false;
    QColor discColor_;
    double scale_ = 1;
    double targetScale_ = 1;
};

}  // namespace corvane::menubar
