#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "marl/base/http/http_response.h"

namespace marl::connection {

// Method codes of a request description.
enum RequestMethod : int32_t {
  RequestMethodGet = 0,
  RequestMethodPost = 1,
  RequestMethodPut = 2,
  RequestMethodStreamPut = 3,  // body from the send callback
  RequestMethodDelete = 4,
  RequestMethodStreamPost = 5,  // body from the send callback
};

// A multipart body: one file part per path, one text part per field.
struct RequestForm {
  std::map<std::string, std::vector<std::string>> files;
  std::map<std::string, std::string> fields;
};

// Everything a request object records; the manager applies each field only
// when its rule holds (negative switches, zero durations and empty texts
// leave the client's own default in force).
struct RequestInfo {
  using Duration = std::chrono::nanoseconds;

  std::string url;
  int32_t method = RequestMethodGet;
  std::string user;
  std::string password;
  bool altCredentials = false;
  // Keep (at most a dump's worth of) the received body and log bodies.
  bool keepResponseCopy = true;
  std::string responseCopy;
  int32_t option1 = -1;
  int32_t option2 = -1;
  int32_t gmHttp = -1;
  int32_t clientFlag = -1;
  int32_t mutualAuth = -1;
  std::map<std::string, std::string> headers;
  std::vector<int32_t> listOption;
  int64_t intOption1 = -1;
  int64_t sendSpeedLimit = -1;
  int64_t resumeOffset = -1;
  Duration timeout1{0};
  Duration timeout2{0};
  Duration timeout3{0};
  int64_t intOption2 = -1;
  Duration timeout4{0};
  std::function<bool()> abortCallback;
  // (bytes sent, to send, bytes received, to receive)
  std::function<void(int64_t, int64_t, int64_t, int64_t)> progressCallback;
  std::function<size_t(const char*, int)> receiveCallback;
  std::function<void(const http::HttpResponse&)> doneCallback;
  std::function<void(const std::string&, const std::string&)> headerCallback;
  std::function<size_t(char*, size_t, size_t)> sendCallback;
  std::function<int(size_t)> seekCallback;
  std::string body;
  int64_t uploadSize = 0;
  int64_t uploadOffset = 0;
  std::string contentType;
  std::map<std::string, std::vector<std::string>> formFiles;
  std::map<std::string, std::string> formFields;
};

}  // namespace marl::connection
