#pragma once

#include "marl/base/http/http_response.h"
#include "marl/base/marlbase_export.h"

namespace marl::serialize {

// Throws MarlException 902003 ("curl error <curl code>: <error text>") unless
// the transfer ended with curl code 0 (-1, a transfer that never ran, fails too).
MARLBASE_EXPORT void CheckCurlCode(const http::HttpResponse& response);

// Throws MarlException 902004 ("http status <code>") unless the status is 2xx.
MARLBASE_EXPORT void CheckHttpCode(const http::HttpResponse& response);

}  // namespace marl::serialize
