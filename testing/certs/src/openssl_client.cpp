/*
 * Runs `openssl s_client` as a child against a port on the loopback address and talks to it
 * through two pipes. The constructor starts the child and keeps the parent's ends, one for the
 * child's input and one for its output. Write and Read use those ends, Exited waits for the child,
 * and the destructor closes the pipes and stops a child that is still recorded.
 */
#include "beamora/testing/openssl_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "beamora/testing/process.h"

namespace beamora::testing {

OpensslClient::OpensslClient(int port, const std::vector<std::string>& trust) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                   "-quiet", "-verify_return_error"};
  argv.insert(argv.end(), trust.begin(), trust.end());
  m_pid = SpawnWithFds(argv, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  m_in = in[1];
  m_out = out[0];
}

OpensslClient::~OpensslClient() {
  if (m_in >= 0) ::close(m_in);
  if (m_pid > 0) StopChild(m_pid, std::chrono::seconds(1));
  if (m_out >= 0) ::close(m_out);
}

bool OpensslClient::Write(const std::string& text) {
  return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// May return more than n bytes: with n = 5 and 20 bytes waiting, one read takes all 20. End of
// output or the limit returns what has come so far.
std::string OpensslClient::Read(std::size_t n, std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{m_out, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t r = ::read(m_out, buffer, sizeof buffer);
    if (r <= 0) break;
    got.append(buffer, static_cast<std::size_t>(r));
  }
  return got;
}

bool OpensslClient::Exited(std::chrono::milliseconds limit) {
  int status = 0;
  if (!WaitForExit(m_pid, limit, &status)) return false;
  // Keeps the destructor from stopping a pid that the system may have given to another process.
  m_pid = -1;
  return true;
}

}  // namespace beamora::testing
