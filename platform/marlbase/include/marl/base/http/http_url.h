#pragma once

#include <string>

#include "marl/base/marlbase_export.h"

namespace http {

// Builds "scheme://host[:port]"; a port of 0 or less is left out.
class MARLBASE_EXPORT Url {
 public:
  Url& SetScheme(std::string scheme);
  Url& SetHost(std::string host);
  Url& SetPorts(int port);
  std::string ToString() const;

 private:
  std::string m_scheme = "https";
  std::string m_host;
  int m_port = 0;
};

}  // namespace http
