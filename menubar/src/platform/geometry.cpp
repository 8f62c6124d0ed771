/*
 * Maps frames measured from the parent's bottom-left corner to Qt's top-left ones and back, and
 * places widgets by them.
 */
#include "platform/geometry.h"

#include <QWidget>

#include <cmath>

namespace corvane::menubar {

QRectF insetRect(const QRectF& rect, const EdgeInsets& insets)
{
    return QRectF(rect.x() + insets.left, rect.y() + insets.top,
                  rect.width() - insets.left - insets.right,
                  rect.height() - insets.top - insets.bottom);
}

QRectF flippedFrame(const QRectF& frame, double parentHeight)
{
    // In a parent 100 high, a frame at y 10 with height 20 moves to y 70; a second pass returns
    // 10.
    return QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(),
                  frame.height());
}

void placeUnflipped(QWidget* child, const QRectF& frame)
{
    if (child == nullptr) {
        return;
    }
    QRectF qtFrame = frame;
    // The parent's height is read once, so the child must be placed again after the parent is
    // resized.
    if (QWidget* parent = child->parentWidget()) {
        qtFrame = flippedFrame(frame, parent->height());
    }
    child->setGeometry(qtFrame.toRect());
}

double roundHalfAwayFromZero(double value)
{
    return std::round(value); // std::round rounds halves away from zero
}

} // namespace corvane::menubar
