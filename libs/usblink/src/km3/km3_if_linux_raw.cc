// The raw-stream adapters and the audio dump.
#include "km3/km3_if_linux.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr unsigned short kAudioDumpClass = 28;
constexpr Km3Wire kAudioDump{2, 0x0227};

}  // namespace

std::shared_ptr<HidRawTrans> Km3IfLinux::AddHidRawTrasn(unsigned short channelClass, HidRawTransIf* sink) {
  // Replacing a filed adapter would free it while the channel may still call it.
  if (m_RawTable.count(channelClass)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:last handle not remove before", "AddHidRawTrasn");
    return nullptr;
  }
  auto adapter = std::make_shared<HidRawTrans>(sink);
  m_RawTable[channelClass] = adapter;
  return adapter;
}

std::shared_ptr<HidRawTrans> Km3IfLinux::RemoveHidRawTrasn(unsigned short channelClass) {
  const auto it = m_RawTable.find(channelClass);
  if (it == m_RawTable.end()) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:not found hid raw handle", "RemoveHidRawTrasn");
    return nullptr;
  }
  auto adapter = std::move(it->second);
  m_RawTable.erase(it);
  return adapter;
}

bool Km3IfLinux::AudioDumpStart(HidRawTransIf* sink) {
  if (!HaveChannel("AudioDumpStart")) return false;
  const auto adapter = AddHidRawTrasn(kAudioDumpClass, sink);
  if (!adapter) return false;
  if (!m_Channel->MSG_Hook(kAudioDumpClass, adapter.get(), true)) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:Hook audio data failed!\n", "AudioDumpStart");
    RemoveHidRawTrasn(kAudioDumpClass);
    return false;
  }
  // The adapter stays installed whatever the exchange does; AudioDumpStop removes it.
  return Run("AudioDumpStart", Km3Form::kSet, kAudioDump, {.p2 = 1}, {.accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::AudioDumpStop(HidRawTransIf*) {
  if (!HaveChannel("AudioDumpStop") || !Lock()) return false;
  uint32_t session = 0;
  const bool sent = MsgSend(kAudioDump.cls, kAudioDump.id, 0, 0, 0, nullptr, 0, &session) == 0;
  int cls = kAudioDump.cls, expected = kAudioDump.id;
  const bool replied = MsgRecv(&cls, &expected, nullptr, nullptr, nullptr, nullptr, 0, m_ReplyMs, nullptr) >= 0;
  if (const auto adapter = RemoveHidRawTrasn(kAudioDumpClass)) {
    // Returns once a running call of the adapter is done; only then may it go.
    m_Channel->MSG_Hook(kAudioDumpClass, adapter.get(), false);
  }
  return Finish(sent && replied);
}

}  // namespace NS_USBLINK
