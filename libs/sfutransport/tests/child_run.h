// Runs one disabled test of this program in a child process: for process-wide
// state that a test may not change in the shared process (trace destroy,
// descriptor limits, exit-time clean-up).
#pragma once

#include <string>
#include <vector>

namespace sfutest {

// Runs "DISABLED_<aTest>" of suite aSuite in a child started from this
// program, with aEnv added. Answers the child's exit code, -1 when it did not
// end within the limit or ended by a signal.
int RunChildTest(const std::string& aSuite, const std::string& aTest, const std::vector<std::string>& aEnv = {},
                 std::string* aOutput = nullptr);

}  // namespace sfutest
