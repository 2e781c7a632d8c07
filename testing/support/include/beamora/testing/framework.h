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

// For a test program whose tests use the framework's executors as a fresh
// process has them (made on first use) while others end theirs with
// Entry2::Destroy: from now on every test starts with running executors
// (Entry2::Create when a test before it left any of them stopped), so the
// program passes whole and in any order. Call before RUN_ALL_TESTS (a
// static initialiser will do); more than one call changes nothing.
void FreshFrameworkBeforeEachTest();

}  // namespace beamora::testing
