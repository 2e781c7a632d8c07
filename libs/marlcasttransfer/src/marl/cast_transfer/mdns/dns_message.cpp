/*
 * Converts between Message and DNS wire bytes. Encode sends the header, the questions and the
 * three record sections through one Writer, whose suffix table spans the whole message so that any
 * later name can point at an earlier one. Writer failures are remembered in a flag that Encode
 * checks at the end. Decode moves a Reader's cursor through the same order of fields and stops at
 * the first fault. SplitName and EscapeLabel are the two halves of the dotted-text form, so a
 * decoded name splits back into the same labels.
 */
#include "marl/cast_transfer/mdns/dns_message.h"

#include <map>

#include "marl/base/algorithm/byte_order.h"

namespace marl::cast_transfer::mdns {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// No name we write holds control bytes; refusing them keeps names text.
bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// Splits dotted text into labels, honouring "\." and "\\".
std::optional<std::vector<std::string>> SplitName(const std::string& name) {
  std::vector<std::string> labels;
  // Empty text is the root name: no labels, written as a single zero byte.
  if (name.empty()) return labels;
  std::string label;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // An escaped dot stays inside its label, so "Room\.One" gives the one label "Room.One". A lone
    // backslash at the very end is kept as an ordinary character.
    if (c == '\\' && i + 1 < name.size()) {
      label.push_back(name[++i]);
    } else if (c == '.') {
      // On the wire a zero length ends the name, so an empty label cannot be written. This catches
      // leading and doubled dots; the check after the loop catches a trailing one.
      if (label.empty()) return std::nullopt;
      labels.push_back(std::move(label));
      label.clear();
    } else {
      label.push_back(c);
    }
  }
  if (label.empty()) return std::nullopt;
  labels.push_back(std::move(label));
  // Starts at 1 for the closing zero byte, then adds a length byte per label: "a.local" takes 1 +
  // 2 + 6 = 9.
  size_t wire = 1;
  for (const std::string& l : labels) {
    if (l.size() > kMaxLabelLength) return std::nullopt;
    for (char c : l) {
      if (IsControl(c)) return std::nullopt;
    }
    wire += l.size() + 1;
  }
  if (wire > kMaxNameLength) return std::nullopt;
  return labels;
}

