// Projection RPC between this computer and a room host. Both services are
// carried over one binary-protocol connection per host; every operation is
// oneway. Enumerations print as numbers (cpp.customostream: the library
// defines operator<< and to_string for them).

namespace cpp PJ

enum dataflowType {
  sendonly = 1,
  sendrecv = 2,
  recvonly = 3,
  inactive = 4
} (cpp.customostream)

enum RejectReason {
  busy = 0,
  userReject = 1,
  unknown = 2
} (cpp.customostream)

enum ResolutionType {
  RT_1080P = 1,
  RT_720P = 2
} (cpp.customostream)

enum CallProtocol {
  AUTO = 0,
  CLOUD = 1,
  H323 = 2,
  SIP = 3
} (cpp.customostream)

enum RecvError {
  unknown = 0
} (cpp.customostream)

enum CoopshareType {
  NONE = 0,
  WHITEBOARD = 1,
  COMMITSHARE = 2
} (cpp.customostream)

enum CoopshareAuthStatus {
  token_timeout = 0,
  auth_show_code_requesting = 1,
  auth_requesting = 2,
  auth_sucess = 3,
  auth_failed = 4
} (cpp.customostream)

enum CoopshareUploadType {
  none = 0,
  whiteboard = 1,
  qrcode_share = 2,
  email_share = 3
} (cpp.customostream)

enum UploadResultCode {
  none = 0,
  sucess = 1,
  network_error = 2,
  space_full = 3,
  server_error = 4
} (cpp.customostream)

enum RecordStatus {
  NORECORD_TIP = 0,
  ORIGINATOR_TIP = 1,
  PARTICIPANT_TIP = 2
} (cpp.customostream)

enum ByodStatus {
  none = 0,
  support = 1,
  ready = 2,
  pending = 3,
  on = 4,
  interrupt = 5
} (cpp.customostream)

// key: media key material, never printed.
struct AudioInfo {
  1: string ip,
  2: i32 rtpPort,
  3: i32 rtcpPort,
  4: i32 samplesPerSec = 16000,
  5: i32 bitsPerSample = 16,
  6: i32 channels = 2,
  7: i32 ptime = 10,
  8: string key,
  9: bool forceWlan
}

// key, rtcpkey: media key material, never printed.
struct VideoCodec {
  1: string name = "H.264",
  2: i32 profileIDC = 100,
  3: i32 bitrate = 512000,
  4: i32 payload = 102,
  5: i32 framerate = 15,
  6: i32 width = 1920,
  7: i32 height = 1080,
  8: i32 imagequality = 90,
  9: i32 roundFrame = 0,
  10: string key,
  11: string rtcpkey
}

struct VideoInfo {
  1: string ip,
  2: i32 rtpPort,
  3: i32 rtcpPort,
  4: dataflowType dataFlow,
  5: VideoCodec codes,
  6: i32 cursorRtpPort,
  7: i32 cursorRtcpPort
}

struct RDPInfo {
  1: i32 port,
  2: i32 touchPiont = 1
}

struct MediaInfo {
  1: string ip,
  2: VideoInfo video,
  3: AudioInfo audio,
  4: RDPInfo rdp,
  5: bool supportChangeVideoPort,
  6: bool SpecifyResolution,
  7: bool supportChangeAudioPort
}

struct DevcieResolution {
  1: i32 width,
  2: i32 height,
  3: i32 fps
}

struct ProjectionStatus {
  1: bool sharing,
  2: bool recording,
  3: bool hasShare,
  4: bool recvShare,
  5: bool active,
  6: DevcieResolution resolution
}

struct ShareInfo {
  1: string senderName
}

struct CoopshareStatus {
  1: string ip,
  2: i32 port,
  3: CoopshareType type
}

// password: protects the uploaded share, never printed.
struct CoopshareUploadResultInfo {
  1: CoopshareUploadType type,
  2: UploadResultCode code,
  3: i32 errorcode,
  4: string url,
  5: string password,
  6: i32 shareValidTime,
  7: string ownerName,
  8: string ownerNum
}

struct BYODInfo {
  1: bool enable,
  2: bool support,
  3: bool dpx8enable
}

