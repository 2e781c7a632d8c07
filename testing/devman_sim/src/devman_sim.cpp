/*
 * Runs a Python simulator as a child process and exchanges lines of JSON with it. Commands go to
 * its stdin through Send; a reader thread sorts its output into ports, answers, requests and holds
 * under m_mutex and signals m_changed, on which the waiting methods sleep. Spawn starts process
 * and thread and returns once the ports are known or the start failed. End and Kill stop the
 * process and join the thread, which must happen before another Spawn. Restart does this on the
 * same ports and replays the remembered commands, while the request log carries on.
 */
#include "beamora/testing/devman_sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "beamora/testing/process.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/profile/profile.h"
#include "marl/base/secrets/secrets.h"

namespace beamora::testing {

namespace {

// Puts a PEM on one line: each newline becomes a backslash and an "n", so "A", newline, "B" grows
// from three characters to four.
std::string Escaped(const std::string& pem) {
  std::string out;
  for (char c : pem) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Shared locks on a restarting simulator's ports while nothing listens
// there: another simulator's spare pick (devman_sim.py, bind_spare) skips
// them.
class PortHolds {
 public:
  explicit PortHolds(const std::vector<int>& ports) {
    const std::string folder = "/tmp/beamora-spare-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    for (int port : ports) {
      // A flock lock belongs to the open file, which a child process would share. O_CLOEXEC keeps
      // the simulator from inheriting it, so closing the descriptor in the destructor really ends
      // the hold.
      const int fd = ::open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // Holding is best effort: a port whose lock file cannot be opened is left out.
      if (fd < 0) continue;
      while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
      }
      m_fds.push_back(fd);
    }
  }
  ~PortHolds() {
    for (int fd : m_fds) ::close(fd);
  }
  PortHolds(const PortHolds&) = delete;
  PortHolds& operator=(const PortHolds&) = delete;

 private:
  std::vector<int> m_fds;
};

}  // namespace

DevmanSim::DevmanSim(const TestPki& pki) : m_pki(pki) {
  if (!std::filesystem::exists("/usr/bin/python3")) {
    m_why = "python3 is not installed";
    return;
  }
  static std::atomic<int> s_count{0};
  // The counter gives each simulator in this process a folder name of its own.
  m_folder = std::make_unique<TempDir>("devman_sim_" + std::to_string(s_count++));
  // An empty object asks for no particular ports; Restart passes the earlier ones instead.
  Spawn(nlohmann::json::object());
}

DevmanSim::~DevmanSim() { End(); }

void DevmanSim::Spawn(const nlohmann::json& ports) {
  const std::string simSecrets = (m_folder->path / "sim_secrets.json").string();
  std::ofstream(simSecrets) << nlohmann::json{{"push_key", kPushSignKey},
                                              {"nonce_suffix", kPushNonceSuffix},
                                              {"zlap_key_id", kZlapKeyId},
                                              {"zlap_key_secret", kZlapKeySecret}}
                                   .dump();
  const auto server = m_pki.Server();
  const auto expired = m_pki.ExpiredServer();
  const auto untrusted = m_pki.Untrusted();
  const std::vector<std::string> argv = {"/usr/bin/python3", "-u", BEAMORA_DEVMAN_SIM_DIR "/devman_sim.py",
                                         "--cert", server.certificate, "--key", server.privateKey,
                                         "--ca", m_pki.CaCertificate(),
                                         "--expired-cert", expired.certificate, "--expired-key", expired.privateKey,
                                         "--untrusted-cert", untrusted.certificate,
                                         "--untrusted-key", untrusted.privateKey, "--secrets", simSecrets,
                                         "--ports", ports.dump()};
  {
    // Cleared before the new process exists, as old ports would satisfy the wait below at once.
    // The lines, requests, held count and releases are kept on purpose, so they run on across a
    // restart.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports.clear();
    m_failure.clear();
    m_answers.clear();  // a killed simulator's late answers are nobody's
    m_closed = false;
  }
  int fromChild = -1;
  m_pid = SpawnWithPipes(argv, &m_input, &fromChild);
  if (fromChild < 0 || m_pid <= 0) {
    m_why = "the simulator did not start";
    m_started = false;
    // No reader thread is made on this path, so the pipe has to be closed here.
    if (fromChild >= 0) ::close(fromChild);
    return;
  }
  m_reader = std::thread([this, fd = fromChild] { ReadOutput(fd); });
  std::unique_lock<std::mutex> lock(m_mutex);
  // The reader fills the port map under a single lock, so a map that is not empty is complete.
  // Closed output also ends the wait, hence the second look at the map.
  m_started = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_ports.empty() || m_closed; }) &&
              !m_ports.empty();
  if (!m_started) m_why = m_failure.empty() ? "the simulator printed no ports" : "the simulator failed: " + m_failure;
}

