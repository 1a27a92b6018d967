/*
 * Asks whether the program may really end and remembers the wish not to be asked again.
 * ConfirmExit checks the global setting first and builds the form only while the question is on.
 * The form itself changes no setting: ConfirmExit reads its check box after the answer, then
 * stores and publishes the choice.
 */
#include "backup/ui/dialogs/Shutdown.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/model/Settings.h"
#include "backup/model/widgets/TranslateForms.h"

TShutdownForm::TShutdownForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      label1_(new QLabel(this)), label2_(new QLabel(this)), image_(new QLabel(this)),
      okButton_(new QPushButton(this)), cancelButton_(new QPushButton(this)), dontShowAgain_(new QCheckBox(this))
{
    setObjectName("shutdown");
    setWindowTitle("Vellumkeep Shutdown");
    label1_->setObjectName("Label1");
    label1_->setText("If you exit Vellumkeep it will not run any scheduled backups, except backups scheduled using "
                     "systemd user timers (if your user's systemd is running).");
    label1_->setWordWrap(true);
    label2_->setObjectName("Label2");
    label2_->setText("Are you sure you want to exit?");
    image_->setObjectName("Image");
    const QPixmap picture(":/icons/Vellumkeep");
    // A missing picture leaves the label empty. Otherwise it is fitted into 48 by 48 with its
    // proportions kept, so 96 by 64 becomes 48 by 32.
    if (!picture.isNull()) image_->setPixmap(picture.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image_->setAlignment(Qt::AlignTop);
    okButton_->setObjectName("OkButton");
    okButton_->setText("&Yes");
    okButton_->setDefault(true);
    cancelButton_->setObjectName("CancelButton");
    cancelButton_->setText("&No");
    dontShowAgain_->setObjectName("DontShowAgainCheckBox");
    dontShowAgain_->setText("Don't show this message again");

    auto* texts = new QVBoxLayout;
    texts->addWidget(label1_);
    texts->addSpacing(8);
    texts->addWidget(label2_);
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(image_);
    top->addSpacing(8);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(dontShowAgain_);
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    // The fixed width decides where the long text wraps, and so how tall the window has to be.
    setFixedWidth(420);

    // No, Esc and the close box all answer Cancel (QDialog's reject).
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    TranslateForms(this);
    // Comes after the translation, because a translated text may wrap into a different number of
    // lines.
    adjustSize();
}

bool ConfirmExit(const std::function<int(TShutdownForm&)>& exec)
{
    TGlobalSettings& settings = GlobalSettings();
    if (!settings.StartupConfirmShutdown) return true;
    TShutdownForm form;
    // The setting is on at this point, so the box starts unticked.
    form.DontShowAgainCheckBox()->setChecked(!settings.StartupConfirmShutdown);
    const int result = exec ? exec(form) : form.exec();
    // After No the tick is dropped: the setting stays on and the question comes again next time.
    if (result != QDialog::Accepted) return false;
    // The box means the opposite of the setting, hence the negation. Yes without a tick stores
    // true again.
    settings.StartupConfirmShutdown = !form.DontShowAgainCheckBox()->isChecked();
    PublishSettings();
    return true;
}
