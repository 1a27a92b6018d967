#pragma once

// The computer the engine's fuzz bodies analyse with. Making one (file-type
// database, object filter) costs far more than one input, so a process keeps
// one for all its inputs; only the log and the drive list grow with them,
// and once either passes its bound the computer is made anew.

namespace recovery {
class CApp;
class CLocalComputer;
}  // namespace recovery

// The computer, with its analysis flag set as a run sets it.
recovery::CLocalComputer& FuzzComputer();
recovery::CApp& FuzzApp();
// Ends the computer, so that the next input gets a fresh one (the corpus
// replay does this before its test's registry goes).
void DropFuzzComputer();
