#pragma once

// FTP paths (separated by "/") and FTP addresses of the form
// [ftp://][user[:password]@]host[:port][/folder].

#include <string>
#include <string_view>

std::string BackslashToSlash(std::string_view text);
// Trimmed, "\" made "/", and "/" in front unless empty or already there.
std::string ToFtpPath(std::string_view text);
// ToFtpPath with "/" at the end unless empty or already there.
std::string ToFtpFolder(std::string_view text);
// Empty when the text is only blanks; else the text (not trimmed) ending in "/".
std::string IncludeTrailingSlash(std::string_view text);
// One trailing "/" removed.
std::string ExcludeTrailingSlash(std::string_view text);

// Path parts; "/", "\" and ":" all delimit, and every "\" comes back as "/".
std::string FtpExtractFilePath(std::string_view path);  // up to and with the last delimiter
std::string FtpExtractFileName(std::string_view path);  // after the last delimiter
std::string FtpExtractFileExt(std::string_view path);   // last extension with its dot, or empty
std::string FtpExtractFileNameNoExt(std::string_view path);

// A stored file's path on a server split at its last "/" alone: below the
// destination folder the names are the source's, where "\" and ":" are
// characters of a name.
std::string FtpPathFolder(std::string_view path);  // up to and with the last "/"
std::string FtpPathName(std::string_view path);    // after the last "/"
// Such a path as a folder: "/" in front and at the end, nothing else changed.
std::string FtpPathAsFolder(std::string_view path);

// The address unchanged when it holds "FTP://" in any case; else "ftp://" + address.
std::string AddFtpScheme(std::string_view address);

struct FtpAddressParts {
    std::string host;
    std::string folder;  // without its leading "/"
    std::string port;    // as text; empty when none
    std::string user;
    std::string password;
};

void ParseFtpAddress(std::string_view address, std::string& host, std::string& folder, std::string& port,
                     std::string& user, std::string& password);
FtpAddressParts ParseFtpAddress(std::string_view address);
