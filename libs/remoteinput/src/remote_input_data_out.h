#pragma once

// The sending half of the remote-input object: each send operation builds
// one RemoteInputEvent and hands its serialised bytes, as one piece, to the
// transport. The transport's Send runs under the data out's and the
// stream's locks: it must not call back into the same object.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <memory>
#include <mutex>
#include <string>

#include "corvane/remoteinput/remote_input.h"

namespace google::protobuf {
class MessageLite;
}

namespace corvane::remoteinput {

// Collects one message in a growing buffer of 100-byte chunks and sends it
// when the coded stream hands back the unused part of its last chunk.
class CExternalOutputStream : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  static constexpr int kChunk = 100;
  explicit CExternalOutputStream(std::shared_ptr<RemoteInputTransport> transport);
  ~CExternalOutputStream() override = default;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override;
  bool AllowsAliasing() const override { return false; }

  // Sends what is pending (a message that ended exactly on a chunk's end,
  // which BackUp never saw) and drops it.
  void SendPending();

 private:
  void SendLocked();

  mutable std::mutex m_mutex;
  std::shared_ptr<std::string> m_pending;
  std::shared_ptr<RemoteInputTransport> m_transport;
};

class StreamProtoOutput {
 public:
  explicit StreamProtoOutput(std::shared_ptr<CExternalOutputStream> stream);
  bool Serialize(const google::protobuf::MessageLite& message);
  void Flush();

 private:
  std::shared_ptr<CExternalOutputStream> m_stream;
  std::shared_ptr<google::protobuf::io::CodedOutputStream> m_coded;
};

class RemoteInputDataOut {
 public:
  explicit RemoteInputDataOut(std::shared_ptr<CExternalOutputStream> stream);
  void SetOutputStream(std::shared_ptr<CExternalOutputStream> stream);

  bool SendMouse(const MouseEventData& data);
  bool SendWheel(const WheelEventData& data);
  bool SendKey(const KeyEventData& data);
  bool UpdateScreenInfo(const ScreenInfo& info);
  bool ModifyScreenInfo(const ScreenInfoChange& info);
  bool Ack(const AckData& ack);

 private:
  template <typename Fill>
  bool Send(Fill fill);

  std::mutex m_mutex;
  std::shared_ptr<StreamProtoOutput> m_output;
};

}  // namespace corvane::remoteinput
