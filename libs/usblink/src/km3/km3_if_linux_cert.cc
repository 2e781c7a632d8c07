// CA certificates, the TLS steps, pass-through controls, sensors and the
// factory-test commands. The device-owned records follow the text; not
// checked against a device. Certificate and TLS bytes are never logged;
// the factory test command and its answer are printed as text.
#include <algorithm>
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire Dev(uint16_t id) { return {2, id}; }
constexpr Km3Wire kCert = Dev(0x0233);
constexpr Km3Wire kTls = Dev(0x02C8);
constexpr Km3Wire kTestCmd{10, 0x0A01};
constexpr int kTestProcessMs = 3000;
constexpr int kNameMax = 255;
constexpr int kSensorEntry = 8;

// A TLS read: exactly the record, reply p2 the step; the status tells only the exchange.
bool TlsGet(Km3IfLinux& k3, const char* op, const char* what, uint32_t step, uint32_t index, ConfigTlsData& out,
            int timeoutMs) {
  int32_t p2 = 0;
  const bool ok = k3.Run(op, Km3Form::kGetSized, kTls, {.p2 = step, .p3 = index},
                         {.into = &out, .size = sizeof(out), .sizeRule = Km3Size::kExact,
                          .accept = Km3Accept::kP2Equals, .expectP2 = static_cast<int32_t>(step), .p2Out = &p2},
                         {.timeoutMs = timeoutMs});
  if (!ok) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:get tls %s failed, retval:%d, wparam:%d", op, what,
                             k3.GetLastError() == 0 ? 1 : 0, p2);
  }
  return ok;
}

// A TLS send: the record out, reply p2 the step; no pause.
bool TlsSend(Km3IfLinux& k3, const char* op, const char* what, uint32_t step, uint32_t index, const ConfigTlsData& in) {
  int32_t p2 = 0;
  int received = -1;
  const bool ok = k3.Run(op, Km3Form::kSet, kTls, With(in, step, index),
                         {.accept = Km3Accept::kP2Equals, .expectP2 = static_cast<int32_t>(step), .p2Out = &p2,
                          .received = &received},
                         {.pause = false});
  if (!ok && received >= 0) Tracer::Instance().Print(LOG_WARNING, "[%s()]:send tls %s failed, wparam:%d", op, what, p2);
  return ok;
}

// Reply p2 = 0 and the value in reply p3.
bool HeadValue(Km3IfLinux& k3, const char* op, Km3Wire wire, uint32_t selector, int& value) {
  return Value(k3, op, wire, {.p2 = selector}, value, {.form = Km3Form::kSet, .noPayload = false});
}

// The two overloads differ only in the text of a failed push.
bool InstallCert(Km3IfLinux& k3, const char* path, CaCertType type, CaCertError& err, bool widePath) {
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  if (!slash || !slash[1]) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:can't get file_name", "CertInstall");
    return false;
  }
  const std::string devicePath = std::string("/tmp/") + std::string(slash + 1, strnlen(slash + 1, kNameMax));
  if (!k3.FilePush(path, devicePath.c_str())) {
    if (widePath) {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:SYS_File_Push pHostFile:%s dev_file:%s failed\n", "CertInstall",
                               path, devicePath.c_str());
    } else {
      Tracer::Instance().Print(LOG_ERROR, "[%s()]:CertInstall pHostFile:%s dev_file:%s failed\n", "CertInstall", path,
                               devicePath.c_str());
    }
    return false;
  }
  int32_t p2 = 1;
  int received = -1;
  const bool ok = k3.Run("CertInstall", Km3Form::kSet, kCert,
                         {.p2 = 1, .p3 = E32(type), .payload = devicePath.c_str(),
                          .length = static_cast<int>(devicePath.size()) + 1},
                         {.p2Out = &p2, .received = &received});
  if (!ok && received >= 0 && p2 < 0) {
    err = static_cast<CaCertError>(p2);
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:dev ca install err code:%d\n", "CertInstall", p2);
  }
  return ok;
}

}  // namespace

bool Km3IfLinux::CertInstall(const char* path, CaCertType type, CaCertError& err) {
  return InstallCert(*this, path, type, err, false);
}

bool Km3IfLinux::CertInstall(const wchar_t* path, CaCertType type, CaCertError& err) {
  if (!path || !std::wcsrchr(path, L'/')) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:can't get file_name", "CertInstall");
    return false;
  }
  return InstallCert(*this, WStringToUtf8(path).c_str(), type, err, true);
}

