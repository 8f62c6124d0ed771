// Row geometry helpers.
//
// Menu rows are laid out with frames whose origin is the bottom-left corner of
// the parent (y grows upwards), while Qt widgets use the top-left corner. These
// helpers convert between the two so row code can keep the bottom-left frames.
#pragma once

#include <QRect>
#include <QRectF>

class QWidget;

namespace corvane::menubar {

// Insets of a rectangle, in points, named by edge.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// `rect` shrunk by `insets` (a negative inset grows it).
QRectF insetRect(const QRectF& rect, const EdgeInsets& insets);

// A bottom-left-origin frame inside a parent of the given height, as a Qt
// (top-left-origin) rectangle, and back. Both directions are the same mapping.
QRectF flippedFrame(const QRectF& frame, double parentHeight);

// Places `child` at a bottom-left-origin frame inside its parent widget (the
// parent's current height is used). Without a parent the frame is taken as is.
void placeUnflipped(QWidget* child, const QRectF& frame);

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAwayFromZero(double value);

} // namespace corvane::menubar
