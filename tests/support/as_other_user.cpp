/*
 * Runs the check in this process unless it is root; as root it forks, drops the child to user and
 * group 65534, and reads the verdict from the child's exit status.
 */
#include "support/as_other_user.h"

#include <sys/wait.h>
#include <unistd.h>

namespace vellum::test {

std::optional<bool> run_without_privileges(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The group comes first because dropping the user id removes the right to change it; exit 3
    // marks a failed drop, which the parent answers with nothing.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == 3) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace vellum::test