std::string EscapeLabel(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '.' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Appends everything to one buffer that begins with the message header, so a position in the
// buffer is also a valid compression offset. After a failure the bytes may be incomplete and must
// not be used.
class Writer {
 public:
  bool Failed() const { return m_failed; }
  std::vector<uint8_t>& Bytes() { return m_out; }

  void U8(uint8_t v) { m_out.push_back(v); }
  void U16(uint16_t v) { base::algorithm::AppendBigEndian16(m_out, v); }
  void U32(uint32_t v) { base::algorithm::AppendBigEndian32(m_out, v); }
  void Raw(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
  }

  // Writes a name, pointing at an earlier copy of its longest known suffix.
  void Name(const std::string& name) {
    auto labels = SplitName(name);
    if (!labels) {
      m_failed = true;
      return;
    }
    // Tries the longest suffix first. After "A.Local" at offset 12, "b.LOCAL" finds no match for
    // the whole name and writes its "b" label, then finds "local" at offset 14 and ends with the
    // pointer 0xC00E.
    for (size_t i = 0; i < labels->size(); ++i) {
      // The suffix as on the wire (length, then bytes), case-folded.
      std::string key;
      for (size_t j = i; j < labels->size(); ++j) {
        key.push_back(static_cast<char>((*labels)[j].size()));
        for (char c : (*labels)[j]) key.push_back(Lower(c));
      }
      auto it = m_suffixes.find(key);
      if (it != m_suffixes.end()) {
        U16(static_cast<uint16_t>(0xC000 | it->second));
        return;
      }
      // A pointer has 14 bits for the offset, so suffixes that start too far in are written but
      // not remembered. The entry must be made before the label is written, while the buffer's
      // size is still the label's offset.
      if (m_out.size() < 0x3FFF) m_suffixes.emplace(std::move(key), static_cast<uint16_t>(m_out.size()));
      U8(static_cast<uint8_t>((*labels)[i].size()));
      Raw((*labels)[i].data(), (*labels)[i].size());
    }
    U8(0);
  }

  void Record(const ResourceRecord& r) {
    Name(r.name);
    U16(r.type);
    U16(r.cls);
    U32(r.ttl);
    size_t lengthAt = m_out.size();
    // Placeholder for the data length, which is known only once the data is written, because
    // compression can shorten the names in it.
    U16(0);
    size_t start = m_out.size();
    switch (r.type) {
      case kTypePtr:
        Name(r.ptr);
        break;
      case kTypeSrv:
        U16(r.srv.priority);
        U16(r.srv.weight);
        U16(r.srv.port);
        Name(r.srv.target);
        break;
      case kTypeTxt:
        if (r.txt.empty()) U8(0);  // a TXT record holds at least one string
        for (const std::string& s : r.txt) {
          // The length prefix is a single byte.
          if (s.size() > 255) {
            m_failed = true;
            return;
          }
          U8(static_cast<uint8_t>(s.size()));
          Raw(s.data(), s.size());
        }
        break;
      case kTypeA:
        Raw(r.a.data(), r.a.size());
        break;
      default:
        Raw(r.raw.data(), r.raw.size());
        break;
    }
    size_t length = m_out.size() - start;
    if (length > 0xFFFF) {
      m_failed = true;
      return;
    }
    // Addressed by offset because the buffer may have been reallocated since the placeholder was
    // written.
    base::algorithm::WriteBigEndian16(m_out.data() + lengthAt, static_cast<uint16_t>(length));
  }

 private:
  std::vector<uint8_t> m_out;
  std::map<std::string, uint16_t> m_suffixes;
  bool m_failed = false;
};

// A cursor over bytes it does not own, which must outlive it. m_pos never passes m_size, so the
// subtraction in Need cannot wrap, and comparing against the remainder avoids overflow in a sum.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  size_t Pos() const { return m_pos; }
  bool Need(size_t n) const { return n <= m_size - m_pos; }

  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = m_data[m_pos++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Need(2)) return false;
    v = base::algorithm::ReadBigEndian16(m_data + m_pos);
    m_pos += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = base::algorithm::ReadBigEndian32(m_data + m_pos);
    m_pos += 4;
    return true;
  }
  bool Skip(size_t n) {
    if (!Need(n)) return false;
    m_pos += n;
    return true;
  }

  // Reads a possibly compressed name at the cursor; the cursor moves past
  // the name's bytes in place (not past the pointed-to labels).
  bool Name(std::string& out, const char*& error) {
    out.clear();
    size_t pos = m_pos;
    size_t resume = 0;
    bool jumped = false;
    size_t wire = 1;
    // Each jump must go strictly backwards, so a chain ends after at most
    // as many jumps as there are bytes before the name.
    size_t lowest = m_pos;
    for (;;) {
      if (pos >= m_size) {
        error = "name runs past the message";
        return false;
      }
      uint8_t len = m_data[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= m_size) {
          error = "truncated compression pointer";
          return false;
        }
        // The pointer's low 14 bits are an offset from the start of the message: 0xC0 0x0E means
        // 14.
        size_t target = static_cast<size_t>(((len & 0x3F) << 8) | m_data[pos + 1]);
        // A name at 12 made of the label "a" and a pointer to 12 is refused here, since 12 is not
        // below its own start.
        if (target >= lowest) {
          error = "compression pointer does not point backwards";
          return false;
        }
        // Only the first jump fixes where reading resumes: right after that two-byte pointer.
        // Later jumps happen elsewhere in the message.
        if (!jumped) resume = pos + 2;
        jumped = true;
        lowest = target;
        pos = target;
        continue;
      }
      if ((len & 0xC0) != 0) {
        error = "reserved label type";
        return false;
      }
      if (len == 0) {
        m_pos = jumped ? resume : pos + 1;
        return true;
      }
      if (pos + 1 + len > m_size) {
        error = "label runs past the message";
        return false;
      }
      // Labels reached through pointers count too, so a short chain of pointers cannot build a
      // name over the limit.
      wire += len + 1u;
      if (wire > kMaxNameLength) {
        error = "name too long";
        return false;
      }
      if (!out.empty()) out.push_back('.');
      // Escaping keeps a dot inside a label apart from the separators. Control bytes pass through
      // here, although Encode refuses names that hold them.
      out += EscapeLabel(std::string(reinterpret_cast<const char*>(m_data + pos + 1), len));
      pos += 1u + len;
    }
  }

  bool Record(ResourceRecord& r, const char*& error) {
    if (!Name(r.name, error)) return false;
    uint16_t rdlength;
    if (!U16(r.type) || !U16(r.cls) || !U32(r.ttl) || !U16(rdlength)) {
      error = "truncated record header";
      return false;
    }
    if (!Need(rdlength)) {
      error = "record data runs past the message";
      return false;
    }
    // The whole record data is known to lie inside the message from here on, but Name checks only
    // against the message's end, so the comparison after the switch is what keeps a name within
    // its record.
    size_t end = m_pos + rdlength;
    const char* short_ = "record data too short for its type";
    switch (r.type) {
      case kTypePtr: {
        if (!Name(r.ptr, error)) return false;
        break;
      }
      case kTypeSrv: {
        // Three 16-bit fields plus at least one byte of target name make 7.
        if (rdlength < 7 || !U16(r.srv.priority) || !U16(r.srv.weight) || !U16(r.srv.port)) {
          error = short_;
          return false;
        }
        if (!Name(r.srv.target, error)) return false;
        break;
      }
      case kTypeTxt: {
        // Zero-length data gives an empty list, which Encode would write back as one empty string.
        while (m_pos < end) {
          uint8_t len = m_data[m_pos++];
          if (len > end - m_pos) {
            error = "TXT string runs past its record";
            return false;
          }
          r.txt.emplace_back(reinterpret_cast<const char*>(m_data + m_pos), len);
          m_pos += len;
        }
        break;
      }
      case kTypeA: {
        if (rdlength != 4) {
          error = "A record is not 4 bytes";
          return false;
        }
        for (uint8_t& b : r.a) b = m_data[m_pos++];
        break;
      }
      default:
        r.raw.assign(m_data + m_pos, m_data + end);
        m_pos = end;
        break;
    }
    if (m_pos != end) {
      error = "record data length does not match its content";
      return false;
    }
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace

// Folds ASCII letters only; other bytes must be identical. The texts are compared as written,
// escapes included.
bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> Encode(const Message& m) {
  // The header counts are 16 bits wide; without this check 0x10000 records would be announced as
  // 0.
  if (m.questions.size() > 0xFFFF || m.answers.size() > 0xFFFF || m.authorities.size() > 0xFFFF ||
      m.additionals.size() > 0xFFFF) {
    return std::nullopt;
  }
  Writer w;
  w.U16(m.id);
  w.U16(m.flags);
  w.U16(static_cast<uint16_t>(m.questions.size()));
  w.U16(static_cast<uint16_t>(m.answers.size()));
  w.U16(static_cast<uint16_t>(m.authorities.size()));
  w.U16(static_cast<uint16_t>(m.additionals.size()));
  for (const Question& q : m.questions) {
    w.Name(q.name);
    w.U16(q.type);
    w.U16(q.cls);
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const ResourceRecord& r : *section) w.Record(r);
  }
  if (w.Failed() || w.Bytes().size() > kMaxMessageSize) return std::nullopt;
  return std::move(w.Bytes());
}

