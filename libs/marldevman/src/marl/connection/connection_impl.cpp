#include "connection_impl.h"

#include <utility>

namespace marl::connection {

ConnectionImpl::ConnectionImpl(std::weak_ptr<RequestHandler> handler, bool keepResponseCopy)
    : m_handler(std::move(handler)),
      m_request(std::make_unique<RequestInfo>()),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.http")) {
  m_request->keepResponseCopy = keepResponseCopy;
}

ConnectionImpl::~ConnectionImpl() {
  m_logger->Info("~ConnectionImpl() :[{}]", static_cast<const void*>(this));
  if (m_released || m_requestId < 0) return;
  if (auto handler = m_handler.lock()) handler->RemoveRequest(m_requestId);
}

#define MARL_CONNECTION_SET(Name, Type, field)            \
  void ConnectionImpl::Name(Type value) {                 \
    Change([&](RequestInfo& r) { r.field = std::move(value); }); \
  }
MARL_CONNECTION_SET(SetUrl, const std::string&, url)
MARL_CONNECTION_SET(SetGmHttp, int32_t, gmHttp)
MARL_CONNECTION_SET(SetTimeout1, Duration, timeout1)
MARL_CONNECTION_SET(SetTimeout2, Duration, timeout2)
MARL_CONNECTION_SET(SetTimeout3, Duration, timeout3)
MARL_CONNECTION_SET(SetAbortCallback, std::function<bool()>, abortCallback)
MARL_CONNECTION_SET(SetProgressCallback, std::function<void(int64_t, int64_t, int64_t, int64_t)>, progressCallback)
MARL_CONNECTION_SET(SetReceiveCallback, std::function<size_t(const char*, int)>, receiveCallback)
MARL_CONNECTION_SET(SetSendCallback, std::function<size_t(char*, size_t, size_t)>, sendCallback)
MARL_CONNECTION_SET(SetSeekCallback, std::function<int(size_t)>, seekCallback)
MARL_CONNECTION_SET(SetDoneCallback, std::function<void(const http::HttpResponse&)>, doneCallback)
MARL_CONNECTION_SET(SetHeaderCallback, std::function<void(const std::string&, const std::string&)>, headerCallback)
MARL_CONNECTION_SET(SetClientFlag, int32_t, clientFlag)
MARL_CONNECTION_SET(SetListOption, const std::vector<int32_t>&, listOption)
MARL_CONNECTION_SET(SetIntOption1, int64_t, intOption1)
MARL_CONNECTION_SET(SetSendSpeedLimit, int64_t, sendSpeedLimit)
MARL_CONNECTION_SET(SetTimeout4, Duration, timeout4)
MARL_CONNECTION_SET(SetIntOption2, int64_t, intOption2)
MARL_CONNECTION_SET(SetResumeOffset, int64_t, resumeOffset)
#undef MARL_CONNECTION_SET

void ConnectionImpl::SetCredentials(const std::string& user, const std::string& password) {
  Change([&](RequestInfo& r) {
    r.user = user;
    r.password = password;
  });
}

void ConnectionImpl::SetAltCredentials(const std::string& user, const std::string& password) {
  Change([&](RequestInfo& r) {
    r.user = user;
    r.password = password;
    r.altCredentials = true;
  });
}

void ConnectionImpl::EnableMutualAuth() {
  Change([](RequestInfo& r) { r.mutualAuth = 1; });
}
void ConnectionImpl::EnableOption1() {
  Change([](RequestInfo& r) { r.option1 = 1; });
}
void ConnectionImpl::EnableOption2() {
  Change([](RequestInfo& r) { r.option2 = 1; });
}

void ConnectionImpl::AddHeader(const std::string& name, const std::string& value) {
  Change([&](RequestInfo& r) { r.headers[name] = value; });
}

bool ConnectionImpl::SetBody(const void* data, int64_t size, const std::string& contentType) {
  if (data == nullptr || size < 1) return false;
  Change([&](RequestInfo& r) {
    r.body.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    r.contentType = contentType;
  });
  return true;
}

void ConnectionImpl::SetBody(const std::string& body, const std::string& contentType) {
  Change([&](RequestInfo& r) {
    r.body = body;
    r.contentType = contentType;
  });
}

void ConnectionImpl::SetForm(const RequestForm& form) {
  Change([&](RequestInfo& r) {
    r.formFiles = form.files;
    r.formFields = form.fields;
  });
}

bool ConnectionImpl::SetUploadSource(int64_t size, int64_t offset, const std::string& contentType) {
  if (!m_request) return false;
  m_request->uploadSize = size;
  m_request->uploadOffset = offset;
  m_request->contentType = contentType;
  return true;
}

void ConnectionImpl::PathStep(int32_t method, const std::string& path) {
  Change([&](RequestInfo& r) {
    r.method = method;
    r.url += path;
  });
}

http::HttpResponse ConnectionImpl::Run(int32_t method, const std::string& path) {
  PathStep(method, path);
  auto handler = m_handler.lock();
  if (!handler || !m_request) {
    m_logger->Warn("Connection Request error: {}", m_requestId.load());
    return http::HttpResponse{};
  }
  // The next use of this object starts from a fresh description, which
  // keeps a response copy whatever the constructor was given.
  auto request = std::exchange(m_request, std::make_unique<RequestInfo>());
  m_requestId = handler->AddRequest(request);
  m_released = false;
  // Released when the run ends, also when Perform throws: otherwise the
  // handler's table would keep the request and its callbacks for good.
  struct Release {
    ConnectionImpl* self;
    RequestHandler* handler;
    ~Release() {
      handler->RemoveRequest(self->m_requestId);
      self->m_released = true;
    }
  } release{this, handler.get()};
  return handler->Perform(m_requestId);
}

http::HttpResponse ConnectionImpl::Get(const std::string& path) { return Run(RequestMethodGet, path); }
http::HttpResponse ConnectionImpl::Post(const std::string& path) { return Run(RequestMethodPost, path); }
http::HttpResponse ConnectionImpl::Put(const std::string& path) { return Run(RequestMethodPut, path); }
http::HttpResponse ConnectionImpl::Delete(const std::string& path) { return Run(RequestMethodDelete, path); }

void ConnectionImpl::Stop() {
  if (auto handler = m_handler.lock()) handler->StopPerform(m_requestId);
}

void ConnectionImpl::PrepareGet(const std::string& path) { PathStep(RequestMethodGet, path); }
void ConnectionImpl::PreparePost(const std::string& path) { PathStep(RequestMethodPost, path); }
void ConnectionImpl::PreparePut(const std::string& path) { PathStep(RequestMethodPut, path); }
void ConnectionImpl::PrepareStreamPut(const std::string& path) { PathStep(RequestMethodStreamPut, path); }
void ConnectionImpl::PrepareStreamPost(const std::string& path) { PathStep(RequestMethodStreamPost, path); }
void ConnectionImpl::PrepareDelete(const std::string& path) { PathStep(RequestMethodDelete, path); }

}  // namespace marl::connection
