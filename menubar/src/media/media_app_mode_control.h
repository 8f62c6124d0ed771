// MediaAppModeControl: the two-segment "Remote" / "Apps" switch of an Apple
// TV's submenu. Picking a segment calls onChange with true for "Apps" and
// false for "Remote"; setting the selection from code calls nothing.
#pragma once

#include "platform/accessibility.h"

#include <QStringList>
#include <QWidget>

#include <functional>

namespace corvane::menubar {

class MediaAppModeControl : public QWidget, public AccessibleElement {
    Q_OBJECT
public:
    MediaAppModeControl(bool appsSelected, std::function<void(bool apps)> onChange, QWidget* parent = nullptr);

    std::function<void(bool apps)> onChange;

    int segmentCount() const { return static_cast<int>(labels_.size()); }
    QString labelForSegment(int segment) const { return labels_.value(segment); }
    // 0 "Remote", 1 "Apps", -1 none.
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int segment);

    // The control's action: reports the selected segment (nothing without one).
    void selectMode();

    // The segment under a point of the control, or -1.
    int segmentAt(const QPoint& point) const;
    QRectF segmentRect(int segment) const;

    QString accessibilityValue() const override { return labelForSegment(selected_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList labels_{QStringLiteral("Remote"), QStringLiteral("Apps")};
    int selected_ = 0;
};

}  // namespace corvane::menubar
