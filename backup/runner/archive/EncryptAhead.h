#pragma once

// Encrypting ahead of the scan is copying ahead with the encryptor as the
// product: helpers encrypt each file the scan will store into an unnamed
// file, in the scan's order and within the copy-ahead's bounds. Where the
// storage puts such files in place itself (a local folder with unnamed
// files), its own copy-ahead makes them there. Elsewhere (FTP, a drive
// without unnamed files) they are made in the run's work folder, and the
// scan takes the one of the file it stores; one it does not come to is
// dropped unseen.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backup/runner/helpers/HelperTurns.h"
#include "backup/runner/helpers/CopyAhead.h"
#include "backup/runner/storage/Storage.h"

class TCustomEncryptor;

// How helpers make an encrypted file ahead of the scan: the encryptor
// (which answered PrepareAhead) writes into an unnamed file of the folder,
// flushed once whole.
TMakeAhead EncryptingAhead(TCustomEncryptor& encryptor);

// Helpers of `queue` that encrypt into the work folder, for the scan to store what
// they made. Folders are entered and added under their source paths, with
// the source's names; Take(file, file) finds a file's work. `cancel`: the
// run's stop flag; `hold` returns once the run is not paused.
std::unique_ptr<TCopyAhead> EncryptIntoWorkFolder(TCustomEncryptor& encryptor, const std::string& workFolder,
                                                  std::shared_ptr<THelperQueue> queue,
                                                  const std::atomic<bool>& cancel, std::function<void()> hold);

// The file helpers encrypted of `source`, given a name in the work folder
// that the caller then owns; nothing when none was made (the scan encrypts
// the file itself).
std::optional<std::string> TakeEncryptedAhead(TCopyAhead& ahead, const std::string& source,
                                              const std::string& workFolder);
