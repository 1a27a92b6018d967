#pragma once

// The passwords a run of a task uses, checked before the run uses any: one
// that is still the sealed text of another computer or user must never be
// sent, zipped or encrypted with as if it were the password.

#include <string>
#include <vector>

class TTask;

// One error line (UnopenedSecretText) per password the task's run would use
// that cannot be opened on this computer; empty when all can be used.
std::vector<std::string> UnopenedTaskSecrets(const TTask& task);
