#pragma once

// The shared logic, callback and worker executors, for Entry2.
namespace marl::base::threading::detail {

// Makes fresh executors where none exist or the last ones were stopped.
void CreateGlobalExecutors();
// Stops every thread pool of the process (the shared ones included) and
// joins them; the getters then answer the stopped executors until the next
// CreateGlobalExecutors.
void DestroyGlobalExecutors();

}  // namespace marl::base::threading::detail
