/*
 * Offers two filters, the usual raw image extensions first, then a catch-all for other names.
 */
#include "recovery/ui/explore/DriveImageFiles.h"

namespace recovery::ui {

std::vector<platform::ui::FileFilter> DriveImageFilters()
{
    return {{"Drive Image Files (*.img *.dd *.raw *.dsk)", {"*.img", "*.dd", "*.raw", "*.dsk"}},
            {"All Files (*)", {"*"}}};
}

}  // namespace recovery::ui
