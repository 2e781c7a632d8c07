/*
 * Builds test certificates on demand with the `openssl` command, inside one folder per TestPki. A
 * constructor makes only the CA; the named certificates and keys are made by Once at their first
 * request and found on disk afterwards, while ServerFor, SignCsr and RsaCa make new files at each
 * call. The recursive m_mutex guards this making and the m_serial counter, which supplies both
 * serial numbers and file names. Commands run through RunOpenssl, which throws on failure, and
 * RunCommand, which moves input and output under a deadline.
 */
#include "beamora/testing/test_pki.h"

#include "beamora/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <iterator>

extern char** environ;

namespace beamora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Marks the descriptor as closed, which lets the cleanup after the loop in RunCommand run whether
// or not the loop closed it already.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Runs argv[0], looked up in PATH, with input on its stdin, and collects stdout and stderr
// together in the order they arrive. One deadline covers both the exchange of data and the wait
// for the exit. A failed pipe or an empty argv returns the result as constructed.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit) {
  CommandResult result;
  if (argv.empty()) return result;
  int toChild[2], fromChild[2];
  // Without close-on-exec the child would inherit the parent's write end of its own stdin and
  // never see end of file.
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
    if (current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The ignored SIGPIPE would otherwise pass through exec into the child.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer. The other pointers refer to argv's strings,
  // which outlive the spawn.
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent's copies of the child's ends are closed by now. With fromChild[1] still open here,
  // reading would not reach end of file after the child ends.
  int in = toChild[1];
  int out = fromChild[0];
  if (rc != 0) {
    CloseFd(in);
    CloseFd(out);
    result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Lets the loop return to reading when the input pipe is full; otherwise parent and child could
  // each wait for the other to read.
  fcntl(in, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) CloseFd(in);
  const auto deadline = Clock::now() + limit;
  while (out >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Whole milliseconds only: a remainder below 1 ms is cut to 0 and counts as expired.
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
    // An interrupted or expired poll goes back to the top, where the time left is worked out
    // again.
    if (ready <= 0) continue;
    // Hang-up without data must lead to a read as well, since the 0 it returns is what closes out
    // and ends the loop.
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
      // Counts partial writes: after 65536 of 100000 bytes, the next write starts at offset 65536.
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) CloseFd(in);
      // Closing after the last byte gives the child its end of file; a command that reads all its
      // input would wait for it.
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
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The time left may already be negative if the output closed right at the deadline, so it is
  // raised to 0.
  if (!WaitForExit(pid, std::max(left, std::chrono::milliseconds(0)), &status)) {
    result.timedOut = true;
    StopChild(pid, std::chrono::milliseconds(0));
    return result;
  }
  // Death by a signal gives -1, so it can't pass for success.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Gives the command 30 seconds and no input, so a prompt reads end of file. args must hold at
// least the subcommand, which the error text quotes.
void RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = RunCommand(argv, {}, std::chrono::seconds(30));
  if (r.exitCode != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed (exit " + std::to_string(r.exitCode) +
                             "): " + r.output);
  }
}

// Encrypts plain through files and returns the raw cipher bytes. With a 16-byte block mode, 16
// bytes of input give 32 with padding and 16 with nopad, which needs input in whole blocks.
std::string OpensslEnc(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                       const std::string& plain, bool nopad) {
  // Process id and thread hash keep calls running at the same time apart. Calls on one thread can
  // share the name, since each removes the folder before it ends.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("openssl_enc_" + std::to_string(::getpid()) + "_" +
                                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.bin";
  const auto out = dir / "out.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // openssl opens it.
  std::ofstream(in, std::ios::binary) << plain;
  std::vector<std::string> args = {"enc", "-" + cipher, "-K", keyHex, "-in", in.string(), "-out", out.string()};
  // Without an IV the option is left out, as for a mode such as ECB.
  if (!ivHex.empty()) args.insert(args.end(), {"-iv", ivHex});
  if (nopad) args.push_back("-nopad");
  try {
    RunOpenssl(args);
  } catch (...) {
    // Removes the files on failure too, then passes the exception on.
    std::filesystem::remove_all(dir);
    throw;
  }
  std::ifstream file(out, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::filesystem::remove_all(dir);
  return bytes;
}

namespace {

// -nodes leaves the key unencrypted, so the later commands that load it need no password.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Replaces an existing file; a path that can't be opened throws.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// With signsCertificates false the keyUsage extension is left out altogether, so the certificate
// puts no limit on what its key may do. RsaCa relies on this for a key that is used to encrypt.
void MakeSelfSignedCa(const CertificateFiles& files, const std::vector<std::string>& key, const std::string& name,
                      bool signsCertificates = true) {
  std::vector<std::string> args = Join({"req", "-x509"}, Join(key, {"-keyout", files.privateKey, "-out",
                                                                     files.certificate, "-days", "3", "-subj",
                                                                     "/CN=" + name, "-addext",
                                                                     "basicConstraints=critical,CA:TRUE"}));
  if (signsCertificates) args = Join(args, {"-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  RunOpenssl(args);
}

}  // namespace

TestPki::TestPki(const std::string& caName) {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-pki-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  try {
    // A constructor that throws never gets its destructor run, so the handler below has to remove
    // the folder itself.
    MakeSelfSignedCa({Path("ca.crt"), Path("ca.key")}, kEcKey, caName);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    throw;
  }
}

// Uses a folder that outlasts the object. If ca.key is already there, that CA is kept and caName
// has no effect; files made earlier under the fixed names are found again by Once.
TestPki::TestPki(const std::string& caName, const std::string& folder) : m_folder(folder), m_keep(true) {
  std::filesystem::create_directories(m_folder);
  if (!std::filesystem::exists(Path("ca.key"))) MakeSelfSignedCa({Path("ca.crt"), Path("ca.key")}, kEcKey, caName);
}

TestPki::~TestPki() {
  std::error_code ignored;
  if (!m_folder.empty() && !m_keep) std::filesystem::remove_all(m_folder, ignored);
}

const TestPki& SharedTestPki() {
  // Never destroyed, so that it outlives every test's use; the folder goes at exit.
  static const TestPki* pki = [] {
    auto* made = new TestPki();
    // atexit takes a plain function, so the lambda can't capture `made` and asks SharedTestPki
    // again. That runs at exit, when the static is long set.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(SharedTestPki().Folder(), ignored);
    });
    return made;
  }();
  return *pki;
}

std::string TestPki::CaCertificate() const { return Path("ca.crt"); }
std::string TestPki::CaPem() const { return ReadFile(CaCertificate()); }

// Makes the files for a name unless the key exists. The key decides because the encrypted-key
// makers write no certificate; for those, the returned certificate path names no file and callers
// take only privateKey. The mutex must be recursive: MakeEncryptedServerKey calls Server, which
// enters Once again on the same thread.
CertificateFiles TestPki::Once(const std::string& name, void (TestPki::*make)(const std::string&) const) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const CertificateFiles files{Path(name + ".crt"), Path(name + ".key")};
  if (!std::filesystem::exists(files.privateKey)) (this->*make)(name);
  return files;
}

// Writes the name's .cnf, .key, .csr and .crt in turn, each command reading what the earlier steps
// left. It raises m_serial, so callers hold m_mutex. ServerFor depends on exactly one increment
// here.
void TestPki::SignLeaf(const std::string& name, const std::string& subject, const std::string& extensions,
                       const std::string& caCertificate, const std::string& caKey) const {
  WriteText(Path(name + ".cnf"), "[leaf]\n" + extensions);
  RunOpenssl(Join({"req", "-new"}, Join(kEcKey, {"-keyout", Path(name + ".key"), "-out", Path(name + ".csr"),
                                                 "-subj", subject})));
  RunOpenssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", caCertificate, "-CAkey", caKey, "-set_serial",
              std::to_string(++m_serial), "-days", "3", "-out", Path(name + ".crt"), "-extfile", Path(name + ".cnf"),
              "-extensions", "leaf"});
}

