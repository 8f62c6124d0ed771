// MusicPanelView: a plain rounded panel behind rows (and the "Run" pill).
//
// Fills the bounds inset by `inset` as a rounded rectangle of `cornerRadius`
// with `fillColor` and, when `strokeColor` is set, strokes its outline at a
// line width of 0.6. No action of its own; mouse events pass through.
#pragma once

#include "platform/geometry.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace corvane::menubar {

class MusicPanelView : public QWidget {
    Q_OBJECT
public:
    explicit MusicPanelView(QWidget* parent = nullptr);
    explicit MusicPanelView(const QRect& frame, QWidget* parent = nullptr);

    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color);
    std::optional<QColor> strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<QColor> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    EdgeInsets inset() const { return inset_; }
    void setInset(const EdgeInsets& inset);

    // The rounded rectangle that is drawn (Qt coordinates of the view).
    QRectF panelRect() const;

    static constexpr double kStrokeWidth = 0.6;

    // A row view's size is its frame (menus lay rows out by their size hint).
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillColor_ = Qt::transparent;
    std::optional<QColor> strokeColor_;
    double cornerRadius_ = 12;
    EdgeInsets inset_{4, 8, 4, 8};
};

} // namespace corvane::menubar
