#pragma once

// The preferences' "Task Defaults" page (TaskTabSheet): a navigator of ten
// nodes (TaskTree) beside ten panels, one shown at a time, holding the
// "\Tasks Defaults" values of GlobalSettings() that new tasks take over.
//
// The preferences dialog makes the page (which loads the alerts of the
// first run kind), fills it when it opens, asks the password check and
// stores the shown alerts from OK, and copies it back after OK. Nothing but
// the alerts of a run kind the user switched away from and the immediate
// copies of two sound boxes reaches the settings before that.

#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "platform/security/PasswordHash.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TTaskEmailPanel;
class TTaskEventsPanel;

enum TTaskDefaultsNode : int {
    tdRun,
    tdDial,
    tdHardware,
    tdBandwidth,
    tdPassword,
    tdLog,
    tdEvents,
    tdPerformance,
    tdPower,
    tdEmail,
};
inline constexpr int kTaskDefaultsNodeCount = 10;

struct TTaskDefaultsPanelInfo {
    const char* panel;       // objectName of the panel
    const char* caption;     // navigator node, English
    const char* captionKey;  // its language key
    int icon;                // the task dialog's navigator picture of the same page
    const char* heading;
};

// In navigator order: node i shows panel i.
const std::array<TTaskDefaultsPanelInfo, kTaskDefaultsNodeCount>& TaskDefaultsPanels();

// Names the panel after its node and gives it the heading; the panel's
// controls go into the layout returned.
QVBoxLayout* MakeTaskDefaultsPanel(QWidget* panel, int node);

class TTaskDefaultsPage : public QWidget {
public:
    // Builds the page with the node captions of the current language, runs
    // the password and log rules once, loads the alerts of "Scheduled
    // Project Run" and shows the top node's panel.
    explicit TTaskDefaultsPage(QWidget* parent = nullptr);

    // Fills every panel but the alerts from GlobalSettings().
    void Fill();
    // OK's password check: false (after bringing the password panel to the
    // front and showing the error box) when a change is asked for and the
    // two new entries differ; the dialog then stays open.
    bool PasswordCheck();
    // OK stores the alerts of the run kind on show.
    void StoreShownAlerts();
    // After OK: every panel into GlobalSettings(), in the dialog's order.
    void CopyBack();

    // Selects a navigator node, which shows its panel; -1 when none is selected.
    void SelectNode(int node);
    int SelectedNode() const;
    // Brings a panel to the front; the navigator's selection stays.
    void ShowPanel(int node);
    int ShownPanel() const;

    QTreeWidget* TaskTree() const { return tree_; }
    QWidget* Panel(int node) const { return panels_.at(static_cast<std::size_t>(node)); }
    TTaskEventsPanel& Events() const { return *events_; }
    TTaskEmailPanel& Email() const { return *email_; }

    // How a new default password is hashed.
    platform::security::PasswordHashLimits PasswordLimits = platform::security::PasswordHashLimits::interactive();

    // Tells the dialog to show this page (the password check).
    std::function<void()> onActivatePage;
    // Runs a handler so that no exception reaches the event loop.
    std::function<void(const std::function<void()>&)> runHandler;

    // Handlers.
    void TaskTreeChange();
    void TaskRunBeforeCheckBoxClick();
    void TaskRunAfterCheckBoxClick();
    void TaskBandwidthUseCheckBoxClick();
    // The enabling rule of the password panel: "Change password:" only while
    // the current password is typed right, the rest only when it is ticked.
    void TaskPasswordCurrentEditChange();
    void TaskLogEnabledCheckBoxClick();
    // Whether OK would change the password.
    bool PasswordChangeAsked() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(const std::function<void()>& handler);
    QVBoxLayout* addPanel(int node, QWidget* panel);
    void buildRunPanel(QVBoxLayout* body);
    void buildPasswordPanel(QVBoxLayout* body);
    void connectRules();

    QTreeWidget* tree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::array<QWidget*, kTaskDefaultsNodeCount> panels_{};
    QListWidget* hardware_ = nullptr;
    QButtonGroup* priorities_ = nullptr;
    QButtonGroup* battery_ = nullptr;
    QLineEdit* currentPassword_ = nullptr;
    QCheckBox* changePassword_ = nullptr;
    QLineEdit* newPassword_ = nullptr;
    QLineEdit* confirmPassword_ = nullptr;
    QLineEdit* reminder_ = nullptr;
    bool currentMatches_ = false;
    TTaskEventsPanel* events_ = nullptr;
    TTaskEmailPanel* email_ = nullptr;
};
