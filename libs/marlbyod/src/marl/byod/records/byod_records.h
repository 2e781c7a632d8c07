#pragma once

// The bodies of the /byod/v1 messages as records, in two forms: the
// sessions' (marl::byod) and the proxy's (marl::byod_proxy). Each record
// converts through the JSON library's hooks (nlohmann::json(record),
// json.get<Record>()) over one table of keys per direction.
//
// Reading follows GetJsonValue member by member: a missing or null member
// keeps the field silently; a member of the wrong JSON type keeps it and logs
// "GetJsonValue raise exception: what:[...], key:[...]" on "marl.base.json";
// reading goes on with the next key. A nested record given as a non-object
// reads no fields and says nothing; a record list must be a JSON array whose
// elements each fill a new element, the whole result replacing the previous
// list. Writing emits every key of the record's write table, whatever
// the field holds. Neither direction fails as a whole; writers throw only for
// texts that are not UTF-8 (ToJsonString's rule).

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "marl/base/json/json_fields.h"
#include "marl/base/json/json_helper.h"
#include "marl/byod/byod_types.h"

namespace marl::byod::records {

using base::json::Field;

// Fills `record` from the members of `json` named in `fields`; nothing when
// `json` is not an object.
template <typename R, typename... F>
void ReadFields(const nlohmann::json& json, R& record, const std::tuple<F...>& fields) noexcept {
  if (!json.is_object()) return;
  std::apply([&](const auto&... field) { (base::json::GetJsonValue(json, field.key, record.*(field.member)), ...); },
             fields);
}

// The object holding every field named in `fields`.
template <typename R, typename... F>
void WriteFields(nlohmann::json& json, const R& record, const std::tuple<F...>& fields) {
  json = nlohmann::json::object();
  std::apply([&](const auto&... field) { ((json[field.key] = record.*(field.member)), ...); }, fields);
}

// Compact text, members in key order.
template <typename R>
std::string ToJsonText(const R& record) {
  return serialize::ToJsonString(nlohmann::json(record));
}

// A fresh record filled from `text`; a text that is not JSON, or not an
// object, gives the fresh record.
template <typename R>
R FromJsonText(const std::string& text) noexcept {
  R record;
  try {
    from_json(base::json::Parse(text), record);
  } catch (const std::exception&) {
  }
  return record;
}

}  // namespace marl::byod::records

// One record's conversion hooks over its read and write tables.
#define MARL_BYOD_RECORD_HOOKS(Type, readFields, writeFields)                                  \
  inline void from_json(const nlohmann::json& json, Type& record) {                            \
    ::marl::byod::records::ReadFields(json, record, readFields);                               \
  }                                                                                            \
  inline void to_json(nlohmann::json& json, const Type& record) {                              \
    ::marl::byod::records::WriteFields(json, record, writeFields);                             \
  }

