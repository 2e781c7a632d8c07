/*
 * Supplies test rows that pair a packet's decoded form, as JSON fields, with its wire form in hex,
 * so that one table can check encoding and decoding. Build lists the hand-written rows first and
 * then appends those at the size limits, whose payloads and check values come from the helpers
 * here rather than from the codec. CodecTable builds the table on its first call and hands out the
 * same one from then on.
 */
#include "codec_table.h"

namespace sfutest {
namespace {

using nlohmann::json;

// Gives n bytes as 2n hex digits, where byte i is (7 * i + seed) cut to eight bits. Pattern(3, 1)
// yields 01080f. Since 7 is odd, 256 bytes pass before the sequence repeats, and another seed
// shifts it, so a misplaced piece is noticeable.
std::string Pattern(size_t n, unsigned seed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const unsigned b = (i * 7 + seed) & 0xFF;
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Computes the 16-bit CRC bit by bit, low bit first, with the reversed polynomial 0x8408, a start
// of 0xFFFF and a final inversion. The single byte 01 gives 0xe1f1, the value written in several
// rows. An empty string gives 0, so the rows with an empty unit or atom carry a matching check
// value and are refused for the length alone.
uint16_t Crc(const std::string& hex) {
  uint16_t c = 0xFFFF;
  // Digits are taken in pairs from fixed places, so the text must hold no blanks, unlike the hex
  // of the table rows. A lone last digit is left out.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    c ^= static_cast<uint16_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0x8408 : c >> 1);
  }
  return static_cast<uint16_t>(c ^ 0xFFFF);
}

// Four digits with leading zeros, high byte first as on the wire: 5 becomes 0005. A shorter text
// would shift the fields behind it.
std::string Hex16(uint16_t v) {
  char buf[8];
  snprintf(buf, sizeof(buf), "%04x", v);
  return buf;
}

// A row gives its name, the codec, the fields, the hex, the expected result and the direction; one
// that leaves out the last two stands for success both ways. Refused wire input has empty fields
// and 10001, or -1 where a feedback list is too long (193 and 81 entries). One-way rows are needed
// where a round trip cannot match: kind 18 is written as 2, and with the ACK flag clear acked
// reads as 0 though the wire holds 9.
std::vector<CodecRow> Build() {
  // In "media with both segments" the first byte 01 holds cc 0 and type 1, and the second, 21,
  // counts two segments in its high half. Then come sequ 0005 and ts 00000064, which is 100. 41
  // 0400 0032 is the rate segment with rate 1024 and srtt 50, 12 01 the notice segment, and the
  // last byte the payload. A count larger than the segments present gets the header refused, while
  // the unknown segment 33 is passed over.
  std::vector<CodecRow> t = {
      // P2P channel header
      {"p2p kind 2 ssid 0x1234", "p2p", {{"type", 3}, {"kind", 2}, {"ssid", 0x1234}, {"payload", "0100"}}, "231234 0100"},
      {"p2p ssid 1", "p2p", {{"type", 3}, {"kind", 2}, {"ssid", 1}, {"payload", ""}}, "230001"},
      {"p2p kind 18 keeps its low nibble", "p2p", {{"type", 3}, {"kind", 18}, {"ssid", 1}, {"payload", ""}}, "230001", 0,
       Way::kEncodeOnly},
      {"p2p type 2 kind 3", "p2p", {{"type", 2}, {"kind", 3}, {"ssid", 1}, {"payload", "ff"}}, "320001 ff"},
      {"p2p two bytes", "p2p", {}, "2312", 10001, Way::kDecodeOnly},
      {"p2p empty", "p2p", {}, "", 10001, Way::kDecodeOnly},
      // media data header
      {"media without segments",
       "media",
       {{"type", 1}, {"cc", 2}, {"sequ", 0x0102}, {"ts", 0x03040506}, {"payload", "aabb"}},
       "21 00 0102 03040506 aabb"},
      {"media with both segments",
       "media",
       {{"type", 1}, {"cc", 0}, {"sequ", 5}, {"ts", 100}, {"rate", 1024}, {"srtt", 50}, {"notice", 1}, {"payload", "cc"}},
       "01 21 0005 00000064 41 0400 0032 12 01 cc"},
      {"media rate segment only",
       "media",
       {{"type", 1}, {"cc", 3}, {"sequ", 65535}, {"ts", 0xFFFFFFFFu}, {"rate", 7}, {"srtt", 50000}, {"payload", ""}},
       "31 11 ffff ffffffff 41 0007 c350"},
      {"media notice segment only",
       "media",
       {{"type", 5}, {"cc", 0}, {"sequ", 1}, {"ts", 2}, {"notice", 0}, {"payload", "77"}},
       "05 11 0001 00000002 12 00 77"},
      {"media unknown segment 0x33 is skipped",
       "media",
       {{"type", 1}, {"cc", 0}, {"sequ", 1}, {"ts", 2}, {"payload", "99"}},
       "01 11 0001 00000002 33 aabbcc 99", 0, Way::kDecodeOnly},
      {"media segment count past the end", "media", {}, "01 21 0001 00000002 41 0001 0002", 10001, Way::kDecodeOnly},
      {"probe", "media", {{"type", 3}, {"cc", 3}, {"sequ", 9}, {"ts", 10}, {"payload", "000000"}},
       "33 00 0009 0000000a 000000"},
      {"nack retransmission carrying a cached media copy",
       "media",
       {{"type", 4}, {"cc", 2}, {"sequ", 1}, {"ts", 3}, {"payload", "010005aabb"}},
       "24 00 0001 00000003 01 0005 aabb"},
      {"media control", "media", {{"type", 5}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"payload", "0102"}},
       "05 00 0000 00000000 0102"},
      {"type 7 as media", "media", {}, "07 00 0000 00000000", 10001, Way::kDecodeOnly},
      {"media header short", "media", {}, "01 00 0000 0000", 10001, Way::kDecodeOnly},
      // FEC
      {"fec group at 65535",
       "fec",
       {{"type", 2}, {"cc", 1}, {"sequ", 7}, {"ts", 9}, {"beg", 65535}, {"raw", 3}, {"idx", 0}, {"fnum", 1},
        {"lenp", 0x1234}, {"payload", "ee"}},
       "12 00 0007 00000009 ffff 03 00 01 1234 ee"},
      {"fec with rate segment",
       "fec",
       {{"type", 2}, {"cc", 2}, {"sequ", 1}, {"ts", 1}, {"rate", 2}, {"srtt", 3}, {"beg", 10}, {"raw", 4}, {"idx", 1},
        {"fnum", 2}, {"lenp", 0}, {"payload", ""}},
       "22 11 0001 00000001 41 0002 0003 000a 04 01 02 0000"},
      {"fec segment short", "fec", {}, "12 00 0007 00000009 ffff 03 00", 10001, Way::kDecodeOnly},
      // audio unique
      {"application probe request",
       "aud",
       {{"type", 6}, {"cc", 0}, {"sequ", 3}, {"ts", 4}, {"aud", 4}, {"resp", 0}, {"id", 0x0000000100000002ull},
        {"payload", ""}},
       "06 00 0003 00000004 04 00 00 00000002 00000001"},
      {"application probe answer",
       "aud",
       {{"type", 6}, {"cc", 2}, {"sequ", 0}, {"ts", 0}, {"aud", 4}, {"resp", 1}, {"id", 0xFFFFFFFF00000000ull},
        {"payload", ""}},
       "26 00 0000 00000000 04 01 00 00000000 ffffffff"},
      {"redundant audio",
       "aud",
       {{"type", 6}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"aud", 1}, {"red1", 5}, {"red2", 6}, {"payload", "aa"}},
       "06 00 0000 00000000 01 05 06 aa"},
      {"plain audio",
       "aud",
       {{"type", 6}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"aud", 2}, {"payload", "aa"}},
       "06 00 0000 00000000 02 aa"},
      {"flexible-fec audio",
       "aud",
       {{"type", 6}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"aud", 3}, {"flex1", 1}, {"flex2", 2},
        {"masks", {0xdeadbeefu, 1}}, {"payload", ""}},
       "06 00 0000 00000000 03 0001 0002 0002 deadbeef 00000001"},
      {"flexible-fec mask count past the end", "aud", {}, "06 00 0000 00000000 03 0001 0002 00ff deadbeef", 10001,
       Way::kDecodeOnly},
      // feedback
      {"empty feedback", "feedback", {{"flags", 0}}, "07 00"},
      {"feedback 0x15 order",
       "feedback",
       {{"flags", 0x15}, {"echo_sequ", 0xFFFF}, {"hold", 5}, {"echo_ts", 0x01020304}, {"jitt", -2}, {"prate", 1000000},
        {"retf", 3}, {"nack", {1, 0x0203}}},
       "07 15 ffff 0005 01020304 fffe 000f4240 03 02 0001 0203"},
      {"feedback loss, expected and audio list",
       "feedback",
       {{"flags", 0x62}, {"loss_rate", 10}, {"loss_total", 256}, {"expect", 0x1234},
        {"aud_stat", {1, 2, 3, 4, 5, 6, 7}}, {"has_recv", 1}, {"recv", {9, 10}}},
       "07 62 0a 00000100 1234 0001 0002 0003 0004 0005 0006 0007 01 02 0009 000a"},
      {"feedback audio without list",
       "feedback",
       {{"flags", 0x40}, {"aud_stat", {0, 0, 0, 0, 0, 0, 0}}, {"has_recv", 0}},
       "07 40 0000 0000 0000 0000 0000 0000 0000 00"},
      {"feedback flag bits 0x08 and 0x80 read nothing", "feedback", {{"flags", 0x88}}, "07 88"},
      {"feedback nack count 193", "feedback", {}, "07 10 c1", -1, Way::kDecodeOnly},
      {"feedback audio list 81", "feedback", {}, "07 40 0000 0000 0000 0000 0000 0000 0000 01 51", -1,
       Way::kDecodeOnly},
      {"feedback of another type", "feedback", {}, "01 00", 10001, Way::kDecodeOnly},
      {"feedback section short", "feedback", {}, "07 01 ffff 00", 10001, Way::kDecodeOnly},
      // cached units
      {"cached media", "cached", {{"dtype", 1}, {"csequ", 0x0a0b}, {"payload", "55"}}, "01 0a0b 55"},
      {"cached fec",
       "cached",
       {{"dtype", 2}, {"csequ", 5}, {"beg", 1}, {"raw", 2}, {"idx", 0}, {"fnum", 1}, {"lenp", 3}, {"payload", "66"}},
       "02 0005 0001 02 00 01 0003 66"},
      {"cached type 3", "cached", {}, "03 0000", 10001, Way::kDecodeOnly},
      // media signal header codec
      {"signal header", "signal", {{"payload", "0100"}}, "0c 00 0000 0100"},
      {"signal 0x1c refused", "signal", {}, "1c 00 0000", 10001, Way::kDecodeOnly},
      {"signal short", "signal", {}, "0c 00", 10001, Way::kDecodeOnly},
      // reliable UDP
      {"reliable header 11 bytes",
       "relhdr",
       {{"ext", 0}, {"flags", 6}, {"acked", 1}, {"sequ", 1}, {"rest", ""}},
       "0c 00 06 00000001 00000001"},
      {"reliable header 15 bytes",
       "relhdr",
       {{"ext", 1}, {"flags", 0x42}, {"acked", 7}, {"sequ", 0}, {"fb", 3}, {"hf", 1}, {"rest", ""}},
       "0c 01 42 00000007 00000000 03 01 0000"},
      {"reliable ACK clear reads acked 0",
       "relhdr",
       {{"ext", 0}, {"flags", 4}, {"acked", 0}, {"sequ", 2}, {"rest", ""}},
       "0c 00 04 00000009 00000002", 0, Way::kDecodeOnly},
      {"reliable DATA clear reads sequ 0",
       "relhdr",
       {{"ext", 0}, {"flags", 2}, {"acked", 9}, {"sequ", 0}, {"rest", ""}},
       "0c 00 02 00000009 00000002", 0, Way::kDecodeOnly},
      {"reliable header short", "relhdr", {}, "0c 00 06 0000", 10001, Way::kDecodeOnly},
      {"reliable extension short", "relhdr", {}, "0c 01 02 00000007 00000000 03", 10001, Way::kDecodeOnly},
      {"key-frame request unit",
       "relunit",
       {{"ext", 0}, {"flags", 6}, {"acked", 1}, {"sequ", 1}, {"utype", 0}, {"frag", 3}, {"crc", 0x169f},
        {"payload", "0100"}},
       "0c 00 06 00000001 00000001 03 169f 0100"},
      {"fragment unit with extension",
       "relunit",
       {{"ext", 1}, {"flags", 4}, {"acked", 0}, {"sequ", 9}, {"fb", 1}, {"hf", 0}, {"utype", 1}, {"frag", 1},
        {"crc", 0xe1f1}, {"payload", "01"}},
       "0c 01 04 00000000 00000009 01 00 0000 11 e1f1 01"},
      {"unit empty payload", "relunit", {}, "0c 00 04 00000000 00000001 03 0000", 10001, Way::kDecodeOnly},
      {"unit bad crc", "relunit", {}, "0c 00 04 00000000 00000001 03 169e 0100", 10001, Way::kDecodeOnly},
      {"unit app-data type 2", "relunit", {}, "0c 00 04 00000000 00000001 23 e1f1 01", 10001, Way::kDecodeOnly},
      {"aggregate of two",
       "relagg",
       {{"ext", 0}, {"flags", 0x22}, {"acked", 5}, {"sequ", 0},
        {"atoms",
         {{{"sequ", 7}, {"utype", 0}, {"frag", 3}, {"crc", 0xe1f1}, {"payload", "01"}},
          {{"sequ", 8}, {"utype", 1}, {"frag", 1}, {"crc", 0x0e6c}, {"payload", "0203"}}}}},
       "0c 00 22 00000005 00000000 02 00000007 03 e1f1 0001 01 00000008 11 0e6c 0002 0203"},
      {"aggregate count 33", "relagg", {}, "0c 00 20 00000000 00000000 21", 10001, Way::kDecodeOnly},
      {"aggregate atom length 0", "relagg", {}, "0c 00 20 00000000 00000000 01 00000001 03 0000 0000", 10001,
       Way::kDecodeOnly},
      {"aggregate atom length 960", "relagg", {}, "0c 00 20 00000000 00000000 01 00000001 03 0000 03c0 01", 10001,
       Way::kDecodeOnly},
      {"aggregate bad atom crc", "relagg", {}, "0c 00 20 00000000 00000000 01 00000007 03 e1f0 0001 01", 10001,
       Way::kDecodeOnly},
      {"aggregate atom short", "relagg", {}, "0c 00 20 00000000 00000000 02 00000007 03 e1f1 0001 01", 10001,
       Way::kDecodeOnly},
  };

  // Sizes at the limits, built rather than spelled.
  {
    // The longest unit payload taken: 1280 bytes, which is 2560 digits. The row goes both ways, so
    // the encoder has to accept the length as well.
    const std::string p = Pattern(1280, 1);
    t.push_back({"unit of 1280 bytes",
                 "relunit",
                 {{"ext", 0}, {"flags", 4}, {"acked", 0}, {"sequ", 3}, {"utype", 0}, {"frag", 3}, {"crc", Crc(p)},
                  {"payload", p}},
                 "0c 00 04 00000000 00000003 03" + Hex16(Crc(p)) + p});
    // One byte more. The check value is right for these 1281 bytes, so the length is the one
    // reason left for the refusal.
    const std::string q = Pattern(1281, 2);
    t.push_back({"unit of 1281 bytes", "relunit", {}, "0c 00 04 00000000 00000003 03" + Hex16(Crc(q)) + q, 10001,
                 Way::kDecodeOnly});
  }
  {
    json atoms = json::array();
    std::string body = "03";
    for (unsigned i = 0; i < 3; ++i) {
      const std::string p = Pattern(300, 10 + i);
      atoms.push_back({{"sequ", 20 + i}, {"utype", 0}, {"frag", 3}, {"crc", Crc(p)}, {"payload", p}});
      char seq[16];
      snprintf(seq, sizeof(seq), "%08x", 20 + i);
      // An atom is its sequence number, the byte 03 for utype 0 and frag 3, the check value, the
      // length 012c (300) and the payload: 4 + 1 + 2 + 2 + 300 = 309 bytes. With the 11-byte
      // header and the count byte, three atoms make 939 bytes.
      body += std::string(seq) + "03" + Hex16(Crc(p)) + "012c" + p;
    }
    t.push_back({"aggregate of three 300-byte units",
                 "relagg",
                 {{"ext", 0}, {"flags", 0x20}, {"acked", 0}, {"sequ", 0}, {"atoms", atoms}},
                 "0c 00 20 00000000 00000000" + body});
  }
  {
    // 192 is the longest list the decoder takes; the count c1 (193) is refused in a row above. The
    // same list and hex serve the encode-only row here and the decode-only row at the end, so
    // neither may change in between.
    std::vector<uint16_t> full(192);
    std::string hex = "07 10 c0";
    for (unsigned i = 0; i < 192; ++i) {
      // The largest entry is 191 * 300 = 57300, so the cast to 16 bits loses nothing.
      full[i] = static_cast<uint16_t>(i * 300);
      hex += Hex16(full[i]);
    }
    // 1 + 2 * 192 bytes do not fit the 198-byte feedback block.
    t.push_back({"feedback nack list of 192 does not fit", "feedback", {{"flags", 0x10}, {"nack", full}}, hex, 10001,
                 Way::kEncodeOnly});
    // Two bytes for type and flags, one for the count and 2 * 97 for the entries make 197 of the
    // 198 bytes. One more entry would need 199, which is why 98 is refused.
    std::vector<uint16_t> fits(97);
    std::string fitsHex = "07 10 61";
    for (unsigned i = 0; i < 97; ++i) {
      fits[i] = static_cast<uint16_t>(65535 - i);
      fitsHex += Hex16(fits[i]);
    }
    t.push_back({"feedback nack list of 97 fills the block", "feedback", {{"flags", 0x10}, {"nack", fits}}, fitsHex});
    t.push_back({"feedback nack list of 98 overflows the block", "feedback",
                 {{"flags", 0x10}, {"nack", std::vector<uint16_t>(98, 1)}}, "", 10001, Way::kEncodeOnly});
    // 00c8 is the mask count, 200, and the loop adds four bytes for each. This is the longest list
    // the decoder accepts.
    std::string masks200 = "06 00 0000 00000000 03 0001 0002 00c8";
    for (int i = 0; i < 200; ++i) masks200 += "00000001";
    t.push_back({"flexible-fec with 200 masks", "aud",
                 {{"type", 6}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"aud", 3}, {"flex1", 1}, {"flex2", 2},
                  {"masks", std::vector<uint32_t>(200, 1)}, {"payload", ""}},
                 masks200});
    // All 201 masks are present, so the refusal comes from the count and not from missing data.
    std::string masks201 = "06 00 0000 00000000 03 0001 0002 00c9";
    for (int i = 0; i < 201; ++i) masks201 += "00000001";
    t.push_back({"flexible-fec with 201 masks is refused", "aud", {}, masks201, 10001, Way::kDecodeOnly});
    // A count of 0 is valid: the payload ab begins straight after it.
    t.push_back({"flexible-fec with no mask", "aud",
                 {{"type", 6}, {"cc", 0}, {"sequ", 0}, {"ts", 0}, {"aud", 3}, {"flex1", 7}, {"flex2", 8},
                  {"masks", std::vector<uint32_t>()}, {"payload", "ab"}},
                 "06 00 0000 00000000 03 0007 0008 0000 ab"});
    // A received list may be longer than what we can send.
    t.push_back({"feedback decodes a nack list of 192", "feedback", {{"flags", 0x10}, {"nack", full}}, hex, 0,
                 Way::kDecodeOnly});
  }
  return t;
}

}  // namespace

// The static is built once even if several threads make the first call, and it lives until the
// program exits, so callers may keep references to rows.
const std::vector<CodecRow>& CodecTable() {
  static const std::vector<CodecRow> table = Build();
  return table;
}

}  // namespace sfutest
