#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TVirtualTransport.h>

namespace marl::rpc_client {

// The transport the RPC protocol reads from: passes everything through to
// `inner` and lets one message read at most `limit` bytes. BeginMessage
// (called by RpcBinaryProtocol at each message header) restarts the count; a
// read that would go past the limit throws TTransportException
// CORRUPTED_DATA "MaxMessageSize reached" and reads nothing, so that the
// connection ends. Used by one reader at a time, like the stream beneath.
class MessageLimitTransport : public apache::thrift::transport::TVirtualTransport<MessageLimitTransport> {
 public:
  MessageLimitTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner, uint32_t limit);

  void BeginMessage() { m_left = m_limit; }

  bool isOpen() const override { return m_inner->isOpen(); }
  bool peek() override { return m_inner->peek(); }
  void open() override { m_inner->open(); }
  void close() override { m_inner->close(); }
  void flush() override { m_inner->flush(); }
  const std::string getOrigin() const override { return m_inner->getOrigin(); }
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len) { m_inner->write(buf, len); }
  uint32_t readEnd() { return m_inner->readEnd(); }
  uint32_t writeEnd() { return m_inner->writeEnd(); }
  const std::shared_ptr<apache::thrift::transport::TTransport>& Inner() const { return m_inner; }

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> m_inner;
  uint32_t m_limit;
  uint32_t m_left;
};

// The binary protocol of the RPC connections, over a MessageLimitTransport.
// Besides the string and container limits of TBinaryProtocol, it refuses a
// field, key, value or element type that the binary protocol does not define
// (TProtocolException INVALID_DATA) before the value becomes a TType, so
// that neither generated readers nor skip() see an undefined type.
class RpcBinaryProtocol : public apache::thrift::protocol::TBinaryProtocol {
 public:
  RpcBinaryProtocol(std::shared_ptr<MessageLimitTransport> transport, int32_t stringLimit, int32_t containerLimit);

  uint32_t readMessageBegin_virt(std::string& name, apache::thrift::protocol::TMessageType& type,
                                 int32_t& seqid) override;
  uint32_t readFieldBegin_virt(std::string& name, apache::thrift::protocol::TType& fieldType,
                               int16_t& fieldId) override;
  uint32_t readMapBegin_virt(apache::thrift::protocol::TType& keyType, apache::thrift::protocol::TType& valType,
                             uint32_t& size) override;
  uint32_t readListBegin_virt(apache::thrift::protocol::TType& elemType, uint32_t& size) override;
  uint32_t readSetBegin_virt(apache::thrift::protocol::TType& elemType, uint32_t& size) override;
  // Through the checked reads above (the runtime's skip would call the
  // unchecked ones of TBinaryProtocol directly).
  uint32_t skip_virt(apache::thrift::protocol::TType type) override;

 private:
  uint32_t ReadType(apache::thrift::protocol::TType& type);
  uint32_t ReadSize(uint32_t& size);
  template <typename Sequence>
  uint32_t ReadSequenceBegin(apache::thrift::protocol::TType& elemType, uint32_t& size);

  std::shared_ptr<MessageLimitTransport> m_limited;
};

}  // namespace marl::rpc_client
