#pragma once

#include <future>
#include <thread>
#include <vector>

// What the first window reads from outside the program on the window thread
// (the font configuration and database, the image plugins, its pictures) is
// loaded beside the start instead, while settings and tasks load.
class StartupWarmUp {
public:
    // The font configuration: plain C, nothing of Qt, so before QApplication.
    void StartFonts();
    // The image plugins, the pictures and the font database: once
    // QApplication exists, so that Qt's plugin paths and platform are the
    // program's own.
    void StartQt();
    // Before the first window is built: nothing is left loading beside it.
    void Wait();

private:
    std::shared_future<void> fontsConfigured_;
    std::vector<std::jthread> threads_;
};
