#pragma once

// Failures of the ZIP units. Per-file trouble goes through events; what stops
// an operation is one of these exceptions, with its text from the table below.

#include <stdexcept>
#include <string>

// Message numbers of the ZIP texts.
enum class TZipText : int {
    OpenZipFileTitle = 176,
    OpenZipFileFilter = 177,
    UserCanceledDestDir = 178,
    IndexOutOfRange = 179,
    UserAborted = 181,
    IncompleteZip = 182,
    NotValidZip = 183,
    InsertDisk = 184,
    OfMultiDiskSet = 185,
    UserCanceledZipName = 186,
    UserCanceledZip = 187,
    NotEnoughRoom = 204,
    ShortRead = 208,
};

// The English text of a message number.
const char* ZipText(TZipText id);

class EVCLZipException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EBadZipFile : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};
class EIncompleteZip : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};
class ENotAZipFile : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};
class EUserCanceled : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};
class ENotEnoughRoom : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};
class EConfigFileSaveError : public EVCLZipException {
public:
    using EVCLZipException::EVCLZipException;
};

// zlib reported an error ("error").
class EZCompressionError : public std::runtime_error {
public:
    EZCompressionError() : std::runtime_error("error") {}
};

// A list operation on a bad index or a refused duplicate.
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An archive or part file that cannot be opened, read, written or sought.
class EZipStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Index %d is out of range" for the index.
EListError IndexOutOfRange(long long index);
