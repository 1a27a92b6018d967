#pragma once

// The pages of the task dialog: the table of the 27 pages (navigator node,
// caption, icon, help keyword, top panel) and the base of every page class,
// which builds the white top panel and offers the makers of bare controls.
//
// A page's controls keep their names as objectName; the dialog finds them
// by name (TTaskPropertiesForm::Control). An edit with an up-down control is
// one QSpinBox named as the edit that carries the up-down's name as well
// (MakeSpinBox), so both names find it.

#include <QPalette>
#include <QWidget>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/help/widgets/HelpKeyword.h"

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class TTask;
class TTaskPropertiesForm;

enum TTaskPropPageIndex : int {
    tpGeneral,
    tpSource,
    tpDest,
    tpFileFilter,
    tpCompress,
    tpCrypt,
    tpVersions,
    tpObsolete,
    tpOptions,
    tpError,
    tpAutoRun,
    tpInternalSchedule,
    tpMediaDetect,
    tpFolderMonitor,
    tpHotKey,
    tpMSSchedule,
    tpAdvanced,
    tpRun,
    tpDial,
    tpHardware,
    tpBandwidth,
    tpPassword,
    tpLog,
    tpEvents,
    tpPerformance,
    tpPower,
    tpEmail,
};
inline constexpr int kTaskPropPageCount = 27;

struct TTaskPropPageInfo {
    std::string_view tabSheet;     // objectName of the page
    std::string_view caption;      // navigator node, English
    std::string_view captionKey;   // its language key
    int parent;                    // index of the parent node, -1 at the top
    int icon;                      // index in NavigatorImages
    std::string_view helpKeyword;  // empty: the dialog's
    std::string_view topPrefix;    // "General": GeneralTopPanel, GeneralTopLabel ...
    std::string_view topLabel;     // objectName of the title label
    std::string_view title;        // the title in the top panel, English
};

// In navigator order: node i shows page i.
const std::array<TTaskPropPageInfo, kTaskPropPageCount>& TaskPropPages();

// The dialog's own help keyword, for pages without one.
inline constexpr std::string_view kTaskPropHelpKeyword = "/files/taskproperties.html";

// The help bridge's keyword property and Help-button key, shared by every window.
using platform::help::kHelpKeywordProperty;
using platform::help::PostHelpKey;
// The second name of a QSpinBox that stands for an edit and its up-down.
inline constexpr const char* kUpDownNameProperty = "UpDownName";

// Sets the Base colour of an edit box, combo box or list: the palette's
// window colour (editable) or the button face (not editable).
void PaintControl(QWidget* control, TControlPaint paint);
// The "&OK" (default, accepts), "&Cancel" (rejects) and "&Help" (PostHelpKey)
// buttons of a small dialog, at the right end of a new row of the layout.
void AddOkCancelHelpButtons(QDialog& dialog, QBoxLayout* layout);
// Sets one colour role of the widget, enabled or not, active or not.
void SetPaletteRole(QWidget* widget, QPalette::ColorRole role, const QBrush& brush);

class TTaskPropPage : public QWidget {
public:
    TTaskPropPage(TTaskPropertiesForm& form, TTaskPropPageIndex index);

    TTaskPropertiesForm& Form() const { return form_; }
    TTaskPropPageIndex Index() const { return index_; }
    const TTaskPropPageInfo& Info() const;
    // Below the top panel: where the page's controls go.
    QVBoxLayout* Body() const { return body_; }
    QLabel* TopLabel() const { return topLabel_; }
    // Sets the top panel's picture (the page's navigator icon by default).
    void SetTopImage(const QPixmap& picture);

protected:
    // Bare controls: name, kind and list entries; the page lays them out in
    // Body() unless `layout` names another place.
    QCheckBox* MakeCheckBox(const char* name, QBoxLayout* layout = nullptr);
    // Radio buttons that exclude each other, in one group of their own.
    QButtonGroup* MakeRadioGroup(std::initializer_list<const char*> names, QBoxLayout* layout = nullptr);
    // "<prefix>UseDefaultRadioButton" and "<prefix>UseCustomRadioButton".
    QButtonGroup* MakeDefaultCustomPair(std::string_view prefix, QBoxLayout* layout = nullptr);
    QComboBox* MakeComboBox(const char* name, std::initializer_list<const char*> entries = {},
                            QBoxLayout* layout = nullptr);
    QLineEdit* MakeEdit(const char* name, bool masked = false, QBoxLayout* layout = nullptr);
    // 0 to 32767; SetSpinValue widens the range for a stored value outside.
    QSpinBox* MakeSpinBox(const char* editName, const char* upDownName, QBoxLayout* layout = nullptr);
    QPushButton* MakeButton(const char* name, QBoxLayout* layout = nullptr);
    QLabel* MakeLabel(const char* name, QBoxLayout* layout = nullptr);
    // NewGreyLabel in the page's layout.
    QLabel* MakeGreyLabel(const char* name, QBoxLayout* layout = nullptr);

private:
    void addToLayout(QWidget* control, QBoxLayout* layout);

    TTaskPropertiesForm& form_;
    TTaskPropPageIndex index_;
    QVBoxLayout* body_ = nullptr;
    QLabel* topLabel_ = nullptr;
    QLabel* topImage_ = nullptr;
};

// The folder browser of every path box: starts at the box's folder (else the
// last folder chosen), offers a new-folder button; a choice fills the box and
// becomes the last folder chosen. True when a folder was chosen.
bool BrowseFolderInto(QLineEdit* box, std::string_view title, QWidget* owner);

// A label that shows what a path box's variables expand to, in grey.
QLabel* NewGreyLabel(QWidget* parent, const char* name);

// A number box that stands for an edit and its up-down: named as the edit,
// found under the up-down's name too, 0 to 32767.
QSpinBox* NewSpinBox(QWidget* parent, const QString& editName, const QString& upDownName);

// Widens a number box so that a stored value outside its range still shows
// and stores unchanged, then sets it.
void SetSpinValue(QSpinBox* box, std::int64_t value);
