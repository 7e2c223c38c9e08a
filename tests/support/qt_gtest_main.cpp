// Test main for suites that need a Qt application object. Uses the offscreen platform
// unless a display platform was chosen explicitly, so the suites run without a display.

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run this binary; "threadsafe" keeps Qt's threads out of the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
