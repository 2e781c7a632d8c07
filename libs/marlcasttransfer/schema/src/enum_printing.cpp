// Text form of every enumeration of the schemas: the decimal value, also for
// values that name no member (the IDL marks each enumeration
// cpp.customostream, so the generator only declares these functions).

#include <cstdint>
#include <ostream>
#include <string>

#include "marl/schema/dpx_types.h"
#include "marl/schema/hostinfo_types.h"
#include "marl/schema/login_types.h"
#include "marl/schema/projection_types.h"

#define MARL_SCHEMA_PRINT_AS_NUMBER(Enum)                                    \
  std::ostream& operator<<(std::ostream& out, const Enum::type& val) {       \
    return out << static_cast<int32_t>(val);                                 \
  }                                                                          \
  std::string to_string(const Enum::type& val) {                             \
    return std::to_string(static_cast<int32_t>(val));                        \
  }

namespace PJ {
MARL_SCHEMA_PRINT_AS_NUMBER(dataflowType)
MARL_SCHEMA_PRINT_AS_NUMBER(RejectReason)
MARL_SCHEMA_PRINT_AS_NUMBER(ResolutionType)
MARL_SCHEMA_PRINT_AS_NUMBER(CallProtocol)
MARL_SCHEMA_PRINT_AS_NUMBER(RecvError)
MARL_SCHEMA_PRINT_AS_NUMBER(CoopshareType)
MARL_SCHEMA_PRINT_AS_NUMBER(CoopshareAuthStatus)
MARL_SCHEMA_PRINT_AS_NUMBER(CoopshareUploadType)
MARL_SCHEMA_PRINT_AS_NUMBER(UploadResultCode)
MARL_SCHEMA_PRINT_AS_NUMBER(RecordStatus)
MARL_SCHEMA_PRINT_AS_NUMBER(ByodStatus)
}  // namespace PJ

namespace LOGIN {
MARL_SCHEMA_PRINT_AS_NUMBER(ClientPlatform)
MARL_SCHEMA_PRINT_AS_NUMBER(ClientBootingSource)
MARL_SCHEMA_PRINT_AS_NUMBER(DownloadMethod)
MARL_SCHEMA_PRINT_AS_NUMBER(DownloadError)
MARL_SCHEMA_PRINT_AS_NUMBER(VersionKind)
}  // namespace LOGIN

namespace DPX {
MARL_SCHEMA_PRINT_AS_NUMBER(ServiceType)
}  // namespace DPX

namespace HostInfoService {
MARL_SCHEMA_PRINT_AS_NUMBER(HostInfoEvent)
}  // namespace HostInfoService
