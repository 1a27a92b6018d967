/*
 * Lists the passwords that a task's run would use but that are still sealed, by pairing each
 * password with the condition under which the run needs it.
 */
#include "backup/model/TaskSecrets.h"

#include "backup/model/RegistrySecrets.h"
#include "backup/model/TaskTypes.h"

std::vector<std::string> UnopenedTaskSecrets(const TTask& task)
{
    struct Use {
        bool used;
        std::string value;
        const char* what;
    };
    const bool ftp = task.DestType == dstFtp;
    const Use uses[] = {
        {!task.AuthUser.empty(), task.AuthPassword, "the task's user account"},
        {ftp, task.GetFtpPassword(), "the FTP server"},
        {ftp && task.FtpServer.ProxyUse, task.FtpServer.ProxyAuthPassword, "the FTP proxy"},
        {task.IsCompressed(), task.GetCompressPassword(), "the archives"},
        {task.IsEncrypted(), task.GetCryptPassword(), "the encryption"},
    };
    std::vector<std::string> lines;
    // A sealed proxy password gives no line while ProxyUse is false.
    for (const Use& use : uses)
        if (use.used && !UsableSecret(use.value)) lines.push_back(UnopenedSecretText(use.what));
    return lines;
}
