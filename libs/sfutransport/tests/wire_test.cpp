// The datagram formats: every row of the codec table both ways, and the
// helpers around the codecs.
#include <gtest/gtest.h>

#include "AutoDuppedBlock.h"
#include "CmMessageBlock.h"
#include "P2PChanPdu.h"
#include "codec_table.h"
#include "nov_trpt_pdu.h"
#include "novrel_crc16.h"
#include "novrel_data_unit.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;
using sfutest::ChainOf;
using sfutest::CodecTable;
using sfutest::Flatten;
using sfutest::FromHex;
using sfutest::Way;

struct ChainDeleter {
  void operator()(CCmMessageBlock* mb) const {
    if (mb) mb->DestroyChained();
  }
};
using ChainPtr = std::unique_ptr<CCmMessageBlock, ChainDeleter>;

TEST(CodecTable, OurEncoderWritesTheRowBytes) {
  for (const auto& row : CodecTable()) {
    if (row.way == Way::kDecodeOnly) continue;
    SCOPED_TRACE(row.name);
    const auto r = sfutest::WireEncode(row.kind, row.fields);
    if (row.rc == 0) {
      EXPECT_EQ(0, r.rc);
      EXPECT_EQ(sfutest::ToHex(FromHex(row.hex)), sfutest::ToHex(r.bytes));
    } else {
      EXPECT_NE(0, r.rc);
    }
  }
}

TEST(CodecTable, OurDecoderReadsTheRowFields) {
  for (const auto& row : CodecTable()) {
    if (row.way == Way::kEncodeOnly) continue;
    SCOPED_TRACE(row.name);
    const auto r = sfutest::WireDecode(row.kind, FromHex(row.hex));
    EXPECT_EQ(row.rc, r.rc);
    if (row.rc == 0) {
      EXPECT_EQ(row.fields.dump(), r.fields.dump());
    }
  }
}

