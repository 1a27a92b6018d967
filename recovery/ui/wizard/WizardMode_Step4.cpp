/*
 * Sets the auto pilot, the target folder and the folder structure option. LoadData and store carry
 * all three between the controls and the program settings. Browse stores first, then writes the
 * chosen folder and reloads the page; Next stores, has the computer check the folder, and puts the
 * former one back if it is refused. The long auto pilot text needs a check box of its own kind,
 * since QCheckBox does not wrap its label.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {
namespace {

// A check box whose long text wraps over several lines.
class WrappingCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    // Makes the layout ask heightForWidth, so the box grows taller as the page gets narrower.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Wraps at the width paintEvent leaves for the text, so the measured height fits what is
        // drawn. With an indent of 20, a width of 300 wraps at 280, while a width of 50 wraps at
        // 40 rather than 30. The 10000 only gives the text room downwards.
        const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(width - textIndent(), 40), 10000),
                                                        Qt::TextWordWrap, text());
        // The base class's sizeHint has to be named: the one below calls heightForWidth, and the
        // two would call each other without end. Its height also keeps a short text from cutting
        // off the indicator.
        return std::max(bounds.height(), QCheckBox::sizeHint().height()) + 2;
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }
    QSize minimumSizeHint() const override { return {120, QCheckBox::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style draws the indicator only: the text is emptied and the rectangle narrowed to
        // the indent, and the wrapped text is painted separately below.
        option.text.clear();
        option.rect.setWidth(textIndent());
        painter.drawControl(QStyle::CE_CheckBox, option);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(rect().adjusted(textIndent(), 0, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         text());
    }
    // The whole widget takes the click, so the lower lines of the text toggle the box as well.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

private:
    // Indicator plus the style's gap before the label. Measuring and painting both use it and must
    // agree on it.
    int textIndent() const
    {
        return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
               style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
    }
};

}  // namespace

CWizardMode_Step4::CWizardMode_Step4() : CWizardPage(330, 147, "Wizard.Step4") {}

void CWizardMode_Step4::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "Auto pilot:");
    autoPilot_ = new WrappingCheckBox(this);
    autoPilot_->setObjectName("1185");
    autoPilot_->setText(
        "The program will automatically recover every file it finds to the specified target location. You do not "
        "have to sit in front of the computer and wait while the entire drive is scanned. Use carefully - you must "
        "have enough free space on the target drive!");
    layout.addWidget(autoPilot_);
    AddText(layout, -1, "The target folder where the recovered files will be saved:");
    auto* row = new QHBoxLayout;
    folder_ = new QLineEdit(this);
    folder_->setObjectName("1032");
    folder_->setMaxLength(static_cast<int>(settings_layout::kDestinationFolderUnits) - 1);
    row->addWidget(folder_, 1);
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("1034");
    row->addWidget(browse);
    layout.addLayout(row);
    keepStructure_ = new QCheckBox("Keep the folder structure", this);
    keepStructure_->setObjectName("1113");
    layout.addWidget(keepStructure_);
    AddText(layout, 1184,
            "Never save recovered files to the same logical disk where they are recovered from as this may cause "
            "unpredictable results and loss of data!");
    AddHint(layout);
    connect(browse, &QPushButton::clicked, this, &CWizardMode_Step4::OnBrowse);
}

void CWizardMode_Step4::LoadData()
{
    const ProgramSettingsBlock& settings = CApp::Current()->Settings();
    autoPilot_->setChecked(settings.Get(SettingsInt::AutoRecoverFoundFiles) != 0);
    keepStructure_->setChecked(settings.Get(SettingsInt::KeepFolderStructure) != 0);
    folder_->setText(QString::fromStdString(settings.GetText(SettingsText::DestinationFolder)));
}

void CWizardMode_Step4::store()
{
    ProgramSettingsBlock& settings = CApp::Current()->Settings();
    settings.Set(SettingsInt::AutoRecoverFoundFiles, autoPilot_->isChecked() ? 1 : 0);
    settings.Set(SettingsInt::KeepFolderStructure, keepStructure_->isChecked() ? 1 : 0);
    settings.SetText(SettingsText::DestinationFolder, folder_->text().toStdString());
}

void CWizardMode_Step4::OnBrowse()
{
    CApp* app = CApp::Current();
    // Stored first, so the dialog starts from the folder now in the field and LoadData at the end
    // brings back the present ticks, not older ones.
    store();
    const auto folder = app->Prompt()->BrowseForFolder(
        {.title = "", .initialFolder = app->Settings().GetText(SettingsText::DestinationFolder)});
    // An empty choice has to stop here too, since back() below needs at least one character.
    if (!folder || folder->empty()) return;
    std::string chosen = *folder;
    // The stored folder ends in one slash: "/data/out" becomes "/data/out/", and "/" stays as it
    // is.
    if (chosen.back() != '/') chosen += '/';
    app->Settings().SetText(SettingsText::DestinationFolder, chosen);
    LoadData();
}

platform::ui::PageTurn CWizardMode_Step4::OnWizardNext()
{
    // The check boxes are kept whatever the folder; a refused folder (a
    // relative path, say) never reaches the settings.
    ProgramSettingsBlock& settings = CApp::Current()->Settings();
    // Copied before store() writes the new text over it.
    const std::string kept = settings.GetText(SettingsText::DestinationFolder);
    store();
    if (!Computer().CheckDestinationFolder(std::nullopt, false)) {
        // Only the setting goes back. The refused text stays in the field, which gets the focus so
        // that it can be corrected.
        settings.SetText(SettingsText::DestinationFolder, kept);
        folder_->setFocus();
        return platform::ui::PageTurn::Stay();
    }
    return platform::ui::PageTurn::GoOn();
}

}  // namespace recovery::ui
