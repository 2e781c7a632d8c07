// The codec table judged by the independent peer: it reads the bytes our
// encoder writes as the row's fields and writes the row's fields as our bytes.
#include <gtest/gtest.h>

#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "codec_table.h"
#include "wire_codec.h"

namespace {

using sfutest::CodecTable;
using sfutest::FromHex;
using sfutest::ToHex;
using sfutest::Way;

class PeerCodecTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_peer.Why());
  }
  nlohmann::json Decode(const std::string& kind, const sfutest::Bytes& bytes) {
    return m_peer.Request({{"op", "decode"}, {"kind", kind}, {"hex", ToHex(bytes)}});
  }
  nlohmann::json Encode(const std::string& kind, const nlohmann::json& fields) {
    return m_peer.Request({{"op", "encode"}, {"kind", kind}, {"fields", fields}});
  }
  beamora::testing::SfuPeer m_peer;
};

TEST_F(PeerCodecTable, PeerReadsOurBytes) {
  for (const auto& row : CodecTable()) {
    if (row.way == Way::kEncodeOnly) continue;
    SCOPED_TRACE(row.name);
    sfutest::Bytes bytes = FromHex(row.hex);
    if (row.way == Way::kBoth) {
      const auto ours = sfutest::WireEncode(row.kind, row.fields);
      ASSERT_EQ(0, ours.rc);
      bytes = ours.bytes;
    }
    const auto answer = Decode(row.kind, bytes);
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(row.rc, answer.value("rc", 12345));
    if (row.rc == 0) {
      EXPECT_EQ(row.fields, answer["fields"]);
    }
  }
}

TEST_F(PeerCodecTable, PeerWritesOurBytes) {
  for (const auto& row : CodecTable()) {
    if (row.way == Way::kDecodeOnly) continue;
    SCOPED_TRACE(row.name);
    const auto answer = Encode(row.kind, row.fields);
    ASSERT_FALSE(answer.is_null());
    if (row.rc != 0) {
      EXPECT_NE(0, answer.value("rc", 0));
      continue;
    }
    EXPECT_EQ(0, answer.value("rc", 12345));
    const auto ours = sfutest::WireDecode(row.kind, FromHex(answer.value("hex", "")));
    EXPECT_EQ(ToHex(FromHex(row.hex)), answer.value("hex", ""));
    if (row.way == Way::kBoth) {
      EXPECT_EQ(0, ours.rc);
      EXPECT_EQ(row.fields, ours.fields);
    }
  }
}

}  // namespace
