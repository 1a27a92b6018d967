/*
 * Checks a user name and password through PAM, then gives the calling thread that account's
 * identity. logOnThread passes both to converse through a pair that PAM hands back as an untyped
 * pointer, so the pair must outlive the PAM handle. Only when authentication and the account check
 * have both succeeded are the ids and groups looked up and passed to switchThreadCredentials.
 * Failures return as text, PAM's own for its steps and the system's error message for the others.
 */
#include "platform/logon/PamUserLogon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/logon/ThreadCredentials.h"

namespace platform::logon {
namespace {

LogonResult failure(int errorNumber)
{
    return {false, std::generic_category().message(errorNumber)};
}

// Answers the password prompt with the password and a visible prompt with
// the user name; anything else gets no answer. PAM frees the replies.
int converse(int count, const pam_message** messages, pam_response** replies, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    const auto* answers = static_cast<const std::pair<std::string, std::string>*>(data);
    // Zeroed, so a message that gets no answer keeps a null resp, and the clean-up below can tell
    // which replies hold a copy.
    auto* reply = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!reply) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: text = answers->second.c_str(); break;
        case PAM_PROMPT_ECHO_ON: text = answers->first.c_str(); break;
        default: break;
        }
        if (text && !(reply[i].resp = ::strdup(text))) {
            // PAM never sees the replies on this path, so they are freed here, and wiped first
            // because one may be the password.
            for (int j = 0; j < i; ++j) {
                if (reply[j].resp) {
                    ::explicit_bzero(reply[j].resp, std::strlen(reply[j].resp));
                    std::free(reply[j].resp);
                }
            }
            std::free(reply);
            return PAM_BUF_ERR;
        }
    }
    *replies = reply;
    return PAM_SUCCESS;
}

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

// Retries with a doubled buffer while the entry does not fit: from 16384 bytes, six doublings
// reach the limit of 1 MiB. A user who is not found without a system error is reported as ENOENT.
bool lookUpAccount(const std::string& user, Account& account, int& error)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error != ERANGE || buffer.size() >= (1u << 20)) break;
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        if (error == 0) error = ENOENT;
        return false;
    }
    // The entry's name points into the local buffer, so it is copied into the account's string
    // before the buffer goes.
    account = {found->pw_uid, found->pw_gid, found->pw_name};
    return true;
}

std::vector<gid_t> groupsOf(const Account& account)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // On a short buffer getgrouplist normally stores the needed count. If that is no larger
        // than the present size, doubling (32 to 64) keeps the loop moving.
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
}

}  // namespace

LogonResult PamUserLogon::logOnThread(const std::string& user, const std::string& password)
{
    // The effective user of this thread; the system call answers per thread.
    if (::geteuid() != 0) return failure(EPERM);

    std::pair<std::string, std::string> answers{user, password};
    const pam_conv conversation{converse, &answers};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start_confdir(serviceName_.c_str(), user.c_str(), &conversation,
                                     configFolder_.empty() ? nullptr : configFolder_.c_str(), &handle);
    if (result != PAM_SUCCESS) return {false, ::pam_strerror(handle, result)};

    result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Copied out while the handle is still open, as pam_strerror takes it. An empty message stands
    // for success below.
    const std::string message = result == PAM_SUCCESS ? std::string() : ::pam_strerror(handle, result);
    ::pam_end(handle, result);
    ::explicit_bzero(answers.second.data(), answers.second.size());
    if (!message.empty()) return {false, message};

    Account account;
    int error = 0;
    if (!lookUpAccount(user, account, error)) return failure(error);
    // The group list is built before the call, so it is read while the thread still runs as root.
    if (const std::error_code ec = switchThreadCredentials(account.uid, account.gid, groupsOf(account)))
        return {false, ec.message()};
    return {true, {}};
}

}  // namespace platform::logon
