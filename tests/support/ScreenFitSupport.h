#pragma once

// Windows on a small screen: the test program's application runs on an
// offscreen screen of a given size (the size the user has, not the size of
// whatever display the tests run under), and a window is judged by where
// it ends up once shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace fwtest {

// Makes the application, on one offscreen screen of the size, as the test
// program's global environment (the test main makes none). The window
// system frames windows, as a window manager does.
class SmallScreenEnvironment : public testing::Environment {
public:
    SmallScreenEnvironment(int width, int height) : width_(width), height_(height) {}

    void SetUp() override
    {
        const std::filesystem::path config = std::filesystem::path(std::getenv("TMPDIR")) / "screen.json";
        std::ofstream(config) << R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0, "width": )"
                              << width_ << R"(, "height": )" << height_ << R"(, "logicalDpi": 96}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, width_, height_));
    }
    void TearDown() override { app_.reset(); }

private:
    int width_;
    int height_;
    int argc_ = 1;
    char name_[5] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Whether the window, frame and all, lies on the free area of its screen.
inline testing::AssertionResult WholeOnItsScreen(const QWidget& window)
{
    const QRect area = window.screen()->availableGeometry();
    if (area.contains(window.frameGeometry()))
        return testing::AssertionSuccess();
    const QRect f = window.frameGeometry();
    return testing::AssertionFailure() << "frame " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height()
                                       << " (least size " << window.minimumSizeHint().width() << "x"
                                       << window.minimumSizeHint().height() << ") on " << area.width() << "x"
                                       << area.height();
}

}  // namespace fwtest
