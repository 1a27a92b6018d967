// The enabling rules of the task dialog as a plain function: each row sets
// the governing controls and names the states of the controls they change.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/core/DateTime.h"
#include "platform/core/LocaleText.h"

namespace {

// None has a second role in the rows: it asks for no paint check. A row can demand Window or
// ButtonFace, but not that a control is left unpainted.
constexpr auto kNone = TControlPaint::None;
constexpr auto kWindow = TControlPaint::Window;
constexpr auto kFace = TControlPaint::ButtonFace;

// Fields left empty are skipped, so {"DestLocalPanel", {}, kNone, true} tests visibility alone.
// The name is tested in any case: checkRow fails when the result has no entry for it.
struct Expect {
    std::string name;
    std::optional<bool> enabled;
    TControlPaint paint = kNone;  // None: not checked
    std::optional<bool> visible;
};

// setup receives a fresh customInput(), so a row depends on nothing that an earlier row did.
struct Row {
    const char* what;
    std::function<void(TTaskPropStateInput&)> setup;
    std::vector<Expect> expected;
};

// Every default/custom pair on custom, nothing else ticked.
TTaskPropStateInput customInput()
{
    // Nothing is put into checked, and that is what makes the pages custom: a page goes to its
    // defaults when its UseDefaultRadioButton is ticked. Action, compressor and destination keep
    // the values the struct starts with, and rows that set none of them rely on those.
    TTaskPropStateInput in;
    // Positional, in the same order as the boxes in EmailDefaultsFillOnlyBlankBoxes; the first
    // three are server, port and authentication tick. The port is not 0 and the tick is true, so a
    // filled box differs from one left at 0 or false.
    in.emailDefaults = {"smtp.example.org", 587, true, "mailer", "secret", "ops@example.org", "backup@example.org",
                        "Backup Notification"};
    return in;
}

// Adds to the ticks already present and cannot remove one. Names go in without a check that such a
// control exists, so a new row has to spell them exactly as the rules do.
void tick(TTaskPropStateInput& in, std::initializer_list<const char*> names)
{
    for (const char* name : names) in.checked.insert(name);
}

// Computes the state once and compares the listed controls with it. A failed ASSERT leaves this
// function only: the row's remaining controls go untested, while the caller's loop moves on to the
// next row.
void checkRow(const Row& row)
{
    TTaskPropStateInput in = customInput();
    row.setup(in);
    const TTaskPropStateResult result = ComputeTaskPropState(in);
    for (const Expect& e : row.expected) {
        SCOPED_TRACE(e.name);
        // A control may have several entries; the last that sets a property counts.
        auto last = [&](auto has) -> const TTaskPropControlState* {
            // Searching from the back makes the first hit the last entry that sets the property.
            // Given one entry with enabled=false and a later one for the same name with paint
            // alone, the enabled check uses the earlier entry and the paint check the later one.
            for (auto it = result.controls.rbegin(); it != result.controls.rend(); ++it)
                if (it->name == e.name && has(*it)) return &*it;
            return nullptr;
        };
        ASSERT_NE(result.find(e.name), nullptr);
        // Asks whether the row gives a value, not whether that value is true: an expected false
        // enters the block as well.
        if (e.enabled) {
            const auto* state = last([](const auto& s) { return s.enabled.has_value(); });
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->enabled, e.enabled);
        }
        if (e.paint != kNone) {
            const auto* state = last([](const auto& s) { return s.paint != kNone; });
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->paint, e.paint);
        }
        if (e.visible) {
            const auto* state = last([](const auto& s) { return s.visible.has_value(); });
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->visible, e.visible);
        }
    }
}

