/*
 * Works out which controls of the task dialog are enabled, shown or painted as editable, from the
 * ticks and values handed in as one input; it touches no widget itself. ComputeTaskPropState wraps
 * that input in a Rules object and passes it through one rule function after another, each of
 * which appends entries to a single ordered list. Entries are never merged: a later entry for the
 * same control stands beside the earlier one, and find reads from the end, so order matters. The
 * compression and encryption rules read back an entry recorded just before them.
 * ComputeAdvancedPageState runs the same rule functions for one page alone.
 */
#include "backup/ui/taskprop/TaskPropStateRules.h"

#include <algorithm>
#include <initializer_list>

#include "backup/model/language.h"
#include "platform/core/LocaleText.h"

namespace {

// Control names are put together as "Events" + row + control, so these spellings have to match the
// objectNames exactly: "DiskSpan" with "CheckBoxDialog" gives "EventsDiskSpanCheckBoxDialog".
constexpr std::string_view kEventRows[] = {"Start", "File", "DiskSpan", "Error", "Warning", "Finish"};
constexpr std::string_view kEventRowControls[] = {"Label",       "CheckBoxDialog", "CheckBoxBalloon",
                                                  "CheckBoxSound", "EditSound",     "ButtonBrowse",
                                                  "ButtonPlay",  "ButtonStop"};
// Kept apart from the controls above because eventsRules skips these for the "File" row.
constexpr std::string_view kEventRowEmailControls[] = {"EmailUseCheckBox", "EmailEdit", "EmailTestButton"};
// Prefixes, not whole names: both name lists below add "UseDefaultRadioButton" to each, and the
// click list adds "UseCustomRadioButton" too.
constexpr std::string_view kDefaultCustomPages[] = {"Run",      "Dial",   "Hardware",    "Bandwidth", "Password",
                                                    "Log",      "Events", "Performance", "Power",     "Email"};

// Collects the states in rule order.
class Rules {
public:
    explicit Rules(const TTaskPropStateInput& in) : in_(in) {}

    // The tick alone, whether or not the box is enabled; a rule that needs both asks enabledNow as
    // well.
    bool on(std::string_view name) const { return in_.isChecked(name); }

    // Adds no colour, so a control painted by enablePainted elsewhere gets no new paint from this
    // entry.
    void enable(std::string_view name, bool enabled) { add(name, enabled, TControlPaint::None); }
    // Enabled, and painted as editable exactly when enabled.
    void enablePainted(std::string_view name, bool enabled)
    {
        add(name, enabled, enabled ? TControlPaint::Window : TControlPaint::ButtonFace);
    }
    void enableAll(std::initializer_list<std::string_view> names, bool enabled)
    {
        for (std::string_view name : names) enable(name, enabled);
    }
    // Leaves the enabled state out of the entry, so it can give a disabled control the editable
    // colour.
    void paint(std::string_view name, TControlPaint paint) { add(name, std::nullopt, paint); }
    void show(std::string_view name, bool visible)
    {
        TTaskPropControlState& s = result_.controls.emplace_back();
        s.name = std::string(name);
        s.visible = visible;
    }
    // Marks the entry as being about the controls inside the named one, which saves listing them
    // by name.
    void enableChildren(std::string_view name, bool enabled)
    {
        TTaskPropControlState& s = result_.controls.emplace_back();
        s.name = std::string(name);
        s.enabled = enabled;
        s.children = true;
    }
    // Looks only at what the rules have recorded so far. A control without an entry counts as
    // disabled, and so does one whose newest entry only shows or paints it, because that entry
    // carries no enabled value. Call it after the matching enable().
    bool enabledNow(std::string_view name) const
    {
        const TTaskPropControlState* s = result_.find(name);
        return s && s->enabled.value_or(false);
    }

    TTaskPropStateResult& result() { return result_; }

private:
    // Appends even when the name already has an entry. The name is copied into the entry, so
    // callers may pass a string built on the spot, as eventsRules does.
    void add(std::string_view name, std::optional<bool> enabled, TControlPaint paint)
    {
        TTaskPropControlState& s = result_.controls.emplace_back();
        s.name = std::string(name);
        s.enabled = enabled;
        s.paint = paint;
    }

