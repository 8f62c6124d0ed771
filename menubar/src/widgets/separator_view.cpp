/*
 * Fills a whole widget with one colour and lets the mouse through to what lies behind.
 */
#include "widgets/separator_view.h"

#include "platform/appearance.h"

#include <QPainter>

namespace corvane::menubar {

SeparatorView::SeparatorView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SeparatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::separator());
}

SeparatorView* separatorView(const QRect& frame, QWidget* parent)
{
    // The parent owns the view; without a parent, the caller has to delete it.
    auto* view = new SeparatorView(parent);
    view->setGeometry(frame);
    return view;
}

QSize SeparatorView::sizeHint() const
{
    return size().isEmpty() ? QWidget::sizeHint() : size();
}

} // namespace corvane::menubar
