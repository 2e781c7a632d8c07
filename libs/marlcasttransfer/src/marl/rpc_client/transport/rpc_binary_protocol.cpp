#include "marl/rpc_client/transport/rpc_binary_protocol.h"

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace marl::rpc_client {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransportException;

namespace {

// The value types the binary protocol writes; anything else is refused.
TType CheckedType(int8_t raw) {
  switch (raw) {
    case apache::thrift::protocol::T_BOOL:
    case apache::thrift::protocol::T_BYTE:
    case apache::thrift::protocol::T_DOUBLE:
    case apache::thrift::protocol::T_I16:
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_I64:
    case apache::thrift::protocol::T_STRING:
    case apache::thrift::protocol::T_STRUCT:
    case apache::thrift::protocol::T_MAP:
    case apache::thrift::protocol::T_SET:
    case apache::thrift::protocol::T_LIST:
      return static_cast<TType>(raw);
    default:
      throw TProtocolException(TProtocolException::INVALID_DATA, "invalid TType " + std::to_string(raw));
  }
}

}  // namespace

MessageLimitTransport::MessageLimitTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner,
                                             uint32_t limit)
    : TVirtualTransport(inner->getConfiguration()), m_inner(std::move(inner)), m_limit(limit), m_left(limit) {}

uint32_t MessageLimitTransport::read(uint8_t* buf, uint32_t len) {
  if (len > m_left) throw TTransportException(TTransportException::CORRUPTED_DATA, "MaxMessageSize reached");
  const uint32_t got = m_inner->read(buf, len);
  m_left -= got;
  return got;
}

RpcBinaryProtocol::RpcBinaryProtocol(std::shared_ptr<MessageLimitTransport> transport, int32_t stringLimit,
                                     int32_t containerLimit)
    : apache::thrift::protocol::TBinaryProtocol(transport, stringLimit, containerLimit, false, true), m_limited(std::move(transport)) {}

uint32_t RpcBinaryProtocol::readMessageBegin_virt(std::string& name, apache::thrift::protocol::TMessageType& type,
                                                  int32_t& seqid) {
  m_limited->BeginMessage();
  // The runtime casts the wire's type byte to TMessageType unchecked; the
  // header is read here so that only the four defined types get through.
  uint32_t result = 0;
  int32_t head = 0;
  result += readI32(head);
  int32_t raw = 0;
  if (head < 0) {
    if ((head & VERSION_MASK) != VERSION_1) {
      throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
    }
    raw = head & 0x000000ff;
    result += readString(name);
  } else {
    if (strict_read_) {
      throw TProtocolException(TProtocolException::BAD_VERSION,
                               "No version identifier... old protocol client in strict mode?");
    }
    int8_t oldType = 0;
    result += readStringBody(name, head);
    result += readByte(oldType);
    raw = oldType;
  }
  switch (raw) {
    case apache::thrift::protocol::T_CALL:
    case apache::thrift::protocol::T_REPLY:
    case apache::thrift::protocol::T_EXCEPTION:
    case apache::thrift::protocol::T_ONEWAY:
      type = static_cast<apache::thrift::protocol::TMessageType>(raw);
      break;
    default:
      throw TProtocolException(TProtocolException::INVALID_DATA, "invalid message type " + std::to_string(raw));
  }
  result += readI32(seqid);
  return result;
}

uint32_t RpcBinaryProtocol::ReadType(TType& type) {
  int8_t raw = 0;
  const uint32_t result = readByte(raw);
  type = CheckedType(raw);
  return result;
}

uint32_t RpcBinaryProtocol::ReadSize(uint32_t& size) {
  int32_t raw = 0;
  const uint32_t result = readI32(raw);
  if (raw < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  if (container_limit_ && raw > container_limit_) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  size = static_cast<uint32_t>(raw);
  return result;
}

uint32_t RpcBinaryProtocol::readFieldBegin_virt(std::string& name, TType& fieldType, int16_t& fieldId) {
  name.clear();
  int8_t raw = 0;
  uint32_t result = readByte(raw);
  if (raw == apache::thrift::protocol::T_STOP) {
    fieldType = apache::thrift::protocol::T_STOP;
    fieldId = 0;
    return result;
  }
  fieldType = CheckedType(raw);
  result += readI16(fieldId);
  return result;
}

uint32_t RpcBinaryProtocol::readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) {
  uint32_t result = ReadType(keyType);
  result += ReadType(valType);
  result += ReadSize(size);
  apache::thrift::protocol::TMap map(keyType, valType, size);
  checkReadBytesAvailable(map);
  return result;
}

template <typename Sequence>
uint32_t RpcBinaryProtocol::ReadSequenceBegin(TType& elemType, uint32_t& size) {
  uint32_t result = ReadType(elemType);
  result += ReadSize(size);
  Sequence sequence(elemType, size);
  checkReadBytesAvailable(sequence);
  return result;
}

uint32_t RpcBinaryProtocol::readListBegin_virt(TType& elemType, uint32_t& size) {
  return ReadSequenceBegin<apache::thrift::protocol::TList>(elemType, size);
}

uint32_t RpcBinaryProtocol::readSetBegin_virt(TType& elemType, uint32_t& size) {
  return ReadSequenceBegin<apache::thrift::protocol::TSet>(elemType, size);
}

uint32_t RpcBinaryProtocol::skip_virt(TType type) {
  return apache::thrift::protocol::skip(*static_cast<apache::thrift::protocol::TProtocol*>(this), type);
}

}  // namespace marl::rpc_client
