#pragma once

#include <exception>
#include <string_view>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/marlbase_export.h"

namespace marl::base::exception::detail {

// Turns a caught exception into the framework's answer form and reports it
// once, at error level, on the logger `tag` labelled with `context`.
//   MarlException      -> its own code and message
//   std::exception     -> 900599 and its what()
//   anything else      -> 900599 and "unknown exception"
//   null pointer       -> 900599 and "unknown exception"
MARLBASE_EXPORT MarlDataException HandleExceptionInfo(std::exception_ptr error, std::string_view context,
                                                      std::string_view tag);

}  // namespace marl::base::exception::detail
