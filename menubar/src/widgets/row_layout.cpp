/*
 * Keeps each placed child's bottom-left frame in a property on the child, so that its position can
 * be worked out again from that frame and not from its current geometry. placeInRow stores and
 * applies the frame, placeRowChildren applies the stored ones again, and setRowLabelText takes the
 * width for the text from it.
 */
#include "widgets/row_layout.h"

#include "platform/display_text.h"
#include "platform/geometry.h"

#include <QLabel>

namespace corvane::menubar {

namespace {
constexpr const char* kFrameProperty = "rowFrame";
}

QLabel* addRowLabel(QWidget* parent, const QString& text, const QRectF& frame, int pixelSize, const QColor& color,
                    QFont::Weight weight, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeInRow(label, frame);
    // Must follow placeInRow, which stores the frame whose width the text is fitted to.
    setRowLabelText(label, text);
    return label;
}

void setRowLabelText(QLabel* label, const QString& text)
{
    if (label == nullptr) {
        return;
    }
    // Without a stored frame the width reads as 0, and the label's own width is used.
    const int frameWidth = label->property(kFrameProperty).toRectF().toRect().width();
    const QString shown = fitLabelText(label, text, frameWidth > 0 ? frameWidth : label->width());
    if (label->accessibleName() != shown) {
        label->setAccessibleName(shown);
    }
}

void placeInRow(QWidget* child, const QRectF& frame)
{
    if (child == nullptr) {
        return;
    }
    child->setProperty(kFrameProperty, frame);
    placeUnflipped(child, frame);
}

void placeRowChildren(QWidget* row)
{
    if (row == nullptr) {
        return;
    }
    for (QObject* object : row->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Children placed by other means carry no frame and stay where they are.
        if (child != nullptr && child->property(kFrameProperty).isValid()) {
            placeUnflipped(child, child->property(kFrameProperty).toRectF());
        }
    }
}

}  // namespace corvane::menubar
