#pragma once

// Alert sound file names. Settings and tasks made on Windows hold names such
// as "Media\Male Voice\MaleError.wav"; every load, save, window and player
// goes through SoundFileName, so the user sees and the program stores the
// name as it finds the file here: "Media/Male Voice/MaleError.wav".

#include <string>
#include <string_view>

// The name with each "\" made "/" when it is in the old form (a "\" and no
// "/" in it); any other name unchanged, since "\" may be part of a file name.
std::string SoundFileName(std::string_view stored);
