/*
 * Connects widgets that also derive from AccessibleElement to Qt's accessibility framework.
 * Constructing such an element installs the factory, which Qt then asks for an interface to an
 * object. The interface forwards role, value and action requests to the element, while
 * postAccessibilityValueChanged() carries value changes the other way.
 */
#include "platform/accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace corvane::menubar {

namespace {

// Exposes an AccessibleElement widget: its role, value and actions.
class AccessibleElementInterface final : public QAccessibleWidget {
public:
    AccessibleElementInterface(QWidget* widget, AccessibleElement* element)
        : QAccessibleWidget(widget, element->accessibilityRole()), element_(element)
    {
    }

    QAccessible::Role role() const override
    {
        // element_ is not owned and belongs to the same object as the widget, so it is used only
        // while isValid() confirms the widget exists.
        return isValid() ? element_->accessibilityRole() : QAccessible::NoRole;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && isValid()) {
            return element_->accessibilityValue();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        for (const QString& name : {pressAction(), increaseAction(), decreaseAction()}) {
            // The base class may already list one of these; the test avoids duplicates.
            if (!names.contains(name)) {
                names << name;
            }
        }
        return names;
    }

    void doAction(const QString& actionName) override
    {
        if (!isValid()) {
            return;
        }
        if (actionName == pressAction()) {
            // An element that returns false leaves the press to the standard widget behaviour.
            if (!element_->accessibilityPerformPress()) {
                QAccessibleWidget::doAction(actionName);
            }
        } else if (actionName == increaseAction()) {
            element_->accessibilityPerformIncrement();
        } else if (actionName == decreaseAction()) {
            element_->accessibilityPerformDecrement();
        } else {
            QAccessibleWidget::doAction(actionName);
        }
    }

private:
    AccessibleElement* element_;
};

QAccessibleInterface* factory(const QString& /*className*/, QObject* object)
{
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    // AccessibleElement is a separate base beside QWidget, so a cross-cast is needed. Returning
    // null lets Qt try other factories.
    auto* element = dynamic_cast<AccessibleElement*>(object);
    if (element == nullptr || !element->isAccessibilityElement()) {
        return nullptr;
    }
    return new AccessibleElementInterface(static_cast<QWidget*>(object), element);
}

} // namespace

AccessibleElement::AccessibleElement()
{
    installAccessibilityFactory();
}

void AccessibleElement::postAccessibilityValueChanged(QWidget* self)
{
    // Counted even when no accessibility client is active and no event is sent.
    ++valueChanges_;
    if (self != nullptr && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(self, accessibilityValue());
        QAccessible::updateAccessibility(&event);
    }
}

void installAccessibilityFactory()
{
    // A local static is initialised once, however many elements are constructed.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

} // namespace corvane::menubar
