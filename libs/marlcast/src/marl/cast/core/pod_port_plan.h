#pragma once

// The fixed plan of pod service ports and local media port ranges, each with
// its profile key. The lookups read the key's profile value and discard it:
// the ports passed in stay in force.

#include <string>

namespace marl::cast {

// The key of a single port, or of an exact range; empty when the plan has none.
std::string PodPortKey(int port);
std::string PodPortRangeKey(int first, int last);

// Reads the port's key (when it has one) and answers `port` unchanged.
int LookupPodPort(int port);
// Reads the range's key (when it has one); both ends stay unchanged.
void LookupPodPortRange(int& first, int& last);

}  // namespace marl::cast
