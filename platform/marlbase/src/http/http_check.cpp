/*
 * Turns a finished response into exceptions: one check throws on a nonzero transfer result, the
 * other on a status outside 200 to 299, each with its own code.
 */
#include "marl/base/http/http_check.h"

#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"

namespace marl::serialize {

namespace {
constexpr int kTransferFailed = 902003;
constexpr int kStatusFailed = 902004;
}  // namespace

void CheckCurlCode(const http::HttpResponse& response) {
  if (response.curlCode == 0) return;
  // A transfer that never ran explains itself in its body ("open file failed[…]").
  const std::string& why = response.curlCode == -1 && response.errorText.empty() ? response.body : response.errorText;
  throw base::exception::MarlException(fmt::format("curl error {}: {}", response.curlCode, why), kTransferFailed);
}

void CheckHttpCode(const http::HttpResponse& response) {
  // Redirects and "not modified" throw too: 304 falls outside this range just as 404 does.
  if (response.httpCode >= 200 && response.httpCode < 300) return;
  throw base::exception::MarlException(fmt::format("http status {}", response.httpCode), kStatusFailed);
}

}  // namespace marl::serialize