std::optional<Message> Decode(const uint8_t* data, size_t size, std::string* error) {
  // Name and Record set this before each false return. The plain integer reads do not, so a direct
  // use of them needs its own reason.
  const char* why = nullptr;
  auto fail = [&](const char* reason) -> std::optional<Message> {
    if (error) *error = reason;
    return std::nullopt;
  };
  if (data == nullptr || size < 12) return fail("shorter than a header");
  if (size > kMaxMessageSize) return fail("message too large");
  Reader r(data, size);
  Message m;
  uint16_t counts[4];
  // These six reads fill exactly the 12 header bytes checked above, so their results need no test.
  r.U16(m.id);
  r.U16(m.flags);
  for (uint16_t& c : counts) r.U16(c);
  // Every question takes at least 5 bytes and every record at least 11, so
  // counts that cannot fit are refused before anything is allocated.
  size_t minimum = counts[0] * 5u + (counts[1] + counts[2] + counts[3]) * 11u;
  // A bare header claiming 65535 questions and 65535 answers would need 1048560 bytes and is
  // refused here, before the vectors are resized.
  if (minimum > size - 12) return fail("counts exceed the message");
  m.questions.resize(counts[0]);
  for (Question& q : m.questions) {
    if (!r.Name(q.name, why)) return fail(why);
    if (!r.U16(q.type) || !r.U16(q.cls)) return fail("truncated question");
  }
  std::vector<ResourceRecord>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
  for (int s = 0; s < 3; ++s) {
    sections[s]->resize(counts[s + 1]);
    for (ResourceRecord& rec : *sections[s]) {
      if (!r.Record(rec, why)) return fail(why);
    }
  }
  // Bytes after the last counted record are ignored.
  return m;
}

}  // namespace marl::cast_transfer::mdns
