// The serve command where the HTTP library is not built for the system
// (Windows: Debian builds cpp-httplib for Linux only).
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/serve/serve_command.h"
#include "cli/serve/serve_messages.h"

namespace vellum::cli {

CLI::App* add_serve_command(CLI::App& app, ServeOptions& options) {
  CLI::App* serve = app.add_subcommand("serve", "Serve the page for a browser (not part of this system's build).");
  serve->add_option("--port", options.port, "the port to listen on");
  serve->add_flag("--open", options.open, "open the page in the default browser");
  return serve;
}

int serve_command(const std::filesystem::path& /*data_dir*/, const ServeOptions& /*options*/) {
  std::fputs(serve_messages::kNotInThisBuild, stderr);
  return 1;
}

}  // namespace vellum::cli
