// Accessibility of the custom views.
//
// A custom view inherits `AccessibleElement` next to its QWidget base and
// answers its role, value and actions here; one accessibility factory maps
// every such widget to an interface that exposes them (role, name from
// QWidget::accessibleName, value, press/increase/decrease actions).
#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace corvane::menubar {

class AccessibleElement {
public:
    AccessibleElement();
    virtual ~AccessibleElement() = default;

    // Whether assistive technology sees the view as one element (true by default).
    bool isAccessibilityElement() const { return isElement_; }
    void setAccessibilityElement(bool element) { isElement_ = element; }

    QAccessible::Role accessibilityRole() const { return role_; }
    void setAccessibilityRole(QAccessible::Role role) { role_ = role; }

    // The element's value text ("120 degrees hue, 50 percent saturation").
    virtual QString accessibilityValue() const { return {}; }

    // Actions; each answers whether it was handled.
    virtual bool accessibilityPerformPress() { return false; }
    virtual bool accessibilityPerformIncrement() { return false; }
    virtual bool accessibilityPerformDecrement() { return false; }

    // Number of value-changed notifications posted so far (for tests).
    int accessibilityValueChangeCount() const { return valueChanges_; }

protected:
    // Posts the value-changed notification for `self` (the widget itself).
    void postAccessibilityValueChanged(QWidget* self);

private:
    bool isElement_ = true;
    QAccessible::Role role_ = QAccessible::Client;
    int valueChanges_ = 0;
};

// Installs the factory (done by every AccessibleElement; idempotent).
void installAccessibilityFactory();

} // namespace corvane::menubar
