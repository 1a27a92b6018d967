#pragma once

// What the file dialogs of drive images list: raw copies go by several
// names on Linux, all shown first.

#include <vector>

#include "platform/ui/FileChooser.h"

namespace recovery::ui {

std::vector<platform::ui::FileFilter> DriveImageFilters();

}  // namespace recovery::ui