// The order matters: the reader finishes only when the output closes, so the process must be gone
// before the join. It gets 3 s to leave by itself after its stdin closes, then it is stopped.
void DevmanSim::End() {
  if (m_input >= 0) ::close(m_input);  // end of stdin ends it
  m_input = -1;
  if (m_pid > 0 && !WaitForExit(m_pid, std::chrono::seconds(3))) StopChild(m_pid, std::chrono::seconds(2));
  m_pid = -1;
  if (m_reader.joinable()) m_reader.join();
}

// Unlike End, this stops the process while its stdin is still open, so there is no grace period.
// It does not take m_sendMutex, so no other thread may be sending a command meanwhile.
void DevmanSim::Kill() {
  if (m_pid > 0) StopChild(m_pid, std::chrono::seconds(2));
  m_pid = -1;
  if (m_input >= 0) ::close(m_input);
  m_input = -1;
  if (m_reader.joinable()) m_reader.join();
}

bool DevmanSim::Restart() {
  nlohmann::json ports;
  std::vector<int> held;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied now because Spawn clears m_ports.
    ports = nlohmann::json(m_ports);
    for (const auto& [role, port] : m_ports) held.push_back(port);
  }
  if (m_entryPorts.is_object()) {
    for (const auto& [name, entry] : m_entryPorts.items()) {
      for (const char* key : {"port", "verifyPort"}) {
        // The integer check passes over a "verifyPort" that is null, as for an entry without one.
        if (entry.contains(key) && entry[key].is_number_integer()) held.push_back(entry[key].get<int>());
      }
    }
  }
  // Taken before Kill and kept until this function returns, so the ports stay held through the gap
  // and also while the services are given again.
  const PortHolds holds(held);
  Kill();
  Spawn(ports);
  if (!m_started) return false;
  if (!m_pushHold.is_null()) {
    // Send is enough here, as the command is already remembered.
    const auto answer = Send(m_pushHold);
    if (!answer.is_object() || answer.value("done", std::string()) != "push_hold") {
      m_why = "the restarted simulator answered push_hold with " + answer.dump();
      return false;
    }
  }
  if (m_services.is_null()) return true;
  // The entries come back on their earlier ports.
  auto command = m_services;
  // Edits the copy in place. With earlier ports {"port":5001,"verifyPort":null}, an entry gets
  // "port" 5001 and no "verifyPortNumber"; an entry whose name is not among the earlier ports
  // stays as it was.
  for (auto& [service, entries] : command["services"].items()) {
    for (auto& entry : entries) {
      const auto name = entry.value("name", std::string());
      if (!m_entryPorts.contains(name)) continue;
      entry["port"] = m_entryPorts[name]["port"];
      if (!m_entryPorts[name]["verifyPort"].is_null()) entry["verifyPortNumber"] = m_entryPorts[name]["verifyPort"];
    }
  }
  // Going through Command stores the version with fixed ports once it is accepted, so a further
  // Restart starts from that one.
  const auto answer = Command(command);
  if (answer.is_object() && answer.value("done", std::string()) == "services") return true;
  m_why = "the restarted simulator answered its services with " + answer.dump();
  return false;
}

