#include "platform/file_copy.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The parts of file copying that make no system call of their own.

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<FaultHook> g_fault_hook{nullptr};

}  // namespace

void set_fault_hook(FaultHook hook) { g_fault_hook.store(hook, std::memory_order_release); }

int injected_fault(FaultPoint point, const fs::path& path) {
  const FaultHook hook = g_fault_hook.load(std::memory_order_acquire);
  return hook == nullptr ? 0 : hook(point, path);
}

void ChunkObserver::zeros(std::uint64_t count) {
  static const std::vector<char> kZeros(1u << 16, '\0');
  while (count > 0) {
    const std::size_t n = count < kZeros.size() ? static_cast<std::size_t>(count) : kZeros.size();
    bytes(kZeros.data(), n);
    count -= n;
  }
}

struct DeferredRelease::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<FileHandle> pending;
  bool done = false;
  std::vector<std::thread> workers;
};

DeferredRelease::DeferredRelease() : shared_(std::make_unique<Shared>()) {}

DeferredRelease::~DeferredRelease() {
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->done = true;
  }
  shared_->wake.notify_all();
  for (auto& w : shared_->workers) w.join();
}

void DeferredRelease::release(FileHandle handle) {
  if (!handle.is_open()) return;
  // Bounded, so a long run of replacements never piles up descriptors.
  constexpr std::size_t kMaxPending = 256;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (shared_->pending.size() >= kMaxPending) {
    lock.unlock();
    return;  // closed here, by the handle going away
  }
  if (shared_->workers.empty()) {
    // Two, so that releasing keeps up with copying on a two-core machine.
    constexpr int kWorkers = 2;
    try {
      for (int i = 0; i < kWorkers; ++i) {
        shared_->workers.emplace_back([s = shared_.get()] {
          std::unique_lock<std::mutex> held(s->mutex);
          for (;;) {
            s->wake.wait(held, [s] { return s->done || !s->pending.empty(); });
            if (s->pending.empty()) return;
            FileHandle one = std::move(s->pending.back());
            s->pending.pop_back();
            held.unlock();
            (void)one.close();
            held.lock();
          }
        });
      }
    } catch (const std::system_error&) {
      if (shared_->workers.empty()) return;  // no thread to be had: closed here instead
    }
  }
  shared_->pending.push_back(std::move(handle));
  lock.unlock();
  shared_->wake.notify_one();
}

}  // namespace vellum::platform
