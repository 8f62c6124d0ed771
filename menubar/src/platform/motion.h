// Motion: timing curves and short property animations.
//
// Stands in for layer transactions: a change is either applied at once
// (duration 0) or animated with a cubic-bezier timing curve. The curve maths
// is plain code so that eased timing can be checked without a display.
#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QVariant>
#include <QVariantAnimation>

#include <functional>

namespace corvane::menubar {

// A cubic-bezier timing function through (0,0), (x1,y1), (x2,y2), (1,1).
struct CubicTiming {
    double x1 = 0;
    double y1 = 0;
    double x2 = 1;
    double y2 = 1;

    // Progress (0 to 1) at time fraction t (clamped to 0 to 1).
    double progress(double t) const;
    QEasingCurve easingCurve() const;

    static CubicTiming linear() { return {0, 0, 1, 1}; }
    static CubicTiming easeIn() { return {0.42, 0, 1, 1}; }
    static CubicTiming easeOut() { return {0, 0, 0.58, 1}; }
    static CubicTiming easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
};

// The system setting to reduce motion. Linux desktops offer no common one that
// Qt reports, so false unless overridden (tests).
bool reduceMotion();
void setReduceMotionOverride(int value); // -1 clears, 0 false, 1 true

// Runs `apply(value)` from `from` to `to` over `durationMs` with `timing`.
// A duration of 0 (or less) applies `to` at once and returns null. The
// animation is owned by `owner` and stops when the owner goes away; a running
// animation previously returned for the same owner and key is stopped first.
QVariantAnimation* animateValue(QObject* owner, const char* key, const QVariant& from,
                                const QVariant& to, int durationMs, const CubicTiming& timing,
                                std::function<void(const QVariant&)> apply);

} // namespace corvane::menubar
