#pragma once
// The app-communication module: requests and notifications between the
// applications of one user on this computer.
//
// Transport: Unix-domain stream sockets. An application listens on one socket
// named after its application name (the app type it was started with; the
// empty name is "main") in the user's private folder:
// "$XDG_RUNTIME_DIR/beamora/ipc", or "/tmp/beamora-<uid>/ipc" without a usable
// runtime folder. Each folder on the way is created 0700 and must be a real
// folder owned by this user with no group or other permission bits; a folder
// failing that is never used. A peer whose socket credentials name another
// user is closed at once. Frames are a 4-byte big-endian length followed by
// one JSON object of at most 16 MiB; a longer or malformed frame closes the
// connection.
//
// The listening socket is opened by the first RegisterHandler or Publish (an
// application that serves nothing never listens).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/module/module.h"

namespace marl::app_communication {

// The answer of one served request. Send or Fail once; later calls change
// nothing. Thread-safe; may be kept and answered later from any thread. A
// reply released unanswered answers 900599 "unfinished task handle!".
class MARLBASE_EXPORT Reply {
 public:
  virtual ~Reply();
  // The full path of the request.
  virtual const std::string& Path() const = 0;
  // The reply text the requester's Request returns.
  virtual void Send(const std::string& text) = 0;
  // Makes the requester's Request throw MarlException(message, code).
  virtual void Fail(int code, const std::string& message) = 0;
};

class __attribute__((visibility("default"))) AppHelper : public base::module::Module {
 public:
  using Callback = std::function<void(const std::string& message)>;
  using Handler = std::function<void(const std::string& body, std::shared_ptr<Reply> reply)>;

  ~AppHelper() override = default;

  // Slot 6. Sends `body` to `path` of the application `target` and blocks the
  // calling thread until its reply text. Throws MarlException 900400 "app
  // communication target not reachable" when no application of that name
  // listens (or it closes the connection unanswered), 902007 "Sync call
  // timeout" when no reply came within 10 s of the framework clock, 902006
  // "function not support" when the target serves no prefix of `path`, and
  // the code and text a handler failed with. Any number may run at once.
  virtual std::string Request(const std::string& target, const std::string& path, const std::string& body) = 0;

  // Slot 7. From now on calls a copy of `callback` with each message the
  // application `target` publishes under `path` (exact match). Callbacks of
  // one helper run in publication order on its one delivery thread; an
  // exception leaving a callback is caught there and logged at Warn on
  // "marl.app_communication". Answers a handle, never 0. Throws 900400 when
  // the target does not listen.
  virtual std::uint64_t Subscribe(const std::string& target, const std::string& path, const Callback& callback) = 0;

  // Slot 8. Ends a subscription (the publisher sees the connection close). 0
  // and unknown handles do nothing. Never waits: a delivery of the
  // subscription already under way may still run.
  virtual void Unsubscribe(std::uint64_t handle) = 0;

  // Slot 9. Serves every request whose path starts with `prefix` (the
  // longest registered prefix wins; registering a prefix again replaces its
  // handler). Handlers run on the delivery thread; one that throws fails the
  // request with the exception's code (900400 for a foreign exception).
  virtual void RegisterHandler(const std::string& prefix, const Handler& handler) = 0;

  // Slot 10. Sends `message` to every subscriber of `path` of this
  // application, in call order per subscriber.
  virtual void Publish(const std::string& path, const std::string& message) = 0;
};

namespace detail {

// Called with the path and true when a peer subscribes to this helper, false
// when that subscription ends (test peers report it).
using SubscriberWatch = std::function<void(const std::string& path, bool subscribed)>;

// A helper for the application `appName` using `folder` (empty: the user's
// private folder described above). The framework makes one for the app type
// it starts with, before every library's module.
MARLBASE_EXPORT std::shared_ptr<AppHelper> MakeAppHelper(const std::string& appName, const std::string& folder = {},
                                                         SubscriberWatch watch = {});

// The user's private folder, created when missing; empty (and one Warn line)
// when no folder passes the checks.
MARLBASE_EXPORT std::string DefaultIpcFolder();

}  // namespace detail

}  // namespace marl::app_communication
