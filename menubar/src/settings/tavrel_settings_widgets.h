// Pieces the settings view's sources share: labels, the groups' boxes and a
// view whose children sit at fixed places. Private to the settings view.
#pragma once

#include "platform/appearance.h"
#include "platform/display_text.h"
#include "widgets/toggle_switch.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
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

// A switch of the General page. It is a Tab stop like the list pages' check
// boxes: while it has the focus a ring is drawn around it, and Space flips it
// and sends, as a click does. The ring lies outside the switch, so its row
// draws it, under the switch.
class SectionSwitch : public CorvaneToggleSwitch {
public:
    explicit SectionSwitch(QWidget* parent = nullptr) : CorvaneToggleSwitch(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

    // The ring's place in the row: a band just outside the switch.
    QRect ringRect() const { return geometry().adjusted(-kRingOutset, -kRingOutset, kRingOutset, kRingOutset); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Space || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            CorvaneToggleSwitch::keyPressEvent(event);
            return;
        }
        event->accept();
        // A held key flips the switch once.
        if (!event->isAutoRepeat()) {
            accessibilityPerformPress();
        }
    }

    void focusInEvent(QFocusEvent* event) override
    {
        CorvaneToggleSwitch::focusInEvent(event);
        updateRing();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        CorvaneToggleSwitch::focusOutEvent(event);
        updateRing();
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ParentAboutToChange && row_) {
            updateRing();
            row_->removeEventFilter(this);
        }
        const bool handled = CorvaneToggleSwitch::event(event);
        if (event->type() == QEvent::ParentChange) {
            row_ = parentWidget();
            if (row_) {
                row_->installEventFilter(this);
            }
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            if (row_) {
                row_->update();
            }
        }
        return handled;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The row paints itself (nothing) before its children: the ring goes under the switch.
        if (watched == row_ && event->type() == QEvent::Paint && hasFocus() && isVisible()) {
            QPainter painter(row_);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(SystemColors::keyboardFocusIndicator(), kRingWidth));
            painter.setBrush(Qt::NoBrush);
            const QRectF ring = QRectF(ringRect()).adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2,
                                                            -kRingWidth / 2);
            const double radius = ring.height() / 2.0;
            painter.drawRoundedRect(ring, radius, radius);
        }
        return CorvaneToggleSwitch::eventFilter(watched, event);
    }

private:
    static constexpr int kRingOutset = 3;
    static constexpr double kRingWidth = 3.0;

    void updateRing()
    {
        if (row_) {
            row_->update(ringRect());
        }
    }

    QPointer<QWidget> row_;
};

}  // namespace corvane::menubar::settings_widgets
