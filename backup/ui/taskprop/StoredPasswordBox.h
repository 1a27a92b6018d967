#pragma once

// A password box over a password that is kept only as a salted hash, so the
// box can never show it: while one is set the box holds a fixed placeholder
// (masked like every password box), and the first edit replaces the
// placeholder with what was typed. Whoever stores the box asks Edited() to
// tell "left alone" from "changed".

#include <QObject>
#include <QString>

class QLineEdit;

class TStoredPasswordBox : public QObject {
public:
    // Masks the box and follows its edits; lives as long as the box.
    explicit TStoredPasswordBox(QLineEdit* box);

    // Shows the placeholder when a password is set, else an empty box, and
    // forgets earlier edits.
    void Load(bool passwordSet);
    bool Edited() const { return edited_; }
    QLineEdit* Box() const { return box_; }

private:
    void textEdited(const QString& text);

    QLineEdit* box_;
    bool edited_ = false;
};
