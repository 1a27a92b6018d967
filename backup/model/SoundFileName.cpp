/*
 * Rewrites old-form sound file names with forward slashes and leaves mixed names alone.
 */
#include "backup/model/SoundFileName.h"

#include <algorithm>

std::string SoundFileName(std::string_view stored)
{
    std::string name(stored);
    if (name.find('/') == std::string::npos) std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}
