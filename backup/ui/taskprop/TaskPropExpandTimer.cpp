// The expand timer of the task dialog: every 300 ms it copies the path boxes
// and the destination, versions and obsolete choices into the task, and shows
// under each path box what its variables expand to.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskVariables.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropGeneralRules.h"

namespace {

// Ties one path box to its label. For a row with a field, the tick writes the box text to the task
// before it asks for the expansion.
struct ExpandRow {
    const char* box;
    const char* label;
    // The source folder row has null here: its text reaches the expansion through boxText and not
    // through the task.
    std::string* (*field)(TTask&);          // copied from the box first; null: nothing
    std::string (*expanded)(const TTask&, const std::string& boxText);
};

// Turns the getters' kNotApplicable answer into an empty string, so the marker itself does not
// appear in a label.
std::string applicable(std::string value)
{
    return value == kNotApplicable ? std::string() : value;
}

// clang-format off
const ExpandRow kRows[] = {
    {"SourceFolderEdit", "SourceFolderLabelExpandTest", nullptr,
     [](const TTask& t, const std::string& text) { return WithTrailingSlash(ExpandTaskVariables(t, text)); }},
    {"DestLocalFolderEdit", "DestLocalFolderLabelExpandTest", [](TTask& t) { return &t.DestLocal; },
     [](const TTask& t, const std::string&) { return t.GetDestinationFolder(-1); }},
    {"DestFtpFolderEdit", "DestFtpFolderExpandTestLabel", [](TTask& t) { return &t.FtpServer.Folder; },
     [](const TTask& t, const std::string&) { return t.GetFtpDestinationFolder(-1); }},
    {"VersionsFolderEdit", "VersionsFolderExpandTestLabel", [](TTask& t) { return &t.VersionsKeepArcFolder; },
     [](const TTask& t, const std::string&) { return applicable(t.GetVersionsArchiveFolder()); }},
    {"ObsoleteFolderEdit", "ObsoleteFolderExpandTestLabel", [](TTask& t) { return &t.ArchiveFolder; },
     [](const TTask& t, const std::string&) { return applicable(t.GetObsoleteArchiveFolder()); }},
    {"CompressFilenameEdit", "CompressFilenameExpandTestLabel", [](TTask& t) { return &t.CompressFilename; },
     [](const TTask& t, const std::string&) { return t.GetCompressFilename(); }},
};
// clang-format on

// The index of the first chosen button of the list, or -1.
int chosenIndex(const TTaskPropertiesForm& form, std::initializer_list<const char*> names)
{
    int index = 0;
    for (const char* name : names) {
        // A missing button still counts, so the result is the position in names: with the first
        // button absent and the second checked, the answer is 1.
        if (auto* button = form.ControlAs<QAbstractButton>(name); button && button->isChecked()) return index;
        ++index;
    }
    return -1;
}

}  // namespace

void TTaskPropertiesForm::ExpandVariablesTimerTimer()
{
    // Without a main form the tick stores nothing and expands nothing.
    if (!VellumkeepMainForm()) return;
    auto* action = ControlAs<QComboBox>("GeneralActionComboBox");
    auto* destination = ControlAs<QComboBox>("DestSelComboBox");
    // Action entry 1 goes with destination entry 0. With another destination shown, or none (-1),
    // the tick ends before it writes to the task.
    if (action && action->currentIndex() == 1 && destination && destination->currentIndex() != 0) return;

    // With no entry shown the index is -1 and the stored DestType stays.
    if (destination && destination->currentIndex() >= 0) task_.DestType = static_cast<TDestType>(destination->currentIndex());
    // The position is cast to the enum, so the names must keep the order of its values: the third
    // button gives 2. With none checked the stored kind stays.
    if (const int kind = chosenIndex(*this, {"VersionsDontSaveRadioButton", "VersionsSaveToSameFolderRadioButton",
                                             "VersionsSaveToArchiveFolderRadioButton"});
        kind >= 0)
        task_.VersionsKeepType = static_cast<TVersionsKeepType>(kind);
    if (const int kind = chosenIndex(*this, {"ObsoleteLeaveRadioButton", "ObsoleteDeleteRadioButton",
                                             "ObsoleteDeleteRecycleBinRadioButton",
                                             "ObsoleteMoveToSameFolderRadioButton",
                                             "ObsoleteMoveToArcFolderRadioButton"});
        kind >= 0)
        task_.DeleteKind = static_cast<TDeleteKind>(kind);
    // Drops paths expanded earlier before the rows ask for them again, so an old result does not
    // hide a new choice.
    task_.ResetExpandedPaths();

    for (const ExpandRow& row : kRows) {
        auto* box = ControlAs<QLineEdit>(row.box);
        auto* label = ControlAs<QLabel>(row.label);
        if (!box) continue;
        const std::string text = box->text().toStdString();
        if (row.field) *row.field(task_) = text;
        if (!label) continue;
        // An empty box shows nothing: a newcomer reads "/" as the whole disk.
        const std::string expanded = text.empty() ? text : row.expanded(task_, text);
        // Text that expands to itself leaves the label blank. An archive folder that does not
        // apply gives an empty string, which blanks it too.
        label->setText(expanded != text ? QString::fromStdString(expanded) : QString());
    }
}
