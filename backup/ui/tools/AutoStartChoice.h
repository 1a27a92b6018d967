#pragma once

// The user's choice of starting the program at login, from the preferences
// and the first-start wizard.

// Sets or removes the start at login. Its registry value is saved like the
// other settings: a settings file that refuses writes has it kept beside,
// with the rest of the session's changes, instead of losing them all.
void ApplyAutoStartChoice(bool atLogin);