namespace marl::byod {

using records::Field;

// The client API's VideoResolution, VideoCapability and HostAudioCapability
// stand for the sessions' resolution, video capability and host audio
// capability.
inline constexpr auto kVideoResolutionFields =
    std::tuple{Field("width", &VideoResolution::width), Field("height", &VideoResolution::height),
               Field("fps", &VideoResolution::fps)};
MARL_BYOD_RECORD_HOOKS(VideoResolution, kVideoResolutionFields, kVideoResolutionFields)

inline constexpr auto kVideoCapabilityFields =
    std::tuple{Field("resolution", &VideoCapability::resolution), Field("codec", &VideoCapability::codec),
               Field("transports", &VideoCapability::transports)};
MARL_BYOD_RECORD_HOOKS(VideoCapability, kVideoCapabilityFields, kVideoCapabilityFields)

struct ByodAudioFormat {
  int ar = 0;  // sample rate in Hz
  int ac = 0;  // channels
  int ab = 0;  // bits per sample
};
inline constexpr auto kAudioFormatFields = std::tuple{
    Field("ar", &ByodAudioFormat::ar), Field("ac", &ByodAudioFormat::ac), Field("ab", &ByodAudioFormat::ab)};
MARL_BYOD_RECORD_HOOKS(ByodAudioFormat, kAudioFormatFields, kAudioFormatFields)

struct ByodAudioDevice {
  int id = 0;
  std::string name;
  std::string type;  // "SPK" or "MIC"
  std::vector<ByodAudioFormat> cap;
};
inline constexpr auto kAudioDeviceFields =
    std::tuple{Field("id", &ByodAudioDevice::id), Field("name", &ByodAudioDevice::name),
               Field("type", &ByodAudioDevice::type), Field("cap", &ByodAudioDevice::cap)};
MARL_BYOD_RECORD_HOOKS(ByodAudioDevice, kAudioDeviceFields, kAudioDeviceFields)

struct ByodAudioCapability {
  std::vector<std::string> codec;
  std::vector<ByodAudioDevice> devices;
  bool supportEncrypt = false;
};
inline constexpr auto kAudioCapabilityFields =
    std::tuple{Field("codec", &ByodAudioCapability::codec), Field("devices", &ByodAudioCapability::devices),
               Field("supportEncrypt", &ByodAudioCapability::supportEncrypt)};
MARL_BYOD_RECORD_HOOKS(ByodAudioCapability, kAudioCapabilityFields, kAudioCapabilityFields)

// The answer to "/byod/v1/capability" and the body of its notify.
struct ByodClientCapability {
  int code = 0;
  bool uac = false;
  bool uvc = false;
  bool enable = false;
  std::string reason;
  VideoCapability video;
  ByodAudioCapability audio;
};
inline constexpr auto kClientCapabilityFields = std::tuple{
    Field("code", &ByodClientCapability::code),     Field("uac", &ByodClientCapability::uac),
    Field("uvc", &ByodClientCapability::uvc),       Field("enable", &ByodClientCapability::enable),
    Field("reason", &ByodClientCapability::reason), Field("video", &ByodClientCapability::video),
    Field("audio", &ByodClientCapability::audio)};
MARL_BYOD_RECORD_HOOKS(ByodClientCapability, kClientCapabilityFields, kClientCapabilityFields)

struct ByodVideoFormat {
  std::string codec;
  int width = 0;
  int height = 0;
  int fps = 0;
  int port = 0;
  std::string enc_key;  // NOLINT: the JSON key
  int conv = 0;
  // The media transport ("stp", "trpt"); no hook reads or writes it, the
  // sessions write it themselves where a body needs it.
  std::string transport;
};
inline constexpr auto kVideoFormatFields =
    std::tuple{Field("codec", &ByodVideoFormat::codec), Field("width", &ByodVideoFormat::width),
               Field("height", &ByodVideoFormat::height), Field("fps", &ByodVideoFormat::fps),
               Field("port", &ByodVideoFormat::port),     Field("enc_key", &ByodVideoFormat::enc_key),
               Field("conv", &ByodVideoFormat::conv)};
MARL_BYOD_RECORD_HOOKS(ByodVideoFormat, kVideoFormatFields, kVideoFormatFields)

struct ByodPhoneMessage {
  int offhook = 0;
  int mute = 0;
  int ring = 0;
  int hold = 0;
  int micphone = 0;
};
inline constexpr auto kPhoneMessageFields =
    std::tuple{Field("offhook", &ByodPhoneMessage::offhook), Field("mute", &ByodPhoneMessage::mute),
               Field("ring", &ByodPhoneMessage::ring), Field("hold", &ByodPhoneMessage::hold),
               Field("micphone", &ByodPhoneMessage::micphone)};
MARL_BYOD_RECORD_HOOKS(ByodPhoneMessage, kPhoneMessageFields, kPhoneMessageFields)

// The body of "/byod/v1/status/control". Volumes and sample rates start at
// -1, so a control that lacks them changes nothing.
struct ByodControlInfo {
  std::string video_switch;
  std::string audio_switch;
  std::string camera_state;
  std::string platform;  // read, never written
  int spk_vol = -1;
  int mic_vol = -1;
  std::string spk_mute;
  std::string mic_mute;
  std::string spk_alt;
  std::string mic_alt;
  int spk_sample = -1;
  int mic_sample = -1;
  ByodVideoFormat video_format;
  ByodPhoneMessage phone_message;
};
#define MARL_BYOD_CONTROL_FIELDS(R, ...)                                                                         \
  std::tuple {                                                                                                   \
    Field("video_switch", &R::video_switch), Field("audio_switch", &R::audio_switch),                            \
        Field("camera_state", &R::camera_state), __VA_ARGS__ Field("spk_vol", &R::spk_vol),                      \
        Field("mic_vol", &R::mic_vol), Field("spk_mute", &R::spk_mute), Field("mic_mute", &R::mic_mute),         \
        Field("spk_alt", &R::spk_alt), Field("mic_alt", &R::mic_alt), Field("spk_sample", &R::spk_sample),       \
        Field("mic_sample", &R::mic_sample), Field("video_format", &R::video_format),                            \
        Field("phone_message", &R::phone_message)                                                                \
  }
inline constexpr auto kControlInfoReadFields =
    MARL_BYOD_CONTROL_FIELDS(ByodControlInfo, Field("platform", &ByodControlInfo::platform), );
inline constexpr auto kControlInfoWriteFields = MARL_BYOD_CONTROL_FIELDS(ByodControlInfo, );
MARL_BYOD_RECORD_HOOKS(ByodControlInfo, kControlInfoReadFields, kControlInfoWriteFields)

// The body of "/byod/v1/status/notify".
struct ByodDeviceStatus {
  std::string ip;
  std::string mac;
  bool pc_connected = false;
  int system_type = 0;
  std::string byod_button;
  bool byod_started = false;
  std::string byod_mode;
  std::string dev_status;
  std::string busy_status;
  bool dpsignal = false;
};
inline constexpr auto kDeviceStatusFields = std::tuple{
    Field("ip", &ByodDeviceStatus::ip),
    Field("mac", &ByodDeviceStatus::mac),
    Field("pc_connected", &ByodDeviceStatus::pc_connected),
    Field("system_type", &ByodDeviceStatus::system_type),
    Field("byod_button", &ByodDeviceStatus::byod_button),
    Field("byod_started", &ByodDeviceStatus::byod_started),
    Field("byod_mode", &ByodDeviceStatus::byod_mode),
    Field("dev_status", &ByodDeviceStatus::dev_status),
    Field("busy_status", &ByodDeviceStatus::busy_status),
    Field("dpsignal", &ByodDeviceStatus::dpsignal)};
MARL_BYOD_RECORD_HOOKS(ByodDeviceStatus, kDeviceStatusFields, kDeviceStatusFields)

// The status of "/byod/v1/status/query"; unlike the control, every number
// starts at 0. The query's "reqlist" is a StatusQuery.
struct ByodStatusReport {
  int code = 0;
  std::string ip;
  std::string mac;
  bool pc_connected = false;
  bool dpsignal = false;
  int system_type = 0;
  std::string byod_button;
  bool byod_started = false;
  std::string byod_mode;
  int spk_vol = 0;
  int mic_vol = 0;
  std::string spk_mute;
  std::string mic_mute;
  std::string spk_alt;
  std::string mic_alt;
  int spk_sample = 0;
  int mic_sample = 0;
  ByodVideoFormat video_format;
  ByodPhoneMessage phone_message;
};
inline constexpr auto kStatusReportFields = std::tuple{
    Field("code", &ByodStatusReport::code),
    Field("ip", &ByodStatusReport::ip),
    Field("mac", &ByodStatusReport::mac),
    Field("pc_connected", &ByodStatusReport::pc_connected),
    Field("dpsignal", &ByodStatusReport::dpsignal),
    Field("system_type", &ByodStatusReport::system_type),
    Field("byod_button", &ByodStatusReport::byod_button),
    Field("byod_started", &ByodStatusReport::byod_started),
    Field("byod_mode", &ByodStatusReport::byod_mode),
    Field("spk_vol", &ByodStatusReport::spk_vol),
    Field("mic_vol", &ByodStatusReport::mic_vol),
    Field("spk_mute", &ByodStatusReport::spk_mute),
    Field("mic_mute", &ByodStatusReport::mic_mute),
    Field("spk_alt", &ByodStatusReport::spk_alt),
    Field("mic_alt", &ByodStatusReport::mic_alt),
    Field("spk_sample", &ByodStatusReport::spk_sample),
    Field("mic_sample", &ByodStatusReport::mic_sample),
    Field("video_format", &ByodStatusReport::video_format),
    Field("phone_message", &ByodStatusReport::phone_message)};
MARL_BYOD_RECORD_HOOKS(ByodStatusReport, kStatusReportFields, kStatusReportFields)

// A plain reply.
struct ByodResult {
  int code = 0;
  std::string reason;
};
inline constexpr auto kResultFields = std::tuple{Field("code", &ByodResult::code), Field("reason", &ByodResult::reason)};
MARL_BYOD_RECORD_HOOKS(ByodResult, kResultFields, kResultFields)

// A query for status items; only read.
struct StatusQuery {
  std::vector<std::string> reqlist;
};
inline constexpr auto kStatusQueryFields = std::tuple{Field("reqlist", &StatusQuery::reqlist)};
MARL_BYOD_RECORD_HOOKS(StatusQuery, kStatusQueryFields, kStatusQueryFields)

// The records under the client API's names.
using AudioFormat = ByodAudioFormat;
using AudioDevice = ByodAudioDevice;
using AudioCapability = ByodAudioCapability;
using CapabilityReply = ByodClientCapability;
using VideoFormat = ByodVideoFormat;
using PhoneMessage = ByodPhoneMessage;
using StatusData = ByodControlInfo;
using DeviceStatus = ByodDeviceStatus;
using StatusReport = ByodStatusReport;
using ResultReply = ByodResult;

}  // namespace marl::byod

