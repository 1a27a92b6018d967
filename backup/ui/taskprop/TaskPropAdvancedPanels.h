#pragma once

// The controls of the Run Programs, Auto Dial, Hardware Profile, Limit
// Bandwith, Log Settings, CPU Performance and Power Management pages, below
// their default/custom pair. The preferences' task defaults repeat them with
// "Task" in front of every name (TaskRunBeforeCheckBox ...), so both build
// them here: names, captions, number boxes and choice groups, and the
// enabling and painting of the run, bandwidth and log controls, which come
// from the task dialog's own rules.

#include <QString>

#include <span>
#include <string>
#include <string_view>

#include "backup/ui/taskprop/TaskPropAdvancedRules.h"

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Where a panel's controls go and the prefix of their names.
struct TAdvancedPanel {
    QWidget* owner;
    QVBoxLayout* layout;
    std::string prefix;

    QString Name(std::string_view name) const;
};

// A check box of a panel: name (without prefix) and caption.
struct TPanelTick {
    std::string_view name;
    std::string_view caption;
};

// In page order.
std::span<const TPanelTick> RunPanelTicks();    // before, wait before, after, wait after
std::span<const TPanelTick> LogPanelTicks();    // enabled, then the seven record kinds
std::span<const TPanelTick> PowerPanelTicks();  // don't start on batteries, wake to run

struct TRunPanelButtons {
    QPushButton* beforeBrowse = nullptr;
    QPushButton* afterBrowse = nullptr;
};
TRunPanelButtons BuildRunProgramsPanel(const TAdvancedPanel& panel);
void BuildDialPanel(const TAdvancedPanel& panel);
QListWidget* BuildHardwarePanel(const TAdvancedPanel& panel);
// The value box takes 1 to 32767.
void BuildBandwidthPanel(const TAdvancedPanel& panel);
void BuildLogPanel(const TAdvancedPanel& panel);
// Button ids are the stored priority numbers, 0 idle to 6 realtime.
QButtonGroup* BuildPerformancePanel(const TAdvancedPanel& panel);
// Button ids are BatteryModeChoice's.
QButtonGroup* BuildPowerPanel(const TAdvancedPanel& panel);

// Chooses the button of the id, or none at all for an id without one.
void ChooseInGroup(QButtonGroup* group, int id);

// Rows of the hardware profile list from the system's profiles, ticked by
// the comma text `skipList`; and the comma text of the ticked rows.
void FillHardwareList(QListWidget* list, std::string_view skipList, TNameMatch match);
std::string HardwareListSkipText(const QListWidget* list);

// Runs the task dialog's rules of page "Run", "Bandwidth" or "Log" on the
// panel's controls under `prefix` (no default/custom pair) and applies the
// enabling and colours.
void ApplyAdvancedPageRules(QWidget* root, std::string_view page, std::string_view prefix);

// Small layout helpers of these pages.
QLabel* AddPanelLabel(QWidget* owner, const QString& name, const char* text, QBoxLayout* layout = nullptr);
QLabel* AddPanelNote(QWidget* owner, const QString& name, const char* text, QBoxLayout* layout);
// A column a little to the right, for the controls a tick or choice governs.
QVBoxLayout* IndentedColumn(QBoxLayout* parent, int left = 20);
QHBoxLayout* AddRow(QBoxLayout* parent);
// A place in a grid for the control makers, which take a box layout.
QHBoxLayout* GridCell(QGridLayout* grid, int line, int column, int columnSpan = 1);
// The captions of a default/custom pair of buttons.
void CaptionPair(QButtonGroup* pair, const char* useDefault, const char* useCustom);
QCheckBox* AddPanelTick(QWidget* owner, const QString& name, std::string_view caption, QBoxLayout* layout);
