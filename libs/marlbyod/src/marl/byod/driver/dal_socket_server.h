#pragma once
// The camera socket server: local camera readers connect to a Unix-domain
// stream socket in the user's runtime folder, start and stop streaming with
// commands 2 and 3, and each streaming reader gets every picture (a message
// of command 1 with the picture's bytes). Used by the camera extension for
// its readers.
//
// One server thread accepts, reads and writes; SendFrame only hands the
// picture over. Each reader has one picture in flight and one waiting (a
// newer picture replaces the waiting one); a reader that takes no byte of a
// picture for the stall limit (2 s) is dropped. Readers are objects owning
// their descriptor, so a picture never reaches a reused descriptor number.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marl::byod {

class DalSocketServer {
 public:
  // `path` empty: "$XDG_RUNTIME_DIR/CorvaneRoomsCameraSocket".
  explicit DalSocketServer(std::string path = {});
  ~DalSocketServer();
  DalSocketServer(const DalSocketServer&) = delete;
  DalSocketServer& operator=(const DalSocketServer&) = delete;

  // Creates the listening socket (mode 0600). False, with its log line, when
  // the socket cannot be made; a later Init tries again.
  bool Init();
  // Starts the server thread; throws std::system_error when it cannot.
  void Start();
  // Ends the server thread, closes every reader and removes the socket file.
  void Stop();

  // Connected readers.
  int ClientCount() const;
  // Readers that sent start and not stop since.
  int StreamingCount() const;
  // Hands one picture of width x height x 2 bytes to every streaming reader.
  void SendFrame(const std::uint8_t* data, int width, int height);

  // Called on the server thread with the new number of streaming readers
  // each time it changes. Set before Start.
  void SetStreamingObserver(std::function<void(int)> observer) { m_streamingObserver = std::move(observer); }
  void SetStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
  const std::string& Path() const { return m_path; }

 private:
  struct Client;
  void Run();
  void Accept();
  bool ReadClient(Client& client);
  bool WriteClient(Client& client);
  void Wake();
  void CloseListener();

  std::string m_path;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  unsigned long long m_socketInode = 0;
  std::atomic<bool> m_stop{false};
  int m_acceptFailures = 0;
  std::chrono::milliseconds m_stallLimit{2000};
  std::function<void(int)> m_streamingObserver;

  mutable std::mutex m_mutex;  // guards the client list's sets and pictures
  std::vector<std::shared_ptr<Client>> m_clients;
  std::atomic<int> m_clientCount{0};
  std::atomic<int> m_streamingCount{0};
  std::thread m_thread;
};

}  // namespace marl::byod
