#pragma once
// A framework of the test's own: the logic, callback and worker executors
// that a test before it may have stopped (Entry2::Destroy).

namespace beamora::testing {

// Entry2::Create for its lifetime; Stop and Destroy at the end, which also
// clear the module manager. Not from a framework executor job.
class Framework {
 public:
  Framework();
  ~Framework();
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;
};

}  // namespace beamora::testing
