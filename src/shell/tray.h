#pragma once

#include <functional>
#include <string>

#include "text/result.h"

namespace vellum {

struct TrayActions {
  std::function<void()> show;  // "显示主窗口"
  std::function<void()> quit;  // "退出"
};

// Builds the tray icon with its two-item menu and shows it. Both actions
// run on the main thread. A desktop without a tray host is no error: the
// icon simply appears once a host turns up. Main thread only.
[[nodiscard]] Status build_tray(TrayActions actions);

// Changes the icon's title (hosts show it as the icon's name or tool tip).
// Does nothing before build_tray. Main thread only.
void set_tray_title(const std::string& title);

}  // namespace vellum
