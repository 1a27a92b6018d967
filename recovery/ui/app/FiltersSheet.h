#pragma once

// The filters sheet (CFiltersView) as a seam: its code registers how to
// open it, modal over the given window with the given title. Until then
// the callers open nothing.

#include <functional>
#include <string>

class QWidget;

namespace recovery::ui {

using FiltersSheetFactory = std::function<void(QWidget* owner, const std::string& title)>;

inline FiltersSheetFactory& RegisteredFiltersSheet()
{
    static FiltersSheetFactory factory;
    return factory;
}

}  // namespace recovery::ui
