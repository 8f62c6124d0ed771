// DashboardRowList: the rows of the dashboard's selected tab, stacked from
// the top, each at its fixed height.
//
// The list is as tall as all its rows together from the start, but a row's
// widget is only made when some part of the list near it is shown
// (realize()), so a home with a thousand devices renders in one frame and
// scrolling makes the rows it reaches. Made rows stay until the list goes.
#pragma once

#include "dashboard/dashboard_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace corvane::menubar {

class DashboardRowList : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(const DashboardRow& row)>;

    DashboardRowList(DashboardRows rows, Factory factory, QWidget* parent = nullptr);

    // Makes the widgets of the rows that meet AREA (in this widget's
    // coordinates) and have none yet.
    void realize(const QRect& area);

    const DashboardRows& rows() const { return rows_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    // The widget of row I, null while it has not been made.
    QWidget* rowView(int index) const;
    // The top of row I in this widget's coordinates.
    int rowTop(int index) const { return tops_.at(static_cast<std::size_t>(index)); }
    int totalHeight() const { return totalHeight_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DashboardRows rows_;
    Factory factory_;
    std::vector<int> tops_;
    std::vector<QPointer<QWidget>> views_;
    int totalHeight_ = 0;
};

}  // namespace corvane::menubar
