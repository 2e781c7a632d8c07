#pragma once
// Drives testing/devman_sim/devman_sim.py, the management servers as a test
// meets them (HTTPS on 127.0.0.1 with certificates of a TestPki): control
// commands on its stdin, its request log read from its stdout. Ended by its
// pid in the destructor.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "beamora/testing/test_pki.h"

namespace beamora::testing {

class DevmanSim {
 public:
  // The push signing values the simulator and InstallClientTrust share.
  static constexpr const char* kPushSignKey = "testkey";
  static constexpr const char* kPushNonceSuffix = ":00000000";
  // The data platform's access key the simulator checks report signatures with.
  static constexpr const char* kZlapKeyId = "sim-key-id";
  static constexpr const char* kZlapKeySecret = "sim-key-secret";

  // Starts the simulator with `pki`'s server certificate (and its expired and
  // untrusted twins) and waits for its ports.
  explicit DevmanSim(const TestPki& pki);
  ~DevmanSim();
  DevmanSim(const DevmanSim&) = delete;
  DevmanSim& operator=(const DevmanSim&) = delete;

  // False when python3 or the simulator did not start; the reason in Why().
  bool Started() const { return m_started; }
  const std::string& Why() const { return m_why; }
  pid_t Pid() const { return m_pid; }

  // "https://127.0.0.1:<port>" of a role: dispatcher, plain, verify, upload.
  std::string Base(const std::string& role) const;
  int Port(const std::string& role) const;

  // One control command; its {"done":…} answer ("done" "" and its "error"
  // when the simulator refused it), null when none came in time.
  nlohmann::json Command(const nlohmann::json& command);

  // Kills the simulator (SIGTERM, by its pid) and starts it again on the
  // same ports, its last "services" (entries on their ports too) and
  // "push_hold" commands given again; the request log goes on. False when it
  // did not come back, the step that failed in Why().
  bool Restart();

  // Every request answered before this call is in the log afterwards (a
  // request's line is printed before its answer, and read in order).
  void Sync();
  // The requests logged that `filter` accepts (all without one), every
  // request answered before the call among them (it syncs first).
  std::vector<nlohmann::json> Requests(const std::function<bool(const nlohmann::json&)>& filter = {}) const;
  // The first logged request of `method` and `path`; null when none came in time.
  nlohmann::json WaitForRequest(const std::string& method, const std::string& path,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Checksyncs that began to be held so far (their request lines come when
  // they are answered).
  int HeldChecksyncs() const;
  // Waits until more than `count` checksyncs began to be held.
  bool WaitForHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // When the hold numbered `index` (from 0, in order) among those that queued
  // items ended, read by the simulator on the monotonic clock that
  // std::chrono::steady_clock reads; null when it did not come in time.
  std::optional<std::chrono::steady_clock::time_point> WaitForRelease(
      size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // How many such holds ended so far.
  size_t Releases() const;
  // Every line it printed (events and answers), for a test that greps them.
  std::vector<std::string> Lines() const;

  // The framework's trust of the simulator: the three PEM profile keys (in
  // their "\n" form: issuing CA, client certificate, its encrypted key),
  // the key's pass phrase in a secrets file of `secretsFolder`, and the test
  // CA as the HTTP client's default trust; the push signing values and the
  // data platform's access key beside the pass phrase unless `withPushSign`
  // is false.
  void InstallClientTrust(const std::string& secretsFolder, bool withPushSign = true);
  // The same trust for a program of its own: the three profile keys and
  // their values, the secrets file's object, and that file written
  // owner-only (the CA's PEM is m_pki's CaPem).
  std::vector<std::pair<std::string, std::string>> ClientTrustProfile() const;
  nlohmann::json ClientSecrets(bool withPushSign = true) const;
  void WriteClientSecrets(const std::string& secretsFile, bool withPushSign = true) const;

  // Header `name` of a logged request (any case); empty when absent.
  static std::string Header(const nlohmann::json& request, const std::string& name);
  // The same, null when the request did not carry it.
  static std::optional<std::string> FindHeader(const nlohmann::json& request, const std::string& name);

 private:
  void ReadOutput(int fd);
  void Spawn(const nlohmann::json& ports);
  void End();
  void Kill();
  nlohmann::json Send(const nlohmann::json& command);

  const TestPki& m_pki;
  std::unique_ptr<TempDir> m_folder;
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_started = false;
  std::string m_why;
  std::thread m_reader;
  std::map<std::string, int> m_ports;
  // One command at a time: each takes the next answer as its own.
  std::mutex m_sendMutex;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::vector<nlohmann::json> m_requests;
  std::deque<nlohmann::json> m_answers;
  bool m_closed = false;
  std::string m_failure;  // the simulator's "failed" event
  int m_held = 0;
  std::vector<std::chrono::steady_clock::time_point> m_releases;
  nlohmann::json m_services;    // the last "services" command answered
  nlohmann::json m_entryPorts;  // and its ports
  nlohmann::json m_pushHold;    // the last "push_hold" command
};

}  // namespace beamora::testing
