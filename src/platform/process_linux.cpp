#include "platform/process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/paths.h"

extern char** environ;

namespace vellum::platform {

std::string exec_program_image(std::span<const unsigned char> image, const char* name, char** argv) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return last_error_text();
  const auto give_up = [fd](int err) {
    ::close(fd);
    return system_error_text(err);
  };
  if (auto st = write_all(fd, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())); !st) {
    ::close(fd);
    return st.error();
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return give_up(errno);
  // The started program finds its data folder beside the file the user ran.
  const std::string prefix = std::string(kLauncherPathVariable) + "=";
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env.push_back(*e);
  }
  std::string launcher;
  if (auto self = executable_path(); self) {
    launcher = prefix + self->string();
    env.push_back(launcher.data());
  }
  env.push_back(nullptr);
  ::fexecve(fd, argv, env.data());
  return give_up(errno);
}

std::string exec_program_file(const std::filesystem::path& path, char** argv) {
  ::execv(path.c_str(), argv);
  return last_error_text();
}

void set_process_name(const char* name) { (void)::prctl(PR_SET_NAME, name, 0, 0, 0); }

}  // namespace vellum::platform
