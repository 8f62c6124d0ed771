/*
 * Paints the dark rounded fill behind the notch views and prepares the labels and the palette that
 * go on it. A label is made once by makeNotchLabel, then given its text by setNotchLabelText.
 * Nothing here watches a label's size, so whoever changes its width must call refitNotchLabel
 * afterwards.
 */
#include "notch/notch_backdrop.h"

#include "platform/display_text.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace corvane::menubar {

NotchBackdrop::NotchBackdrop(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NotchBackdrop::setCornerRadius(double radius)
{
    // Callers may set the radius on each layout pass; only a changed one costs a repaint.
    if (radius != radius_) {
        radius_ = radius;
        update();
    }
}

void NotchBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(NotchColors::material());
    // Half the height is the most a corner can take: a radius of 12 on a height of 20 is drawn as
    // 10. The stored radius stays 12 and applies again once the widget grows.
    const double radius = std::min(radius_, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

QLabel* makeNotchLabel(QWidget* parent, const QString& objectName, int pixelSize, QFont::Weight weight,
                       const QColor& color)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setNotchLabelColor(label, color);
    return label;
}

void setNotchLabelText(QLabel* label, const QString& text)
{
    const QString shown = fitLabelText(label, text, label->width());
    // Unchanged texts are not handed on again: the progress tick renders
    // the same title twice a second.
    if (label->toolTip() != shown) {
        label->setToolTip(shown);
    }
    if (label->accessibleName() != shown) {
        label->setAccessibleName(shown);
    }
}

void refitNotchLabel(QLabel* label)
{
    // Starts from the full text, as the label's own text may already be cut and could not grow
    // back.
    fitLabelText(label, label->property("fullText").toString(), label->width());
}

void setNotchLabelColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    // Without a colour group this sets active, inactive and disabled alike, so the label keeps its
    // colour in a disabled view.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void applyNotchPalette(QWidget* view)
{
    QPalette dark = view->palette();
    // Both groups get the same colours, so the view looks no different when its window loses
    // activation.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, NotchColors::material());
        dark.setColor(group, QPalette::Base, QColor(58, 58, 60));
        dark.setColor(group, QPalette::Button, QColor(58, 58, 60));
        dark.setColor(group, QPalette::WindowText, NotchColors::label());
        dark.setColor(group, QPalette::Text, NotchColors::label());
        dark.setColor(group, QPalette::ButtonText, NotchColors::label());
        dark.setColor(group, QPalette::Highlight, QColor(224, 31, 51));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::PlaceholderText, NotchColors::secondaryLabel());
    }
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 64));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 64));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 64));
    dark.setColor(QPalette::Disabled, QPalette::Button, QColor(44, 44, 46));
    view->setPalette(dark);
    Appearance::setFixedAppearance(view, true);
}

}  // namespace corvane::menubar
