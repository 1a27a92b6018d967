// Writes the English language file of the build: the program's string table
// and the translator's name, through the program's own profile writer.

#include <cstdio>
#include <filesystem>

#include "platform/profile/PrivateProfile.h"
#include "recovery/ui/app/LanguageFile.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <English.lng>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!recovery::ui::WriteStringTableTo(file) ||
        !platform::profile::writeProfileString(file, recovery::ui::kLanguageInfoSection,
                                               recovery::ui::kTranslatorNameKey, "Fern Wright")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
