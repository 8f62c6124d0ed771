// A thin plain view filled with the separator colour (a hairline between rows).
#pragma once

#include <QRect>
#include <QWidget>

namespace corvane::menubar {

class SeparatorView : public QWidget {
    Q_OBJECT
public:
    explicit SeparatorView(QWidget* parent = nullptr);

    // A row view's size is its frame (menus lay rows out by their size hint).
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A new separator view at `frame` (a Qt frame in the parent's coordinates).
SeparatorView* separatorView(const QRect& frame, QWidget* parent = nullptr);

} // namespace corvane::menubar