// Requests of this computer to the room host.
service ProjectionService {
  oneway void verify(1: string token),
  oneway void projectionRequest(1: i32 reqId, 2: MediaInfo info),
  oneway void projectionRestart(1: i32 reqId, 2: MediaInfo info),
  oneway void projectionStop(1: i32 sessionId),
  oneway void enableHighQuality(1: bool isHighQuality),
  oneway void setResolution(1: ResolutionType type, 2: i32 fps),
  oneway void recordRequest(),
  oneway void recordRequestV2(),
  oneway void recordStop(),
  oneway void getStatus(),
  oneway void recvShare(1: i32 reqId, 2: MediaInfo info),
  oneway void stopShare(1: i32 reqId),
  oneway void RequestOpenCoopshare(),
  oneway void RequestStopCoopshare(),
  oneway void syncAPInfo(1: string jsonVal),
  oneway void showAuthCode(1: bool show),
  oneway void coopshareAuthenticate(1: i32 reqId, 2: string code),
  oneway void uploadfileRequest(1: i32 reqId),
  oneway void coopshareShareFile(1: string fileid, 2: CoopshareUploadType type, 3: list<string> maillist),
  oneway void getRecordData(1: i64 startIndex, 2: i32 packageCount),
  oneway void checkAlive(),
  oneway void closeRecordTips(),
  oneway void setBYOD(1: bool enable)
}

// Notifications of the room host to this computer.
service ProjectionNotifyService {
  oneway void projectionSessionInit(1: i32 reqId, 2: i32 sessionId, 3: MediaInfo info),
  oneway void projectionStart(1: i32 sessionId),
  oneway void projectionRestart(1: i32 sessionId, 2: MediaInfo info),
  oneway void projectionStop(1: i32 sessionId),
  oneway void projectionReject(1: i32 reqId),
  oneway void keyframeRequest(1: i32 reqId),
  oneway void updateImagequality(1: i32 reqId, 2: i32 imagequality),
  oneway void setResolution(1: ResolutionType type, 2: i32 fps),
  oneway void setIsTalking(1: bool isTalking),
  oneway void recordStart(1: i32 port),
  oneway void recordReject(1: RejectReason reason),
  oneway void recordStop(),
  oneway void updataVideoCapability(1: string videoParam),
  oneway void updataStatus(1: ProjectionStatus status),
  oneway void shareIncoming(1: ShareInfo info),
  oneway void shareStop(1: i32 reqId),
  oneway void shareStreamStart(1: i32 reqId, 2: MediaInfo info),
  oneway void recvShareReqFaile(1: i32 reqId, 2: RecvError err),
  oneway void OpenCoopshare(1: string ip, 2: i32 port, 3: CoopshareType type),
  oneway void CloseCoopshare(1: i32 flags),
  oneway void updateCoopshareStatus(1: CoopshareStatus status),
  oneway void updateCoopshareAvailableStatus(1: bool available),
  oneway void updateAPInfo(1: string jsonVal),
  oneway void coopshareAuthCodeShow(1: bool show, 2: i32 time),
  oneway void coopshareAuthResult(1: i32 reqId, 2: string code, 3: string token),
  oneway void coopshareTokenExpired(1: string token),
  oneway void uploadfileResponse(1: i32 reqId, 2: bool accept, 3: string fileid, 4: i32 port),
  oneway void updateCloudStorageStatus(1: bool enable),
  oneway void updateCoopshareUploadingType(1: CoopshareUploadType type),
  oneway void updateCoopshareUploadResult(1: CoopshareUploadResultInfo result),
  oneway void updateSessionActive(1: i32 iSessionId, 2: bool active),
  oneway void updateRecordStatus(1: RecordStatus eRecordStatus),
  oneway void sendRecordData(1: i64 packageIndex, 2: list<string> recordData),
  oneway void updateResolution(1: DevcieResolution resolution),
  oneway void updateBYOD(1: BYODInfo byodInfo),
  oneway void updateHostBYODStatus(1: ByodStatus status),
  oneway void updateEncodeResolution(1: i32 width, 2: i32 height, 3: i32 fps),
  oneway void updateBYODSwitchable(1: bool bSwitchable)
}