    const TTaskPropStateInput& in_;
    TTaskPropStateResult result_;
};

// True for empty text as well as for text of spaces and control characters. Taking each byte as
// unsigned keeps the bytes of non-ASCII UTF-8 letters, which are above 127, from comparing as
// negative and passing for blanks.
bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

void destinationRules(Rules& r, int d)
{
    // For a destination other than 0 or 1 no visibility entry is made at all, while the enable
    // rules below still run and turn off both the local and the FTP controls.
    if (d == 0 || d == 1) {
        r.show("DestLocalPanel", d == 0);
        r.show("DestLocalImage", d == 0);
        r.show("DestFtpPanel", d == 1);
        r.show("DestFtpImage", d == 1);
        for (std::string_view name : {"DestCdDvdPanel", "DestCdDvdImage", "DestEmailPanel", "DestEmailImage"})
            r.show(name, false);
    }
    r.enable("DestLocalFolderLabel", d == 0);
    r.enablePainted("DestLocalFolderEdit", d == 0);
    r.enableAll({"DestLocalFolderButton", "DestLocalFolderLabelExpandTest", "DestLocalFolderNoteLabel"}, d == 0);
    // Recorded for every destination, so the controls in this panel are disabled whichever one is
    // chosen.
    r.enableChildren("DestEmailPanel", false);
    r.enableAll({"DestFtpAddressLabel", "DestFtpAddressEdit", "DestFtpAddressNoteLabel", "DestFtpFolderLabel",
                 "DestFtpFolderEdit", "DestFtpFolderNoteLabel", "DestFtpAuthPasswordLabel", "DestFtpAuthLoginLabel",
                 "DestFtpPortLabel", "DestFtpAuthLabel", "DestFtpAuthPasswordEdit", "DestFtpAuthLoginEdit",
                 "DestFtpPortEdit", "DestFtpPortUpDown", "DestFtpPortNoteLabel", "DestFtpPassiveModeCheckBox",
                 "DestFtpAdvancedSettingsButton"},
                d == 1);
}

// Narrows step by step: plain, then the chosen way of handling, then the kind of limit. With plain
// true and both the archive folder and the "KeepNum" buttons ticked, the folder edit and the
// number edit are enabled and the empty-folders box is not. With plain false everything here is
// disabled, whatever is ticked.
void obsoleteRules(Rules& r, bool plain)
{
    r.enableAll({"ObsoleteSelLabel", "ObsoleteLeaveRadioButton", "ObsoleteDeleteRadioButton",
                 "ObsoleteDeleteRecycleBinRadioButton", "ObsoleteMoveToSameFolderRadioButton",
                 "ObsoleteMoveToArcFolderRadioButton"},
                plain);
    const bool toArchive = plain && r.on("ObsoleteMoveToArcFolderRadioButton");
    r.enablePainted("ObsoleteFolderEdit", toArchive);
    r.enableAll({"ObsoleteFolderBrowseButton", "ObsoleteFolderExpandTestLabel", "ObsoleteFolderKeepStructCheckBox"},
                toArchive);
    r.enable("ObsoleteDeleteEmptyFoldersCheckBox",
             plain && (r.on("ObsoleteDeleteRadioButton") || r.on("ObsoleteDeleteRecycleBinRadioButton")));
    // Both ways of moving files lead to the choice of how many to keep; leaving or deleting them
    // doesn't. toArchive already includes plain.
    const bool moved = plain && (r.on("ObsoleteMoveToSameFolderRadioButton") || toArchive);
    r.enableAll({"ObsoleteFolderKeepLabel", "ObsoleteFolderKeepUnlimitedRadioButton",
                 "ObsoleteFolderKeepNumRadioButton"},
                moved);
    const bool counted = moved && r.on("ObsoleteFolderKeepNumRadioButton");
    r.enablePainted("ObsoleteFolderKeepNumEdit", counted);
    r.enableAll({"ObsoleteFolderKeepDeletedFilesNumUpDown", "ObsoleteFolderKeepNumLabel"}, counted);
}

void compressRules(Rules& r, const TTaskPropStateInput& in)
{
    // The tick can remain from an earlier choice of action while the box itself is disabled, so
    // both are required. With action 1 and the box ticked, enabledNow gives false and the whole
    // group is disabled. This relies on the caller having recorded CompressUseCheckBox first;
    // without that entry the group would always be disabled.
    const bool use = r.on("CompressUseCheckBox") && r.enabledNow("CompressUseCheckBox");
    r.enableAll({"CompressOrLabel", "CompressComboBox", "CompressSeparateRadioButton", "CompressSingleRadioButton"},
                use);
    // The password boxes need a compressor that takes one; the level and the other choices stay
    // usable without it.
    const bool password = use && in.compressorTakesPassword;
    r.enableAll({"CompressPasswordTopLabel", "CompressPassword1Label", "CompressPassword2Label"}, password);
    r.enablePainted("CompressPasswordEdit", password);
    r.enablePainted("CompressPasswordReenterEdit", password);
    r.enable("CompressLevelLabel", use);
    r.enablePainted("CompressLevelEdit", use);
    r.enableAll({"CompressLevelUpDown", "CompressLevelNoteLabel"}, use);
    // Compressor 0 leaves the settings button disabled even while compression is in use.
    r.enable("CompressSettingsButton", use && in.compressor >= 1);
    const bool single = use && r.on("CompressSingleRadioButton");
    r.enable("CompressFilenameLabel", single);
    r.enablePainted("CompressFilenameEdit", single);
    r.enable("CompressFilenameNoteLabel", single);
}

void cryptRules(Rules& r)
{
    // Needs the tick and an enabled box, as in compressRules, so the entry for CryptUseCheckBox
    // has to come before this call.
    const bool use = r.on("CryptUseCheckBox") && r.enabledNow("CryptUseCheckBox");
    r.enableAll({"CryptTypeLabel", "CryptComboBox", "CryptSettingsButton", "CryptDescLabel", "CryptPassword1Label",
                 "CryptPassword2Label"},
                use);
    r.enablePainted("CryptPasswordEdit", use);
    r.enablePainted("CryptPasswordReenterEdit", use);
}

// Unlike the obsolete-files rules, this group isn't turned off as a whole when plain is false.
// Example: with compression ticked and the archive folder chosen, the title and the "DontSave"
// button stay enabled, while the two save buttons, the folder and the number controls are
// disabled. Once "DontSave" is chosen, those two are disabled as well.
void versionsRules(Rules& r, bool plain)
{
    r.enableAll({"VersionsSaveToSameFolderRadioButton", "VersionsSaveToArchiveFolderRadioButton"}, plain);
    // Old versions asked for where none are kept (an encrypted or archived
    // copy) are named at every run: the choice that clears them stays usable.
    const bool clearable =
        plain || r.on("VersionsSaveToSameFolderRadioButton") || r.on("VersionsSaveToArchiveFolderRadioButton");
    r.enableAll({"VersionsTitleLabel", "VersionsDontSaveRadioButton"}, clearable);
    const bool toArchive = plain && r.on("VersionsSaveToArchiveFolderRadioButton");
    r.enablePainted("VersionsFolderEdit", toArchive);
    r.enableAll({"VersionsBrowseButton", "VersionsFolderExpandTestLabel", "VersionsFolderKeepStructCheckBox"},
                toArchive);
    // Gated by plain again, so a save choice left over from an earlier state keeps only clearable
    // true and doesn't open the number controls.
    const bool kept = plain && (r.on("VersionsSaveToSameFolderRadioButton") || toArchive);
    r.enableAll({"VersionsHowManyLabel", "VersionsNumUnlimitedRadioButton", "VersionsNumExactRadioButton"}, kept);
    const bool counted = kept && r.on("VersionsNumExactRadioButton");
    r.enablePainted("VersionsNumEdit", counted);
    r.enableAll({"VersionsNumUpDown", "VersionsNumExactLabel"}, counted);
}

// Fills the page's message and panel colour as well as control states. The automatic reset
// settings follow their own tick and don't depend on whether an error is flagged.
void errorRules(Rules& r, const TTaskPropStateInput& in)
{
    const bool autoReset = r.on("ErrorFlagAutoResetCheckBox");
    r.enable("ErrorFlagAutoResetLabel", autoReset);
    r.enablePainted("ErrorFlagAutoResetValueEdit", autoReset);
    r.enable("ErrorFlagAutoResetValueUpDown", autoReset);
    r.enablePainted("ErrorFlagAutoResetUnitComboBox", autoReset);

    // Refers to the result being built, so the text and colour are written straight into what the
    // caller gets back.
    TTaskPropStateResult& out = r.result();
    if (in.errorFlag) {
        out.errorText = FormatLangText("ERROR! %s.", "strTaskPropErrorHandlingErrorMsg",
                                       {platform::formatLocalDateTime(in.errorTime)});
        out.errorPanelRed = true;
    } else {
        out.errorText = GetLangString("No error", "strTaskPropErrorHandlingNoErrorMsg");
        out.errorPanelRed = false;
    }
    // There is something to reset only while the error flag is set.
    r.enable("ErrorFlagResetNowButton", in.errorFlag);
}

void mediaDetectRules(Rules& r, const TTaskPropStateInput& in)
{
    const bool use = r.on("MediaDetectUseCheckBox");
    r.enable("MediaDetectDriveLabel", use);
    r.enablePainted("MediaDetectDriveEdit", use);
    r.enable("MediaDetectVolumeLabelLabel", use);
    r.enablePainted("MediaDetectVolumeLabelEdit", use);
    r.enable("MediaDetectVolumeSNLabel", use);
    r.enablePainted("MediaDetectVolumeSNEdit", use);
    r.enableAll({"MediaDetectOptionalLabel", "MediaDetectTestButton", "MediaDetectNoMediaNoRunCheckBox"}, use);
    r.enablePainted("MediaDetectListView", use);
    // Needs a selected drive row on top of the tick, as the other controls here don't.
    r.enable("MediaDetectAddButton", use && in.driveRowSelected);
}

void folderMonitorRules(Rules& r)
{
    const bool use = r.on("FolderMonitorUseCheckBox");
    r.enableAll({"FolderMonitorFileNameCheckBox", "FolderMonitorFolderNameCheckBox", "FolderMonitorAttributesCheckBox",
                 "FolderMonitorSizeCheckBox", "FolderMonitorLastWriteCheckBox", "FolderMonitorSecurityCheckBox",
                 "FolderMonitorDoWaitCheckBox"},
                use);
    // The seconds follow the page's main tick, not FolderMonitorDoWaitCheckBox, so they can be
    // edited before waiting is ticked.
    r.enablePainted("FolderMonitorWaitSecondsEdit", use);
    r.enableAll({"FolderMonitorWaitSecondsUpDown", "FolderMonitorWaitLabel"}, use);
}

void runProgramsRules(Rules& r)
{
    // With the defaults in use the Before and After ticks are not consulted, and these entries
    // carry no paint, so they say nothing about the edits' colour. The early return keeps the
    // rules below from enabling anything again.
    if (r.on("RunUseDefaultRadioButton")) {
        r.enableAll({"RunLabel1", "RunBeforeCheckBox", "RunBeforeEdit", "RunBeforeBrowseButton",
                     "RunWaitBeforeCheckBox", "RunAfterCheckBox", "RunAfterEdit", "RunAfterBrowseButton",
                     "RunWaitAfterCheckBox"},
                    false);
        return;
    }
    r.enableAll({"RunLabel1", "RunBeforeCheckBox", "RunAfterCheckBox"}, true);
    // Each edit, its browse button and its wait box follow their own tick, so Before and After
    // work independently.
    const bool before = r.on("RunBeforeCheckBox");
    r.enablePainted("RunBeforeEdit", before);
    r.enableAll({"RunBeforeBrowseButton", "RunWaitBeforeCheckBox"}, before);
    const bool after = r.on("RunAfterCheckBox");
    r.enablePainted("RunAfterEdit", after);
    r.enableAll({"RunAfterBrowseButton", "RunWaitAfterCheckBox"}, after);
}

void bandwidthRules(Rules& r)
{
    if (r.on("BandwidthUseDefaultRadioButton")) {
        r.enableAll({"BandwidthUseCheckBox", "BandwidthTextLabel", "BandwidthValueEdit", "BandwidthMeasureComboBox",
                     "BandwidthTransLabel", "BandwidthPerSecLabel"},
                    false);
        // The two boxes keep the editable colour although they are disabled, where enablePainted
        // with false would have given the button face. Each now has two entries, one for the state
        // and one for the colour, so the list has to be applied from start to end; find alone
        // returns only the colour entry.
        r.paint("BandwidthValueEdit", TControlPaint::Window);
        r.paint("BandwidthMeasureComboBox", TControlPaint::Window);
        return;
    }
    r.enable("BandwidthUseCheckBox", true);
    // The tick box itself is enabled for any custom setting, and its tick then governs the value
    // and the unit.
    const bool use = r.on("BandwidthUseCheckBox");
    r.enable("BandwidthTextLabel", use);
    r.enablePainted("BandwidthValueEdit", use);
    r.enablePainted("BandwidthMeasureComboBox", use);
    r.enableAll({"BandwidthTransLabel", "BandwidthPerSecLabel"}, use);
}

void passwordRules(Rules& r)
{
    // Custom means that the default button is not ticked, so the boxes are also enabled when
    // neither button of the pair is ticked.
    const bool custom = !r.on("PasswordUseDefaultRadioButton");
    r.enable("PasswordTextLabel", custom);
    r.enable("PasswordNewLabel", custom);
    r.enablePainted("PasswordNewEdit", custom);
    r.enable("PasswordConfirmLabel", custom);
    r.enablePainted("PasswordConfirmEdit", custom);
    r.enable("PasswordReminderLabel", custom);
    r.enablePainted("PasswordReminderEdit", custom);
}

void logRules(Rules& r)
{
    const bool custom = !r.on("LogUseDefaultRadioButton");
    r.enable("LogEnabledCheckBox", custom);
    // A tick left in LogEnabledCheckBox counts only with custom settings; with the defaults chosen
    // every control below is disabled.
    const bool on = custom && r.on("LogEnabledCheckBox");
    r.enable("LogFileLabel", on);
    r.enablePainted("LogFileNameEdit", on);
    r.enable("LogSizeLabel", on);
    r.enablePainted("LogMaxLogSizeEdit", on);
    r.enableAll({"LogMaxLogSizeUpDown", "LogSizeKbLabel", "LogSizeTextLabel", "LogIncludeLabel", "LogSummaryCheckBox",
                 "LogFilesCheckBox", "LogSkippingCheckBox", "LogWarningsCheckBox", "LogErrorsCheckBox",
                 "LogFtpCheckBox", "LogConsoleCheckBox"},
                on);
}

void eventsRules(Rules& r)
{
    const bool custom = !r.on("EventsUseDefaultRadioButton");
    r.enableAll({"EventsComboLabel", "EventsComboBox", "EventsScrollBox"}, custom);
    // Hatching is the exact opposite of the enabled state here: set while the task uses the
    // defaults.
    r.result().eventsHatched = !custom;
    for (std::string_view row : kEventRows) {
        const std::string prefix = "Events" + std::string(row);
        // The joined name is a temporary string, which is fine because the entry stores its own
        // copy.
        for (std::string_view control : kEventRowControls) r.enable(prefix + std::string(control), custom);
        if (row != "File")
            for (std::string_view control : kEventRowEmailControls) r.enable(prefix + std::string(control), custom);
    }
    r.enableAll({"EventsFinishEmailLogCheckBox", "EventsFinishEmailSettingsLabel"}, custom);
    // Its tick comes from the task; the user never changes it here.
    r.enable("EventsDiskSpanCheckBoxDialog", false);
}

void emailRules(Rules& r, const TTaskPropStateInput& in)
{
    const bool custom = !r.on("EmailUseDefaultRadioButton");
    for (std::string_view name :
         {"EmailSMTPServerLabel", "EmailSMTPServerEdit", "EmailSMTPPortLabel", "EmailSMTPPortEdit",
          "EmailSMTPPortUpDown", "EmailSMTPAuthCheckBox", "EmailToLabel", "EmailToEdit", "EmailToNoteLabel",
          "EmailFromLabel", "EmailFromEdit", "EmailFromNoteLabel", "EmailSubjectLabel", "EmailSubjectEdit",
          "EmailSubjectNoteLabel", "EmailTestButton"}) {
        // Only these boxes get a background colour. The labels, the buttons and the up-down change
        // their enabled state alone.
        const bool box = name == "EmailSMTPServerEdit" || name == "EmailSMTPPortEdit" || name == "EmailToEdit" ||
                         name == "EmailFromEdit" || name == "EmailSubjectEdit";
        if (box)
            r.enablePainted(name, custom);
        else
            r.enable(name, custom);
    }
    // With the defaults chosen nothing is offered for the boxes, and emailFilled stays as the
    // result was created.
    if (!custom) return;

    // Works on a copy, so the input keeps what was typed. Only blank values are replaced: a blank
    // server with port 2525 and a blank recipient gives the default server and recipient but keeps
    // 2525.
    TTaskPropEmailBoxes boxes = in.email;
    const TTaskPropEmailBoxes& defaults = in.emailDefaults;
    // The authentication flag goes with the server: it is taken from the defaults only when the
    // server is. A task that names its own server keeps its own flag, even if its user and
    // password are then filled from the defaults.
    if (isBlank(boxes.server)) {
        boxes.server = defaults.server;
        boxes.authUse = defaults.authUse;
    }
    // Port 0 stands for an empty box here, so it can't be kept as a value of its own.
    if (boxes.port == 0) boxes.port = defaults.port;
    if (isBlank(boxes.user)) boxes.user = defaults.user;
    if (isBlank(boxes.password)) boxes.password = defaults.password;
    if (isBlank(boxes.to)) boxes.to = defaults.to;
    if (isBlank(boxes.from)) boxes.from = defaults.from;
    if (isBlank(boxes.subject)) boxes.subject = defaults.subject;
    r.result().emailFilled = boxes;
}

// A page governed by a default/custom pair of radio buttons: the custom
// controls are enabled exactly when default is not chosen.
void customOnlyRules(Rules& r, std::string_view defaultChoice, std::initializer_list<std::string_view> names)
{
    r.enableAll(names, !r.on(defaultChoice));
}

}  // namespace

