// The dark material behind the notch views: a rounded fill, always dark.
// Also the colours the notch views draw text with, whatever the desktop's
// appearance.
#pragma once

#include "platform/appearance.h"

#include <QColor>
#include <QFont>
#include <QWidget>

class QLabel;

namespace corvane::menubar {

namespace NotchColors {
inline QColor label() { return SystemColors::label(true); }
inline QColor secondaryLabel() { return SystemColors::secondaryLabel(true); }
inline QColor systemRed() { return {255, 69, 58}; }
inline QColor material() { return {36, 36, 38}; }
}  // namespace NotchColors

class NotchBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit NotchBackdrop(QWidget* parent = nullptr);

    void setCornerRadius(double radius);
    double cornerRadius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_ = 0;
};

// A label of the notch views: cut at the tail to fit its width, the text
// (bounded, see platform/display_text.h) kept in its tool tip, its accessible
// name and its "fullText" property; an unchanged text costs nothing.
QLabel* makeNotchLabel(QWidget* parent, const QString& objectName, int pixelSize, QFont::Weight weight,
                       const QColor& color);
void setNotchLabelText(QLabel* label, const QString& text);
// Cuts the label's text again after its width changed.
void refitNotchLabel(QLabel* label);
void setNotchLabelColor(QLabel* label, const QColor& color);

// Gives VIEW the dark palette of the notch views (text, buttons, sliders) and
// fixes its appearance to dark for the building blocks inside it.
void applyNotchPalette(QWidget* view);

}  // namespace corvane::menubar
