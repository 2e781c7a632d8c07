#pragma once

#include <memory>

#include "marl/base/marlbase_export.h"

namespace http {

class HttpConnection;

// The engine: runs any number of transfers on the thread that calls Run.
// Add, Stop and Shutdown may be called from any thread.
class MARLBASE_EXPORT HttpMultiPerform {
 public:
  ~HttpMultiPerform();
  HttpMultiPerform(const HttpMultiPerform&) = delete;
  HttpMultiPerform& operator=(const HttpMultiPerform&) = delete;

  // Queues the transfer and returns; it starts on Run's thread, where its done
  // callback later runs. The engine keeps the connection until then. After
  // Stop or Shutdown, or when the transfer cannot be set up, the done
  // callback runs at once on the calling thread (code 42, or the set-up's code).
  void Add(std::shared_ptr<HttpConnection> connection);
  // Runs transfers until Stop or Shutdown; before it returns, every transfer
  // still running or queued completes with code 42. At most one Run at a time.
  void Run();
  // Ends Run as said there and refuses later transfers.
  void Stop();
  void Shutdown();

 private:
  friend class HttpFactory;
  struct State;
  HttpMultiPerform();
  void End();

  std::unique_ptr<State> m_state;
};

}  // namespace http
