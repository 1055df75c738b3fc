// The least work a plan of an unchanged backup can do, as a yardstick for
// the planning benchmark: reads every folder of two trees with getdents64
// into one buffer and stats every entry relative to its folder, one thread,
// nothing compared or kept.
//
//   vellum_walk_tree TREE [TREE ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct LinuxDirent {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

long entries = 0;

void walk(int dir, std::vector<char>& buffer) {
  std::vector<int> subfolders;
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent*>(buffer.data() + at);
      at += d->reclen;
      if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0) continue;
      struct stat st{};
      if (::fstatat(dir, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++entries;
      if (S_ISDIR(st.st_mode)) {
        const int sub = ::openat(dir, d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) subfolders.push_back(sub);
      }
    }
  }
  ::close(dir);
  for (const int sub : subfolders) walk(sub, buffer);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> buffer(64 * 1024);
  for (int i = 1; i < argc; ++i) {
    const int dir = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      std::perror(argv[i]);
      return 1;
    }
    walk(dir, buffer);
  }
  std::printf("%ld entries\n", entries);
  return 0;
}