// Signs with the extensions written here, while subject and public key come from the request. File
// name and serial share one number: with m_serial at 4, the file is signed-5 and the serial 5. A
// request that openssl can't read throws.
std::string TestPki::SignCsr(const std::string& csrPem, int days) const {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::string name = "signed-" + std::to_string(++m_serial);
  WriteText(Path(name + ".csr"), csrPem);
  WriteText(Path(name + ".cnf"), "[leaf]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=clientAuth\n");
  RunOpenssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", CaCertificate(), "-CAkey", Path("ca.key"),
              "-set_serial", std::to_string(m_serial), "-days", std::to_string(days), "-out", Path(name + ".crt"),
              "-extfile", Path(name + ".cnf"), "-extensions", "leaf"});
  return ReadFile(Path(name + ".crt"));
}

void TestPki::MakeServer(const std::string& name) const {
  SignLeaf(name, "/CN=localhost",
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=DNS:localhost,IP:127.0.0.1\n",
           CaCertificate(), Path("ca.key"));
}

void TestPki::MakeClient(const std::string& name) const {
  SignLeaf(name, "/CN=beamora-test-client",
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=clientAuth\n",
           CaCertificate(), Path("ca.key"));
}

// Same subject and alternative names as the server's certificate, but signed by its own key, so
// trust is what sets them apart.
void TestPki::MakeUntrusted(const std::string& name) const {
  RunOpenssl(Join({"req", "-x509"}, Join(kEcKey, {"-keyout", Path(name + ".key"), "-out", Path(name + ".crt"),
                                                  "-days", "3", "-subj", "/CN=localhost", "-addext",
                                                  "subjectAltName=DNS:localhost,IP:127.0.0.1"})));
}

