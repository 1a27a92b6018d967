/*
 * Declares the pages that plug into the shared load and store cycle. Pages whose controls map one
 * to one to settings fields just build and bind them; the others add steps after loading, before
 * storing, or both. The language page stands apart by writing to the block as soon as the user
 * picks an entry. Widgets belong to the page through Qt parenting, and the QPointer members only
 * observe them.
 */
#pragma once

// The seven pages of the settings sheet, in the sheet's order.

#include <QPointer>

#include <memory>
#include <string>

#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/settings/ProgSettings.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace recovery {
class CSearchFileTypeTreeView;
}

namespace recovery::ui {

// One stored number drives two controls here: a negative interval means the check box is off.
class CProgSettings_Common final : public CProgSettingsPage {
    Q_OBJECT
public:
    CProgSettings_Common();

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterLoad() override;
    bool Store() override;

private:
    QPointer<QCheckBox> autoCheck_;
};

class CProgSettings_Confirms final : public CProgSettingsPage {
    Q_OBJECT
public:
    // The help page the "Try to open" link opens, below the help folder.
    static constexpr const char* kTryOpenTopic = "files/tryopen.html";

    CProgSettings_Confirms();
    CHyperLink& TryOpenLink() { return tryOpenLink_; }

protected:
    void BuildControls(QVBoxLayout& layout) override;

private:
    // Held by value, so it lives as long as the page whose label it is attached to.
    CHyperLink tryOpenLink_;
};

class CProgSettings_SearchFileTypes final : public CProgSettingsPage {
    Q_OBJECT
public:
    CProgSettings_SearchFileTypes();
    // Defined in the source file, where the tree view's type is complete; unique_ptr can't delete
    // the forward-declared type seen here.
    ~CProgSettings_SearchFileTypes() override;

    // Null while the program has no computer model.
    CSearchFileTypeTreeView* Tree() const { return tree_.get(); }

protected:
    void BuildControls(QVBoxLayout& layout) override;
    bool Store() override;

private:
    std::unique_ptr<CSearchFileTypeTreeView> tree_;
};

// The choice between the two folders lives in the exchange as a tracked field, since no single
// control is bound to it.
class CProgSettings_Temporary final : public CProgSettingsPage {
    Q_OBJECT
public:
    static constexpr const char* kBrowseTitle = "Select New Temporary Folder";

    CProgSettings_Temporary();

    // Whether a stored folder names the system's temporary folder (a
    // trailing "/" aside).
    static bool IsSystemFolder(const std::string& folder);

    // Changes the edit's text alone; the block waits for OK.
    void OnBrowse();

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterLoad() override;
    bool Store() override;

private:
    void onChoice();
    void updateEnabling();

    QPointer<QRadioButton> system_;
    QPointer<QRadioButton> custom_;
    QPointer<QLineEdit> folder_;
    QPointer<QPushButton> browse_;
};

class CProgSettings_DriveAccess final : public CProgSettingsPage {
    Q_OBJECT
public:
    static constexpr int kMaximum = 1000000;

    CProgSettings_DriveAccess();

protected:
    void BuildControls(QVBoxLayout& layout) override;
};

class CProgSettings_Logging final : public CProgSettingsPage {
    Q_OBJECT
public:
    // 102400 KB is 100 MB, at 1024 KB each.
    static constexpr int kMaxLogSizeKb = 102400;

    CProgSettings_Logging();

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterLoad() override;

private:
    void onSaveInFile();
    void updateEnabling();

    QPointer<QCheckBox> saveInFile_;
};

class CProgSettings_Lang final : public CProgSettingsPage {
    Q_OBJECT
public:
    // Hides the base's constant of the same name, so this page's picture label is named 1121
    // instead of 1241.
    static constexpr int kIconControl = 1121;

    CProgSettings_Lang();

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterLoad() override;

private:
    // Handles a user's pick; a negative index is ignored.
    void onSelectionChange(int index);

    QPointer<QComboBox> languages_;
};

}  // namespace recovery::ui
