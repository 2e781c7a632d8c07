// Records of the schemas: defaults, presence flags, binary round trips,
// skipping of unknown and mistyped fields, enumeration values outside their
// members, and the printed form.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>

#include "beamora/testing/thrift/memory_wire.h"
#include "marl/schema/dpx_types.h"
#include "marl/schema/fileserver_types.h"
#include "marl/schema/hostinfo_types.h"
#include "marl/schema/login_types.h"
#include "marl/schema/projection_types.h"

namespace {

using beamora::testing::thrift::Deserialize;
using beamora::testing::thrift::Hex;
using beamora::testing::thrift::MemoryWire;
using beamora::testing::thrift::Serialize;
using beamora::testing::thrift::Unhex;
using ::apache::thrift::protocol::TType;

// Records are written to and read from memory in the Thrift binary protocol, then compared by
// value, presence flags, raw bytes and printed text. Serialize and Deserialize cover what
// generated code writes itself, while Body assembles field sequences it would not write, such as
// wrong types, unknown ids or repeated lists. A typed suite repeats the basic round trip for the
// listed record types, and the other tests look at single schemas. Two rules run through the
// checks: writing ignores the presence flags, and a field skipped in reading leaves value and flag
// as they were.
template <typename Record>
std::string Printed(const Record& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

// Builds struct bodies field by field on the binary protocol.
class Body {
 public:
  // Like the other adders it returns the object, so fields can be chained. Nothing checks ids,
  // order or repetition, which is what lets tests build unusual input.
  Body& I32(int16_t id, int32_t value) {
    // The header must come directly before its value. I32(5, 24) gives 08 00 05 for type and id,
    // then 00 00 00 18.
    Header(TType::T_I32, id);
    m_wire.protocol()->writeI32(value);
    return *this;
  }
  Body& I64(int16_t id, int64_t value) {
    Header(TType::T_I64, id);
    m_wire.protocol()->writeI64(value);
    return *this;
  }
  Body& Str(int16_t id, const std::string& value) {
    Header(TType::T_STRING, id);
    m_wire.protocol()->writeString(value);
    return *this;
  }
  Body& Bool(int16_t id, bool value) {
    Header(TType::T_BOOL, id);
    m_wire.protocol()->writeBool(value);
    return *this;
  }
  template <typename Record>
  Body& Struct(int16_t id, const Record& value) {
    Header(TType::T_STRUCT, id);
    // The record's own write ends with its stop byte, so the nested struct is complete and the
    // outer one can go on.
    value.write(m_wire.protocol().get());
    return *this;
  }
  // The element type is always struct, so this takes records only. An empty vector still writes
  // the field, with a count of zero.
  template <typename Record>
  Body& List(int16_t id, const std::vector<Record>& values) {
    Header(TType::T_LIST, id);
    m_wire.protocol()->writeListBegin(TType::T_STRUCT, static_cast<uint32_t>(values.size()));
    for (const auto& value : values) {
      value.write(m_wire.protocol().get());
    }
    return *this;
  }
  // Call it last and once. Without the stop byte the reader would go on looking for another field
  // header.
  std::string Done() {
    m_wire.protocol()->writeFieldStop();
    return m_wire.Bytes();
  }

 private:
  // The name stays empty because the binary protocol sends only type and id.
  void Header(TType type, int16_t id) { m_wire.protocol()->writeFieldBegin("", type, id); }
  // Collects the bytes of all adders, so one Body stands for one struct.
  MemoryWire m_wire;
};

// Every record of the five IDLs: a new record written and read back into a
// new record is equal and writes the same bytes again.
template <typename Record>
class SchemaRecordRoundTrip : public ::testing::Test {};

using AllRecords = ::testing::Types<
    PJ::AudioInfo, PJ::VideoCodec, PJ::VideoInfo, PJ::RDPInfo, PJ::MediaInfo, PJ::DevcieResolution,
    PJ::ProjectionStatus, PJ::ShareInfo, PJ::CoopshareStatus, PJ::CoopshareUploadResultInfo, PJ::BYODInfo,
    LOGIN::profile, LOGIN::software_version, LOGIN::LoginInfo, LOGIN::ConnectionInfo, LOGIN::ServiceInfo,
    LOGIN::PlatformInfo, LOGIN::Capability, LOGIN::HostInfo, LOGIN::ClientNetState, LOGIN::ClientBootInfo,
    LOGIN::DeviceInfo, LOGIN::ClientLoadingInfo, LOGIN::DownloadRequestInfo, LOGIN::DownloadServiceInfo,
    LOGIN::ShareRouteInfo, LOGIN::UpgradeIdInfo, DPX::ShareInfo, DPX::DeviceStatus, Download::verify,
    Download::fileinfo, Download::downloadInfo, Download::dataslice>;
// Creates the test below once for each type in the list; a record left out of the list is not
// covered.
TYPED_TEST_SUITE(SchemaRecordRoundTrip, AllRecords);

TYPED_TEST(SchemaRecordRoundTrip, NewRecordSurvivesBinaryRoundTrip) {
  const TypeParam written;
  const std::string bytes = Serialize(written);
  TypeParam read;
  // The reader has to consume every byte. A smaller count would mean that it stopped before the
  // end of the record.
  EXPECT_EQ(Deserialize(bytes, read), bytes.size());
  // Holds although the flags may differ: reading sets them for fields that a new record leaves
  // unflagged.
  EXPECT_TRUE(read == written);
  // Identical bytes in spite of changed flags show that the output depends on the values alone.
  EXPECT_EQ(Serialize(read), bytes);
}

// A field with a default in the schema starts with its flag set, and one without a default starts
// with it clear.
TEST(SchemaProjectionRecords, DefaultsAndFlagsOfANewMediaInfo) {
  const PJ::MediaInfo media;
  const PJ::VideoCodec& codec = media.video.codes;
  EXPECT_EQ(codec.name, "H.264");
  EXPECT_EQ(codec.profileIDC, 100);
  EXPECT_EQ(codec.bitrate, 512000);
  EXPECT_EQ(codec.payload, 102);
  EXPECT_EQ(codec.framerate, 15);
  EXPECT_EQ(codec.width, 1920);
  EXPECT_EQ(codec.height, 1080);
  EXPECT_EQ(codec.imagequality, 90);
  EXPECT_EQ(codec.roundFrame, 0);
  EXPECT_TRUE(codec.__isset.name && codec.__isset.profileIDC && codec.__isset.bitrate && codec.__isset.payload &&
              codec.__isset.framerate && codec.__isset.width && codec.__isset.height && codec.__isset.imagequality &&
              codec.__isset.roundFrame);
  // These two have no default, so they are the only flags of the codec that start clear.
  EXPECT_FALSE(codec.__isset.key || codec.__isset.rtcpkey);

  EXPECT_EQ(media.audio.samplesPerSec, 16000);
  EXPECT_EQ(media.audio.bitsPerSample, 16);
  EXPECT_EQ(media.audio.channels, 2);
  EXPECT_EQ(media.audio.ptime, 10);
  EXPECT_EQ(media.rdp.touchPiont, 1);
  EXPECT_TRUE(media.rdp.__isset.touchPiont);
  EXPECT_FALSE(media.rdp.__isset.port);

  // Compared as a number, since zero need not name a member.
  EXPECT_EQ(static_cast<int32_t>(media.video.dataFlow), 0);
  // A nested record has no flag in its parent until it is read, even though its own members may
  // already be flagged through their defaults.
  EXPECT_FALSE(media.video.__isset.dataFlow || media.video.__isset.codes || media.video.__isset.ip);
  EXPECT_FALSE(media.__isset.ip || media.__isset.video || media.__isset.audio || media.__isset.rdp ||
               media.__isset.supportChangeVideoPort || media.__isset.SpecifyResolution ||
               media.__isset.supportChangeAudioPort);
}

TEST(SchemaProjectionRecords, FilledMediaInfoRoundTrips) {
  PJ::MediaInfo media;
  media.ip = "10.1.2.3";
  media.video.dataFlow = PJ::dataflowType::recvonly;
  // The length is given because the text starts with a zero byte, where a plain C string would end
  // at once. 0xFF is not valid UTF-8 either, so the key must travel as raw bytes.
  media.video.codes.key = std::string("\x00\xFFk", 3);
  media.video.codes.width = 1280;
  media.video.cursorRtcpPort = -1;
  media.audio.key = "audio-key";
  media.audio.forceWlan = true;
  media.rdp.port = 6001;
  media.SpecifyResolution = true;

  PJ::MediaInfo read;
  Deserialize(Serialize(media), read);
  EXPECT_TRUE(read == media);
  EXPECT_EQ(read.video.codes.key, std::string("\x00\xFFk", 3));
  // Some of these were not assigned above, audio.ip for instance. They are flagged because the
  // writer sends them anyway and the reader marks what it finds.
  EXPECT_TRUE(read.__isset.ip && read.__isset.video && read.video.__isset.dataFlow && read.video.codes.__isset.key &&
              read.audio.__isset.ip && read.rdp.__isset.port && read.__isset.supportChangeAudioPort);
}

TEST(SchemaProjectionRecords, EmptyStructKeepsDefaultsAndTheirFlags) {
  PJ::AudioInfo audio;
  // A single zero is the stop byte, so this is a struct without fields and one byte is consumed.
  EXPECT_EQ(Deserialize(Unhex("00"), audio), 1u);
  EXPECT_EQ(audio.samplesPerSec, 16000);
  // No field was read, so these flags can only come from the constructor.
  EXPECT_TRUE(audio.__isset.samplesPerSec && audio.__isset.bitsPerSample && audio.__isset.channels &&
              audio.__isset.ptime);
  EXPECT_FALSE(audio.__isset.ip || audio.__isset.rtpPort || audio.__isset.rtcpPort || audio.__isset.key ||
               audio.__isset.forceWlan);
}

TEST(SchemaProjectionRecords, MistypedAndUnknownFieldsAreSkipped) {
  PJ::AudioInfo audio;
  // Field 4 arrives as a string where an i32 is expected. Its whole value has to be skipped, or
  // field 5 would be read from the wrong position.
  Deserialize(Body().Str(4, "not a number").I32(5, 24).Done(), audio);
  EXPECT_EQ(audio.samplesPerSec, 16000);
  EXPECT_EQ(audio.bitsPerSample, 24);

  PJ::BYODInfo byod;
  // The unknown field sits between known ones, so fields 2 and 3 are right only if it is skipped
  // exactly.
  Deserialize(Body().Bool(1, true).Str(20, "later field").Bool(2, true).Bool(3, true).Done(), byod);
  EXPECT_TRUE(byod.enable && byod.support && byod.dpx8enable);

  PJ::DevcieResolution resolution;
  resolution.width = 640;
  PJ::ProjectionStatus status;
  // Field 6 comes before 1 and 3: fields are matched by id, not by position.
  Deserialize(Body().Struct(6, resolution).Bool(1, true).Bool(3, true).Done(), status);
  EXPECT_EQ(status.resolution.width, 640);
  EXPECT_TRUE(status.sharing && status.hasShare && status.__isset.resolution && status.__isset.sharing &&
              status.__isset.hasShare);
  // Fields missing from the input keep their initial value and a clear flag.
  EXPECT_FALSE(status.recording || status.recvShare || status.active || status.__isset.recording ||
               status.__isset.recvShare || status.__isset.active);
}

TEST(SchemaProjectionRecords, WriteIgnoresFlags) {
  PJ::VideoCodec codec;
  // Together with key and rtcpkey, which start clear, this leaves none of the eleven flags set.
  codec.__isset.name = codec.__isset.profileIDC = codec.__isset.bitrate = codec.__isset.payload = false;
  codec.__isset.framerate = codec.__isset.width = codec.__isset.height = false;
  codec.__isset.imagequality = codec.__isset.roundFrame = false;
  const std::string bytes = Serialize(codec);
  PJ::VideoCodec read;
  // Removes the default, so that "H.264" can only have come from the bytes.
  read.name.clear();
  Deserialize(bytes, read);
  EXPECT_EQ(read.name, "H.264");
  EXPECT_TRUE(read.__isset.key && read.__isset.rtcpkey);
  // Eleven fields: nine i32/string headers with values plus two empty strings.
  EXPECT_EQ(bytes.size(), 3 + 4 + 5 /*name*/ + 8 * (3 + 4) + 2 * (3 + 4) + 1);
}

// Values that name no member are stored and written unchanged (UBSan checks
// that loading them is defined).
TEST(SchemaProjectionRecords, EnumerationValuesOutsideTheMembersAreKept) {
  // The extremes show that the full 32-bit range is kept and not narrowed to the span of the named
  // members.
  for (int32_t value : {0, 7, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    PJ::VideoInfo info;
    Deserialize(Body().I32(4, value).Done(), info);
    EXPECT_EQ(static_cast<int32_t>(info.dataFlow), value);
    EXPECT_TRUE(info.__isset.dataFlow);
    // The copy makes the program load and store the enumeration value once more before it is
    // written.
    const PJ::VideoInfo copy = info;
    PJ::VideoInfo again;
    Deserialize(Serialize(copy), again);
    EXPECT_EQ(static_cast<int32_t>(again.dataFlow), value);
    // The comma closes the number, so a search for 7 cannot be satisfied by a longer number that
    // starts with 7.
    EXPECT_NE(Printed(again).find("dataFlow=" + std::to_string(value) + ","), std::string::npos);
  }
  const PJ::VideoInfo fresh;
  // Type 08 and id 4, then four zero bytes: even an unset enumeration is written, as 0.
  EXPECT_NE(Hex(Serialize(fresh)).find("08 00 04 00 00 00 00"), std::string::npos);

  LOGIN::ClientBootInfo boot;
  // The same holds for two enumerations in one record, neither of which may be replaced by a
  // default.
  Deserialize(Body().I32(2, 7).I32(8, 99).Done(), boot);
  EXPECT_EQ(static_cast<int32_t>(boot.source), 7);
  EXPECT_EQ(static_cast<int32_t>(boot.error), 99);

  DPX::ServiceType::type service = static_cast<DPX::ServiceType::type>(2);
  EXPECT_EQ(static_cast<int32_t>(service), 2);
  HostInfoService::HostInfoEvent::type event = static_cast<HostInfoService::HostInfoEvent::type>(5);
  // to_string falls back on no name or placeholder; it gives the number as text.
  EXPECT_EQ(HostInfoService::to_string(event), "5");
}

// The fields checked here have no defaults, so nothing is flagged before a read.
TEST(SchemaLoginRecords, NewRecordsHaveClearFlags) {
  const LOGIN::HostInfo host;
  EXPECT_FALSE(host.__isset.version || host.__isset.services || host.__isset.stCapability ||
               host.__isset.dpxnetstate || host.__isset.conn);
  EXPECT_TRUE(host.services.empty());
  const LOGIN::ClientBootInfo boot;
  EXPECT_EQ(static_cast<int32_t>(boot.source), 0);
  EXPECT_FALSE(boot.__isset.hardwareVersion);
}

// Only a few fields are assigned, yet all 22 flags are expected, because the writer sends each
// field and the reader flags each one it accepts.
TEST(SchemaLoginRecords, FilledHostInfoRoundTripsWithEveryFlagSet) {
  LOGIN::HostInfo host;
  host.version = "5.1";
  host.token = "t";
  host.conn.keepinterval = 5;
  host.services.resize(2);
  host.services[0].port = 64302;
  host.services[1].port = 64304;
  host.host_version.sn = "SN";
  host.stCapability.style = "s";
  host.dpxnetstate = -3;

  LOGIN::HostInfo read;
  Deserialize(Serialize(host), read);
  EXPECT_TRUE(read == host);
  const auto& f = read.__isset;
  EXPECT_TRUE(f.version && f.token && f.systemName && f.ssid && f.wifiPassword && f.protocolVersion &&
              f.capability && f.conn && f.hostProfile && f.platinfo && f.services && f.coopshare_token_valid &&
              f.coopshare_auth_level && f.host_version && f.support && f.diagnoseEnable && f.stCapability &&
              f.autoshare && f.supportSilent && f.usesrtp128 && f.dpxbyod && f.dpxnetstate);
  // Flags are kept per list element too, not just in the outer record.
  EXPECT_TRUE(read.services[1].__isset.port);
}

TEST(SchemaLoginRecords, OlderHostLeavesLaterFieldsUntouched) {
  // A host that knows fields 1 to 11 only.
  Body body;
  // Built by hand because Serialize would also write the later fields. Most strings are empty, yet
  // they count as present.
  body.Str(1, "4").Str(2, "").Str(3, "").Str(4, "").Str(5, "").Str(6, "").Str(7, "");
  body.Struct(8, LOGIN::ConnectionInfo()).Struct(9, LOGIN::profile()).Struct(10, LOGIN::PlatformInfo());
  body.List(11, std::vector<LOGIN::ServiceInfo>(1));
  LOGIN::HostInfo read;
  Deserialize(body.Done(), read);
  EXPECT_EQ(read.version, "4");
  EXPECT_EQ(read.services.size(), 1u);
  EXPECT_TRUE(read.__isset.services && read.__isset.platinfo);
  // Clear flags are how a caller can tell an older host from one that sent these fields with zero
  // values.
  EXPECT_FALSE(read.__isset.coopshare_token_valid || read.__isset.stCapability || read.__isset.dpxnetstate);
}

TEST(SchemaLoginRecords, ListsAreReplacedAndMistypedListsSkipped) {
  LOGIN::ServiceInfo one, two, three;
  one.port = 1;
  two.port = 2;
  three.port = 3;
  LOGIN::HostInfo twice;
  // The same list field occurs twice. The second replaces the first, leaving one element with port
  // 3 and not three elements.
  Deserialize(Body().List(11, std::vector{one, two}).List(11, std::vector{three}).Done(), twice);
  ASSERT_EQ(twice.services.size(), 1u);
  EXPECT_EQ(twice.services[0].port, 3);

  LOGIN::HostInfo empty;
  // Existing elements make the difference visible: an empty list on the wire must remove them and
  // still set the flag.
  empty.services.resize(4);
  Deserialize(Body().List(11, std::vector<LOGIN::ServiceInfo>{}).Done(), empty);
  EXPECT_TRUE(empty.services.empty());
  EXPECT_TRUE(empty.__isset.services);

  LOGIN::HostInfo mistyped;
  // A struct where the list is expected is skipped along with the unknown field 23. Field 22 still
  // reads as 9, so the reader has kept its place.
  Deserialize(Body().Struct(11, one).Str(23, "unknown").I32(22, 9).Done(), mistyped);
  EXPECT_TRUE(mistyped.services.empty());
  EXPECT_FALSE(mistyped.__isset.services);
  EXPECT_EQ(mistyped.dpxnetstate, 9);

  LOGIN::ConnectionInfo conn;
  // The earlier value survives the read, since the text "10" is neither converted nor allowed to
  // reset the field.
  conn.keepinterval = 8;
  Deserialize(Body().Str(1, "10").I32(2, 3).Done(), conn);
  EXPECT_EQ(conn.keepinterval, 8);
  EXPECT_FALSE(conn.__isset.keepinterval);
  EXPECT_EQ(conn.keepcount, 3);
}

// The text is empty in both cases, so only the flag separates a field that was sent empty from one
// that was not sent.
TEST(SchemaLoginRecords, PresenceOfAnEmptyHardwareVersion) {
  LOGIN::ClientBootInfo without;
  Deserialize(Body().I32(1, 4).Done(), without);
  EXPECT_FALSE(without.__isset.hardwareVersion);
  LOGIN::ClientBootInfo with;
  Deserialize(Body().I32(1, 4).Str(9, "").I32(10, 1).Done(), with);
  EXPECT_TRUE(with.__isset.hardwareVersion);
  EXPECT_TRUE(with.hardwareVersion.empty());
}

TEST(SchemaLoginRecords, SettersLeaveFlagsAndSwapExchangesThem) {
  LOGIN::DownloadServiceInfo download;
  // The setter assigns the value and leaves the flag alone. Code that wants the flag has to set it
  // itself.
  download.__set_port(9);
  EXPECT_FALSE(download.__isset.port);
  LOGIN::DownloadServiceInfo read;
  // The port is written in spite of its clear flag, so the value still reaches the reader.
  Deserialize(Serialize(download), read);
  EXPECT_EQ(read.port, 9);

  LOGIN::LoginInfo info;
  LOGIN::software_version version;
  version.sn = "SN9";
  info.__set_client_version(version);
  EXPECT_EQ(info.client_version.sn, "SN9");
  EXPECT_FALSE(info.__isset.client_version);

  LOGIN::LoginInfo other;
  Deserialize(Serialize(info), other);
  EXPECT_TRUE(other.__isset.client_version && other.client_version.__isset.sn);
  // Found through the argument types, this is the swap generated with the record. It exchanges
  // flags as well as values, including those of the nested version.
  swap(info, other);
  EXPECT_TRUE(info.__isset.client_version && info.client_version.__isset.sn);
  EXPECT_FALSE(other.__isset.client_version || other.client_version.__isset.sn);
}

TEST(SchemaDpxRecords, NestedShareInfoAndMistypedWidth) {
  DPX::ShareInfo share;
  // Width arrives as an i64 where an i32 is expected. Although 1920 would fit, it is skipped,
  // because the types must match exactly.
  Deserialize(Body().I64(2, 1920).I32(3, 1080).I32(4, 6000).Done(), share);
  EXPECT_EQ(share.width, 0);
  EXPECT_FALSE(share.__isset.width);
  EXPECT_TRUE(share.__isset.height && share.__isset.touchport);

  DPX::DeviceStatus status;
  Deserialize(Body().I32(1, 3).Done(), status);
  // The nested record is absent, so neither its flag in the parent nor the flags inside it are
  // set.
  EXPECT_FALSE(status.__isset.stShareInfo || status.stShareInfo.__isset.codec);
  EXPECT_EQ(Printed(DPX::DeviceStatus()),
            "DeviceStatus(SharingId=0, stShareInfo=ShareInfo(codec=, width=0, height=0, touchport=0))");
}

TEST(SchemaFileServerRecords, BinaryDataAndChecksumsTravelUnchanged) {
  Download::dataslice slice;
  slice.data = std::string("\x00\x80\xFF\x7F", 4);
  slice.crc32 = -1;
  const std::string bytes = Serialize(slice);
  // Type 0B is a string, 00 04 the field id and 00 00 00 04 the length. The four data bytes follow
  // unchanged, and the final 00 is the stop byte, since data is written last.
  EXPECT_NE(Hex(bytes).find("0B 00 04 00 00 00 04 00 80 FF 7F 00"), std::string::npos);
  Download::dataslice read;
  Deserialize(bytes, read);
  EXPECT_EQ(read.data, slice.data);
  EXPECT_EQ(read.crc32, -1);
  EXPECT_EQ(Printed(Download::dataslice()), "dataslice(offset=0, size=0, crc32=0, data=)");

  Download::fileinfo info;
  info.size = 77;
  // Size is sent as an i64 and skipped, so the 77 set beforehand stays. The checksum after it is
  // still read.
  Deserialize(Body().I64(1, 5).I32(2, 12).Done(), info);
  EXPECT_EQ(info.size, 77);
  EXPECT_FALSE(info.__isset.size);
  EXPECT_EQ(info.crc32, 12);
}

// Both texts are ready when the table is built, so cases from different record types fit into one
// array.
struct PrintCase {
  std::string printed;
  std::string expected;
};

// Everything but the password is fixed, so two results can differ in nothing else when their
// printed forms are compared.
PJ::CoopshareUploadResultInfo UploadResult(const std::string& password) {
  PJ::CoopshareUploadResultInfo result;
  result.type = PJ::CoopshareUploadType::email_share;
  result.code = PJ::UploadResultCode::sucess;
  result.password = password;
  return result;
}

// Two services are needed to show the separator between list elements, and the two secrets are
// distinct so that each can be searched for.
LOGIN::HostInfo HostWithServices() {
  LOGIN::HostInfo host;
  host.token = "host-token";
  host.wifiPassword = "wifi-secret";
  host.services.resize(2);
  host.services[0].port = 1;
  host.services[1].port = 2;
  return host;
}

// Sets one masked and one plain field; the rest of the line shows how an otherwise new record
// prints, nested version included.
LOGIN::LoginInfo LoginWithToken() {
  LOGIN::LoginInfo info;
  info.coopshare_token = "coop-secret";
  info.silent = true;
  return info;
}

Download::verify Verify() {
  Download::verify v;
  v.offset = -1;
  v.size = 4096;
  return v;
}

LOGIN::ClientBootInfo Boot() {
  LOGIN::ClientBootInfo boot;
  boot.source = LOGIN::ClientBootingSource::dpx5;
  // The same bits read as signed give -2, which is the form the printed text must show.
  boot.archiveCRC32 = static_cast<int32_t>(0xFFFFFFFEu);
  // 42 stands for an error number without a name; it has to be printed and not dropped.
  boot.error = static_cast<LOGIN::DownloadError::type>(42);
  return boot;
}

// Compares whole lines, so field order, separators and masking are all fixed by the expected
// texts. The case with "share-pw" must print exactly like the one with an empty password, so the
// mask does not reveal whether one is set.
TEST(SchemaPrintedForm, MatchesTheRecordsLayout) {
  PJ::AudioInfo audio;
  audio.key = "clear-audio-key";
  PJ::VideoCodec codec;
  codec.key = "k1";
  codec.rtcpkey = "k2";
  const PrintCase cases[] = {
      {Printed(PJ::RDPInfo()), "RDPInfo(port=0, touchPiont=1)"},
      {Printed(UploadResult("")),
       "CoopshareUploadResultInfo(type=3, code=1, errorcode=0, url=, password=***, shareValidTime=0, ownerName=, "
       "ownerNum=)"},
      {Printed(UploadResult("share-pw")), Printed(UploadResult(""))},
      {Printed(audio),
       "AudioInfo(ip=, rtpPort=0, rtcpPort=0, samplesPerSec=16000, bitsPerSample=16, channels=2, ptime=10, "
       "key=***, forceWlan=0)"},
      {Printed(codec),
       "VideoCodec(name=H.264, profileIDC=100, bitrate=512000, payload=102, framerate=15, width=1920, height=1080, "
       "imagequality=90, roundFrame=0, key=***, rtcpkey=***)"},
      {Printed(LOGIN::ConnectionInfo()), "ConnectionInfo(keepinterval=0, keepcount=0, reconnect_timeout=0, ping_port=0)"},
      {Printed(LOGIN::profile()), "profile(video_codec_profile=0, audio_codec_profile=0)"},
      {Printed(LoginWithToken()),
       "LoginInfo(version=, username=, systemName=, protocolVersion=, capability=, coopshare_token=***, "
       "client_version=software_version(major_version=0, minor_version=0, build_number=0, mac=, hwVersion=, "
       "swVersion=, sn=, auth_version=0), OSVersion=, silent=1)"},
      {Printed(LOGIN::ClientNetState()),
       "ClientNetState(sendLossRate=0, recvLossRate=0, maxDelay=0, avgDelay=0, minDelay=0, pingCount=0)"},
      {Printed(LOGIN::DeviceInfo()), "DeviceInfo(mac=, hardwareVersion=, softVersion=, loaderVersion=)"},
      {Printed(Boot()),
       "ClientBootInfo(id=0, source=1, archiveSize=0, archiveCRC32=-2, md5=, versionFile=, romVersion=, error=42, "
       "hardwareVersion=)"},
      {Printed(Verify()), "verify(offset=-1, size=4096, crc32=0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.printed, c.expected);
  }

  const std::string host = Printed(HostWithServices());
  // The prefix is exactly 48 characters long, from "HostInfo(" to "ssid=". A field added or moved
  // in this stretch changes the result.
  EXPECT_EQ(host.substr(0, 48), "HostInfo(version=, token=***, systemName=, ssid=");
  EXPECT_NE(host.find("wifiPassword=***, "), std::string::npos);
  // List elements print in full inside brackets with a comma and a space between them; the empty
  // list below prints as a bare pair of brackets.
  EXPECT_NE(host.find("services=[ServiceInfo(port=1), ServiceInfo(port=2)], "), std::string::npos);
  EXPECT_NE(Printed(LOGIN::HostInfo()).find("services=[], "), std::string::npos);
  // Searches the complete text, so a secret leaking through some other field would be noticed as
  // well. The failing word is named in the message.
  for (const char* secret : {"host-token", "wifi-secret"}) {
    EXPECT_EQ(host.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(Printed(audio).find("clear-audio-key"), std::string::npos);
}

// Every enumeration prints as its number, named or not, through operator<<
// and to_string alike.
TEST(SchemaPrintedForm, EnumerationsPrintAsNumbers) {
  // Collects 19 values in one stream, separated by spaces so that each number in the expected text
  // can be matched to its position.
  std::ostringstream out;
  out << PJ::dataflowType::sendrecv << ' ' << PJ::RejectReason::unknown << ' ' << PJ::ResolutionType::RT_720P << ' '
      << PJ::CallProtocol::SIP << ' ' << PJ::RecvError::unknown << ' ' << PJ::CoopshareType::COMMITSHARE << ' '
      << PJ::CoopshareAuthStatus::auth_failed << ' ' << PJ::CoopshareUploadType::qrcode_share << ' '
      << PJ::UploadResultCode::server_error << ' ' << PJ::RecordStatus::PARTICIPANT_TIP << ' '
      << PJ::ByodStatus::interrupt << ' ' << LOGIN::ClientPlatform::zplinux_armv8 << ' '
      << LOGIN::ClientBootingSource::dpx5 << ' ' << LOGIN::DownloadMethod::thrift << ' '
      << LOGIN::DownloadError::unknown << ' ' << LOGIN::VersionKind::rebuidversion << ' '
      << DPX::ServiceType::Projection << ' ' << HostInfoService::HostInfoEvent::wan_changed << ' '
      << static_cast<PJ::ByodStatus::type>(7);
  EXPECT_EQ(out.str(), "2 2 2 3 0 2 4 2 4 2 5 6 1 0 6 1 1 0 7");

  EXPECT_EQ(PJ::to_string(PJ::RecordStatus::ORIGINATOR_TIP), "1");
  // A negative number without a name keeps its sign, so the value is not treated as unsigned.
  EXPECT_EQ(PJ::to_string(static_cast<PJ::dataflowType::type>(-5)), "-5");
  EXPECT_EQ(LOGIN::to_string(LOGIN::DownloadError::cache_invalidation), "5");
  EXPECT_EQ(DPX::to_string(DPX::ServiceType::Login), "0");
}

}  // namespace
