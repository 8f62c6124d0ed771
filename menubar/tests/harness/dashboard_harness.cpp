// Presents the dashboard panel for the end-to-end tests: a 420 x 640 window
// with the real hub client (configured from the environment like the
// application), refreshed once it shows. Never installed; nothing in the
// application opens the panel.
//
//   corvane_dashboard_harness --report FILE
//
// Every 200 ms the harness writes FILE (atomically) with what a person sees:
// every visible widget of the window with its class, name, text, symbol,
// state and its rectangle on the screen (a slider also gives its handle),
// the widget that has the keyboard focus, and the number of renders. The
// tests click and type with xdotool at those places. The callbacks of the
// panel print "open-dashboard", "open-settings" or "quit" on standard output.
#include "dashboard/dashboard_view_controller.h"
#include "hub/corvane_client.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>

#include <cstdio>

using namespace corvane::menubar;

namespace {

QJsonArray rectArray(const QRect& rect)
{
    return QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()};
}

QJsonObject describe(QWidget* widget)
{
    QJsonObject entry;
    entry["class"] = QString::fromLatin1(widget->metaObject()->className());
    QString name = widget->accessibleName();
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->property("fullText").isValid() ? label->property("fullText").toString() : label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
        entry["checked"] = button->isChecked();
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        text = field->text();
        entry["placeholder"] = field->placeholderText();
        entry["cursor"] = field->cursorPosition();
    }
    if (auto* slider = qobject_cast<QSlider*>(widget)) {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QRect handle =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        entry["handle"] = rectArray(QRect(slider->mapToGlobal(handle.topLeft()), handle.size()));
    }
    entry["name"] = name;
    entry["text"] = text;
    entry["symbol"] = widget->property("symbolName").toString();
    entry["enabled"] = widget->isEnabled();
    entry["rect"] = rectArray(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    if (widget->property("isOn").isValid()) {
        entry["on"] = widget->property("isOn").toBool();
    }
    return entry;
}

void writeReport(const QString& path, DashboardViewController& panel)
{
    QJsonArray widgets;
    const QRect window(panel.mapToGlobal(QPoint(0, 0)), panel.size());
    for (QWidget* widget : panel.findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        if (!area.intersects(window)) {
            continue;
        }
        widgets.append(describe(widget));
    }
    QJsonObject report;
    report["window"] = rectArray(window);
    report["renders"] = panel.renderCount();
    report["widgets"] = widgets;
    if (QWidget* focus = QApplication::focusWidget()) {
        report["focus"] = describe(focus);
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneDashboardHarness"));
    QString reportPath;
    const QStringList arguments = QApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--report"));
    if (at >= 0 && at + 1 < arguments.size()) {
        reportPath = arguments.at(at + 1);
    }

    CorvaneClient client;
    auto say = [](const char* what) {
        return [what] {
            std::printf("%s\n", what);
            std::fflush(stdout);
        };
    };
    DashboardViewController panel(client, say("open-dashboard"), say("open-settings"), say("quit"));
    panel.setWindowTitle(QStringLiteral("Corvane OS"));
    panel.resize(DashboardViewController::panelWidth, 640);
    panel.move(80, 60);
    panel.show();
    panel.refreshState();

    QTimer report;
    if (!reportPath.isEmpty()) {
        QObject::connect(&report, &QTimer::timeout, &panel, [&] { writeReport(reportPath, panel); });
        report.start(200);
    }
    return QApplication::exec();
}
