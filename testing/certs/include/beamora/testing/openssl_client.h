#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace beamora::testing {

// `openssl s_client` to 127.0.0.1:`port` on pipes: what is written to it
// goes to the server, what the server sends comes out of it. `trust` is
// appended to the command line (e.g. {"-CAfile", path}); the peer's
// certificate must verify. Stopped by its process id.
class OpensslClient {
 public:
  OpensslClient(int port, const std::vector<std::string>& trust);
  ~OpensslClient();
  OpensslClient(const OpensslClient&) = delete;
  OpensslClient& operator=(const OpensslClient&) = delete;

  bool Started() const { return m_pid > 0; }
  bool Write(const std::string& text);
  // Up to `n` bytes, as many as arrive within the limit.
  std::string Read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the client ended within the limit.
  bool Exited(std::chrono::milliseconds limit);

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
};

}  // namespace beamora::testing
