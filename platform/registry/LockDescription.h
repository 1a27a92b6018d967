#pragma once

namespace platform::registry {

// SQLite locks a database and its shared-memory file with POSIX record
// locks, which belong to the process: closing any descriptor of the file
// anywhere in the process drops them all. A backup that reads the settings
// folder, or a file dialog that peeks into the file to tell its type, would
// then let another program take the file for its own (checkpoint and delete
// the write-ahead log under us). This routes every lock SQLite takes through
// one open file description per file that only the lock layer holds
// (F_OFD_SETLK), so only SQLite's own last close of the file releases them.
// Open-description locks and POSIX locks conflict with each other, so other
// programs using plain SQLite on the file keep being kept out.
//
// Takes effect once per process, for every SQLite connection opened after it;
// the registry calls it before its first connection.
void holdLocksInOwnDescription();

}  // namespace platform::registry