bool Km3IfLinux::CertGetInfoList(CaCertInfoList& list) {
  return Run("CertGetInfoList", Km3Form::kGetSized, kCert, {.p2 = 3},
             {.into = &list, .size = sizeof(list), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::CertDelete(int index) { return Set(*this, "CertDelete", kCert, {.p2 = 2, .p3 = W(index)}); }

bool Km3IfLinux::GetTlsCsr(ConfigTlsData& out, int timeoutMs) { return TlsGet(*this, "GetTlsCsr", "csr", 1, 0, out, timeoutMs); }
bool Km3IfLinux::SendTlsCsr(int index, const ConfigTlsData& in) { return TlsSend(*this, "SendTlsCsr", "csr", 2, W(index), in); }
bool Km3IfLinux::GetTlsCertificate(int index, ConfigTlsData& out) {
  return TlsGet(*this, "GetTlsCertificate", "certificate", 3, W(index), out, 0);
}
bool Km3IfLinux::SendTlsCertificate(const ConfigTlsData& in) {
  return TlsSend(*this, "SendTlsCertificate", "certificate", 4, 0, in);
}

bool Km3IfLinux::GetDevIp(MainIpInfo& info) {
  return Run("GetDevIp", Km3Form::kGetSized, Dev(0x0245), {},
             {.into = &info, .size = sizeof(info), .sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::PassthoughReq(Passthough& request) {
  return Direct(*this, "PassthoughReq", Dev(0x02BE), {}, request, Km3Size::kExact, Km3Accept::kP2Zero);
}

bool Km3IfLinux::SetPassthroughControl(PassthroughCtrl control) {
  return Check(*this, "SetPassthroughControl", Dev(0x02C3), {.p2 = E32(control)}, {.noPayload = true});
}

bool Km3IfLinux::GetPassthroughControl(PassthroughCtrl control, int& value) {
  return HeadValue(*this, "GetPassthroughControl", Dev(0x02C3), E32(control), value);
}

bool Km3IfLinux::DeviceLedCtrl(DeviceLedType led, bool on) {
  return Set(*this, "DeviceLedCtrl", Dev(0x02C5), {.p2 = E32(led), .p3 = on});
}

bool Km3IfLinux::GetDeviceSensorValue(const std::vector<DeviceSensorInfo>& ids, std::vector<DeviceSensorInfo>& values) {
  if (ids.size() > static_cast<size_t>(kKm3MaxPayload / kSensorEntry)) return false;
  // Only the ids go out; the values are the device's to fill.
  std::vector<DeviceSensorInfo> entries(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) std::memcpy(entries[i].raw, ids[i].raw, 4);
  const int bytes = static_cast<int>(entries.size()) * kSensorEntry;
  std::vector<DeviceSensorInfo> reply(ids.size());
  int32_t count = 0;
  if (!Run("GetDeviceSensorValue", Km3Form::kSet, Dev(0x02C6),
           {.p2 = W(static_cast<int>(ids.size())), .payload = entries.data(), .length = bytes},
           {.into = reply.data(), .size = bytes, .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kP2Positive,
            .p2Out = &count},
           {.pause = false})) {
    return false;
  }
  // Never more entries than were asked for, whatever the device counts.
  const size_t take = std::min(static_cast<size_t>(count), reply.size());
  values.insert(values.end(), reply.begin(), reply.begin() + static_cast<long>(take));
  return true;
}

bool Km3IfLinux::SetDisplayBurnInTest(bool on) {
  return Run("SetDisplayBurnInTest", Km3Form::kSendOnly, Dev(0x02C4), {.p2 = on}, {});
}

bool Km3IfLinux::GetBtStatus(BtStatusType type, int& value) {
  return HeadValue(*this, "GetBtStatus", Dev(0x02CC), E32(type), value);
}

bool Km3IfLinux::WifiAuthTest(AuthTestCmd cmd) {
  return Direct(*this, "WifiAuthTest", Dev(0x0252), With(cmd), cmd, Km3Size::kUpTo, Km3Accept::kP2Zero);
}

bool Km3IfLinux::BtAuthTest(AuthTestCmd cmd) {
  return Direct(*this, "BtAuthTest", Dev(0x0253), With(cmd), cmd, Km3Size::kUpTo, Km3Accept::kP2Zero);
}

bool Km3IfLinux::SetupTestProcess() {
  return Check(*this, "SetupTestProcess", Dev(0x02CE), {}, {.timeoutMs = kTestProcessMs});
}

bool Km3IfLinux::SendTestCmd(const std::string& cmd, char* out, int outSize, int timeoutMs) {
  if (cmd.empty() || cmd.size() > static_cast<size_t>(kKm3MaxPayload)) return false;
  if (!out || outSize < 0) outSize = 0;  // a negative size would zero and fill far past the buffer
  if (outSize > 0) std::memset(out, 0, static_cast<size_t>(outSize));
  int received = -1;
  const bool ok = Run("SendTestCmd", Km3Form::kSet, kTestCmd,
                      {.payload = cmd.data(), .length = static_cast<int>(cmd.size())},
                      {.into = outSize > 0 ? out : nullptr, .size = outSize, .sizeRule = Km3Size::kUpTo,
                       .accept = Km3Accept::kAnyReply, .received = &received},
                      {.timeoutMs = timeoutMs,
                       .minusOne = true,
                       .afterSend = [&cmd] {
                         OSPrintInfo("send text size[%d]:\n%s\n--- END ---\n", static_cast<int>(cmd.size()),
                                     cmd.c_str());
                       }});
  const int shown = ok && out ? std::min(received, outSize) : 0;
  OSPrintInfo("recv text size[%d]:\n%.*s\n--- END ---\n", ok ? received : -1, std::max(shown, 0), out ? out : "");
  return ok;
}

int Km3IfLinux::TestFilePull(FileTypeR type, const char* deviceName, const char* hostPath,
                             std::function<bool(float)> progress) {
  if (!hostPath) {
    Tracer::Instance().Print(LOG_INFO, "[%s()]:file is null", "TestFilePull");
    return 10082;
  }
  std::string bytes;
  PullOutcome outcome;
  const int r = PullPass("TestFilePull", type, deviceName, -1, progress, &bytes, &outcome, 10);
  return r == 0 ? WriteHostFile(hostPath, bytes) : r;
}

bool Km3IfLinux::Poweroff() { return Run("Poweroff", Km3Form::kSendOnly, Dev(0x0296), {}, {}); }

}  // namespace NS_USBLINK