// Returns the newest entry for the name, or null when there is none. That entry may hold only part
// of the control's state, since showing, painting and enabling are recorded separately. The
// pointer leads into controls and is no longer valid once entries are added to it.
const TTaskPropControlState* TTaskPropStateResult::find(std::string_view name) const
{
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

// Holds each name the rules above pass to on(), including the default button of every
// default/custom page. A rule that starts reading another tick needs its name added to keep the
// list complete. It is built once, on the first call, and the returned reference stays good for
// the rest of the run.
const std::vector<std::string>& StateRuleInputNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out = {
            "CompressUseCheckBox",
            "CompressSingleRadioButton",
            "CryptUseCheckBox",
            "VersionsSaveToSameFolderRadioButton",
            "VersionsSaveToArchiveFolderRadioButton",
            "VersionsNumExactRadioButton",
            "ObsoleteDeleteRadioButton",
            "ObsoleteDeleteRecycleBinRadioButton",
            "ObsoleteMoveToSameFolderRadioButton",
            "ObsoleteMoveToArcFolderRadioButton",
            "ObsoleteFolderKeepNumRadioButton",
            "ErrorFlagAutoResetCheckBox",
            "MediaDetectUseCheckBox",
            "FolderMonitorUseCheckBox",
            "RunBeforeCheckBox",
            "RunAfterCheckBox",
            "BandwidthUseCheckBox",
            "LogEnabledCheckBox",
        };
        for (std::string_view page : kDefaultCustomPages) out.push_back(std::string(page) + "UseDefaultRadioButton");
        return out;
    }();
    return names;
}

