#include "backup/ui/main/StartupWarmUp.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QMimeDatabase>
#include <QString>
#include <fontconfig/fontconfig.h>

#include "backup/ui/main/ProgramImages.h"

void StartupWarmUp::StartFonts()
{
    // Qt's own FcInit() later finds the configuration loaded and returns.
    threads_.emplace_back([] { FcInit(); });
}

void StartupWarmUp::StartQt()
{
    threads_.emplace_back([] {
        // Icons named without a suffix have their type looked up, which
        // reads the MIME database; both classes may be used from any thread.
        QMimeDatabase().mimeTypeForName(QStringLiteral("image/png"));
        QImageReader(QStringLiteral(":/icons/Vellumkeep")).canRead();
        DecodeProgramImages();
    });
    // The font database is filled at the first text measured (the log
    // view's columns); its functions may be called from any thread.
    threads_.emplace_back([] { QFontDatabase::families(); });
}

void StartupWarmUp::Wait()
{
    for (std::jthread& thread : threads_)
        if (thread.joinable()) thread.join();
}
