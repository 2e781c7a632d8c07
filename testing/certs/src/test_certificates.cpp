/*
 * Makes a throwaway set of certificates and keys by running the `openssl` command in a fresh
 * temporary folder. The constructor makes everything at once: first the CA, then the leaves it
 * signs, then a self-signed outsider and an encrypted copy of the server key. The accessors only
 * return paths, which stay valid until the destructor removes the folder. Each step goes through
 * RunOpenssl, which turns a failed command into an exception, and RunCommand, which feeds and
 * drains the child under one deadline.
 */
#include "beamora/testing/test_certificates.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace beamora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sets fd to -1, so a second call does nothing and `fd >= 0` tells whether that end is still open.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit) {
  CommandResult result;
  if (argv.empty()) return result;
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
  // own stdin would never read end of file there. The copies made by adddup2 below do stay open
  // across exec.
  if (pipe2(toChild, O_CLOEXEC) != 0) return result;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return result;
  }
  // Writing to a child that already exited must fail with EPIPE, not end the
  // test program.
  static const bool sigpipeIgnored = [] {
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    // Replaces only the default action, so a handler the program has installed stays.
    if (current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so the child needs SIGPIPE put back to its
  // default explicitly.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  int in = toChild[1];
  int out = fromChild[0];
  // posix_spawnp returns the error number instead of setting errno, so strerror gets rc. No child
  // exists here, hence there is nothing to wait for.
  if (rc != 0) {
    CloseFd(in);
    CloseFd(out);
    result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // A blocking write could deadlock: the child stops on a full output pipe while this side stops
  // on a full input pipe and no longer reads.
  fcntl(in, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // With nothing to send, the child sees end of file on stdin at once.
  if (input.empty()) CloseFd(in);
  const auto deadline = Clock::now() + limit;
  while (out >= 0) {
    // The cast drops fractions, so 0.6 ms left counts as 0 and ends the loop as a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd fds[2];
    int count = 0;
    fds[count++] = {out, POLLIN, 0};
    if (in >= 0) fds[count++] = {in, POLLOUT, 0};
    int ready = ::poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and only
    // the read returning 0 ends the loop.
    if (fds[0].revents != 0) {
      char buffer[4096];
      ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(out);
      }
    }
    if (in >= 0 && count > 1 && fds[1].revents != 0) {
      ssize_t n = ::write(in, input.data() + written, input.size() - written);
      // A write may take only part. If the pipe accepts 65536 of 100000 bytes, the next round
      // offers the remaining 34464.
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that stops reading early, seen as EPIPE, only ends the sending; its output is
      // still collected.
      if (n < 0 && errno != EAGAIN && errno != EINTR) CloseFd(in);
      if (written == input.size()) CloseFd(in);
    }
  }
  CloseFd(in);
  CloseFd(out);
  int status = 0;
  if (result.timedOut) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  // Output closed: the child is ending; still bound the wait.
  for (;;) {
    // WNOHANG returns 0 while the child still runs, which leads to the deadline check and a 2 ms
    // pause.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (Clock::now() > deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    ::usleep(2000);
  }
  // A child ended by a signal has no exit code and reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-certs-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself, so pattern is the folder's path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  {
    // The inner block closes the stream, so the text is on disk before openssl reads ext.cnf.
    std::ofstream ext(Path("ext.cnf"));
    ext << "[server]\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "[client]\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=clientAuth\n";
  }
  RunOpenssl(with({"req", "-x509"}, with(ec, {"-keyout", Path("ca.key"), "-out", Path("ca.crt"), "-days", "3",
                                           "-subj", "/CN=Beamora Test CA", "-addext",
                                           "basicConstraints=critical,CA:TRUE", "-addext",
                                           "keyUsage=critical,keyCertSign,cRLSign"})));
  struct Leaf {
    const char* name;
    const char* subject;
    const char* section;
  };
  // Each leaf gets a key and a request, then a certificate signed with ca.key, so the CA must
  // exist by now. The fixed serials 2 and 3 keep the two certificates of this issuer distinct.
  for (const Leaf& leaf : {Leaf{"server", "/CN=localhost", "server"},
                           Leaf{"client", "/CN=beamora-test-client", "client"}}) {
    const std::string base = leaf.name;
    RunOpenssl(with({"req", "-new"}, with(ec, {"-keyout", Path((base + ".key").c_str()), "-out",
                                            Path((base + ".csr").c_str()), "-subj", leaf.subject})));
    RunOpenssl({"x509", "-req", "-in", Path((base + ".csr").c_str()), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
             "-set_serial", base == "server" ? "2" : "3", "-days", "3", "-out", Path((base + ".crt").c_str()),
             "-extfile", Path("ext.cnf"), "-extensions", leaf.section});
  }
  // Carries the server's names but signs itself, so a check against ca.crt fails on trust and not
  // on the name.
  RunOpenssl(with({"req", "-x509"}, with(ec, {"-keyout", Path("untrusted.key"), "-out", Path("untrusted.crt"), "-days",
                                           "3", "-subj", "/CN=localhost", "-addext",
                                           "subjectAltName=DNS:localhost,IP:127.0.0.1"})));
  // The same key as server.key under a password, so it still matches server.crt.
  RunOpenssl({"pkey", "-in", Path("server.key"), "-out", Path("server-encrypted.key"), "-aes256", "-passout",
           "pass:" + KeyPassword()});
}

TestCertificates::~TestCertificates() {
  // The error_code overload reports failure without throwing, as a destructor needs.
  std::error_code ignored;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

// args must not be empty: its first element, the openssl subcommand, names the failed step in the
// exception.
void RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = RunCommand(argv, {}, std::chrono::seconds(30));
  if (r.exitCode != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed (exit " + std::to_string(r.exitCode) +
                             "): " + r.output);
  }
}

std::string TestCertificates::CaCertificate() const { return Path("ca.crt"); }
CertificateFiles TestCertificates::Server() const { return {Path("server.crt"), Path("server.key")}; }
CertificateFiles TestCertificates::Client() const { return {Path("client.crt"), Path("client.key")}; }
CertificateFiles TestCertificates::Untrusted() const { return {Path("untrusted.crt"), Path("untrusted.key")}; }
std::string TestCertificates::EncryptedServerKey() const { return Path("server-encrypted.key"); }

// A file that can't be opened gives an empty string, the same as an empty file.
std::string TestCertificates::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace beamora::testing
