#pragma once

#include <string_view>

#include "store/json.h"

namespace vellum {

// Where the core's events go: the stdio bridge, the desktop window, or
// nothing. emit() is safe to call from any thread; events are delivered in
// the order they were emitted. A sink never throws and never fails loudly:
// an event nobody hears is simply lost.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Lets a producer skip building a payload nobody will read.
  [[nodiscard]] virtual bool has_listeners() const { return true; }
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
  [[nodiscard]] bool has_listeners() const override { return false; }
};

}  // namespace vellum
