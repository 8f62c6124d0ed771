/*
 * Solves cubic-bezier timing curves and runs value animations identified by owner and key.
 * progress() computes the easing in plain code, while animateValue() gives Qt the same control
 * points as an easing curve. Each animation is a child of its owner and carries the key in its
 * object name, which is how a later call finds and ends it.
 */
#include "platform/motion.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace corvane::menubar {

namespace {

double bezier(double a, double b, double s)
{
    // One coordinate of the curve through 0, a, b, 1 at parameter s.
    const double inv = 1.0 - s;
    return 3.0 * inv * inv * s * a + 3.0 * inv * s * s * b + s * s * s;
}

double bezierDerivative(double a, double b, double s)
{
    const double inv = 1.0 - s;
    return 3.0 * inv * inv * a + 6.0 * inv * s * (b - a) + 3.0 * s * s * (1.0 - b);
}

int reduceMotionOverride = -1;

} // namespace

// The curve gives time x and progress y in terms of s, so x(s) = t is solved first and y(s) is the
// result. This needs x1 and x2 within 0 to 1, where x never runs backwards. For easeInEaseOut at t
// = 0.5, the first guess s = 0.5 already gives x = 0.5, and the answer is 0.5.
double CubicTiming::progress(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0.0 || t == 1.0) {
        return t;
    }
    // Find s with x(s) = t: Newton steps, then bisection if they stall.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(x1, x2, s) - t;
        if (std::abs(error) < 1e-7) {
            return bezier(y1, y2, s);
        }
        const double slope = bezierDerivative(x1, x2, s);
        // On a nearly flat stretch the division would throw s far away, so bisection takes over.
        // With x1 = 0, for example, the slope at s = 0 is 0.
        if (std::abs(slope) < 1e-6) {
            break;
        }
        s = std::clamp(s - error / slope, 0.0, 1.0);
    }
    // The root stays between lo and hi because x grows with s; each pass halves that interval.
    double lo = 0.0;
    double hi = 1.0;
    s = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(x1, x2, s);
        if (std::abs(x - t) < 1e-9) {
            break;
        }
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2.0;
    }
    return bezier(y1, y2, s);
}

QEasingCurve CubicTiming::easingCurve() const
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

bool reduceMotion()
{
    if (reduceMotionOverride >= 0) {
        return reduceMotionOverride == 1;
    }
    return false;
}

void setReduceMotionOverride(int value)
{
    reduceMotionOverride = value < 0 ? -1 : (value > 0 ? 1 : 0);
}

QVariantAnimation* animateValue(QObject* owner, const char* key, const QVariant& from,
                                const QVariant& to, int durationMs, const CubicTiming& timing,
                                std::function<void(const QVariant&)> apply)
{
    const QString name = QStringLiteral("corvane-motion:") + QString::fromLatin1(key);
    if (owner != nullptr) {
        // The predecessor is ended even when the new change is immediate, or its remaining frames
        // would overwrite `to`. Disconnecting comes first so that nothing more from it reaches its
        // callback. Only direct children are searched, which leaves the same key on nested objects
        // alone.
        const auto running = owner->findChildren<QVariantAnimation*>(name, Qt::FindDirectChildrenOnly);
        for (QVariantAnimation* animation : running) {
            animation->disconnect();
            animation->stop();
            animation->deleteLater();
        }
    }
    if (durationMs <= 0 || owner == nullptr) {
        if (apply) {
            apply(to);
        }
        return nullptr;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setObjectName(name);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    animation->setEasingCurve(timing.easingCurve());
    // With `owner` as the context, the callback is no longer called once the owner is destroyed.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply](const QVariant& value) {
                         if (apply) {
                             apply(value);
                         }
                     });
    // Make sure the end value lands even if the last frame is skipped.
    QObject::connect(animation, &QVariantAnimation::finished, owner, [apply, to] {
        if (apply) {
            apply(to);
        }
    });
    // The animation deletes itself once it stops, so a caller that keeps the returned pointer
    // should hold it in a QPointer.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace corvane::menubar
