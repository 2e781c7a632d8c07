#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace beamora::testing::thrift {

// A binary protocol over an in-memory buffer: what is written can be read
// back, inspected as bytes, or replaced by hand-made bytes. One thread.
class MemoryWire {
 public:
  MemoryWire();

  const std::shared_ptr<::apache::thrift::transport::TMemoryBuffer>& buffer() const { return m_buffer; }
  const std::shared_ptr<::apache::thrift::protocol::TProtocol>& protocol() const { return m_protocol; }

  // Bytes written and not yet read.
  std::string Bytes() const;
  // Appends bytes for the next reads.
  void Feed(const std::string& bytes);
  void Clear();

 private:
  std::shared_ptr<::apache::thrift::transport::TMemoryBuffer> m_buffer;
  std::shared_ptr<::apache::thrift::protocol::TProtocol> m_protocol;
};

// "02 00 01" <-> bytes; Hex() separates bytes by one blank, upper case.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& text);

// Writes a record (anything with write(TProtocol*)) and returns its bytes.
template <typename Record>
std::string Serialize(const Record& record) {
  MemoryWire wire;
  record.write(wire.protocol().get());
  return wire.Bytes();
}

// Reads bytes into a record; returns the byte count that read() reported.
template <typename Record>
uint32_t Deserialize(const std::string& bytes, Record& record) {
  MemoryWire wire;
  wire.Feed(bytes);
  return record.read(wire.protocol().get());
}

}  // namespace beamora::testing::thrift
