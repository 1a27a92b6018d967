#pragma once

// Which controls of the task dialog are enabled, visible and painted as
// editable, worked out from the state of the governing controls alone. The
// dialog reads its controls into a TTaskPropStateInput, runs the rules and
// applies the result (TTaskPropertiesForm::CheckState); tests run the rules
// without any widget.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateTime.h"

enum class TControlPaint : std::uint8_t {
    None,        // colours stay
    Window,      // editable: the palette's window colour
    ButtonFace,  // not editable: the button-face colour
};

struct TTaskPropControlState {
    std::string name;  // objectName of the control
    std::optional<bool> enabled;
    TControlPaint paint = TControlPaint::None;
    std::optional<bool> visible;
    // The enabled state goes to the control's children instead of itself.
    bool children = false;

    bool operator==(const TTaskPropControlState&) const = default;
};

// The e-mail boxes of the Email Settings page, and the program defaults
// that fill the blank ones.
struct TTaskPropEmailBoxes {
    std::string server;
    std::int32_t port = 0;
    bool authUse = false;
    std::string user;
    std::string password;
    std::string to;
    std::string from;
    std::string subject;

    bool operator==(const TTaskPropEmailBoxes&) const = default;
};

struct TTaskPropStateInput {
    int action = 0;       // GeneralActionComboBox: 0 Backup, 1 Synchronization, 2 Move
    int destination = 0;  // DestSelComboBox: 0 local, 1 FTP, -1 none shown
    int compressor = 0;   // CompressComboBox: 0 the built-in archiver, -1 none chosen
    bool compressorTakesPassword = true;  // the chosen archiver protects its archives with the password
    // Names of the ticked check boxes and chosen radio buttons.
    std::set<std::string, std::less<>> checked;
    bool driveRowSelected = false;  // a row of MediaDetectListView
    bool errorFlag = false;
    platform::TDateTime errorTime = 0;
    TTaskPropEmailBoxes email;
    TTaskPropEmailBoxes emailDefaults;

    bool isChecked(std::string_view name) const { return checked.find(name) != checked.end(); }
};

struct TTaskPropStateResult {
    // In rule order; a name may come more than once, the last entry wins.
    std::vector<TTaskPropControlState> controls;
    std::string errorText;        // ErrorFlagErrorStrLabel
    bool errorPanelRed = false;   // ErrorFlagPanel: pure red, else button face
    bool eventsHatched = false;   // EventsScrollBox filled with a diagonal cross hatch
    // The e-mail boxes after the defaults filled the blank ones; only while
    // the custom e-mail settings are chosen.
    std::optional<TTaskPropEmailBoxes> emailFilled;

    // The last entry for the name, or nothing.
    const TTaskPropControlState* find(std::string_view name) const;
};

// Every tick and choice the rules read; the dialog collects their state.
const std::vector<std::string>& StateRuleInputNames();
// The controls whose click runs CheckState.
const std::vector<std::string>& CheckStateClickNames();

TTaskPropStateResult ComputeTaskPropState(const TTaskPropStateInput& input);

// The rules of one Advanced page alone, "Run", "Bandwidth" or "Log" (empty
// for another name): the preferences' task defaults repeat these controls
// under a name prefix and without a default/custom pair, so their input has
// the page's "UseDefaultRadioButton" unticked.
TTaskPropStateResult ComputeAdvancedPageState(std::string_view page, const TTaskPropStateInput& input);
