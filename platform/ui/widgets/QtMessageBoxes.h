#pragma once

#include "platform/ui/MessageBox.h"

namespace platform::ui {

// Message boxes as QMessageBox, owned by the given window or the active one.
// A call from a worker thread is carried out on the main thread.
class QtMessageBoxes : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override;
    void beep() override;
};

}  // namespace platform::ui
