/*
 * Lays out rows by adding up their heights first and making their widgets later. The constructor
 * fixes each row's top and the total height; from then on rows_, tops_ and views_ share one index.
 * realize() asks the factory for the widgets missing in an area, and resizeEvent() stretches those
 * already made to the new width.
 */
#include "dashboard/dashboard_row_list.h"

#include <QResizeEvent>

#include <algorithm>

namespace corvane::menubar {

DashboardRowList::DashboardRowList(DashboardRows rows, Factory factory, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), factory_(std::move(factory))
{
    tops_.reserve(rows_.size());
    for (const DashboardRow& row : rows_) {
        tops_.push_back(totalHeight_);
        // A negative height counts as 0, which keeps tops_ in the ascending order that the binary
        // search in realize() needs.
        totalHeight_ += std::max(row.height, 0);
    }
    views_.resize(rows_.size());
    setFixedHeight(totalHeight_);
}

void DashboardRowList::realize(const QRect& area)
{
    if (area.isEmpty() || rows_.empty()) {
        return;
    }
    // The first row whose bottom lies below the area's top.
    auto first = std::upper_bound(tops_.begin(), tops_.end(), area.top());
    // With tops 0, 42 and 84 and an area starting at 50, the search finds 84 and steps back to row
    // 1, which spans 42 to 83.
    std::size_t index = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
    for (; index < rows_.size() && tops_[index] <= area.bottom(); ++index) {
        if (views_[index] || rows_[index].height <= 0) {
            continue;
        }
        QWidget* view = factory_(rows_[index]);
        // The slot stays empty, so the next realize() over this row asks the factory again.
        if (view == nullptr) {
            continue;
        }
        view->setParent(this);
        view->setGeometry(0, tops_[index], width(), rows_[index].height);
        view->show();
        views_[index] = view;
    }
}

QWidget* DashboardRowList::rowView(int index) const
{
    if (index < 0 || index >= rowCount()) {
        return nullptr;
    }
    return views_[static_cast<std::size_t>(index)].data();
}

QSize DashboardRowList::sizeHint() const
{
    return {kDashboardPanelWidth, totalHeight_};
}

void DashboardRowList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (std::size_t i = 0; i < views_.size(); ++i) {
        if (views_[i]) {
            views_[i]->setGeometry(0, tops_[i], event->size().width(), rows_[i].height);
        }
    }
}

}  // namespace corvane::menubar
