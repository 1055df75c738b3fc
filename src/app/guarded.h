#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "text/result.h"

namespace vellum {

inline constexpr const char* kPoisonedLockError = "poisoned lock: another task failed inside";

// A value under a mutex that breaks for good when a holder fails: if an
// exception unwinds out of a locked section, every later lock() answers the
// poisoned-lock error instead of handing out a half-changed value.
// lock() is safe to call from any thread.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  [[nodiscard]] Result<Lock> lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (poisoned_) return fail(kPoisonedLockError);
    return Lock(this, std::move(guard));
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace vellum
