#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/ipc/events.h"

namespace vellum {

// The owner's one event channel: every event goes to each listener joined
// at that moment (the window's page, the stdio bridge, each socket client),
// in the order emitted. Safe from any thread.
class EventHub final : public EventSink {
 public:
  void join(std::shared_ptr<EventSink> listener);
  void leave(const std::shared_ptr<EventSink>& listener);
  void emit(std::string_view event, const Json& payload) override;
  void emit_progress(std::string_view event, const BackupProgress& progress) override;
  [[nodiscard]] bool has_listeners() const override;

 private:
  // Held while delivering, so two events never reach two listeners in
  // different orders.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSink>> listeners_;
};

}  // namespace vellum
