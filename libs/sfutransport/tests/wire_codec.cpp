/*
 * Translates between JSON field sets and wire bytes, so tests can drive the PDU classes with plain
 * data. WireEncode picks a PDU by its kind string, fills it from the JSON and flattens the
 * resulting chain; WireDecode cuts the bytes into a chain, decodes it and reports the fields under
 * the same keys. Small helper pairs keep the key names of both directions in step. Errors come
 * back in the result code, though malformed JSON input can still throw.
 */
#include "wire_codec.h"

#include <memory>

#include "CmMessageBlock.h"
#include "P2PChanPdu.h"
#include "nov_trpt_pdu.h"
#include "novrel_data_unit.h"

namespace sfutest {
namespace {

using nlohmann::json;

// Chains are released with DestroyChained, not delete, so each owned chain in this file is held
// through this deleter.
struct ChainDeleter {
  void operator()(CCmMessageBlock* mb) const {
    if (mb) mb->DestroyChained();
  }
};
using ChainPtr = std::unique_ptr<CCmMessageBlock, ChainDeleter>;

// A missing key yields the default, zero unless given, so a test names only the fields it cares
// about. A key with a value of the wrong kind throws.
template <typename T>
T Get(const json& f, const char* key, T dflt = T()) {
  return f.contains(key) ? f.at(key).get<T>() : dflt;
}

std::vector<uint16_t> U16List(const json& f, const char* key) {
  return f.contains(key) ? f.at(key).get<std::vector<uint16_t>>() : std::vector<uint16_t>();
}

// Meant for use after a header decode, when what is left in the chain is the payload.
Bytes Rest(const CCmMessageBlock& mb) { return Flatten(mb); }

void SetMedia(nov::MediaDataPduHeader& h, const json& f) {
  // Unlike the other fields, an absent type keeps what the header already holds, so a caller that
  // needs a special type sets it before calling this.
  h._pdu_type = Get<uint8_t>(f, "type", h._pdu_type);
  h._cc_status = Get<uint8_t>(f, "cc");
  h._sequ = Get<uint16_t>(f, "sequ");
  h._send_ts = Get<uint32_t>(f, "ts");
  // The srtt key counts only together with rate; on its own it is ignored.
  if (f.contains("rate")) h._ext.SetSendRate(Get<uint16_t>(f, "rate"), Get<uint16_t>(f, "srtt"));
  if (f.contains("notice")) h._ext.SetNotice(Get<uint8_t>(f, "notice"));
}

// Extension values appear only when the header has them, which lets a test tell an absent rate
// from a rate of zero.
json MediaFields(const nov::MediaDataPduHeader& h) {
  json f = {{"type", h._pdu_type}, {"cc", h._cc_status}, {"sequ", h._sequ}, {"ts", h._send_ts}};
  if (h._ext.HasSendRate()) {
    f["rate"] = h._ext._send_rate;
    f["srtt"] = h._ext._srtt;
  }
  if (h._ext.HasNotice()) f["notice"] = h._ext._notice_flags;
  return f;
}

void SetFec(nov::FecHeaderSeg& s, const json& f) {
  s._beg_sequ = Get<uint16_t>(f, "beg");
  s._raw_unit_num = Get<uint8_t>(f, "raw");
  s._fec_index = Get<uint8_t>(f, "idx");
  s._fec_unit_num = Get<uint8_t>(f, "fnum");
  s._len_protect = Get<uint16_t>(f, "lenp");
}

// Adds to the object passed in, so the FEC keys sit beside those of the enclosing header.
void FecFields(const nov::FecHeaderSeg& s, json& f) {
  f["beg"] = s._beg_sequ;
  f["raw"] = s._raw_unit_num;
  f["idx"] = s._fec_index;
  f["fnum"] = s._fec_unit_num;
  f["lenp"] = s._len_protect;
}

void SetRelHdr(nov::ReliableUnitHeader& h, const json& f) {
  h._ext_flag = Get<uint8_t>(f, "ext");
  h._flags = Get<uint8_t>(f, "flags");
  h._acked_sequ = Get<uint32_t>(f, "acked");
  h._sequ = Get<uint32_t>(f, "sequ");
  // Both extension bytes are filled whatever ext says; the decoding side reports them only when
  // HasExt holds.
  h._exthdr._fb_byte = Get<uint8_t>(f, "fb");
  h._exthdr._hf_byte = Get<uint8_t>(f, "hf");
}

json RelHdrFields(const nov::ReliableUnitHeader& h) {
  json f = {{"ext", h._ext_flag}, {"flags", h._flags}, {"acked", h._acked_sequ}, {"sequ", h._sequ}};
  if (h.HasExt()) {
    f["fb"] = h._exthdr._fb_byte;
    f["hf"] = h._exthdr._hf_byte;
  }
  return f;
}

// Shared by the kinds built as a header plus payload. An absent payload still gives a body chain,
// with one empty block. A null datagram becomes a failure code with no bytes.
WireResult EncodeWith(const nov::TrptBaseHeader& h, const json& f) {
  WireResult r;
  const Bytes payload = FromHex(Get<std::string>(f, "payload"));
  ChainPtr body(ChainOf(payload));
  ChainPtr out(nov::BuildPduDatagram(h, body.get()));
  if (!out) {
    r.rc = CM_ERROR_FAILURE;
    return r;
  }
  r.bytes = Flatten(*out);
  return r;
}

}  // namespace

// Characters that are not hex digits are skipped, so "0a 1f" gives two bytes. An unpaired last
// digit is dropped: "0a1" gives 0x0a alone. The 0 of a 0x prefix counts as a digit.
Bytes FromHex(const std::string& aHex) {
  Bytes out;
  // Holds the pending high digit, or -1 when the next digit starts a new byte.
  int hi = -1;
  for (char c : aHex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::string ToHex(const Bytes& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : aBytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

Bytes Flatten(const CCmMessageBlock& aChain) {
  const std::string s = aChain.FlattenChained();
  return Bytes(s.begin(), s.end());
}

// Cuts are end offsets: 1 and 6 on ten bytes give blocks of 1, 5 and 4. A cut that goes backwards
// or past the end is skipped, and a repeated one makes an empty block. The total size is added as
// the last end, so no byte is lost whatever the cuts. The caller owns the chain and must release
// it with DestroyChained.
CCmMessageBlock* ChainOf(const Bytes& aBytes, const std::vector<size_t>& aCuts) {
  CCmMessageBlock* head = nullptr;
  size_t start = 0;
  std::vector<size_t> ends = aCuts;
  ends.push_back(aBytes.size());
  for (size_t end : ends) {
    if (end < start || end > aBytes.size()) continue;
    const uint32_t n = static_cast<uint32_t>(end - start);
    // An empty piece still gets a block of capacity one, so empty input gives a real chain that
    // callers can dereference.
    CCmMessageBlock block(n ? n : 1);
    if (n) block.Write(aBytes.data() + start, n);
    // The local block ends with each pass, so the chain is built from duplicates.
    CCmMessageBlock* dup = block.DuplicateChained();
    if (head) head->Append(dup);
    else head = dup;
    start = end;
  }
  return head;
}

// Each branch reads only its own keys, and an unknown kind returns an invalid-argument code. Bytes
// are meaningful only when the code reports success.
WireResult WireEncode(const std::string& aKind, const json& f) {
  WireResult r;
  if (aKind == "p2p") {
    p2p::P2PPduData pdu(Get<uint8_t>(f, "kind"), Get<uint16_t>(f, "ssid"));
    pdu.pt = Get<uint8_t>(f, "type", 3);
    ChainPtr body(ChainOf(FromHex(Get<std::string>(f, "payload"))));
    ChainPtr out(pdu.EncodeWithBlock(*body));
    if (!out) r.rc = CM_ERROR_FAILURE;
    else r.bytes = Flatten(*out);
    return r;
  }
  if (aKind == "media") {
    nov::MediaDataPdu h;
    SetMedia(h, f);
    return EncodeWith(h, f);
  }
  if (aKind == "fec") {
    nov::FecDataPdu h;
    // Has to precede SetMedia, which keeps this type unless the JSON names another.
    h._pdu_type = nov::DASTPT_FECDATA;
    SetMedia(h, f);
    SetFec(h._fec_hdr, f);
    return EncodeWith(h, f);
  }
  if (aKind == "aud") {
    nov::AudUniqueMedDataPdu h;
    SetMedia(h, f);
    h._aud_type = Get<uint8_t>(f, "aud");
    h._red_param1 = Get<uint8_t>(f, "red1");
    h._red_param2 = Get<uint8_t>(f, "red2");
    h._flex_param1 = Get<uint16_t>(f, "flex1");
    h._flex_param2 = Get<uint16_t>(f, "flex2");
    if (f.contains("masks")) h._masks = f.at("masks").get<std::vector<uint32_t>>();
    h._probe._is_resp = Get<uint8_t>(f, "resp");
    h._probe._requ_id = Get<uint64_t>(f, "id");
    return EncodeWith(h, f);
  }
  if (aKind == "feedback") {
    nov::AckFields a;
    a._flags = Get<uint8_t>(f, "flags");
    a._echo_sequ = Get<uint16_t>(f, "echo_sequ");
    a._hold_ms = Get<uint16_t>(f, "hold");
    a._echo_ts = Get<uint32_t>(f, "echo_ts");
    a._loss_rate = Get<uint8_t>(f, "loss_rate");
    a._loss_total = Get<uint32_t>(f, "loss_total");
    a._probe._jitt = Get<int16_t>(f, "jitt");
    a._probe._rate = Get<uint32_t>(f, "prate");
    a._probe._retf = Get<uint8_t>(f, "retf");
    const auto nack = U16List(f, "nack");
    // The list can be refused, and then encoding stops with a failure instead of sending part of
    // it.
    if (!a.AddLossSequ(nack.data(), nack.size())) {
      r.rc = CM_ERROR_FAILURE;
      return r;
    }
    a._expect_sequ = Get<uint16_t>(f, "expect");
    const auto st = U16List(f, "aud_stat");
    // There are seven slots: further values are ignored, and a shorter list leaves the rest as
    // they were.
    for (size_t i = 0; i < st.size() && i < 7; ++i) a._aud_stat[i] = st[i];
    a._has_recv_list = Get<uint8_t>(f, "has_recv");
    const auto recv = U16List(f, "recv");
    // Checked before the copy, because the target array is of fixed size and the count is narrowed
    // to eight bits.
    if (recv.size() > nov::RECV_ARRLEN) {
      r.rc = CM_ERROR_FAILURE;
      return r;
    }
    a._recv_sequ_num = static_cast<uint8_t>(recv.size());
    for (size_t i = 0; i < recv.size(); ++i) a._recv_sequ[i] = recv[i];
    // The PDU is given a pointer to the local fields, so they must stay alive until the encoding
    // is done.
    nov::FeedbackPdu pdu(&a);
    // The empty object means no payload: feedback consists of its fields alone.
    return EncodeWith(pdu, json::object());
  }
  if (aKind == "cached") {
    nov::FecHeaderSeg seg;
    SetFec(seg, f);
    ChainPtr body(ChainOf(FromHex(Get<std::string>(f, "payload"))));
    nov::NovCachedDataPdu pdu(Get<uint8_t>(f, "dtype"), Get<uint16_t>(f, "csequ"), &seg, *body, true, 0);
    // The encoded chain is taken straight from the constructed PDU; there is no separate encode
    // step, and a null block means failure.
    if (!pdu._duped_block) r.rc = CM_ERROR_FAILURE;
    else r.bytes = Flatten(*pdu._duped_block);
    return r;
  }
  if (aKind == "relhdr") {
    nov::ReliableUnitHeader h;
    SetRelHdr(h, f);
    // The fields are set before the block is sized, so the length is asked of the finished header.
    CCmMessageBlock mb(h.GetEncodeLen());
    r.rc = h.Encode(mb);
    r.bytes = Flatten(mb);
    return r;
  }
  if (aKind == "relunit") {
    ChainPtr body(ChainOf(FromHex(Get<std::string>(f, "payload"))));
    nov::ReliableDataUnit unit(*body, Get<uint32_t>(f, "sequ"));
    // Bit 0 and bit 1 of frag become the two arguments: 1 sets the first, 2 the second, 3 both.
    // For other unit types frag is ignored.
    if (Get<uint8_t>(f, "utype") == nov::FRAGMENT_UNIT)
      unit._appdata_hdr.SetFragmentUnit(Get<uint8_t>(f, "frag") & 1, Get<uint8_t>(f, "frag") & 2);
    SetRelHdr(unit._hdr, f);
    ChainPtr out(unit.Encode());
    if (!out) r.rc = CM_ERROR_FAILURE;
    else r.bytes = Flatten(*out);
    return r;
  }
  if (aKind == "relagg") {
    nov::AggregUnitWrap wrap;
    SetRelHdr(wrap._hdr, f);
    // Here atoms is required, as are payload and sequ in each atom; a missing one throws instead
    // of falling back to a default. The outer header takes its own sequ from the top level.
    for (const json& a : f.at("atoms")) {
      ChainPtr body(ChainOf(FromHex(a.at("payload").get<std::string>())));
      nov::ReliableDataUnit unit(*body, a.at("sequ").get<uint32_t>());
      if (Get<uint8_t>(a, "utype") == nov::FRAGMENT_UNIT)
        unit._appdata_hdr.SetFragmentUnit(Get<uint8_t>(a, "frag") & 1, Get<uint8_t>(a, "frag") & 2);
      wrap.AddUnit(unit);
    }
    ChainPtr out(wrap.Encode());
    if (!out) r.rc = CM_ERROR_FAILURE;
    else r.bytes = Flatten(*out);
    return r;
  }
  if (aKind == "signal") {
    ChainPtr body(ChainOf(FromHex(Get<std::string>(f, "payload"))));
    ChainPtr out(nov::ITrptMedSignalPdu::MakeEncode(*body));
    if (!out) r.rc = CM_ERROR_FAILURE;
    else r.bytes = Flatten(*out);
    return r;
  }
  r.rc = CM_ERROR_INVALID_ARG;
  return r;
}

// Fields are filled in most branches even when the decoder fails, so a caller checks the code
// before trusting them.
WireResult WireDecode(const std::string& aKind, const Bytes& aBytes) {
  WireResult r;
  // Cut the headers into pieces so decoders read across blocks; payloads
  // stay whole (a chain of 64 pieces or more has no CRC).
  std::vector<size_t> cuts;
  // Cuts fall at 1, 6, 11 and so on up to 46, giving at most eleven blocks, well below 64. Twelve
  // bytes become pieces of 1, 5, 5 and 1.
  for (size_t i = 1; i < aBytes.size() && i < 48; i += 5) cuts.push_back(i);
  ChainPtr in(ChainOf(aBytes, cuts));
  if (aKind == "p2p") {
    p2p::P2PPduData pdu;
    r.rc = pdu.DecodeHeader(*in);
    r.fields = {{"type", pdu.pt}, {"kind", pdu._chan_type}, {"ssid", pdu.ssid}, {"payload", ToHex(Rest(*in))}};
    return r;
  }
  if (aKind == "media") {
    nov::MediaDataPdu h;
    r.rc = h.Decode(*in);
    r.fields = MediaFields(h);
    r.fields["payload"] = ToHex(Rest(*in));
    return r;
  }
  if (aKind == "fec") {
    nov::FecDataPdu h;
    r.rc = h.Decode(*in);
    r.fields = MediaFields(h);
    FecFields(h._fec_hdr, r.fields);
    r.fields["payload"] = ToHex(Rest(*in));
    return r;
  }
  if (aKind == "aud") {
    nov::AudUniqueMedDataPdu h;
    r.rc = h.Decode(*in);
    r.fields = MediaFields(h);
    r.fields["aud"] = h._aud_type;
    // Only the parameters that belong to the decoded type are reported; for other types the result
    // has just the common fields and the payload.
    if (h._aud_type == nov::AUDUNI_RED) {
      r.fields["red1"] = h._red_param1;
      r.fields["red2"] = h._red_param2;
    } else if (h._aud_type == nov::AUDUNI_FLEXFEC) {
      r.fields["flex1"] = h._flex_param1;
      r.fields["flex2"] = h._flex_param2;
      r.fields["masks"] = h._masks;
    } else if (h._aud_type == nov::AUDUNI_APP_PROBE) {
      r.fields["resp"] = h._probe._is_resp;
      r.fields["id"] = h._probe._requ_id;
    }
    r.fields["payload"] = ToHex(Rest(*in));
    return r;
  }
  if (aKind == "feedback") {
    nov::FeedbackPdu pdu;
    r.rc = pdu.Decode(*in);
    const nov::AckFields& a = pdu._fields;
    json f = {{"flags", a._flags}};
    // The flags tell which groups are present, and a group without its flag is left out of the
    // result, so defaults cannot pass for received values.
    if (a._flags & nov::AckFields::kEcho) {
      f["echo_sequ"] = a._echo_sequ;
      f["hold"] = a._hold_ms;
      f["echo_ts"] = a._echo_ts;
    }
    if (a._flags & nov::AckFields::kLoss) {
      f["loss_rate"] = a._loss_rate;
      f["loss_total"] = a._loss_total;
    }
    if (a._flags & nov::AckFields::kProbe) {
      f["jitt"] = a._probe._jitt;
      f["prate"] = a._probe._rate;
      f["retf"] = a._probe._retf;
    }
    if (a._flags & nov::AckFields::kNack) f["nack"] = std::vector<uint16_t>(a._loss_sequ, a._loss_sequ + a._loss_sequ_num);
    if (a._flags & nov::AckFields::kExpect) f["expect"] = a._expect_sequ;
    if (a._flags & nov::AckFields::kAudLoss) {
      f["aud_stat"] = std::vector<uint16_t>(a._aud_stat, a._aud_stat + 7);
      f["has_recv"] = a._has_recv_list;
      // The list is reported only for a has_recv of exactly 1, though has_recv itself is always
      // given with this group.
      if (a._has_recv_list == 1) f["recv"] = std::vector<uint16_t>(a._recv_sequ, a._recv_sequ + a._recv_sequ_num);
    }
    r.fields = f;
    return r;
  }
  if (aKind == "cached") {
    nov::NovCachedDataPdu pdu;
    r.rc = pdu.DecodeHeader(*in);
    r.fields = {{"dtype", pdu._data_type}, {"csequ", pdu._cached_sequ}};
    // The FEC header is reported for FEC data only; other types have just the type and number
    // before the payload.
    if (pdu._data_type == nov::CACHE_FEC) FecFields(pdu._fec_hdr, r.fields);
    r.fields["payload"] = ToHex(Rest(*in));
    return r;
  }
  if (aKind == "relhdr" || aKind == "relunit" || aKind == "relagg") {
    nov::ReliableUnitHeader h;
    r.rc = h.Decode(*in);
    r.fields = RelHdrFields(h);
    // All three kinds begin with the same unit header. Stop here if it failed, since the rest
    // cannot be read without it; a header-only request also returns the bytes that follow, but
    // only on success.
    if (r.rc != 0 || aKind == "relhdr") {
      if (aKind == "relhdr" && r.rc == 0) r.fields["rest"] = ToHex(Rest(*in));
      return r;
    }
    if (aKind == "relunit") {
      nov::ReliableDataUnit unit;
      // The application data follows in the same chain, so the unit takes over the header already
      // read and decoding goes on from there.
      unit._hdr = h;
      r.rc = unit.DecodeAppData(*in);
      r.fields["utype"] = unit._appdata_hdr._type;
      r.fields["frag"] = unit._appdata_hdr._frag_flags;
      r.fields["crc"] = unit._appdata_hdr._app_data_crc16;
      // The unit may hold no block after decoding, and its payload is then reported as an empty
      // string.
      r.fields["payload"] = unit._duped_block ? ToHex(Flatten(*unit._duped_block)) : "";
      return r;
    }
    nov::AggregUnitWrap wrap;
    nov::ReliableUnitList units;
    r.rc = wrap.DecodeAppData(*in, units);
    // Starts as an array so that a wrap with no units reports an empty list and not null.
    json atoms = json::array();
    for (const auto& u : units) {
      atoms.push_back({{"sequ", u->_hdr._sequ},
                       {"utype", u->_appdata_hdr._type},
                       {"frag", u->_appdata_hdr._frag_flags},
                       {"crc", u->_appdata_hdr._app_data_crc16},
                       {"payload", ToHex(Flatten(*u->_duped_block))}});
    }
    r.fields["atoms"] = atoms;
    return r;
  }
  if (aKind == "signal") {
    // A signal has no header fields to report, so only the code and the remaining payload are
    // returned.
    r.rc = nov::ITrptMedSignalPdu::MakeDecode(*in);
    r.fields = {{"payload", ToHex(Rest(*in))}};
    return r;
  }
  r.rc = CM_ERROR_INVALID_ARG;
  return r;
}

}  // namespace sfutest
