#pragma once

// What a user does with an item a trash lists: put it back where it was
// deleted from, or delete it for ever. Each works on the item and its
// record only.

#include <system_error>

#include "platform/files/TrashListing.h"

namespace platform::files {

// Moves the item back to its recorded place, making missing parent
// folders, and then removes its record. Whatever exists at that place is
// left alone: the answer is then std::errc::file_exists and nothing moves.
std::error_code restoreTrashedItem(const TrashedItem& item);

// Deletes the item (a folder with everything in it; a link itself, never
// what it points to), then its record. A record is kept while its entry
// could not be removed.
std::error_code deleteTrashedItem(const TrashedItem& item);

}  // namespace platform::files
