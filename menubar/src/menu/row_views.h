// Small view helpers shared by the device, program and light rows: labels
// with fixed frames, plain row views, the accent look of clickable rows, and
// the menu item that shows a row view.
//
// Frames are bottom-left-origin rectangles (y grows upwards), placed with
// placeUnflipped(); a row whose height changes calls placeRowChildren() again.
#pragma once

#include "widgets/row_layout.h"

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
