#include "marl/base/http/http_url.h"

#include <utility>

namespace http {

Url& Url::SetScheme(std::string scheme) {
  m_scheme = std::move(scheme);
  return *this;
}

Url& Url::SetHost(std::string host) {
  m_host = std::move(host);
  return *this;
}

Url& Url::SetPorts(int port) {
  m_port = port;
  return *this;
}

std::string Url::ToString() const {
  std::string text = m_scheme + "://" + m_host;
  if (m_port > 0) text += ":" + std::to_string(m_port);
  return text;
}

}  // namespace http
