// Fixed frames inside row views: children placed at bottom-left-origin
// frames (y grows upwards) that survive a change of the row's height, and
// single-line labels cut at the tail to fit their frame. Shared by the menu's
// rows and the panels' rows.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QLabel;
class QWidget;

namespace corvane::menubar {

// A label cut at the tail to fit its width; the text (bounded, see
// platform/display_text.h) stays in the "fullText" property and the accessible name.
QLabel* addRowLabel(QWidget* parent, const QString& text, const QRectF& frame, int pixelSize, const QColor& color,
                    QFont::Weight weight = QFont::Normal, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// Changes a label made by addRowLabel (text and, when given, frame).
void setRowLabelText(QLabel* label, const QString& text);

// The bottom-left frame a child was placed at (kept in the "rowFrame" property).
void placeInRow(QWidget* child, const QRectF& frame);
// Places every child again after the row's height changed.
void placeRowChildren(QWidget* row);

}  // namespace corvane::menubar
