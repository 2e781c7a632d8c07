#pragma once

// Field-by-field conversions between the RPC client's records and the schema
// types. Host to record: present flags come from the schema's field-set
// flags. Record to request: every field is written, present flags ignored.

#include "marl/rpc_client/rpc_client_types.h"
#include "marl/schema/dpx_types.h"
#include "marl/schema/login_types.h"
#include "marl/schema/projection_types.h"

namespace marl::rpc_client {

MediaInfo ToRecord(const PJ::MediaInfo& info);
PJ::MediaInfo ToSchema(const MediaInfo& info);

CastStatus ToRecord(const PJ::ProjectionStatus& status);
ShareInfo ToRecord(const PJ::ShareInfo& info);
CoopshareStatus ToRecord(const PJ::CoopshareStatus& status);
CoopshareUploadResultInfo ToRecord(const PJ::CoopshareUploadResultInfo& result);
DeviceResolution ToRecord(const PJ::DevcieResolution& resolution);
ByodInfo ToRecord(const PJ::BYODInfo& info);

// Host number 1 is RT_1080P, every other number RT_720P; and back: RT_1080P
// is 1, every other value 2.
ResolutionType ResolutionFromHost(int type);
int ResolutionToHost(ResolutionType type);

// Services become their ports, auth_version is dropped, `ip` is the address
// the session connected to.
HostInfo ToRecord(const LOGIN::HostInfo& info, const std::string& ip);

LOGIN::DownloadRequestInfo ToSchema(const DownloadRequestInfo& request);
DownloadServiceInfo ToRecord(const LOGIN::DownloadServiceInfo& info);
// Only platform and device information; clientInfo stays at the schema's defaults.
LOGIN::ClientLoadingInfo ToSchema(const ClientLoadingInfo& request);
ClientBootInfo ToRecord(const LOGIN::ClientBootInfo& info);
UpgradeIdInfo ToRecord(const LOGIN::UpgradeIdInfo& info);

PodShareInfo ToRecord(const DPX::ShareInfo& info);

}  // namespace marl::rpc_client
