/*
 * Tests the order of the wizard's pages and the state of its buttons without a window. The helpers
 * next and back do what a click does: they step the flow, then call CheckState with the selected
 * row and the file name, which sets the buttons for the new page. The result is packed into one
 * value, so a table row can state the whole picture. Row 0 passes through the Details page, rows 1
 * and 2 skip it, and the other rows have no pages after Welcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/ui/tools/import/ImportPageFlow.h"

namespace {

// What the wizard shows after a click: the page and the five button states.
struct Shown {
    // The tables and shown() fill these fields by position. With five bools in a row, a changed
    // order would still compile and compare the wrong buttons.
    int page;
    bool back, next, close, nextVisible, finishVisible;
    bool operator==(const Shown&) const = default;
};

// Lets a failed EXPECT_EQ print the state in words; it must stay in the namespace of Shown to be
// found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{page " << s.page << " back " << s.back << " next " << s.next << " close " << s.close
               << " nextVisible " << s.nextVisible << " finishVisible " << s.finishVisible << "}";
}

Shown shown(const TImportPageFlow& flow)
{
    const TImportButtons& b = flow.Buttons;
    return {flow.CurrentPage(), b.BackEnabled, b.NextEnabled, b.CloseEnabled, b.NextVisible, b.FinishVisible};
}

// The window's Next and Back as far as the flow goes.
void next(TImportPageFlow& flow, int row, const std::string& file = "x")
{
    flow.StepNext();
    flow.CheckState(row, file);
}

void back(TImportPageFlow& flow, int row, const std::string& file = "x")
{
    flow.StepBack();
    flow.CheckState(row, file);
}

constexpr bool T = true;
constexpr bool F = false;

struct SourceCase {
    int row;                     // the selected list row; -1 none
    // Entry 0 is the state before any click, and the last entry repeats Finish to show that Next
    // does not run past the end. Five pages thus give six entries.
    std::vector<Shown> forward;  // after creation, then after each Next (one more than the pages)
    std::vector<Shown> backward; // after each Back from there, down to step 1 and once more
};

}  // namespace

TEST(ImportPageFlow, NextAndBackThroughEverySource)
{
    // Close is on here and off in the next constant: with no row selected, CheckState leaves it at
    // its initial value.
    const Shown welcomeNone{ipWelcome, F, F, T, T, F};
    const Shown welcomeOnly{ipWelcome, F, F, F, T, F};  // rows past the list: Close follows Next
    const std::vector<Shown> registryForward = {
        {ipWelcome, F, T, T, T, F}, {ipRead, T, T, T, T, F},   {ipPreview, T, T, T, T, F},
        {ipImport, T, T, T, T, F},  {ipFinish, T, F, F, F, T}, {ipFinish, T, F, F, F, T},
    };
    const std::vector<Shown> registryBackward = {
        {ipImport, T, T, T, T, F}, {ipPreview, T, T, T, T, F}, {ipRead, T, T, T, T, F},
        {ipWelcome, F, T, T, T, F}, {ipWelcome, F, T, T, T, F},
    };
    const std::vector<SourceCase> cases = {
        {-1, {welcomeNone}, {welcomeNone}},
        {0,
         {{ipWelcome, F, T, T, T, F}, {ipDetails, T, T, T, T, F}, {ipRead, T, T, T, T, F},
          {ipPreview, T, T, T, T, F}, {ipImport, T, T, T, T, F}, {ipFinish, T, F, F, F, T},
          {ipFinish, T, F, F, F, T}},
         {{ipImport, T, T, T, T, F}, {ipPreview, T, T, T, T, F}, {ipRead, T, T, T, T, F},
          {ipDetails, T, T, T, T, F}, {ipWelcome, F, T, T, T, F}, {ipWelcome, F, T, T, T, F}}},
        {1, registryForward, registryBackward},
        {2, registryForward, registryBackward},
        {3, {welcomeOnly}, {welcomeOnly}},
        {4, {welcomeOnly}, {welcomeOnly}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        TImportPageFlow flow;
        // Called with a blank and then with a filled file name: on Welcome the name must make no
        // difference, and a repeated call must not move the page.
        flow.CheckState(c.row, "");
        flow.CheckState(c.row, "x");
        // Sources count from 1 and list rows from 0, so row -1 gives source 0, which stands for
        // none.
        EXPECT_EQ(flow.ImportSource, c.row + 1);
        for (std::size_t i = 0; i < c.forward.size(); ++i) {
            if (i > 0) next(flow, c.row);
            EXPECT_EQ(shown(flow), c.forward[i]) << "after Next " << i;
        }
        // Starts from the last forward state. For the sources without pages this is a single Back
        // on Welcome, which must stay there.
        for (std::size_t i = 0; i < c.backward.size(); ++i) {
            back(flow, c.row);
            EXPECT_EQ(shown(flow), c.backward[i]) << "after Back " << i + 1;
        }
    }
}

TEST(ImportPageFlow, DetailsPageWantsAFileName)
{
    const struct {
        const char* text;
        bool next;
    } rows[] = {{"", false}, {"   ", false}, {"\t", false}, {"a", true}, {" /tmp/Tidewatcher.dat ", true}};
    for (const auto& row : rows) {
        TImportPageFlow flow;
        flow.CheckState(0, "");
        // Row 0 is the source with a Details page, so one step reaches it and CheckState sees the
        // text at once. Blanks and tabs alone count as no name, while blanks around a name do no
        // harm.
        next(flow, 0, row.text);
        ASSERT_EQ(flow.CurrentPage(), ipDetails);
        EXPECT_EQ(flow.Buttons.NextEnabled, row.next) << '"' << row.text << '"';
        EXPECT_TRUE(flow.Buttons.CloseEnabled) << "Close follows the page sequence, not the file name";
    }
    // The rule is the Details page's only: Welcome lets 1.x go on with no name.
    TImportPageFlow flow;
    flow.CheckState(0, "");
    EXPECT_TRUE(flow.Buttons.NextEnabled);
}

TEST(ImportPageFlow, NoSourceKeepsTheCloseState)
{
    for (const bool close : {true, false}) {
        TImportPageFlow flow;
        // Set from outside to both values in turn, to prove that CheckState leaves the button
        // alone when no row is selected instead of setting a fixed value.
        flow.Buttons.CloseEnabled = close;
        flow.CheckState(-1, "");
        EXPECT_EQ(flow.Buttons.CloseEnabled, close);
        EXPECT_EQ(flow.ImportSource, 0);
    }
}