// The proxy's form: the audio format carries "bl", the control has no
// "platform", the video format no transport, and the video capability is
// written without "transports".
namespace marl::byod_proxy {

using byod::records::Field;
using byod::VideoResolution;

struct ByodVideoCapability {
  std::vector<VideoResolution> resolution;
  std::vector<std::string> codec;
  std::vector<std::string> transports;  // read, not written back
};
inline constexpr auto kVideoCapabilityReadFields =
    std::tuple{Field("resolution", &ByodVideoCapability::resolution), Field("codec", &ByodVideoCapability::codec),
               Field("transports", &ByodVideoCapability::transports)};
inline constexpr auto kVideoCapabilityWriteFields =
    std::tuple{Field("resolution", &ByodVideoCapability::resolution), Field("codec", &ByodVideoCapability::codec)};
MARL_BYOD_RECORD_HOOKS(ByodVideoCapability, kVideoCapabilityReadFields, kVideoCapabilityWriteFields)

struct ByodAudioFormat {
  int ar = 0;
  int ac = 0;
  int ab = 0;
  int bl = 0;
};
inline constexpr auto kAudioFormatFields =
    std::tuple{Field("ar", &ByodAudioFormat::ar), Field("ac", &ByodAudioFormat::ac),
               Field("ab", &ByodAudioFormat::ab), Field("bl", &ByodAudioFormat::bl)};
MARL_BYOD_RECORD_HOOKS(ByodAudioFormat, kAudioFormatFields, kAudioFormatFields)

struct ByodAudioDevice {
  int id = 0;
  std::string name;
  std::string type;
  std::vector<ByodAudioFormat> cap;
};
inline constexpr auto kAudioDeviceFields =
    std::tuple{Field("id", &ByodAudioDevice::id), Field("name", &ByodAudioDevice::name),
               Field("type", &ByodAudioDevice::type), Field("cap", &ByodAudioDevice::cap)};
MARL_BYOD_RECORD_HOOKS(ByodAudioDevice, kAudioDeviceFields, kAudioDeviceFields)

struct ByodAudioCapability {
  std::vector<std::string> codec;
  std::vector<ByodAudioDevice> devices;
  bool supportEncrypt = false;
};
inline constexpr auto kAudioCapabilityFields =
    std::tuple{Field("codec", &ByodAudioCapability::codec), Field("devices", &ByodAudioCapability::devices),
               Field("supportEncrypt", &ByodAudioCapability::supportEncrypt)};
MARL_BYOD_RECORD_HOOKS(ByodAudioCapability, kAudioCapabilityFields, kAudioCapabilityFields)

struct ByodClientCapability {
  int code = 0;
  bool uac = false;
  bool uvc = false;
  bool enable = false;
  std::string reason;
  ByodVideoCapability video;
  ByodAudioCapability audio;
};
inline constexpr auto kClientCapabilityFields = std::tuple{
    Field("code", &ByodClientCapability::code),     Field("uac", &ByodClientCapability::uac),
    Field("uvc", &ByodClientCapability::uvc),       Field("enable", &ByodClientCapability::enable),
    Field("reason", &ByodClientCapability::reason), Field("video", &ByodClientCapability::video),
    Field("audio", &ByodClientCapability::audio)};
MARL_BYOD_RECORD_HOOKS(ByodClientCapability, kClientCapabilityFields, kClientCapabilityFields)

struct ByodVideoFormat {
  std::string codec;
  int width = 0;
  int height = 0;
  int fps = 0;
  int port = 0;
  std::string enc_key;  // NOLINT: the JSON key
  int conv = 0;
};
inline constexpr auto kVideoFormatFields =
    std::tuple{Field("codec", &ByodVideoFormat::codec), Field("width", &ByodVideoFormat::width),
               Field("height", &ByodVideoFormat::height), Field("fps", &ByodVideoFormat::fps),
               Field("port", &ByodVideoFormat::port),     Field("enc_key", &ByodVideoFormat::enc_key),
               Field("conv", &ByodVideoFormat::conv)};
MARL_BYOD_RECORD_HOOKS(ByodVideoFormat, kVideoFormatFields, kVideoFormatFields)

using byod::ByodPhoneMessage;

struct ByodControlInfo {
  std::string video_switch;
  std::string audio_switch;
  std::string camera_state;
  int spk_vol = -1;
  int mic_vol = -1;
  std::string spk_mute;
  std::string mic_mute;
  std::string spk_alt;
  std::string mic_alt;
  int spk_sample = -1;
  int mic_sample = -1;
  ByodVideoFormat video_format;
  ByodPhoneMessage phone_message;
};
inline constexpr auto kControlInfoFields = MARL_BYOD_CONTROL_FIELDS(ByodControlInfo, );
MARL_BYOD_RECORD_HOOKS(ByodControlInfo, kControlInfoFields, kControlInfoFields)

}  // namespace marl::byod_proxy

#undef MARL_BYOD_CONTROL_FIELDS
