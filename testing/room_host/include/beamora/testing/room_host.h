#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/temp_profile.h"

namespace beamora::testing {

// A room host (room_host.py run by /usr/bin/python3) on its own loopback
// address, so that tests running in parallel can all use the host's fixed
// ports; or, with Options::pod, the pod's services (pod_host.py) on kernel-
// chosen ports of 127.0.0.1. The process is started by the constructor and stopped by its pid
// (SIGTERM, then SIGKILL) by Stop or the destructor. Its stdout lines are
// collected by a reader thread. Thread-safe.
class RoomHost {
 public:
  struct Options {
    std::string address;                    // empty: a fresh 127.x.y.z
    std::vector<std::string> extraArgs;     // room_host.py options
    bool trusted = true;                    // certificate from the trusted CA
    std::string certificateAddress;         // empty: the address itself
    bool pod = false;                       // pod_host.py on 127.0.0.1 instead
  };

  explicit RoomHost(Options options);
  ~RoomHost();
  RoomHost(const RoomHost&) = delete;
  RoomHost& operator=(const RoomHost&) = delete;

  const std::string& Address() const { return m_address; }
  // The port of a pod service ("ctrl", "notify", "hostinfo", "login", "file", "stream").
  int Port(const std::string& name) const;

  // A loopback address 127.a.b.c not used by another test (random, checked by binding).
  static std::string FreshAddress();

  // Test trust for the RPC client: the process's shared test PKI
  // (SharedTestPki), its CA installed as the OEM profile layer's
  // "global.corvane_equipment_cert" (SetOemFactoryPath) so that the RPC TLS
  // factory, made once per process, trusts it. The same layer carries the
  // room side's RSA encryption certificate
  // ("rpc_client.encrypt_ca_certificate"). Every host gets a certificate for
  // its own address. Call it before the RPC client makes its TLS factory; it
  // points the OEM layer at the trust on every call, so a test that calls it
  // puts the previous OEM folder back at its end (RoomTrustScope).
  static void InstallTrust();
  // PKCS#1 v1.5 decryption with the encryption certificate's private key;
  // a text beginning "<decrypt failed" on failure.
  static std::string Decrypt(const std::string& cipher);

  // Sends one command line to the host and waits (at most 5 s) until the host
  // reports it done; "quit" is not waited for.
  void Command(const std::string& line);
  // Waits for the next not yet taken line that begins with `prefix` and takes
  // it (lines before it stay); empty on time-out.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds timeout);
  // How many lines beginning with `prefix` arrived so far (taken or not).
  int Count(const std::string& prefix) const;
  // Every line so far, for failure messages.
  std::string Transcript() const;
  // Stops the process (idempotent) and, with `restart`, starts it again on the same address.
  void Stop();
  void Restart();

 private:
  void Start();
  void ReadLoop(int fd);

  Options m_options;
  std::string m_address;
  std::string m_cert;
  std::string m_key;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  std::thread m_reader;
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::string> m_lines;
  std::vector<std::string> m_all;
};

// RoomHost::InstallTrust for the holder's lifetime: the profile's folders as
// they were before come back at its end.
class RoomTrustScope {
 public:
  RoomTrustScope() { RoomHost::InstallTrust(); }

 private:
  ProfileRestore m_restore;  // made before the constructor's body runs
};

}  // namespace beamora::testing
