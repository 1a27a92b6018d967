#pragma once

// Mode 100 ("/cs"): the signature creation wizard as the mode's window. Its
// end (Finish, Cancel, close box) ends the mode's loop.

#include <string>

#include "recovery/ui/app/App.h"

namespace recovery::ui {

// "signatures@" and the host of the maker's site.
std::string SignatureMailRecipient();

// The SwitchMode factory of mode 100.
ModeWindow MakeSignatureWizardModeWindow(CApp& app, int mode);

}  // namespace recovery::ui
