// Test entry point for the menu-bar application's tests: GoogleTest inside a
// QApplication, so widget tests and QtNetwork tests share one event loop.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // User defaults written by a test go to a throw-away location.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
    QApplication::setApplicationName(QStringLiteral("CorvaneMenuBarTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
