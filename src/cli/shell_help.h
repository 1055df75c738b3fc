#pragma once

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace vellum::cli {

// Shell completion and the manual page, made from the parser itself, so
// that they name exactly the commands and options the program takes. The
// build runs the program to write them and the package installs them.

[[nodiscard]] std::string bash_completion(const CLI::App& app);
[[nodiscard]] std::string zsh_completion(const CLI::App& app);
[[nodiscard]] std::string man_page(const CLI::App& app, std::string_view version);

}  // namespace vellum::cli
