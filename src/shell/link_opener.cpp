#include "shell/link_opener.h"

#include <gio/gio.h>

#include "app/desktop/link_check.h"
#include "shell/messages.h"

namespace vellum {

Status open_link(const std::string& url) {
  if (auto allowed = check_openable_link(url); !allowed) return allowed;
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = std::string(shell_messages::kCannotOpenLink) + (error != nullptr ? error->message : url.c_str());
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace vellum
