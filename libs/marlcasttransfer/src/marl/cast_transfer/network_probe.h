#pragma once

#include <string>

namespace marl::cast_transfer {

// Opens a TCP connection to ip:port within `timeoutMs` (<= 0: 3000 ms) and
// closes it again; true when it was established. Blocks the calling thread.
// Throws std::system_error (invalid argument) for a text that is no dotted
// IPv4 address. Logs "DetectNetworkReachable ip:{}, port:{} timeout:{} err:{}".
bool ProbeTcpConnect(const std::string& ip, int port, int timeoutMs);

// Throws the same std::system_error as ProbeTcpConnect for a bad address.
void CheckIpv4Text(const std::string& ip);

}  // namespace marl::cast_transfer
