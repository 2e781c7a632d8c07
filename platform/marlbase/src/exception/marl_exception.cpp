#include "marl/base/exception/marl_exception.h"

#include <utility>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"

namespace marl::base::exception {

MarlException::MarlException(std::string message, int code) : m_message(std::move(message)), m_code(code) {}
MarlException::~MarlException() = default;

MarlDataException::MarlDataException(std::string message, int code, std::string data)
    : MarlException(std::move(message), code), m_data(std::move(data)) {}
MarlDataException::~MarlDataException() = default;
MarlAnswerException::~MarlAnswerException() = default;

std::string MarlDataException::Data() const { return m_data; }

namespace detail {

MarlDataException HandleExceptionInfo(std::exception_ptr error, std::string_view context, std::string_view tag) {
  int code = result::kUnfinishedTask;
  std::string message = "unknown exception";
  std::string data;
  bool answer = false;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const MarlAnswerException& e) {
    code = e.Code();
    message = e.what();
    answer = true;
  } catch (const MarlDataException& e) {
    code = e.Code();
    message = e.what();
    data = e.Data();
  } catch (const MarlException& e) {
    code = e.Code();
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  const auto logger = log::LogManager::GetCommonLogger(std::string(tag));
  if (answer) {
    logger->Info("{} code:{} what:{}", context, code, message);
  } else {
    logger->Err("{} code:{} what:{}", context, code, message);
  }
  return MarlDataException(std::move(message), code, std::move(data));
}

}  // namespace detail
}  // namespace marl::base::exception

namespace marl::base::result {

const char* Text(int code) noexcept {
  switch (code) {
    case kSuccess: return kSuccessText;
    case kBadRequest: return kBadRequestText;
    case kUnfinishedTask: return kUnfinishedTaskText;
    case kModuleNotInit: return kModuleNotInitText;
    case kInvalidParam: return kInvalidParamText;
    case kNullPointer: return kNullPointerText;
    case kNotSupport: return kNotSupportText;
    case kSyncCallTimeout: return kSyncCallTimeoutText;
    case kObserverNull: return kObserverNullText;
    default: return "";
  }
}

}  // namespace marl::base::result