TEST(CodecTable, FailedChecksAreLogged) {
  struct Case {
    const char* kind;
    const char* hex;
    const char* line;
  };
  const Case cases[] = {
      {"feedback", "07 10 c1", "Assert failed: (size_t)_loss_sequ_num <= LOSS_ARRLEN"},
      {"feedback", "07 40 0000 0000 0000 0000 0000 0000 0000 01 51", "Assert failed: (size_t)_recv_sequ_num <= RECV_ARRLEN"},
      {"signal", "1c 00 0000", "Assert failed: trpt_pt == DASTPT_MEDSIGNAL"},
      {"cached", "03 0000", "Assert failed: _data_type == CACHE_MEDIA"},
      {"relunit", "0c 00 04 00000000 00000001 03 169e 0100", "Assert failed: crc16 == _appdata_hdr._app_data_crc16"},
      {"relunit", "0c 00 04 00000000 00000001 23 e1f1 01", "Assert failed: _type == SINGLE_UNIT || _type == FRAGMENT_UNIT"},
      {"relunit", "0c 00 04 00000000 00000001 03 0000", "Assert failed: mb.GetChainedLength() != 0"},
      {"relagg", "0c 00 20 00000000 00000000 21", "Assert failed: _aggreg_num <= MAX_AGGREG_NUM"},
      {"relagg", "0c 00 20 00000000 00000000 01 00000001 03 0000 03c0 01", "Assert failed: _applen < MAX_AGGREG_GLEN"},
      {"relagg", "0c 00 20 00000000 00000000 01 00000001 03 0000 0000", "Assert failed: _applen != 0"},
      {"relagg", "0c 00 20 00000000 00000000 01 00000007 03 e1f0 0001 01",
       "Assert failed: dec_crc16 == _apphdr._app_data_crc16"},
      {"p2p", "", "Assert failed: CM_SUCCEEDED(ret)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    sfutest::TraceCapture capture;
    if (std::string(c.kind) == "p2p") {
      CCmMessageBlock empty(1);
      p2p::P2PCHN_PDU_TYPE type{};
      EXPECT_NE(0, p2p::P2PChanPduBase::PeekPduType(empty, type));
    } else {
      EXPECT_NE(0, sfutest::WireDecode(c.kind, FromHex(c.hex)).rc);
    }
    EXPECT_TRUE(capture.Contains(c.line));
  }
}

TEST(P2PHeader, PeekLeavesTheByteAndEncodingSharesThePayload) {
  ChainPtr dgram(ChainOf(FromHex("23 12 34 01 00")));
  p2p::P2PCHN_PDU_TYPE type{};
  ASSERT_EQ(0, p2p::P2PChanPduBase::PeekPduType(*dgram, type));
  EXPECT_EQ(p2p::P2PCHN_PDU_DATA, type);
  EXPECT_EQ(5u, dgram->GetChainedLength());

  ChainPtr one(ChainOf(FromHex("23")));
  ASSERT_EQ(0, p2p::P2PChanPduBase::PeekPduType(*one, type));
  p2p::P2PPduData pdu;
  EXPECT_EQ(10001, pdu.DecodeHeader(*one));

  ChainPtr payload(ChainOf(FromHex("aa bb cc dd"), {2}));
  const p2p::P2PPduData hdr(2, 0x1234);
  ChainPtr out(hdr.EncodeWithBlock(*payload));
  ASSERT_TRUE(out);
  EXPECT_EQ(FromHex("231234aabbccdd"), Flatten(*out));
  EXPECT_EQ(payload->GetDataBlock(), out->GetNext()->GetDataBlock()) << "payload bytes must be shared, not copied";
  EXPECT_EQ(4u, payload->GetChainedLength());
}

TEST(P2PHeader, AutoDuppedBlockOwnsItsChain) {
  ChainPtr payload(ChainOf(FromHex("0100")));
  p2p::AutoDuppedBlock held(payload->DuplicateChained());
  ASSERT_NE(nullptr, held.Get());
  EXPECT_EQ(FromHex("0100"), Flatten(*held.Get()));
  sfutest::TraceCapture capture;
  p2p::AutoDuppedBlock empty;
  EXPECT_EQ(nullptr, empty.Get());
  EXPECT_TRUE(capture.Contains("Assert failed: _dupped_block"));
}

TEST(Crc16, X25Values) {
  const char digits[] = "123456789";
  EXPECT_EQ(0x906E, nov::novrel_crc16(digits, 9));
  EXPECT_EQ(0, nov::novrel_crc16(digits, 0));
  iovec split[3] = {{const_cast<char*>(digits), 2}, {const_cast<char*>(digits + 2), 6}, {const_cast<char*>(digits + 8), 1}};
  EXPECT_EQ(0x906E, nov::novrel_crc16(split, 3));
  sfutest::TraceCapture capture;
  iovec withEmpty[2] = {{const_cast<char*>(digits), 9}, {const_cast<char*>(digits), 0}};
  EXPECT_EQ(0, nov::novrel_crc16(withEmpty, 2));
  EXPECT_TRUE(capture.Contains("Assert failed: length != 0"));
}

TEST(Crc16, ChainOf64PiecesGivesZero) {
  Bytes bytes(64, 0x31);
  std::vector<size_t> cuts;
  for (size_t i = 1; i < 64; ++i) cuts.push_back(i);
  ChainPtr pieces63(ChainOf(Bytes(63, 0x31), std::vector<size_t>(cuts.begin(), cuts.end() - 1)));
  ChainPtr pieces64(ChainOf(bytes, cuts));
  nov::ReliableDataUnit ok(*pieces63, 1);
  EXPECT_EQ(nov::novrel_crc16(Bytes(63, 0x31).data(), 63), ok.DetermineCRC16());
  sfutest::TraceCapture capture;
  nov::ReliableDataUnit tooMany(*pieces64, 1);
  EXPECT_EQ(0, tooMany.DetermineCRC16());
  EXPECT_TRUE(capture.Contains("Assert failed: ret_num < arrcap"));
}

TEST(ReliableUnits, ConstructorsAndEncodeChecks) {
  ChainPtr msg(ChainOf(FromHex("0100")));
  nov::ReliableDataUnit whole(*msg, 1);
  EXPECT_EQ(12, whole._hdr._pdu_type);
  EXPECT_EQ(nov::RELFLAG_DATA, whole._hdr._flags);
  EXPECT_EQ(nov::SINGLE_UNIT, whole._appdata_hdr._type);
  EXPECT_EQ(3, whole._appdata_hdr._frag_flags);
  EXPECT_EQ(0x169F, whole._appdata_hdr._app_data_crc16);
  EXPECT_EQ(0, whole._resend_cnt);
  EXPECT_FALSE(whole._sent);

  nov::ReliableDataUnit last(ChainOf(FromHex("01")), false, true, 9);
  EXPECT_EQ(nov::FRAGMENT_UNIT, last._appdata_hdr._type);
  EXPECT_EQ(2, last._appdata_hdr._frag_flags);

  sfutest::TraceCapture capture;
  nov::ReliableDataUnit noData(*msg, 2);
  noData._hdr._flags = nov::RELFLAG_ACK;
  EXPECT_EQ(nullptr, noData.Encode());
  EXPECT_TRUE(capture.Contains("Assert failed: _hdr.HasAppDataFlag()"));
  nov::ReliableDataUnit empty;
  EXPECT_EQ(nullptr, empty.Encode());
  EXPECT_TRUE(capture.Contains("Assert failed: _duped_block != nullptr"));

  nov::AggregUnitWrap wrap;
  for (uint32_t i = 0; i < 33; ++i) wrap.AddUnit(whole);
  EXPECT_EQ(nullptr, wrap.Encode());
  EXPECT_TRUE(capture.Contains("Assert failed: _aggchain.size() <= MAX_AGGREG_NUM"));
  wrap.DestroyAggreChain();
  EXPECT_EQ(1u, wrap.GetAggregLength());
}

TEST(TransportPdu, FecGroupProtection) {
  nov::FecHeaderSeg seg;
  seg._beg_sequ = 65535;
  seg._raw_unit_num = 3;
  struct Case {
    uint16_t sequ;
    bool protectedBy;
  };
  for (const Case& c : {Case{65535, true}, Case{0, true}, Case{1, true}, Case{2, false}, Case{65534, false},
                        Case{32767, false}}) {
    EXPECT_EQ(c.protectedBy, seg.Protects(c.sequ)) << c.sequ;
  }
  seg._raw_unit_num = 0;
  EXPECT_FALSE(seg.Protects(65535));
}

TEST(TransportPdu, NackListAppendsAndRefusesPastItsArray) {
  nov::AckFields a;
  std::vector<uint16_t> first(100, 1), second(92, 2), more(1, 3), tooMany(193, 4);
  EXPECT_TRUE(a.AddLossSequ(first.data(), first.size()));
  EXPECT_TRUE(a.AddLossSequ(second.data(), second.size()));
  EXPECT_EQ(192, a._loss_sequ_num);
  EXPECT_EQ(2, a._loss_sequ[191]);
  EXPECT_FALSE(a.AddLossSequ(more.data(), more.size()));
  EXPECT_EQ(192, a._loss_sequ_num);
  nov::AckFields b;
  sfutest::TraceCapture capture;
  EXPECT_FALSE(b.AddLossSequ(tooMany.data(), tooMany.size()));
  EXPECT_EQ(0, b._loss_sequ_num);
  EXPECT_TRUE(capture.Contains("Assert failed: lost_num <= LOSS_ARRLEN"));
}

TEST(TransportPdu, EncodedLengthsAndStatusTexts) {
  nov::MediaDataPdu media(1, 0, 0, 0);
  EXPECT_EQ(8u, media.GetEncodeLen());
  media._ext.SetSendRate(1, 60000);
  EXPECT_EQ(50000, media._ext._srtt);
  media._ext.SetNotice(1);
  EXPECT_EQ(15u, media.GetEncodeLen());
  nov::FecDataPdu fec(2, 0, 0, 0);
  EXPECT_EQ(15u, fec.GetEncodeLen());
  nov::AudUniqueMedDataPdu probe(0, 0, 0, nov::AUDUNI_APP_PROBE);
  EXPECT_EQ(19u, probe.GetEncodeLen());
  nov::FeedbackPdu empty;
  EXPECT_EQ(2u, empty.GetEncodeLen());
  nov::AckFields a;
  a._flags = 0x01;
  EXPECT_EQ(198u, nov::FeedbackPdu(&a).GetEncodeLen());
  const char* expected[] = {"None", "Startup", "Normal", "Probe", "Drain", "ProbeJitter"};
  for (uint8_t i = 0; i < 6; ++i) EXPECT_STREQ(expected[i], nov::TrptCCStatusText(i));
}

TEST(TransportPdu, CachedCopyRefusesWithoutDuplication) {
  ChainPtr payload(ChainOf(FromHex("55")));
  sfutest::TraceCapture capture;
  nov::NovCachedDataPdu notDup(nov::CACHE_MEDIA, 1, nullptr, *payload, false, 0);
  EXPECT_EQ(nullptr, notDup._duped_block);
  EXPECT_TRUE(capture.Contains("Assert failed: dec"));
  nov::NovCachedDataPdu bad(7, 1, nullptr, *payload, true, 0);
  EXPECT_EQ(nullptr, bad._duped_block);
  EXPECT_TRUE(capture.Contains("Assert failed: _duped_block != nullptr"));
  nov::NovCachedDataPdu ok(nov::CACHE_MEDIA, 1, nullptr, *payload, true, 42);
  EXPECT_EQ(100, ok._nack_interval);
  EXPECT_EQ(42, ok._cached_ms);
}

}  // namespace
