#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marl/base/http/http_response.h"
#include "marl/connection/request_info.h"

namespace marl::connection {

// One HTTP request of the device-management library, made by the
// connection manager's CreateConnection and always held by shared pointer.
// Setters record into a description; a verb (Get, Post, Put, Delete) appends
// its path to the URL and runs the request, blocking the calling fiber or
// thread until the end; a Prepare… operation only appends and chooses the
// method, for the manager's SendRequest. After a synchronous run the object
// starts again from a fresh description. The positions of the operations are
// a contract with the callers (empty ones are kept as reserved slots).
//
// Other spellings the callers use: SetHeader = AddHeader, SetRawBody =
// SetBody, SetMultipartForm = SetForm, SetWriteCallback / SetDataCallback =
// SetReceiveCallback, SetStopCallback = SetAbortCallback, EnableAccessVerify
// = EnableMutualAuth, SetConnectTimeout = SetTimeout2, SetRequestTimeout =
// SetTimeout3, SetTransferGuardTime / SetStallTimeout = SetTimeout4 and
// SetTransferGuardCount / SetStallLimit = SetIntOption2 (abort when fewer
// than N bytes/s arrive for that long), SetRequestSwitch = SetClientFlag,
// SetRequestIntList = SetListOption, SetReadCallback = SetSendCallback,
// SetResumeFrom = SetResumeOffset, PutUpload / PostUpload =
// PrepareStreamPut / PrepareStreamPost.
class Connection {
 public:
  using Duration = std::chrono::nanoseconds;

  virtual ~Connection() = default;
  virtual void SetUrl(const std::string& url) = 0;
  virtual void SetCredentials(const std::string& user, const std::string& password) = 0;
  virtual void SetAltCredentials(const std::string& user, const std::string& password) = 0;
  virtual void SetGmHttp(int32_t value) = 0;
  virtual void SetTimeout1(Duration value) = 0;
  virtual void SetTimeout2(Duration value) = 0;  // connect
  virtual void SetTimeout3(Duration value) = 0;  // whole request
  virtual void SetAbortCallback(std::function<bool()> callback) = 0;
  // The connection manager's own order, which callers rely on: (bytes received, to receive, bytes sent, to send).
  virtual void SetProgressCallback(std::function<void(int64_t, int64_t, int64_t, int64_t)> callback) = 0;
  virtual void SetReceiveCallback(std::function<size_t(const char*, int)> callback) = 0;
  virtual void SetSendCallback(std::function<size_t(char*, size_t, size_t)> callback) = 0;
  virtual void SetSeekCallback(std::function<int(size_t)> callback) = 0;
  virtual void SetDoneCallback(std::function<void(const http::HttpResponse&)> callback) = 0;
  virtual void SetHeaderCallback(std::function<void(const std::string&, const std::string&)> callback) = 0;
  virtual void Reserved16() {}
  virtual void SetClientFlag(int32_t value) = 0;
  virtual void EnableMutualAuth() = 0;
  virtual void Reserved19() {}
  virtual void Reserved20() {}
  virtual void AddHeader(const std::string& name, const std::string& value) = 0;
  virtual void SetListOption(const std::vector<int32_t>& values) = 0;
  virtual void SetIntOption1(int64_t value) = 0;
  virtual void Reserved24() {}
  virtual void Reserved25() {}
  virtual void SetSendSpeedLimit(int64_t value) = 0;
  virtual void SetTimeout4(Duration value) = 0;
  virtual void SetIntOption2(int64_t value) = 0;
  virtual void SetResumeOffset(int64_t offset) = 0;
  // False (nothing changes) when `data` is null or `size` < 1.
  virtual bool SetBody(const void* data, int64_t size, const std::string& contentType) = 0;
  virtual void SetBody(const std::string& body, const std::string& contentType) = 0;
  virtual void SetForm(const RequestForm& form) = 0;
  virtual void Reserved33() {}
  // False when the object holds no description any more.
  virtual bool SetUploadSource(int64_t size, int64_t offset, const std::string& contentType) = 0;
  virtual http::HttpResponse Get(const std::string& path) = 0;
  virtual http::HttpResponse Post(const std::string& path) = 0;
  virtual http::HttpResponse Put(const std::string& path) = 0;
  virtual http::HttpResponse Delete(const std::string& path) = 0;
  virtual void Stop() = 0;
  virtual void PrepareGet(const std::string& path) = 0;
  virtual void PreparePost(const std::string& path) = 0;
  virtual void PreparePut(const std::string& path) = 0;
  virtual void PrepareStreamPut(const std::string& path) = 0;
  virtual void PrepareStreamPost(const std::string& path) = 0;
  virtual void PrepareDelete(const std::string& path) = 0;
  virtual void EnableOption1() = 0;
  virtual void EnableOption2() = 0;
};

}  // namespace marl::connection
