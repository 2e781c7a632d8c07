#pragma once

#include <cstdint>
#include <memory>

#include "marl/base/http/http_response.h"
#include "marl/connection/request_info.h"

namespace marl::connection {

// The manager's side that request objects call. Not deleted through this
// interface.
class RequestHandler {
 public:
  // Stores the description (taken out of `request`) and answers its id.
  virtual int32_t AddRequest(std::unique_ptr<RequestInfo>& request) = 0;
  virtual void RemoveRequest(int32_t id) = 0;
  // Asks the running transfer of `id` to end; it still completes.
  virtual void StopPerform(int32_t id) = 0;
  // Runs the stored request and waits for its end (a fiber is suspended, a
  // plain thread blocks). Throws MarlException 900599 when the manager is stopped.
  virtual http::HttpResponse Perform(int32_t id) = 0;

 protected:
  ~RequestHandler() = default;
};

}  // namespace marl::connection
