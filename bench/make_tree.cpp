// Builds two identical trees for the planning benchmark: <root>/src/Work and
// <root>/backup/Work, each with <files> small files spread evenly over
// <folders> folders (two levels deep), every file with the same fixed
// modification time in both trees, so that a backup of one into the other
// is unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr time_t kTime = 1700000000;

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool make_file(const std::string& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const std::string bytes(4096, 'v');
  bool ok = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
  const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
  ok = ::futimens(fd, times) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT FILES FOLDERS\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const long files = std::atol(argv[2]);
  const long folders = std::atol(argv[3]);
  if (files <= 0 || folders <= 0) {
    std::fprintf(stderr, "FILES and FOLDERS must be positive\n");
    return 2;
  }
  for (const char* side : {"src", "backup"}) {
    const std::string base = root + "/" + side;
    if (!make_dir(base) || !make_dir(base + "/Work")) {
      std::perror(base.c_str());
      return 1;
    }
    long made = 0;
    for (long d = 0; d < folders; ++d) {
      const std::string group = base + "/Work/g" + std::to_string(d / 100);
      const std::string dir = group + "/folder" + std::to_string(d);
      if (!make_dir(group) || !make_dir(dir)) {
        std::perror(dir.c_str());
        return 1;
      }
      const long here = files / folders + (d < files % folders ? 1 : 0);
      for (long f = 0; f < here; ++f, ++made) {
        const std::string file = dir + "/file" + std::to_string(f) + ".dat";
        if (!make_file(file, static_cast<std::size_t>(made % 2000))) {
          std::perror(file.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}
