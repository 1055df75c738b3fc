#pragma once

#include <filesystem>

namespace CLI {
class App;
}

namespace vellum::cli {

struct ServeOptions {
  int port = 0;  // 0: a free one
  bool open = false;
};

// `serve`: the page and its host over HTTP on the loopback addresses, for
// any browser (a machine without a desktop, through an SSH tunnel). Adds the
// subcommand to the parser, which fills `options`.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& options);

// Owns the data folder as the window does, prints the page's address with
// its token and serves until Ctrl+C or SIGTERM. Exit status: 0 after an
// interrupt, 1 when the folder or the port cannot be had.
int serve_command(const std::filesystem::path& data_dir, const ServeOptions& options);

}  // namespace vellum::cli
