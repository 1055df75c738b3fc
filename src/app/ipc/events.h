#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "store/codec.h"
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
  // A run's progress, one per item: a sink that writes text can write it
  // without the object in between.
  virtual void emit_progress(std::string_view event, const BackupProgress& progress) { emit(event, to_json(progress)); }
  // Lets a producer skip building a payload nobody will read.
  [[nodiscard]] virtual bool has_listeners() const { return true; }
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
  void emit_progress(std::string_view /*event*/, const BackupProgress& /*progress*/) override {}
  [[nodiscard]] bool has_listeners() const override { return false; }
};

// Hands every event to two sinks, the first first: the page, and a
// watcher beside it.
class TeeEventSink final : public EventSink {
 public:
  TeeEventSink(std::shared_ptr<EventSink> first, std::shared_ptr<EventSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void emit(std::string_view event, const Json& payload) override {
    first_->emit(event, payload);
    second_->emit(event, payload);
  }
  void emit_progress(std::string_view event, const BackupProgress& progress) override {
    first_->emit_progress(event, progress);
    second_->emit_progress(event, progress);
  }
  [[nodiscard]] bool has_listeners() const override { return first_->has_listeners() || second_->has_listeners(); }

 private:
  std::shared_ptr<EventSink> first_;
  std::shared_ptr<EventSink> second_;
};

}  // namespace vellum