// Contains all of StateRuleInputNames and more: the other buttons of the radio groups, the custom
// half of each pair, and controls that have no tick for the rules to read, such as
// VersionsTitleLabel and MediaDetectListView.
const std::vector<std::string>& CheckStateClickNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out = {
            "CompressUseCheckBox",
            "CompressSeparateRadioButton",
            "CompressSingleRadioButton",
            "CryptUseCheckBox",
            "VersionsTitleLabel",
            "VersionsDontSaveRadioButton",
            "VersionsSaveToArchiveFolderRadioButton",
            "VersionsSaveToSameFolderRadioButton",
            "VersionsNumUnlimitedRadioButton",
            "VersionsNumExactRadioButton",
            "ObsoleteDeleteRadioButton",
            "ObsoleteDeleteRecycleBinRadioButton",
            "ObsoleteMoveToArcFolderRadioButton",
            "ObsoleteLeaveRadioButton",
            "ObsoleteMoveToSameFolderRadioButton",
            "ObsoleteFolderKeepUnlimitedRadioButton",
            "ObsoleteFolderKeepNumRadioButton",
            "ErrorFlagAutoResetCheckBox",
            "MediaDetectUseCheckBox",
            "MediaDetectListView",
            "FolderMonitorUseCheckBox",
            "RunBeforeCheckBox",
            "RunAfterCheckBox",
        };
        for (std::string_view page : kDefaultCustomPages) {
            out.push_back(std::string(page) + "UseDefaultRadioButton");
            out.push_back(std::string(page) + "UseCustomRadioButton");
        }
        out.push_back("BandwidthUseCheckBox");
        out.push_back("LogEnabledCheckBox");
        return out;
    }();
    return names;
}

