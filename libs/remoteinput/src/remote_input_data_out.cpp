#include "remote_input_data_out.h"

#include <chrono>

#include "log.h"
#include "schema/remote_input_event.pb.h"

namespace corvane::remoteinput {

namespace {

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1000000;
}

// The X keysyms of input-method keys, which the peer sees released at once.
bool ReleasedAtOnce(int32_t keysym) {
  return keysym == 0xFF24 || keysym == 0xFF25 || keysym == 0xFF26 || keysym == 0xFF2A || keysym == 0xFF30;
}

}  // namespace

CExternalOutputStream::CExternalOutputStream(std::shared_ptr<RemoteInputTransport> transport)
    : m_transport(std::move(transport)) {}

bool CExternalOutputStream::Next(void** data, int* size) {
  std::lock_guard lock(m_mutex);
  if (!m_pending) m_pending = std::make_shared<std::string>();
  const std::size_t at = m_pending->size();
  m_pending->resize(at + kChunk, '\0');
  *data = m_pending->data() + at;
  *size = kChunk;
  return true;
}

void CExternalOutputStream::BackUp(int count) {
  std::lock_guard lock(m_mutex);
  if (!m_pending || m_pending->empty()) return;
  m_pending->resize(m_pending->size() - std::min<std::size_t>(m_pending->size(), static_cast<std::size_t>(count)));
  SendLocked();
}

void CExternalOutputStream::SendPending() {
  std::lock_guard lock(m_mutex);
  if (m_pending && !m_pending->empty()) SendLocked();
}

void CExternalOutputStream::SendLocked() {
  if (!m_pending->empty() && m_transport) {
    Log(2, "External send Data Size [%u]", static_cast<unsigned>(m_pending->size()));
    m_transport->Send(reinterpret_cast<const uint8_t*>(m_pending->data()), m_pending->size());
  }
  m_pending.reset();
}

int64_t CExternalOutputStream::ByteCount() const {
  std::lock_guard lock(m_mutex);
  return m_pending ? static_cast<int64_t>(m_pending->size()) : 0;
}

StreamProtoOutput::StreamProtoOutput(std::shared_ptr<CExternalOutputStream> stream)
    : m_stream(std::move(stream)),
      m_coded(std::make_shared<google::protobuf::io::CodedOutputStream>(m_stream.get(), true)) {}

bool StreamProtoOutput::Serialize(const google::protobuf::MessageLite& message) {
  return message.SerializeToCodedStream(m_coded.get());
}

void StreamProtoOutput::Flush() {
  m_coded->Trim();
  // One Send per message, also for one that filled its last chunk exactly.
  m_stream->SendPending();
}

RemoteInputDataOut::RemoteInputDataOut(std::shared_ptr<CExternalOutputStream> stream) {
  SetOutputStream(std::move(stream));
}

void RemoteInputDataOut::SetOutputStream(std::shared_ptr<CExternalOutputStream> stream) {
  if (!stream) return;
  std::lock_guard lock(m_mutex);
  if (m_output) m_output->Flush();
  m_output = std::make_shared<StreamProtoOutput>(stream);
  Log(2, "Control DataOut[%p] SetOutputStream[%p] Cur Stream[%p]", static_cast<void*>(this),
      static_cast<void*>(stream.get()), static_cast<void*>(m_output.get()));
}

template <typename Fill>
bool RemoteInputDataOut::Send(Fill fill) {
  eventdefine::RemoteInputEvent event;
  fill(event);
  event.set_timestamp(MonotonicMs());
  std::lock_guard lock(m_mutex);
  if (!m_output) return false;
  const bool ok = m_output->Serialize(event);
  m_output->Flush();
  return ok;
}

bool RemoteInputDataOut::SendMouse(const MouseEventData& d) {
  Log(2, "SendMouse buttons[%d] x[%d] y[%d] width[%d] height[%d]", d.buttons, d.x, d.y, d.width, d.height);
  return Send([&](eventdefine::RemoteInputEvent& e) {
    auto* m = e.mutable_mouseevent();
    m->set_buttons(d.buttons);
    m->set_x(d.x);
    m->set_y(d.y);
    m->set_width(d.width);
    m->set_height(d.height);
  });
}

bool RemoteInputDataOut::SendWheel(const WheelEventData& d) {
  Log(2, "SendWheel horizon[%d] vertical[%d]", d.horizon, d.vertical);
  return Send([&](eventdefine::RemoteInputEvent& e) {
    e.mutable_wheelevent()->set_horizon(d.horizon);
    e.mutable_wheelevent()->set_vertical(d.vertical);
  });
}

bool RemoteInputDataOut::SendKey(const KeyEventData& d) {
  Log(2, "SendKey down[%s]", d.down ? "true" : "false");
  const bool ok = Send([&](eventdefine::RemoteInputEvent& e) {
    auto* k = e.mutable_keyevent();
    k->set_keycode(d.keycode);
    k->set_keysym(d.keysym);
    k->set_down(d.down);
  });
  if (d.down && ReleasedAtOnce(d.keysym)) SendKey({d.keysym, d.keycode, false});
  return ok;
}

bool RemoteInputDataOut::UpdateScreenInfo(const ScreenInfo& s) {
  Log(2, "UpdateScreenInfo count[%d], index[%d], audioSharing[%d], shareMode[%d]", s.count, s.index,
      s.audioSharing ? 1 : 0, static_cast<int>(s.shareMode));
  return Send([&](eventdefine::RemoteInputEvent& e) {
    auto* u = e.mutable_updatescreeninfoevent();
    u->set_count(s.count);
    u->set_index(s.index);
    u->set_audiosharing(s.audioSharing);
    u->set_sharemode(static_cast<eventdefine::ShareMode>(s.shareMode));
  });
}

bool RemoteInputDataOut::ModifyScreenInfo(const ScreenInfoChange& s) {
  Log(2, "ModifyScreenInfo index[%d], audioSharing[%d], shareMode[%d]", s.index, s.audioSharing ? 1 : 0,
      static_cast<int>(s.shareMode));
  return Send([&](eventdefine::RemoteInputEvent& e) {
    auto* m = e.mutable_modifyscreeninfoevent();
    m->set_index(s.index);
    m->set_audiosharing(s.audioSharing);
    m->set_sharemode(static_cast<eventdefine::ShareMode>(s.shareMode));
  });
}

bool RemoteInputDataOut::Ack(const AckData& a) {
  Log(2, "Ack bizCode[%d], message[%s]", a.bizCode, a.message.c_str());
  return Send([&](eventdefine::RemoteInputEvent& e) {
    e.mutable_ackmsg()->set_bizcode(a.bizCode);
    e.mutable_ackmsg()->set_message(a.message);
  });
}

}  // namespace corvane::remoteinput
