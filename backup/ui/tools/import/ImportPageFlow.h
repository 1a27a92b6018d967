#pragma once

// The page flow of the task import wizard without its window: which page
// each step of each source shows, and which buttons the wizard offers.

#include <array>
#include <cstdint>
#include <string_view>

// The pages in the order of the wizard's page control.
enum TImportPage : int { ipWelcome, ipDetails, ipRead, ipPreview, ipImport, ipFinish };

inline constexpr int kImportEnd = -1;
inline constexpr int kImportSourceCount = 6;
inline constexpr int kImportStepCount = 10;

// Per source value (0 nothing chosen, 1 to 3 the versions 1.x to 3.x, 4 and
// 5 list rows that do not exist), the page of steps 1 to 10; kImportEnd
// after the last page.
extern const std::array<std::array<int, kImportStepCount>, kImportSourceCount> ImportPageSequence;

struct TImportButtons {
    bool BackEnabled = false;
    bool NextEnabled = false;
    bool CloseEnabled = true;
    bool NextVisible = true;
    bool FinishVisible = false;

    bool operator==(const TImportButtons&) const = default;
};

class TImportPageFlow {
public:
    std::uint8_t ImportSource = 0;
    std::int32_t ImportStep = 1;
    std::int32_t ImportedCount = 0;
    TImportButtons Buttons;

    // The page of the current step.
    int CurrentPage() const;
    // The page of a step of the current source; kImportEnd past the last one.
    int PageAt(std::int32_t step) const;

    // The button rules: the source from the selected list row (-1 for
    // none), Back after step 1, Next while a page follows, Close like Next
    // once a source is chosen, and on the Details page of 1.x Next only for
    // a file name that is more than blanks.
    void CheckState(int selectedRow, std::string_view detailsFileName);
    // The step forward (when a page follows) with Next or Finish shown;
    // the window then shows the page, runs its action and CheckState.
    void StepNext();
    // The step back (not before the first), with Next shown.
    void StepBack();
};
