#pragma once

// What the worker thread and the decryption wizard encrypt and decrypt
// through.

#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "backup/runner/archive/CustomLauncher.h"
#include "backup/runner/flow/SourceRead.h"

class TCustomEncryptor : public TCustomExternalLauncher {
public:
    using TCustomExternalLauncher::TCustomExternalLauncher;

    // True only when the destination file exists afterwards.
    virtual bool Encrypt(const std::string& source, std::string& destination) = 0;
    virtual bool Decrypt(const std::string& source, std::string& destination) = 0;

    // Encrypting ahead of the scan, on helper threads: true when this
    // encryptor works in this process and is ready for EncryptAheadInto,
    // which may then run on several threads at once. An encryptor that
    // starts a program per file answers false.
    virtual bool PrepareAhead() { return false; }
    // Encrypt, where `prepared` holds what EncryptAheadInto made of the source:
    // the same lines, and the prepared file takes the destination's name
    // (it is gone afterwards in any case).
    virtual bool EncryptPrepared(const std::string& source, const std::string& prepared, std::string& destination)
    {
        ::unlink(prepared.c_str());
        return Encrypt(source, destination);
    }
    // Encrypts the source into `out`, a new file open for writing; logs
    // nothing. `keepGoing`, asked as the work goes on, may end it.
    virtual bool EncryptAheadInto(const std::string& /*source*/, int /*out*/,
                                  const std::function<bool()>& /*keepGoing*/)
    {
        return false;
    }
    // The scan's turn for a file EncryptAheadInto made and the storage put
    // in place: logs what Encrypt logs for it into `destination`, which is
    // not made.
    virtual bool EncryptedAhead(const std::string& /*source*/, const std::string& /*destination*/) { return false; }
    // The last file encrypted was encrypted in this process, not by a
    // program: no command ran, and the storage names the work that was
    // done where it stores the file.
    virtual bool EncryptedInProcess() const { return false; }
    // The source as the run looked at it, for the next Encrypt: one that
    // opens so is read no further (none: read whole).
    virtual void SetLookedAt(const std::optional<TFileFacts>& /*looked*/) {}
    // What the last Encrypt read of its source, where it can tell.
    virtual std::optional<TReadTaken> LastRead() const { return std::nullopt; }
};
