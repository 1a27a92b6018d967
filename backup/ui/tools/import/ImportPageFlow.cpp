/*
 * Keeps the wizard's position as a source and a step, and looks the page up in a table with one
 * row per source. The button states are derived from the entry after the current step, so a change
 * to a row moves Next, Finish and Close along with it.
 */
#include "backup/ui/tools/import/ImportPageFlow.h"

#include <algorithm>

namespace {

constexpr int E = kImportEnd;

}  // namespace

// clang-format off
const std::array<std::array<int, kImportStepCount>, kImportSourceCount> ImportPageSequence = {{
    {ipWelcome, E, E, E, E, E, E, E, E, E},
    {ipWelcome, ipDetails, ipRead, ipPreview, ipImport, ipFinish, E, E, E, E},
    {ipWelcome, ipRead, ipPreview, ipImport, ipFinish, E, E, E, E, E},
    {ipWelcome, ipRead, ipPreview, ipImport, ipFinish, E, E, E, E, E},
    {ipWelcome, E, E, E, E, E, E, E, E, E},
    {ipWelcome, E, E, E, E, E, E, E, E, E},
}};
// clang-format on

int TImportPageFlow::PageAt(std::int32_t step) const
{
    if (ImportSource >= kImportSourceCount || step < 1 || step > kImportStepCount) return kImportEnd;
    return ImportPageSequence[ImportSource][static_cast<std::size_t>(step - 1)];
}

int TImportPageFlow::CurrentPage() const
{
    const int page = PageAt(ImportStep);
    // Falls back to the first page when the source has no page at this step.
    return page == kImportEnd ? ipWelcome : page;
}

void TImportPageFlow::CheckState(int selectedRow, std::string_view detailsFileName)
{
    // Row 0 gives source 1 and row 4 gives source 5; row 5 would give 6, past the table, and so
    // counts as nothing chosen.
    ImportSource = selectedRow < 0 || selectedRow + 1 >= kImportSourceCount ? 0 : static_cast<std::uint8_t>(selectedRow + 1);
    Buttons.BackEnabled = ImportStep > 1;
    Buttons.NextEnabled = PageAt(ImportStep + 1) != kImportEnd;
    if (ImportSource != 0) Buttons.CloseEnabled = Buttons.NextEnabled;
    // Comes after Close took its value from Next, so a blank file name holds back Next but leaves
    // Close enabled.
    if (CurrentPage() == ipDetails && ImportSource == 1)
        Buttons.NextEnabled = std::any_of(detailsFileName.begin(), detailsFileName.end(),
                                          [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

void TImportPageFlow::StepNext()
{
    if (PageAt(ImportStep + 1) != kImportEnd) ++ImportStep;
    // Looks one step past the new one: source 2 going from step 4 to 5 finds the end at step 6 and
    // shows Finish.
    const bool last = PageAt(ImportStep + 1) == kImportEnd;
    Buttons.NextVisible = !last;
    Buttons.FinishVisible = last;
}

void TImportPageFlow::StepBack()
{
    Buttons.NextVisible = true;
    Buttons.FinishVisible = false;
    if (ImportStep > 1) --ImportStep;
}
