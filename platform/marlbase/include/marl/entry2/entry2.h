#pragma once

#include <functional>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::entry2 {

// The framework's life cycle, driven by the application:
//   setters -> Create -> Start(appType, answer) -> ... -> Stop -> Destroy.
// Every function is thread-safe.
class MARLBASE_EXPORT Entry2 {
 public:
  // UTF-8 texts; call before Create (or at least before Start). The paths go
  // to the framework's filesystem settings.
  static void SetAppWorkPath(const std::string& path);
  static void SetAppAssetsPath(const std::string& path);
  static void SetProductVersion(const std::string& version);
  static void SetProductName(const std::string& name);

  // The product family the application declares (1 and 2 name the two
  // meeting products); 0 until set.
  static void SetProductType(int type);
  static int GetProductType();

  static std::string GetProductName();
  static std::string GetProductVersion();
  // "<product name>/<product version> (Linux)", the HTTP clients' User-Agent.
  static std::string GetUserAgent();
  // This installation's id: a UUID made at first use and kept in the profile
  // key "global.client_id".
  static std::string GetClientId();

  // Makes the logic, callback and worker executors (fresh ones after a Destroy)
  // and opens the log file in "<work path>/log", the folder the log uploads
  // and exports pack.
  static void Create();

  // On the logic executor: creates the modules that the loaded libraries
  // register for `appType` (library load order, then registration order) and
  // calls their OnStart in creation order; then calls `answer` once, on the
  // logic executor: 900200 "success", or the code and text of the exception a
  // factory or an OnStart threw (the modules made so far stay filed). A second
  // Start while started answers 900400 "bad request". Creates the executors
  // first when Create was not called. The application passes the empty app type.
  static void Start(const std::string& appType, std::function<void(int, const std::string&)> answer);

  // Calls OnStop of the started modules in reverse creation order on the
  // logic executor and waits for it; an OnStop that throws is logged and the
  // others still run. Nothing when not started.
  static void Stop();

  // Stops every framework executor (queued jobs get their drop handlers,
  // suspended waits end, threads are joined), then releases the modules.
  // Also serves after a Create whose Start never came. Must not be called
  // from a framework executor job.
  static void Destroy();
};

}  // namespace marl::entry2
