// FirstMouseColorWell: a colour well (a swatch that opens a colour chooser)
// that acts on the first click. Choosing a colour stores it and sends the
// action. The chooser is a QColorDialog unless a test installs its own.
#pragma once

#include "widgets/button_target.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::menubar {

class FirstMouseColorWell : public QWidget, public TargetActionControl {
    Q_OBJECT
public:
    explicit FirstMouseColorWell(QWidget* parent = nullptr);
    explicit FirstMouseColorWell(const QRect& frame, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color); // sends nothing

    bool acceptsFirstMouse() const { return true; }

    // Asks the user for a colour starting from the current one; no value when
    // cancelled. Tests replace it; empty restores the QColorDialog.
    using ColorChooser = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
    static void setColorChooser(ColorChooser chooser);

    // Opens the chooser (as a click does); a chosen colour is stored and sent.
    void activate();

signals:
    void actionSent(const QColor& color);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::white;
};

} // namespace corvane::menubar
