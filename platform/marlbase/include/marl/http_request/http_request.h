#pragma once
// The HTTP request module's interface: requests to the conference server the
// signed-in account belongs to, named by path only. No module of this system
// registers it; callers look it up with TryGet and go without one.

#include <string>

#include "marl/base/module/module.h"

namespace marl::http_request {

enum class Method : int { Post = 0, Get = 1 };

struct Request {
  Method method = Method::Get;
  // Below the server's address, beginning with "/".
  std::string path;
  std::string body;
};

struct Response {
  std::string body;
  // The HTTP status; 0 when no answer came.
  int statusCode = 0;
};

class __attribute__((visibility("default"))) HttpRequest : public base::module::Module {
 public:
  ~HttpRequest() override = default;

  // Sends `request` and waits for its answer; `jsonBody` marks the body as
  // JSON text. A caller on a framework executor waits as a fiber, so the
  // executor's other tasks go on. Throws MarlException when no answer came.
  virtual Response Send(const Request& request, bool jsonBody) = 0;
};

}  // namespace marl::http_request
