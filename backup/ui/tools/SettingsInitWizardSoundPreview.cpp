/*
 * Shows a small window listing five alert kinds and plays one theme's sound for each, moving a
 * marker down the rows in step. Play runs on the caller's stack and returns only when the sequence
 * ends, while a nested event loop keeps the interface live. Stop can therefore be called during
 * Play, and the two communicate through one flag.
 */
#include "backup/ui/tools/SettingsInitWizardSoundPreview.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "backup/model/Utils.h"
#include "backup/model/widgets/TranslateForms.h"

std::string SoundThemeFile(const TSoundTheme& theme, const char* file)
{
    return std::string("Media/") + theme.folder + "/" + file;
}

TSoundThemePreviewForm::TSoundThemePreviewForm(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("SoundThemePreviewForm");
    setWindowTitle("Sound Theme Playback");
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(16, 12, 24, 12);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(6);
    const char* names[] = {"StartedLabel", "FinishedLabel", "WarningLabel", "ErrorLabel", "NewDiskLabel"};
    const char* captions[] = {"Task started", "Task finished", "Warning", "Error", "Insert another disk"};
    // Row order must match the file order in Play, since the marker row and the sound share one
    // index.
    for (int row = 0; row < 5; ++row) {
        auto* label = new QLabel(QString::fromUtf8(captions[row]), this);
        label->setObjectName(QString::fromLatin1(names[row]));
        grid_->addWidget(label, row, 1);
    }
    marker_ = new QLabel(">>", this);
    marker_->setObjectName("MarkerLabel");
    QFont bold = marker_->font();
    bold.setBold(true);
    marker_->setFont(bold);
    grid_->setColumnMinimumWidth(0, marker_->sizeHint().width());
    grid_->addWidget(marker_, 0, 0);
    FormCreate();
    adjustSize();
    // Needs the final size from adjustSize: an owner centre of (500, 400) and a 201 by 101 form
    // give (400, 350).
    if (owner) move(owner->frameGeometry().center() - rect().center());
}

void TSoundThemePreviewForm::FormCreate()
{
    TranslateForms(this);
}

void TSoundThemePreviewForm::moveMarker(int row)
{
    // Takes the label out of the layout only; the form still owns it.
    grid_->removeWidget(marker_);
    grid_->addWidget(marker_, row, 0);
    markerRow_ = row;
}

void TSoundThemePreviewForm::wait()
{
    // Input and painting go on meanwhile; a stop shows after the wait.
    QEventLoop loop;
    // At the default 2020 ms, a full run of five waits takes about 10.1 seconds.
    QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void TSoundThemePreviewForm::Play(const TSoundTheme& theme)
{
    stopped_ = false;
    moveMarker(0);
    show();
    repaint();
    // The window may go while a wait serves events (its owner closing).
    QPointer<TSoundThemePreviewForm> alive(this);
    const char* files[] = {theme.started, theme.finished, theme.warning, theme.error, theme.newDisk};
    PlaySoundFile(SoundThemeFile(theme, files[0]));
    wait();
    // Testing alive first keeps stopped_ from being read in a destroyed form.
    for (int row = 1; row < 5 && alive && !stopped_; ++row) {
        moveMarker(row);
        PlaySoundFile(SoundThemeFile(theme, files[row]));
        wait();
    }
}

void TSoundThemePreviewForm::Stop()
{
    StopSound();
    stopped_ = true;
}