void DevmanSim::ReadOutput(int fd) {
  ReadLines(fd, [this](std::string line) {
    // Parsing without exceptions turns a line that is not JSON into a discarded value. It fails
    // each is_object test and ends up in m_lines only.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(line);
      if (json.is_object() && json.contains("done")) {
        m_answers.push_back(json);
      } else if (json.is_object() && json.value("event", "") == "ready") {
        for (const auto& [role, port] : json["ports"].items()) m_ports[role] = port.get<int>();
      } else if (json.is_object() && json.value("event", "") == "request") {
        m_requests.push_back(json);
      } else if (json.is_object() && json.value("event", "") == "failed") {
        m_failure = json.value("error", std::string());
      } else if (json.is_object() && json.value("event", "") == "held") {
        ++m_held;
      } else if (json.is_object() && json.value("event", "") == "released" &&
                 json.contains("monotonic_ns") && json["monotonic_ns"].is_number_integer()) {
        // The number is taken as time since the steady clock's epoch: 1500000000 becomes the point
        // 1.5 s after it. A release without an integer time is not stored and so takes no index.
        m_releases.emplace_back(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(json["monotonic_ns"].get<int64_t>())));
      }
    }
    m_changed.notify_all();
  });
  std::lock_guard<std::mutex> lock(m_mutex);
  // Lets waiting callers give up at once when the output has ended, instead of sleeping until
  // their timeout.
  m_closed = true;
  m_changed.notify_all();
}

int DevmanSim::Port(const std::string& role) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_ports.find(role);
  return found == m_ports.end() ? -1 : found->second;
}

// A role without a port gives a URL ending in ":-1", so check Started() before using it.
std::string DevmanSim::Base(const std::string& role) const {
  return "https://127.0.0.1:" + std::to_string(Port(role));
}

nlohmann::json DevmanSim::Command(const nlohmann::json& command) {
  // Remembered before sending and whatever the answer, whereas "services" is kept only once
  // accepted, together with the ports it was given.
  if (command.value("cmd", std::string()) == "push_hold") m_pushHold = command;
  if (command.value("cmd", std::string()) == "services" && &command != &m_services) {
    auto answer = Send(command);
    if (answer.is_object() && answer.value("done", std::string()) == "services") {
      m_services = command;
      m_entryPorts = answer["ports"];
    }
    return answer;
  }
  return Send(command);
}

nlohmann::json DevmanSim::Send(const nlohmann::json& command) {
  // Held from the write until the answer is taken, because answers carry no mark of their command
  // and are matched by order alone.
  std::lock_guard<std::mutex> sending(m_sendMutex);
  const std::string text = command.dump() + "\n";
  size_t done = 0;
  while (m_input >= 0 && done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from where the last write
    // stopped.
    const ssize_t n = ::write(m_input, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  // An answer that was queued before the output closed is still delivered; null is for an empty
  // queue.
  if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return !m_answers.empty() || m_closed; }) ||
      m_answers.empty()) {
    return nullptr;
  }
  auto answer = m_answers.front();
  m_answers.pop_front();
  // A refused command answers {"done":null,"error":…}: its "done" reads as
  // "" so that callers comparing it see a refusal, not a type error.
  if (answer.is_object() && answer.contains("done") && answer["done"].is_null()) answer["done"] = "";
  return answer;
}

std::vector<nlohmann::json> DevmanSim::Requests(const std::function<bool(const nlohmann::json&)>& filter) const {
  // A client holds its answer before the reader has the request's line: the
  // sync's answer comes after that line. The log itself is all it changes.
  const_cast<DevmanSim*>(this)->Sync();
  // Locked only after the sync, which needs m_mutex itself to receive its answer. The filter runs
  // under this lock, so it must not call back into this object's locking methods.
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<nlohmann::json> out;
  for (const auto& request : m_requests) {
    if (!filter || filter(request)) out.push_back(request);
  }
  return out;
}

