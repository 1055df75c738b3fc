#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path_text.h"

namespace vellum::test {

// A private temporary folder per test, removed with everything in it.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // `rel` is UTF-8 text with '/' between names, on every system.
  std::filesystem::path path(std::string_view rel) const { return root_ / platform::path_of_text(rel); }
  // Creates a file (and its parents) with the given content.
  std::filesystem::path write(std::string_view rel, std::string_view content) const;
  std::filesystem::path mkdir(std::string_view rel) const;

 private:
  std::filesystem::path root_;
};

std::string read_text(const std::filesystem::path& p);

// A file (and its parents) of `bytes` pseudo-random bytes, the same on
// every call: large enough copies give a test time to act mid-copy.
void write_random(const std::filesystem::path& p, std::uintmax_t bytes);

}  // namespace vellum::test
