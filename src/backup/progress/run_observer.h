#pragma once

#include "store/records.h"

namespace vellum {

// What a run reports while it goes. The engine declares it and the layer
// that serves a front-end implements it, so the engine never learns how its
// progress travels. Called on the run's worker thread or on the ticker of
// its ProgressMeter, one call at a time.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void on_progress(const BackupProgress& progress) = 0;
  // What planning has seen so far; now and then while it walks the source.
  virtual void on_plan_progress(const PlanProgress& /*progress*/) {}
  // Lets the engine skip filling in progress nobody will read.
  [[nodiscard]] virtual bool wants_progress() const { return true; }
};

class NullRunObserver final : public RunObserver {
 public:
  void on_progress(const BackupProgress& /*progress*/) override {}
  [[nodiscard]] bool wants_progress() const override { return false; }
};

}  // namespace vellum