nlohmann::json DevmanSim::WaitForRequest(const std::string& method, const std::string& path,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  nlohmann::json found;
  // Each wake-up scans the log from its start, so a request logged before the call matches
  // immediately.
  m_changed.wait_for(lock, timeout, [&] {
    for (const auto& request : m_requests) {
      if (request.value("method", "") == method && request.value("path", "") == path) {
        found = request;
        return true;
      }
    }
    // Closed output only ends the wait; `found` is still null then.
    return m_closed;
  });
  return found;
}

int DevmanSim::HeldChecksyncs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_held;
}

bool DevmanSim::WaitForHeld(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The comparison is strict, so read HeldChecksyncs() before the action: if it gave 2, this
  // returns true when the third hold begins. The repeated test tells that from closed output.
  return m_changed.wait_for(lock, timeout, [&] { return m_held > count || m_closed; }) && m_held > count;
}

std::optional<std::chrono::steady_clock::time_point> DevmanSim::WaitForRelease(
    size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Index 0 needs one stored release, index 1 needs two, and so on.
  if (!m_changed.wait_for(lock, timeout, [&] { return m_releases.size() > index || m_closed; }) ||
      m_releases.size() <= index) {
    return std::nullopt;
  }
  return m_releases[index];
}

size_t DevmanSim::Releases() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_releases.size();
}

std::vector<std::string> DevmanSim::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

// A header that is absent and one with an empty value look the same here; FindHeader keeps them
// apart.
std::string DevmanSim::Header(const nlohmann::json& request, const std::string& name) {
  return FindHeader(request, name).value_or(std::string());
}

std::optional<std::string> DevmanSim::FindHeader(const nlohmann::json& request, const std::string& name) {
  if (!request.contains("headers")) return std::nullopt;
  // Headers are logged as [name, value] pairs, so a name may occur more than once; the first match
  // wins.
  for (const auto& pair : request["headers"]) {
    if (SameName(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// The answer is dropped, so a caller cannot tell a sync that got no answer from one that worked.
void DevmanSim::Sync() { Command({{"cmd", "sync"}}); }

std::vector<std::pair<std::string, std::string>> DevmanSim::ClientTrustProfile() const {
  const auto client = m_pki.Client();
  // The client key stays encrypted here; its pass phrase travels separately, in ClientSecrets.
  return {{"global.corvane_equipment_issuing_ca", Escaped(m_pki.CaPem())},
          {"global.orblink_client_cert", Escaped(TestPki::ReadFile(client.certificate))},
          {"global.orblink_client_pk", Escaped(TestPki::ReadFile(m_pki.EncryptedClientKey()))}};
}

// Spawn hands the simulator the same four constants under other names, such as "push_key" for
// "push.sign_key". Both places must change together or the two sides no longer agree on
// signatures.
nlohmann::json DevmanSim::ClientSecrets(bool withPushSign) const {
  nlohmann::json values{{"connection.client_key_passphrase", TestPki::KeyPassword()}};
  if (withPushSign) {
    values["push.sign_key"] = kPushSignKey;
    values["push.nonce_suffix"] = kPushNonceSuffix;
    values["zlap.access_key_id"] = kZlapKeyId;
    values["zlap.access_key_secret"] = kZlapKeySecret;
  }
  return values;
}

void DevmanSim::WriteClientSecrets(const std::string& secretsFile, bool withPushSign) const {
  {
    // The inner scope closes the file, so its content is written out before the mode is set.
    std::ofstream out(secretsFile, std::ios::trunc);
    out << ClientSecrets(withPushSign).dump();
  }
  ::chmod(secretsFile.c_str(), 0600);
}

void DevmanSim::InstallClientTrust(const std::string& secretsFolder, bool withPushSign) {
  for (const auto& [key, value] : ClientTrustProfile()) marl::base::profile::ProfileSet(key, value);
  const std::string secrets = secretsFolder + "/secrets.json";
  // The file is written before its path is handed over. The folder must already exist, since
  // opening the stream does not create it.
  WriteClientSecrets(secrets, withPushSign);
  marl::base::secrets::SetSecretsFile(secrets);
  http::test::SetDefaultCaBundle(m_pki.CaPem());
}

}  // namespace beamora::testing
