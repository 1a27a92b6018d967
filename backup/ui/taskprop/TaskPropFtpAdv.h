#pragma once

// The Advanced FTP Settings dialog of the task dialog's Destination page:
// the proxy the FTP client connects through, and the reconnect behaviour.

#include <QDialog>

#include <vector>

#include "backup/ui/taskprop/TaskPropStateRules.h"

struct TFtpServerConnection;
class QTabWidget;

class TTaskFTPAdvForm : public QDialog {
public:
    explicit TTaskFTPAdvForm(QWidget* parent);

    void FormCreate();
    // Enables the proxy controls by the two ticks.
    void CheckState();

    // Controls from the record, in the record's order.
    void LoadFrom(const TFtpServerConnection& ftp);
    // Every control back into the record.
    void StoreTo(TFtpServerConnection& ftp) const;

    QTabWidget* Pages() const { return pages_; }

private:
    QTabWidget* pages_ = nullptr;
};

// Which controls the two ticks enable; values of disabled controls stay.
std::vector<TTaskPropControlState> FtpAdvControlStates(bool proxyUse, bool proxyAuthUse);

// Opens the dialog modally on the record. True after OK, with the record
// updated; false with the record untouched otherwise.
bool EditFtpAdvancedSettings(TFtpServerConnection& ftp);
