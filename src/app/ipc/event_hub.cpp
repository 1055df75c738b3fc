/*
 * Passes each event to every listener joined at that moment, holding one mutex for both delivery
 * and changes to the list, so every listener sees events in the same order.
 */
#include "app/ipc/event_hub.h"

#include <algorithm>

namespace vellum {

void EventHub::join(std::shared_ptr<EventSink> listener) {
  std::lock_guard<std::mutex> guard(mutex_);
  listeners_.push_back(std::move(listener));
}

void EventHub::leave(const std::shared_ptr<EventSink>& listener) {
  std::lock_guard<std::mutex> guard(mutex_);
  // std::erase removes every copy of this pointer, so one leave undoes repeated joins.
  std::erase(listeners_, listener);
}

void EventHub::emit(std::string_view event, const Json& payload) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The lock is held while a listener runs, so a listener must not call back into this hub.
  for (const auto& listener : listeners_) listener->emit(event, payload);
}

void EventHub::emit_progress(std::string_view event, const BackupProgress& progress) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& listener : listeners_) listener->emit_progress(event, progress);
}

bool EventHub::has_listeners() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty hub answers false.
  return std::ranges::any_of(listeners_, [](const auto& l) { return l->has_listeners(); });
}

}  // namespace vellum
