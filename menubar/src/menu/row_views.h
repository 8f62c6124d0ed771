// Small view helpers shared by the device, program and light rows: labels
// with fixed frames, plain row views, the accent look of clickable rows, and
// the menu item that shows a row view.
//
// Frames are bottom-left-origin rectangles (y grows upwards), placed with
// placeUnflipped(); a row whose height changes calls placeRowChildren() again.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QLabel;
class QWidget;
class QWidgetAction;

namespace corvane::menubar {

class ActionView;
class StayOpenMenu;

// A label cut at the tail to fit its width; the full text stays in the
// "fullText" property and the accessible name.
QLabel* addRowLabel(QWidget* parent, const QString& text, const QRectF& frame, int pixelSize, const QColor& color,
                    QFont::Weight weight = QFont::Normal, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// Changes a label made by addRowLabel (text and, when given, frame).
void setRowLabelText(QLabel* label, const QString& text);

// The bottom-left frame a child was placed at (kept in the "rowFrame" property).
void placeInRow(QWidget* child, const QRectF& frame);
// Places every child again after the row's height changed.
void placeRowChildren(QWidget* row);

// A plain, transparent row view of the menu's width.
QWidget* plainRowView(int height);

// The accent hover and press look of clickable rows, button role, label.
void styleClickableRow(ActionView* view, const QString& accessibilityLabel);

// Adds a menu item titled TITLE that shows VIEW.
QWidgetAction* addRowItem(StayOpenMenu* menu, const QString& title, QWidget* view, bool enabled = true);

// Dims a row (alpha below 1) or shows it fully; kept in the "rowAlpha" property.
void setRowAlpha(QWidget* row, double alpha);

// Tells the menu holding ITEM that the item's view changed size.
void rowItemChanged(QWidgetAction* item);

}  // namespace corvane::menubar
