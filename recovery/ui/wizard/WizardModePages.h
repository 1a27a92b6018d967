#pragma once

// The ten pages of the recovery wizard. The first five gather what a
// recovery needs (welcome, drive, file types, scan mode, destination); the
// scan and result pages follow.

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/engine/widgets/FileTypeTreeView.h"
#include "recovery/ui/app/ProgramVersion.h"
#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/wizard/WizardPage.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace recovery::ui {

class CWizardMode_Step0 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step0();
    bool OnSetActive() override;
    CHyperLink& SupportLink() { return *support_; }
    CHyperLink& ProductLink() { return *product_; }

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterInit() override;

private:
    std::unique_ptr<CHyperLink> support_;
    std::unique_ptr<CHyperLink> product_;
};

class CWizardMode_Step1 final : public CWizardPage {
    Q_OBJECT
public:
    static constexpr int kTreeWidth = 120;

    CWizardMode_Step1();
    ~CWizardMode_Step1() override;

    CVolumeExploreView* ExploreView() const override { return view_; }
    void TakeSelectedVolume();
    void UpdateButtons();

    bool OnSetActive() override;
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void AfterInit() override;
    const MessageMap& PageMessageMap() const override;
    bool event(QEvent* event) override;

private:
    bool onCommand(const AppMessage& message);
    bool onSelectionChanged(const AppMessage& message);

    QFrame* frame_ = nullptr;
    QPointer<CVolumeExploreView> view_;
};

class CWizardMode_Step2 final : public CWizardPage {
    Q_OBJECT
public:
    static constexpr int kMaskLength = 255;

    CWizardMode_Step2();
    ~CWizardMode_Step2() override;

    CSearchFileTypeTreeView& TypeTree() { return *tree_; }
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    // A click on a button of the page or a menu command.
    void onClick();
    void storeFilter();

    std::unique_ptr<CSearchFileTypeTreeView> tree_;
    QTreeWidget* treeControl_ = nullptr;
    QCheckBox* maskOn_ = nullptr;
    QLineEdit* mask_ = nullptr;
};

class CWizardMode_Step3 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step3();
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    QRadioButton* wholeDrive_ = nullptr;
    QRadioButton* freeSpace_ = nullptr;
};

class CWizardMode_Step4 final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Step4();
    void OnBrowse();
    platform::ui::PageTurn OnWizardNext() override;

protected:
    void BuildControls(QVBoxLayout& layout) override;
    void LoadData() override;

private:
    void store();

    QCheckBox* autoPilot_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QCheckBox* keepStructure_ = nullptr;
};

// A scan page: the sheet resets it when the drive page becomes active and
// refreshes it when its analysis has ended.
class CWizardScanPage : public CWizardPage {
    Q_OBJECT
public:
    using CWizardPage::CWizardPage;
    virtual void ResetProgress() {}
    virtual void UpdateState() {}

protected:
    void BuildControls(QVBoxLayout& layout) override;
};

// A page that shows what a scan found in an explore view.
class CWizardResultPage : public CWizardPage {
    Q_OBJECT
public:
    using CWizardPage::CWizardPage;

protected:
    void BuildControls(QVBoxLayout& layout) override;
};

class CWizardMode_Step5 final : public CWizardScanPage {
    Q_OBJECT
public:
    CWizardMode_Step5();
};

class CWizardMode_Step6 final : public CWizardResultPage {
    Q_OBJECT
public:
    CWizardMode_Step6();
};

class CWizardMode_Step7 final : public CWizardScanPage {
    Q_OBJECT
public:
    CWizardMode_Step7();
};

class CWizardMode_Step8 final : public CWizardResultPage {
    Q_OBJECT
public:
    CWizardMode_Step8();
};

class CWizardMode_Finish final : public CWizardPage {
    Q_OBJECT
public:
    CWizardMode_Finish();

protected:
    void BuildControls(QVBoxLayout& layout) override;
};

}  // namespace recovery::ui
