// Pieces the settings view's sources share: labels, the groups' boxes and a
// view whose children sit at fixed places. Private to the settings view.
#pragma once

#include "platform/appearance.h"
#include "platform/display_text.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace corvane::menubar::settings_widgets {

// The start of a device check box's identifier.
inline const QString kDevicePrefix = QStringLiteral("device:");

inline QLabel* makeLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                         QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    // Long names are cut at the end instead of widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(0);
    return label;
}

// Names GROUP as a settings group and makes its heading, TITLE, in it.
inline QLabel* groupHeading(const QString& title, QWidget* group)
{
    group->setObjectName(QStringLiteral("settings-group"));
    return makeLabel(boundedDisplayText(title), 12, QFont::Medium, SystemColors::secondaryLabel(), group);
}

inline void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Makes every direct child of a view whose children sit at fixed places as
// wide as the view.
inline void fitChildrenToWidth(QWidget* view)
{
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->resize(view->width(), child->height());
    }
}

// A view whose children sit at fixed places one under the other (rows come
// and go as the page scrolls): every child is as wide as the view.
class PlacedChildrenView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        fitChildrenToWidth(this);
    }
};

// The rounded, outlined box of a group.
class GroupBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(frame, 10, 10);
        painter.fillPath(path, SystemColors::controlBackground());
        painter.setPen(QPen(SystemColors::separator(), 0.5));
        painter.drawPath(path);
    }
};

// A group's box whose rows sit at fixed places.
class RowsBox : public GroupBox {
public:
    using GroupBox::GroupBox;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        GroupBox::resizeEvent(event);
        fitChildrenToWidth(this);
    }
};

}  // namespace corvane::menubar::settings_widgets
