#include "backup/ui/main/StartupWarmUp.h"

#include <QFontDatabase>
#include <fontconfig/fontconfig.h>

#include "backup/ui/main/ProgramImages.h"

void StartupWarmUp::StartFonts()
{
    // Qt's own FcInit() later finds the configuration loaded and returns.
    std::promise<void> done;
    fontsConfigured_ = done.get_future().share();
    threads_.emplace_back([done = std::move(done)]() mutable {
        FcInit();
        done.set_value();
    });
}

void StartupWarmUp::StartQt()
{
    // The window's pictures, which also loads the image plugins.
    threads_.emplace_back(DecodeProgramImages);
    // The font database is filled at the first text measured (the log
    // view's columns); its functions may be called from any thread. It
    // waits for the configuration, or it would load a second one meanwhile.
    threads_.emplace_back([configured = fontsConfigured_] {
        if (configured.valid()) configured.wait();
        QFontDatabase::families();
    });
}

void StartupWarmUp::Wait()
{
    for (std::jthread& thread : threads_)
        if (thread.joinable()) thread.join();
}
