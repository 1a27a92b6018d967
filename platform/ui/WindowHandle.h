#pragma once

// The window that owns a dialog, opaque to everything below the user
// interface (the recovery engine passes requests without knowing Qt). The Qt
// side turns its widgets into handles and back (widgets/QtWindowHandle.h).

namespace platform::ui {

struct NativeWindow;  // never defined
using WindowHandle = NativeWindow*;

}  // namespace platform::ui
