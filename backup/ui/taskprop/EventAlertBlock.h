#pragma once

// One event's block of alert controls, built from the event and a name
// prefix: with the prefix "Events" the start block's controls are
// EventsStartLabel, EventsStartCheckBoxDialog, EventsStartCheckBoxBalloon,
// EventsStartCheckBoxSound, EventsStartEditSound, EventsStartButtonBrowse,
// EventsStartButtonPlay, EventsStartButtonStop, EventsStartEmailUseCheckBox,
// EventsStartEmailEdit and EventsStartEmailTestButton; the finish block also
// has EventsFinishEmailLogCheckBox and EventsFinishEmailSettingsLabel. The
// e-mail controls exist only for the events that send e-mail.
//
// The block copies itself to and from one event's alert settings through the
// alert slot table, and runs its own sound and e-mail rules and its Browse,
// Play and Stop buttons. What depends on its owner (a changed sound file, the
// e-mail test, the e-mail settings link) is told through callbacks.

#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "backup/model/TaskTypes.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QToolButton;
class QPushButton;

// A label that reads as a link (blue, underlined, pointing hand) and runs
// its handler on a left click.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent);
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TEventAlertBlock : public QWidget {
public:
    TEventAlertBlock(TAlertEvent event, std::string_view prefix, QWidget* parent);

    TAlertEvent Event() const { return event_; }
    // The control of a field (a check box or an edit box); null for a field
    // the event does not have.
    QWidget* FieldControl(TAlertField field) const;
    QLabel* CaptionLabel() const { return caption_; }
    QLineEdit* SoundEdit() const { return soundEdit_; }
    QLineEdit* EmailEdit() const { return emailEdit_; }
    QPushButton* EmailTestButton() const { return emailTest_; }
    TLinkLabel* EmailSettingsLabel() const { return settingsLink_; }

    // Every field the event has, between the controls and the alert.
    void Load(const TEventAlert& alert);
    void Store(TEventAlert& alert) const;

    // "Play sound": the sound box (window colour or button face) and its three
    // buttons follow the tick.
    void CheckBoxSoundClick();
    // "Send email to": the address box (coloured likewise), "Send Test" and
    // the finish block's log tick follow it; ticked with a blank address, the
    // box gets the program's default address.
    void EmailUseCheckBoxClick();
    // Only the enabling and colours of the two rules above.
    void ApplyTicks();

    void ButtonBrowseClick();
    void ButtonPlayClick();
    void ButtonStopClick();

    // The sound box's text changed (typed, browsed or loaded).
    std::function<void(const std::string& soundFile)> onSoundFileChange;
    // "Send Test" with the address box's text.
    std::function<void(const std::string& address)> onEmailTest;
    // The finish block's "Click here to customize emailing settings".
    std::function<void()> onEmailSettings;

    // Runs each handler so that an exception does not reach the event loop;
    // the owner installs its own (the dialog's error box).
    std::function<void(const std::function<void()>&)> runHandler;

private:
    void run(const std::function<void()>& handler);
    QCheckBox* addCheckBox(std::string_view suffix, const char* caption);
    QToolButton* addSoundButton(std::string_view suffix, const char* picture, const char* tip);

    TAlertEvent event_;
    std::string names_;  // prefix + event name
    QLabel* caption_ = nullptr;
    QCheckBox* dialog_ = nullptr;
    QCheckBox* balloon_ = nullptr;
    QCheckBox* sound_ = nullptr;
    QLineEdit* soundEdit_ = nullptr;
    QToolButton* browse_ = nullptr;
    QToolButton* play_ = nullptr;
    QToolButton* stop_ = nullptr;
    QCheckBox* emailUse_ = nullptr;
    QLineEdit* emailEdit_ = nullptr;
    QPushButton* emailTest_ = nullptr;
    QCheckBox* emailLog_ = nullptr;
    TLinkLabel* settingsLink_ = nullptr;
};

// The block's caption of an event ("Task start" ...).
std::string_view AlertEventCaption(TAlertEvent event);
