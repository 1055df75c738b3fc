#pragma once

#include <functional>
#include <string>

#include "text/result.h"

namespace vellum {

// Desktop notifications through the notification service of the session.
// Permission is implied on this platform. Main thread only.

// Once at start-up, before the first notification.
void init_notifications();

// Shows one notification with the application icon. Fails with the
// service's message when no notification service answers.
[[nodiscard]] Status show_notification(const std::string& title, const std::string& body);

// The same, and a click on it (its default action) calls `on_click` on the
// main thread, for as long as the notification is shown.
[[nodiscard]] Status show_notification(const std::string& title, const std::string& body,
                                       std::function<void()> on_click);

}  // namespace vellum
