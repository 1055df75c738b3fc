#pragma once

#include <string>

#include "platform/result.h"

namespace vellum {

// Desktop notifications through the notification service of the session.
// Permission is implied on this platform. Main thread only.

// Once at start-up, before the first notification.
void init_notifications();

// Shows one notification with the application icon. Fails with the
// service's message when no notification service answers.
[[nodiscard]] Status show_notification(const std::string& title, const std::string& body);

}  // namespace vellum