// Computes the state of all pages in one go. The order of the calls is part of the result, because
// later entries take precedence in find and some rules read earlier ones.
TTaskPropStateResult ComputeTaskPropState(const TTaskPropStateInput& in)
{
    Rules r(in);
    const bool backupOrMove = in.action == 0 || in.action == 2;
    // Old versions and obsolete files only for plain copies of a backup; the
    // ticks count whether their boxes are enabled or not.
    const bool plain = !r.on("CompressUseCheckBox") && !r.on("CryptUseCheckBox") && in.action == 0;

    destinationRules(r, in.destination);

    r.enableAll({"OptionsCompareAfterCopyCheckBox", "OptionsCopyIfSourceLengthIsZeroCheckBox",
                 "OptionsDontSkipIfDateEqButSrcBiggerDstCheckBox"},
                true);
    r.enableAll({"OptionsOverwriteNeverDestinationCheckBox", "OptionsClearSourceArchiveBitCheckBox"}, backupOrMove);

    obsoleteRules(r, plain);
    // Must stay ahead of compressRules, which reads this entry back through enabledNow.
    r.enable("CompressUseCheckBox", backupOrMove);

    compressRules(r, in);
    // Must stay ahead of cryptRules for the same reason.
    r.enable("CryptUseCheckBox", backupOrMove);

    cryptRules(r);
    versionsRules(r, plain);
    r.enable("OptionsKeepStructureFromRootCheckBox", backupOrMove);
    errorRules(r, in);
    mediaDetectRules(r, in);
    folderMonitorRules(r);
    runProgramsRules(r);
    customOnlyRules(r, "DialUseDefaultRadioButton",
                    {"DialTextLabel", "DialSelectLabel", "DialComboBox", "DialDisconnectAfterCheckBox"});
    customOnlyRules(r, "HardwareUseDefaultRadioButton", {"HardwareTextLabel"});
    r.enable("HardwareCheckListBox", false);  // no hardware profiles on Linux
    bandwidthRules(r);
    passwordRules(r);
    logRules(r);
    eventsRules(r);
    customOnlyRules(r, "PerformanceUseDefaultRadioButton",
                    {"PerformanceTextLabel", "PerformanceRealtimeRadioButton", "PerformanceHighRadioButton",
                     "PerformanceAboveNormalRadioButton", "PerformanceNormalRadioButton", "PerformanceBelowRadioButton",
                     "PerformanceLowRadioButton", "PerformanceIdleRadioButton", "TaskPerformanceNoteLabel"});
    customOnlyRules(r, "PowerUseDefaultRadioButton",
                    {"PowerOptionsLabel", "PowerDontStartOnBatteriesCheckBox", "PowerWakeToRunCheckBox",
                     "PowerBatteryLabel", "PowerBatteryContinueRadioButton", "PowerBatterySuspendRadioButton",
                     "PowerBatteryAbortRadioButton"});
    emailRules(r, in);
    // result() returns a reference, so without the move the whole list would be copied. The Rules
    // object is left emptied and isn't used again.
    return std::move(r.result());
}

// Takes a page prefix such as "Log", not a control name. Any page but these three yields a result
// without control entries. The three rule functions used here need no entries from other rules, so
// they can run alone.
TTaskPropStateResult ComputeAdvancedPageState(std::string_view page, const TTaskPropStateInput& in)
{
    Rules r(in);
    if (page == "Run") runProgramsRules(r);
    if (page == "Bandwidth") bandwidthRules(r);
    if (page == "Log") logRules(r);
    return std::move(r.result());
}
