/*
 * Makes a fresh, uniquely named folder under the system temp folder for each Sandbox and deletes
 * it with everything inside when the Sandbox is destroyed. It also provides helpers to write and
 * read files, and to fill a file with repeatable pseudo-random bytes.
 */
#include "support/sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vellum::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
#ifdef _WIN32
  // No mkdtemp: a random name, created only when it is not there yet.
  std::random_device random;
  // create_directory answers false for a name that is already there, so an existing folder is
  // never taken over. After 100 failed tries the constructor throws.
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("vellum-test-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) root_ = candidate;
  }
  if (root_.empty()) throw std::runtime_error("no temporary folder could be made");
#else
  std::string tmpl = (fs::temp_directory_path() / "vellum-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place, so afterwards tmpl holds the created folder's
  // name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
#endif
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave folders without permissions behind; restore them first.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added at a folder's own entry, before increment descends into it, so the
    // walk and then remove_all can enter folders a test left closed. Links are skipped so their
    // targets keep their permissions. Every error goes to ec, so the destructor does not throw.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path Sandbox::write(std::string_view rel, std::string_view content) const {
  const fs::path p = path(rel);
  // Throws if the parent folders cannot be made.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

fs::path Sandbox::mkdir(std::string_view rel) const {
  const fs::path p = path(rel);
  fs::create_directories(p);
  return p;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_random(const std::filesystem::path& p, std::uintmax_t bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (std::uintmax_t done = 0; done < bytes; done += block.size()) {
    for (auto& c : block) {
      // A fixed start value and a fixed shift-and-xor update give the same byte stream on every
      // call.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace vellum::test
