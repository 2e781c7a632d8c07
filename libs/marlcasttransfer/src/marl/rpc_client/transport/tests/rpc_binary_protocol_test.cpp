/*
 * Feeds hand-made and generated Thrift messages from memory to the bounded protocol and checks
 * what it accepts and what it refuses. One parameterized suite reads struct bodies through the
 * generated LOGIN::HostInfo reader, another reads message headers alone, and a plain test probes
 * the message size limit with bytes from Thrift's own writer. Each case builds its own buffer and
 * protocol, so cases share no state. Refusals are told apart by exception type: an undefined type
 * byte is a TProtocolException, an overlong message a TTransportException.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/Login.h"

namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;

// Copies the bytes into the buffer, so a temporary vector may be passed. The extra byte of
// capacity keeps the size above zero for an empty vector and lets the write fit without growth.
std::shared_ptr<TMemoryBuffer> BufferOf(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>(static_cast<uint32_t>(bytes.size() + 1));
  buffer->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return buffer;
}

struct StructCase {
  // Becomes the test name suffix through the generator of the suite, so it must be unique there
  // and hold only letters, digits or underscores.
  const char* name;
  std::vector<uint8_t> bytes;  // a struct body as the host would send it
  bool refused;
};

class BoundedProtocolStruct : public ::testing::TestWithParam<StructCase> {};

// Types the binary protocol does not define are refused before they reach a
// generated reader or skip(); known types in unknown fields are skipped.
TEST_P(BoundedProtocolStruct, RefusesUndefinedTypesAndSkipsUnknownFields) {
  auto protocol = marl::rpc_client::CreateBoundedProtocol(BufferOf(GetParam().bytes));
  LOGIN::HostInfo info;
  if (GetParam().refused) {
    // Caught by hand instead of with EXPECT_THROW because the exception's type code matters too:
    // running out of bytes, for instance, must not pass as a refusal of the type.
    try {
      info.read(protocol.get());
      FAIL() << "accepted";
    } catch (const TProtocolException& e) {
      EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << e.what();
    }
  } else {
    EXPECT_NO_THROW(info.read(protocol.get()));
  }
}

// A field starts with its type byte and a two-byte id, and a zero byte ends the struct.
// UnknownListOfI32 reads as a list in field 0x0063 (99), element type 0x08, count 2, the values 1
// and 2, then the stop byte. The refused containers announce one element but carry none, so the
// INVALID_DATA check shows that the type is rejected before an element is read.
INSTANTIATE_TEST_SUITE_P(
    Wire, BoundedProtocolStruct,
    ::testing::Values(StructCase{"FieldType0x63", {0x63, 0x00, 0x01, 0x00}, true},
                      StructCase{"FieldTypeVoid", {0x01, 0x00, 0x01, 0x00}, true},
                      StructCase{"FieldTypeNegative", {0xF0, 0x00, 0x01, 0x00}, true},
                      StructCase{"ListElementType0x63", {0x0F, 0x00, 0x63, 0x63, 0, 0, 0, 1, 0x00}, true},
                      StructCase{"MapKeyType0x63", {0x0D, 0x00, 0x63, 0x63, 0x08, 0, 0, 0, 1, 0x00}, true},
                      StructCase{"MapValueType0x20", {0x0D, 0x00, 0x63, 0x08, 0x20, 0, 0, 0, 1, 0x00}, true},
                      StructCase{"SetElementType0x20", {0x0E, 0x00, 0x63, 0x20, 0, 0, 0, 1, 0x00}, true},
                      StructCase{"NestedStructFieldType0x63", {0x0C, 0x00, 0x63, 0x63, 0x00, 0x01, 0x00, 0x00}, true},
                      StructCase{"UnknownI32Field", {0x08, 0x00, 0x63, 0, 0, 0, 5, 0x00}, false},
                      StructCase{"UnknownListOfI32", {0x0F, 0x00, 0x63, 0x08, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0x00},
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;  // a message header: version and type, name "m", sequence id 7
  bool refused;
};

class BoundedProtocolHeader : public ::testing::TestWithParam<HeaderCase> {};

// Only the four message types the protocol defines get through; any other
// type byte is refused before it is stored as a message type.
TEST_P(BoundedProtocolHeader, RefusesUndefinedMessageTypes) {
  auto protocol = marl::rpc_client::CreateBoundedProtocol(BufferOf(GetParam().bytes));
  std::string name;
  apache::thrift::protocol::TMessageType type{};
  int32_t seqid = 0;
  if (GetParam().refused) {
    try {
      protocol->readMessageBegin(name, type, seqid);
      FAIL() << "accepted";
    } catch (const TProtocolException& e) {
      EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << e.what();
    }
  } else {
    // An assertion, since the three checks below read values that are set only when the header was
    // parsed.
    ASSERT_NO_THROW(protocol->readMessageBegin(name, type, seqid));
    EXPECT_EQ(name, "m");
    // Byte 3 is the type only in a versioned header, which each accepted case uses. In the
    // unversioned layout that byte belongs to the name length, so an accepted case of that form
    // would need another index.
    EXPECT_EQ(static_cast<int>(type), GetParam().bytes[3] & 0xff);
    EXPECT_EQ(seqid, 7);
  }
}

// The type is the low byte of the first four-byte word; VersionedHeader(2) starts 80 01 00 02,
// followed by name length 1, 'm' and sequence id 7.
std::vector<uint8_t> VersionedHeader(uint8_t type) { return {0x80, 0x01, 0x00, type, 0, 0, 0, 1, 'm', 0, 0, 0, 7}; }

INSTANTIATE_TEST_SUITE_P(
    Wire, BoundedProtocolHeader,
    ::testing::Values(HeaderCase{"Call", VersionedHeader(1), false}, HeaderCase{"Reply", VersionedHeader(2), false},
                      HeaderCase{"Exception", VersionedHeader(3), false}, HeaderCase{"Oneway", VersionedHeader(4), false},
                      HeaderCase{"Type0", VersionedHeader(0), true}, HeaderCase{"Type5", VersionedHeader(5), true},
                      HeaderCase{"Type11", VersionedHeader(11), true}, HeaderCase{"Type0xFF", VersionedHeader(0xFF), true},
                      // Unversioned header: name length, name, type byte, sequence id.
                      HeaderCase{"UnversionedType11", {0, 0, 0, 1, 'm', 11, 0, 0, 0, 7}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One message of `total` bytes as the runtime's own writer puts it: a call
// whose argument struct carries one binary field.
std::vector<uint8_t> MessageOfSize(uint32_t total) {
  // Serializes the message with a payload of the given length, so the same code serves to measure
  // the framing and to build the result.
  auto measure = [](uint32_t payload) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol writer(buffer);
    writer.writeMessageBegin("m", apache::thrift::protocol::T_ONEWAY, 1);
    writer.writeStructBegin("args");
    writer.writeFieldBegin("data", apache::thrift::protocol::T_STRING, 1);
    writer.writeBinary(std::string(payload, 'x'));
    writer.writeFieldEnd();
    writer.writeFieldStop();
    writer.writeStructEnd();
    writer.writeMessageEnd();
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The pointer refers to memory the buffer owns, so the bytes are copied out before the buffer
    // goes away.
    buffer->getBuffer(&data, &size);
    return std::vector<uint8_t>(data, data + size);
  };
  // The framing has the same size for every payload, as the length prefix is always four bytes: 13
  // for the header, 3 for the field, 4 for the length and 1 for the stop byte make 21. A total of
  // 4194304 thus takes a payload of 4194283. A total below 21 would wrap around in the unsigned
  // subtraction.
  const uint32_t overhead = static_cast<uint32_t>(measure(0).size());
  return measure(total - overhead);
}

// Reads one message through the bounded stack and skips its body.
void ReadMessage(apache::thrift::protocol::TProtocol& protocol) {
  std::string name;
  apache::thrift::protocol::TMessageType type;
  int32_t seqid = 0;
  protocol.readMessageBegin(name, type, seqid);
  protocol.skip(apache::thrift::protocol::T_STRUCT);
  protocol.readMessageEnd();
}

TEST(BoundedProtocolMessage, AMessageOfTheLimitPassesAndOneByteMoreIsRefused) {
  constexpr uint32_t kLimit = marl::rpc_client::kMaxMessageBytes;
  // Two messages at the limit back to back: the count starts again with each.
  std::vector<uint8_t> twoAtTheLimit = MessageOfSize(kLimit);
  // Guards the size arithmetic of MessageOfSize; if it were off by one, the test would no longer
  // probe the exact limit.
  ASSERT_EQ(twoAtTheLimit.size(), kLimit);
  twoAtTheLimit.insert(twoAtTheLimit.end(), twoAtTheLimit.begin(), twoAtTheLimit.end());
  auto accepted = marl::rpc_client::CreateBoundedProtocol(BufferOf(twoAtTheLimit));
  EXPECT_NO_THROW(ReadMessage(*accepted));
  EXPECT_NO_THROW(ReadMessage(*accepted));

  // The payload here is 4194284 bytes, still under the string limit of 4194304. Only the count
  // over the whole message can refuse it, which is why a transport exception is expected and not
  // the protocol's size error.
  auto refused = marl::rpc_client::CreateBoundedProtocol(BufferOf(MessageOfSize(kLimit + 1)));
  try {
    ReadMessage(*refused);
    FAIL() << "a message over the limit was read";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::CORRUPTED_DATA) << e.what();
  }
}

}  // namespace