// Encrypts the key of Server(), making that first if needed, so the result still fits the server's
// certificate.
void TestPki::MakeEncryptedServerKey(const std::string& name) const {
  const CertificateFiles server = Server();
  RunOpenssl({"pkey", "-in", server.privateKey, "-out", Path(name + ".key"), "-aes256", "-passout",
              "pass:" + KeyPassword()});
}

void TestPki::MakeEncryptedClientKey(const std::string& name) const {
  const CertificateFiles client = Client();
  RunOpenssl({"pkey", "-in", client.privateKey, "-out", Path(name + ".key"), "-aes256", "-passout",
              "pass:" + KeyPassword()});
}

// `openssl x509` can only date forwards from now; `openssl ca` takes both ends.
void TestPki::MakeExpiredServer(const std::string& name) const {
  // `openssl ca` keeps its records in files and expects the index to exist, even if empty. It
  // reads the serial file as hexadecimal, so 1000 stands for 4096.
  WriteText(Path(name + "-index.txt"), "");
  WriteText(Path(name + ".srl"), "1000\n");
  // The policy asks for a common name only, the one field the request below has.
  WriteText(Path(name + ".cnf"), "[ca]\ndefault_ca = past\n[past]\ndatabase = " + Path(name + "-index.txt") +
                                     "\nnew_certs_dir = " + m_folder + "\nserial = " + Path(name + ".srl") +
                                     "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                     "[any]\ncommonName = supplied\n[leaf]\n"
                                     "basicConstraints=critical,CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  RunOpenssl(Join({"req", "-new"}, Join(kEcKey, {"-keyout", Path(name + ".key"), "-out", Path(name + ".csr"),
                                                 "-subj", "/CN=localhost"})));
  // -batch answers the signing questions, which would otherwise wait for input, and -notext keeps
  // the output to the PEM block. Both ends of the validity lie in the past.
  RunOpenssl({"ca", "-batch", "-notext", "-config", Path(name + ".cnf"), "-in", Path(name + ".csr"), "-cert",
              CaCertificate(), "-keyfile", Path("ca.key"), "-startdate", "20200101000000Z", "-enddate",
              "20200102000000Z", "-extensions", "leaf", "-out", Path(name + ".crt")});
}

CertificateFiles TestPki::Server() const { return Once("server", &TestPki::MakeServer); }
CertificateFiles TestPki::Client() const { return Once("client", &TestPki::MakeClient); }
CertificateFiles TestPki::Untrusted() const { return Once("untrusted", &TestPki::MakeUntrusted); }
std::string TestPki::EncryptedServerKey() const {
  return Once("server-encrypted", &TestPki::MakeEncryptedServerKey).privateKey;
}

std::string TestPki::EncryptedClientKey() const {
  return Once("client-encrypted", &TestPki::MakeEncryptedClientKey).privateKey;
}
CertificateFiles TestPki::ExpiredServer() const { return Once("expired", &TestPki::MakeExpiredServer); }

// Makes a new certificate at each call for a numeric IP address, which goes into both the common
// name and the alternative name. With trusted false, a CA made just for this certificate signs it,
// so pki's own CA doesn't vouch for it.
CertificateFiles TestPki::ServerFor(const std::string& address, bool trusted) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // SignLeaf increments before use, so m_serial + 1 is the serial it will take: at 7, the files
  // are server-8 and the serial is 8. The lock held here keeps another thread from taking that
  // number in between.
  const std::string name = "server-" + std::to_string(m_serial + 1);
  std::string caCertificate = CaCertificate();
  std::string caKey = Path("ca.key");
  if (!trusted) {
    caCertificate = Path(name + "-ca.crt");
    caKey = Path(name + "-ca.key");
    MakeSelfSignedCa({caCertificate, caKey}, kEcKey, "Untrusted Test CA");
  }
  SignLeaf(name, "/CN=" + address,
           "basicConstraints=critical,CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=IP:" + address + "\n",
           caCertificate, caKey);
  return {Path(name + ".crt"), Path(name + ".key")};
}

// Numbers its files from m_serial, so two calls with the same commonName still give separate keys.
CertificateFiles TestPki::RsaCa(const std::string& commonName) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const std::string name = "rsa-ca-" + std::to_string(++m_serial);
  const CertificateFiles files{Path(name + ".crt"), Path(name + ".key")};
  MakeSelfSignedCa(files, {"-newkey", "rsa:2048", "-nodes"}, commonName, false);
  return files;
}

// Opens in binary mode and returns the bytes unchanged, or an empty string if the file can't be
// opened.
std::string TestPki::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// `key` is the path of a key file, while `cipher` is the data itself, sent through stdin. The
// output may hold zero bytes.
std::string TestPki::RsaDecrypt(const std::string& key, const std::string& cipher) {
  const CommandResult result = RunCommand({"openssl", "pkeyutl", "-decrypt", "-inkey", key}, cipher);
  if (result.exitCode != 0) throw std::runtime_error("openssl pkeyutl -decrypt failed: " + result.output);
  return result.output;
}

}  // namespace beamora::testing
