// Blocks a Bluetooth relay delivers into the pass-through interface's
// receive path, in each framing: the first input byte picks the framing
// (modulo 3: older SPP frames, unified frames, bare reports) and the command
// whose replies are drained (divided by 3); every datagram after it is one
// block. The interface is opened over a relay that answers the
// greeting; then the blocks arrive and the queued replies are drained.
// Nothing is read or written outside its buffer; events stay within their
// record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "beamora/testing/devsim/km3_mcu_device.h"
#include "beamora/testing/devsim/spp_relay.h"
#include "fuzz_input.h"
#include "km3/km3_if_proxy_bt_private.h"
#include "usblink/tracer.h"

namespace {

using beamora::testing::devsim::Km3McuDevice;
using beamora::testing::devsim::SppRelay;
using namespace usblink;

constexpr int kReportLen = 64;

// A relay that reports its link and answers every send with the greeting's
// echo, delivered at once.
class EchoRelay : public Km3If {
 public:
  explicit EchoRelay(int framing) : m_framing(framing) {
    std::vector<uint8_t> hello(32, 0);
    std::memcpy(hello.data(), "hello KM3-BT-PASSTHOUGH device!", 31);
    const auto frame = Km3McuDevice::Frame(0, 0, 0, hello);
    if (framing == 1) {
      m_echo.push_back(SppRelay::UnifiedFrame(1, 0x88, 0, 0, std::vector<uint8_t>(frame.begin() + 2, frame.end())));
    } else {
      for (auto& report : SppRelay::Reports(frame, kReportLen, 0)) {
        m_echo.push_back(framing == 0 ? SppRelay::OlderFrame(1, {report}) : report);
      }
    }
  }
  bool IsOpen() override { return true; }
  bool Close() override { return true; }
  bool GetVersion(Version&) override { return false; }
  bool Reset(BootMode) override { return false; }
  bool GetFeatures(DeviceFeatures&) override { return false; }
  bool GetSettings(DeviceSettings&, DeviceSettingVersion&) override { return false; }
  bool GetIdleStatus(int, DeviceStatus&) override { return false; }
  bool PassthoughReq(Passthough& desc) override {
    std::memset(&desc, 0, sizeof(desc));
    desc.raw[35] = kReportLen;
    desc.raw[38] = 0x04;
    std::memcpy(desc.raw + 39, m_framing == 1 ? "2.0" : "1.0", 4);
    desc.raw[44] = m_framing == 2 ? 1 : 0;
    return true;
  }
  bool SetPTEventHandle(void* handle) override {
    m_handler = static_cast<OSMessageH*>(handle);
    return true;
  }
  bool BeforePassThough() override { return true; }
  bool AfterPassThough() override { return true; }
  bool PassThough(void*, int, int) override {
    if (m_handler && !m_answered) {
      m_answered = true;
      for (auto& block : m_echo) m_handler->OnMessage(block.data(), static_cast<int>(block.size()), 0);
    }
    return true;
  }

 private:
  int m_framing;
  OSMessageH* m_handler = nullptr;
  bool m_answered = false;
  std::vector<std::vector<uint8_t>> m_echo;
};

class CheckingSink : public EventIf {
 public:
  int OnEvent(EventInfo* event) override {
    BEAMORA_FUZZ_CHECK(event->size <= sizeof(event->data));
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tracer::Instance().SetLevel(0);
  if (size < 1) return 0;
  static CheckingSink sink;
  auto relay = std::make_shared<EchoRelay>(data[0] % 3);
  Km3IfProxyBTPrivate bt(&sink);
  BEAMORA_FUZZ_CHECK(bt.Open(relay));
  for (const auto& block : beamora::fuzz::SplitDatagrams(data + 1, size - 1)) {
    // A copy of its own size, so that any read beyond the block is seen.
    std::vector<uint8_t> copy(block.begin(), block.end());
    bt.OnMessage(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()), 0);
  }
  uint8_t reply[300];
  for (int n = 0; n >= 0;) {
    n = bt.MCUMsgRecv(static_cast<uint8_t>(data[0] / 3), nullptr, nullptr, reply, sizeof(reply), 1);
    BEAMORA_FUZZ_CHECK(n <= int(sizeof(reply)));
  }
  bt.Close();
  return 0;
}