// Action 1 is synchronization, 2 is move, and the value the struct starts with is backup. The
// versions and obsolete-files pages follow their own choices for a plain copy, a backup with
// neither compression nor encryption ticked. Otherwise they are disabled, except that a task
// already asking for old versions keeps the choice that withdraws the request.
TEST(TaskPropStateRules, ActionAndPlainCopyTable)
{
    const Row rows[] = {
        {"synchronization disables compression, encryption, options and both pages",
         [](auto& in) {
             // On a plain copy VersionsSaveToArchiveFolderRadioButton enables VersionsFolderEdit,
             // as a later row shows, so the false and ButtonFace expected here come from the page
             // being disabled.
             in.action = 1;
             tick(in, {"CompressUseCheckBox", "CryptUseCheckBox", "VersionsSaveToArchiveFolderRadioButton",
                       "ObsoleteDeleteRadioButton"});
         },
         {{"CompressUseCheckBox", false},
          {"CryptUseCheckBox", false},
          {"CompressComboBox", false},  // ticked but disabled: U does not hold
          {"CompressPasswordEdit", false, kFace},
          {"CryptPasswordEdit", false, kFace},
          {"OptionsOverwriteNeverDestinationCheckBox", false},
          {"OptionsClearSourceArchiveBitCheckBox", false},
          {"OptionsKeepStructureFromRootCheckBox", false},
          {"OptionsCompareAfterCopyCheckBox", true},
          // Old versions asked for where none are kept: the choice that clears them stays usable.
          {"VersionsTitleLabel", true},
          {"VersionsDontSaveRadioButton", true},
          {"VersionsSaveToSameFolderRadioButton", false},
          {"VersionsFolderEdit", false, kFace},
          {"VersionsNumEdit", false, kFace},
          {"ObsoleteSelLabel", false},
          {"ObsoleteDeleteEmptyFoldersCheckBox", false},
          {"ObsoleteFolderEdit", false, kFace},
          {"ObsoleteFolderKeepNumEdit", false, kFace}}},
        {"synchronization with nothing ticked still disables both pages",
         [](auto& in) { in.action = 1; },
         {{"VersionsDontSaveRadioButton", false}, {"ObsoleteLeaveRadioButton", false}}},
        {"move keeps compression and encryption but not the two pages",
         [](auto& in) { in.action = 2; },
         {{"CompressUseCheckBox", true},
          {"CryptUseCheckBox", true},
          {"OptionsOverwriteNeverDestinationCheckBox", true},
          {"VersionsTitleLabel", false},
          {"ObsoleteSelLabel", false}}},
        {"compression ticked on a backup disables the two pages",
         [](auto& in) { tick(in, {"CompressUseCheckBox", "ObsoleteDeleteRadioButton"}); },
         {{"CompressComboBox", true},
          {"CompressPasswordEdit", true, kWindow},
          {"VersionsSaveToSameFolderRadioButton", false},
          {"ObsoleteDeleteEmptyFoldersCheckBox", false}}},
        {"unticked again, the pages follow their choices",
         [](auto& in) { tick(in, {"ObsoleteDeleteRadioButton", "VersionsSaveToSameFolderRadioButton"}); },
         {{"CompressComboBox", false},
          {"ObsoleteDeleteEmptyFoldersCheckBox", true},
          {"ObsoleteFolderEdit", false, kFace},
          {"VersionsHowManyLabel", true},
          {"VersionsFolderEdit", false, kFace},
          {"VersionsNumEdit", false, kFace}}},
        {"encryption ticked alone also disables the pages",
         [](auto& in) { tick(in, {"CryptUseCheckBox"}); },
         {{"CryptComboBox", true}, {"CryptPasswordReenterEdit", true, kWindow}, {"VersionsTitleLabel", false}}},
        {"an encrypted task that asks for old versions can still clear them, and only that",
         [](auto& in) { tick(in, {"CryptUseCheckBox", "VersionsSaveToSameFolderRadioButton"}); },
         {{"VersionsTitleLabel", true},
          {"VersionsDontSaveRadioButton", true},
          {"VersionsSaveToSameFolderRadioButton", false},
          {"VersionsSaveToArchiveFolderRadioButton", false},
          {"VersionsHowManyLabel", false}}},
        {"versions kept in an archive folder, counted",
         [](auto& in) { tick(in, {"VersionsSaveToArchiveFolderRadioButton", "VersionsNumExactRadioButton"}); },
         {{"VersionsFolderEdit", true, kWindow},
          {"VersionsBrowseButton", true},
          {"VersionsFolderKeepStructCheckBox", true},
          {"VersionsNumEdit", true, kWindow},
          {"VersionsNumUpDown", true}}},
        {"obsolete files moved, all deleted versions kept: the count stays disabled",
         [](auto& in) {
             // Two choices are layered: moving to an archive folder enables the folder edit and
             // the keep choices, and the count needs the KeepNum radio button as well. With
             // unlimited ticked that button stays enabled, so it can still be chosen, but its edit
             // does not.
             tick(in, {"ObsoleteMoveToArcFolderRadioButton", "ObsoleteFolderKeepUnlimitedRadioButton"});
         },
         {{"ObsoleteFolderEdit", true, kWindow},
          {"ObsoleteFolderKeepLabel", true},
          {"ObsoleteFolderKeepNumRadioButton", true},
          {"ObsoleteFolderKeepNumEdit", false, kFace},
          {"ObsoleteFolderKeepDeletedFilesNumUpDown", false}}},
        {"obsolete files moved to the same folder, counted",
         [](auto& in) { tick(in, {"ObsoleteMoveToSameFolderRadioButton", "ObsoleteFolderKeepNumRadioButton"}); },
         {{"ObsoleteFolderEdit", false, kFace},
          {"ObsoleteFolderKeepNumEdit", true, kWindow},
          {"ObsoleteFolderKeepNumLabel", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        checkRow(row);
    }
}

// Each page is driven by its own inputs: compressor and compressorTakesPassword for the archiver,
// destination for the panels, ticks for the rest. Where a page has a default choice, that outranks
// the other ticks on it; the last three rows compare defaults, custom with ticks and custom
// without.
TEST(TaskPropStateRules, PageTable)
{
    const Row rows[] = {
        {"separate archives: no archive name",
         [](auto& in) { tick(in, {"CompressUseCheckBox", "CompressSeparateRadioButton"}); },
         {{"CompressFilenameEdit", false, kFace}, {"CompressFilenameLabel", false}}},
        {"single archive: its name",
         [](auto& in) { tick(in, {"CompressUseCheckBox", "CompressSingleRadioButton"}); },
         {{"CompressFilenameEdit", true, kWindow}, {"CompressFilenameNoteLabel", true}}},
        {"built-in archiver: no settings",
         [](auto& in) { tick(in, {"CompressUseCheckBox"}); },
         {{"CompressSettingsButton", false}}},
        {"external archiver: settings",
         [](auto& in) {
             in.compressor = 1;
             tick(in, {"CompressUseCheckBox"});
         },
         {{"CompressSettingsButton", true}, {"CompressLevelEdit", true, kWindow}, {"CompressLevelUpDown", true}}},
        {"external archiver that takes no password: no password",
         [](auto& in) {
             in.compressor = 1;
             // Affects the password controls but not the rest of the page: CompressComboBox stays
             // enabled because compression itself is still on.
             in.compressorTakesPassword = false;
             tick(in, {"CompressUseCheckBox"});
         },
         {{"CompressPasswordEdit", false, kFace},
          {"CompressPasswordReenterEdit", false, kFace},
          {"CompressPassword1Label", false},
          {"CompressComboBox", true}}},
        {"local destination",
         [](auto& in) { in.destination = 0; },
         {{"DestLocalPanel", {}, kNone, true},
          {"DestFtpPanel", {}, kNone, false},
          {"DestEmailPanel", {}, kNone, false},
          {"DestLocalFolderEdit", true, kWindow},
          {"DestFtpAddressEdit", false}}},
        {"FTP destination",
         [](auto& in) { in.destination = 1; },
         {{"DestLocalPanel", {}, kNone, false},
          {"DestFtpImage", {}, kNone, true},
          {"DestLocalFolderEdit", false, kFace},
          {"DestFtpPortUpDown", true},
          {"DestFtpAdvancedSettingsButton", true}}},
        {"auto reset, SmartDetect with a drive row, folder monitor without its wait tick",
         [](auto& in) {
             // MediaDetectAddButton needs both SmartDetect ticked and a drive row selected. The
             // next row keeps the tick without a selection, and there the button is disabled while
             // the volume edit is still usable.
             in.driveRowSelected = true;
             tick(in, {"ErrorFlagAutoResetCheckBox", "MediaDetectUseCheckBox", "FolderMonitorUseCheckBox"});
         },
         {{"ErrorFlagAutoResetValueEdit", true, kWindow},
          {"ErrorFlagAutoResetUnitComboBox", true, kWindow},
          {"MediaDetectListView", true, kWindow},
          {"MediaDetectAddButton", true},
          {"FolderMonitorWaitSecondsEdit", true, kWindow},
          {"FolderMonitorDoWaitCheckBox", true}}},
        {"SmartDetect without a drive row; nothing else ticked",
         [](auto& in) { tick(in, {"MediaDetectUseCheckBox"}); },
         {{"MediaDetectAddButton", false},
          {"MediaDetectVolumeSNEdit", true, kWindow},
          {"ErrorFlagAutoResetValueEdit", false, kFace},
          {"FolderMonitorWaitSecondsEdit", false, kFace}}},
        {"every page on its defaults",
         [](auto& in) {
             // The last three ticks are there to be overruled: BandwidthUseCheckBox is ticked, yet
             // it and BandwidthValueEdit are both disabled. Without the tick the edit would be
             // disabled even on a custom page, and the row would prove less.
             tick(in, {"RunUseDefaultRadioButton", "DialUseDefaultRadioButton", "HardwareUseDefaultRadioButton",
                       "BandwidthUseDefaultRadioButton", "PasswordUseDefaultRadioButton", "LogUseDefaultRadioButton",
                       "EventsUseDefaultRadioButton", "PerformanceUseDefaultRadioButton",
                       "PowerUseDefaultRadioButton", "EmailUseDefaultRadioButton", "RunBeforeCheckBox",
                       "BandwidthUseCheckBox", "LogEnabledCheckBox"});
         },
         {{"RunBeforeCheckBox", false},
          {"RunBeforeEdit", false, kNone},
          {"DialComboBox", false},
          {"HardwareCheckListBox", false},
          {"BandwidthUseCheckBox", false},
          {"BandwidthValueEdit", false, kWindow},  // painted as editable while disabled
          {"BandwidthMeasureComboBox", false, kWindow},
          {"PasswordNewEdit", false, kFace},
          {"PasswordReminderEdit", false, kFace},
          {"LogEnabledCheckBox", false},
          {"LogFileNameEdit", false, kFace},
          {"LogConsoleCheckBox", false},
          {"EventsComboBox", false},
          {"EventsStartEmailEdit", false},
          {"EventsFinishEmailSettingsLabel", false},
          {"PerformanceIdleRadioButton", false},
          {"TaskPerformanceNoteLabel", false},
          {"PowerBatteryAbortRadioButton", false},
          {"EmailSMTPServerEdit", false, kFace},
          {"EmailSMTPPortUpDown", false},
          {"EmailTestButton", false}}},
        {"every page custom with its ticks",
         [](auto& in) { tick(in, {"RunBeforeCheckBox", "BandwidthUseCheckBox", "LogEnabledCheckBox"}); },
         {{"RunLabel1", true},
          {"RunBeforeEdit", true, kWindow},
          {"RunWaitBeforeCheckBox", true},
          {"RunAfterEdit", false, kFace},
          {"DialDisconnectAfterCheckBox", true},
          {"BandwidthValueEdit", true, kWindow},
          {"BandwidthPerSecLabel", true},
          {"PasswordConfirmEdit", true, kWindow},
          {"LogMaxLogSizeEdit", true, kWindow},
          {"LogSummaryCheckBox", true},
          {"EventsFinishEmailLogCheckBox", true},
          {"EventsFileButtonPlay", true},
          {"EventsDiskSpanCheckBoxDialog", false},  // its tick comes from the task
          {"PowerWakeToRunCheckBox", true},
          {"EmailSubjectEdit", true, kWindow}}},
        {"custom without the ticks",
         [](auto&) {},
         {{"BandwidthUseCheckBox", true},
          {"BandwidthValueEdit", false, kFace},
          {"BandwidthMeasureComboBox", false, kFace},
          {"LogEnabledCheckBox", true},
          {"LogFileNameEdit", false, kFace},
          {"RunBeforeEdit", false, kFace}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        checkRow(row);
    }
}

// Two facts the tables cannot express: an entry that must be absent, since checkRow demands that
// each listed control exists, and eventsHatched, which belongs to the result as a whole rather
// than to one control.
TEST(TaskPropStateRules, FileRowHasNoEmailAndTheHatchFollowsDefault)
{
    TTaskPropStateInput in = customInput();
    EXPECT_FALSE(ComputeTaskPropState(in).eventsHatched);
    EXPECT_EQ(ComputeTaskPropState(in).find("EventsFileEmailEdit"), nullptr);
    tick(in, {"EventsUseDefaultRadioButton"});
    EXPECT_TRUE(ComputeTaskPropState(in).eventsHatched);
}

TEST(TaskPropStateRules, ErrorFlagText)
{
    TTaskPropStateInput in = customInput();
    TTaskPropStateResult result = ComputeTaskPropState(in);
    EXPECT_EQ(result.errorText, "No error");
    EXPECT_FALSE(result.errorPanelRed);
    // enabled is an optional, so comparing it with false also fails if the entry never sets the
    // property.
    EXPECT_EQ(result.find("ErrorFlagResetNowButton")->enabled, false);

    in.errorFlag = true;
    in.errorTime = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    result = ComputeTaskPropState(in);
    // The date is built with formatLocalDateTime rather than written out, so the check covers the
    // wording around it and holds for whatever date format is in force.
    EXPECT_EQ(result.errorText, "ERROR! " + platform::formatLocalDateTime(in.errorTime) + ".");
    EXPECT_TRUE(result.errorPanelRed);
    EXPECT_EQ(result.find("ErrorFlagResetNowButton")->enabled, true);
}

// The boxes are filled one by one, with one link: the authentication tick goes with the server. In
// the second case the server mail.local stays, so the tick stays false although the default is
// true. In the third a server of one blank is replaced, which brings the tick along, while port
// 2525 is kept.
TEST(TaskPropStateRules, EmailDefaultsFillOnlyBlankBoxes)
{
    struct Case {
        const char* what;
        TTaskPropEmailBoxes boxes;
        TTaskPropEmailBoxes expected;
    };
    // What counts as empty depends on the type: text of nothing but spaces, or a port of 0. So two
    // spaces become mailer, 0 becomes 587, and 25 stays.
    const Case cases[] = {
        {"all empty: every default, the port and the authentication tick",
         {"", 0, false, "", "", "", "", ""},
         {"smtp.example.org", 587, true, "mailer", "secret", "ops@example.org", "backup@example.org",
          "Backup Notification"}},
        {"boxes with text stay; blanks count as empty; the tick follows only an empty server",
         {"mail.local", 25, false, "  ", "pw", "me@local", "", "Nightly"},
         {"mail.local", 25, false, "mailer", "pw", "me@local", "backup@example.org", "Nightly"}},
        {"an empty server with a port of its own",
         {" ", 2525, false, "u", "p", "t", "f", "s"},
         {"smtp.example.org", 2525, true, "u", "p", "t", "f", "s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTaskPropStateInput in = customInput();
        in.email = c.boxes;
        const TTaskPropStateResult result = ComputeTaskPropState(in);
        ASSERT_TRUE(result.emailFilled);
        EXPECT_EQ(*result.emailFilled, c.expected);
    }
    // With the default choice ticked no filling takes place: emailFilled must hold nothing, as
    // opposed to holding boxes with the default texts.
    TTaskPropStateInput defaults = customInput();
    defaults.checked.insert("EmailUseDefaultRadioButton");
    EXPECT_FALSE(ComputeTaskPropState(defaults).emailFilled);
}

}  // namespace
