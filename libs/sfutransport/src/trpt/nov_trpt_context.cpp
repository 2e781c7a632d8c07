// The send transport context is not part of this build yet: asking for one
// answers 10001, so a channel sends no media.
#include "CmTrace.h"
#include "nov_trpt_api.h"

namespace nov {

CmResultCode ISendTrptContextApi::CreateInstance(CCmComAutoPtr<ISendTrptContextApi>&, const VideoTrptCtxInfo&,
                                                 const NovTrptNegedFeature&) {
  CM_ERROR_TRACE("[CSCHAN]: transport contexts not available");
  return CM_ERROR_FAILURE;
}

}  // namespace nov
