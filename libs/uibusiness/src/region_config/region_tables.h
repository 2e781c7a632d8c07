#pragma once
// The built-in actions, groups and region extra data. UI thread.

namespace uibusiness::region {

// Tables 1, 2, 3, 4, 5, 6, 7, 8 in this order, into the UI base library's
// registry.
void RegisterBuiltInTables();

}  // namespace uibusiness::region
