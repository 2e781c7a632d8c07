// crash_reporter: the crash handler of one client process. Started by
// CrashHandlerClient with --database=<folder>, --metrics-dir=<folder>,
// --annotation=key=value (any number) and --client-fd=<fd>; it waits for
// crash requests on the descriptor and exits when the client has closed it.
// For each request it stops every thread of the client with ptrace, writes
// a minidump to <database>/new/<uuid>.dmp (0600), syncs it, renames it into
// <database>/pending and lets the threads go. The dump holds neither the
// command line nor the environment: the main stack is cut below them and
// copies kept in memory or in the threads' registers are blanked.

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crash_request.h"
#include "crashkit/minidump_writer.h"

namespace {

using crashkit::DumpContent;
using crashkit::detail::CrashRequest;

// Bounds one thread's share of the dump to 262144 bytes, counted from below the red zone.
constexpr std::uint64_t kStackLimit = 256 * 1024;
// The x86-64 System V ABI lets a leaf function keep data in the 128 bytes below the stack pointer,
// so live values may sit there.
constexpr std::uint64_t kRedZone = 128;
constexpr std::uint64_t kAround = 128;  // 256 bytes around an address

// One line of the maps text: [start, end) and the file offset of its first byte. inode is 0 where
// no file lies behind the memory.
struct Mapping {
  std::uint64_t start = 0, end = 0, offset = 0;
  bool readable = false;
  unsigned long inode = 0;
  std::string path;
};

// A file that cannot be opened gives an empty string. Copying the stream buffer needs no size up
// front, which suits /proc, whose files report 0.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Mapping> ParseMaps(const std::string& text) {
  std::vector<Mapping> maps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Mapping m;
    char perms[8] = {};
    char dev[16] = {};
    int consumed = 0;
    // %n stores the position after the blanks behind the inode and does not count as a conversion,
    // so six means a full line. The path is the rest of the line, spaces included, and is empty
    // for anonymous memory.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu %n", &m.start, &m.end, perms, &m.offset, dev,
                    &m.inode, &consumed) < 6) {
      continue;
    }
    m.readable = perms[0] == 'r';
    if (consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()) m.path = line.substr(consumed);
    maps.push_back(m);
  }
  return maps;
}

// The GNU build id of an ELF file (empty when it has none).
std::vector<std::uint8_t> BuildId(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64) {
    return {};
  }
  // Goes by program headers, not sections, so a file stripped of its section table still gives its
  // id. The first matching note wins.
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * static_cast<std::uint64_t>(eh.e_phentsize)));
    if (!in.read(reinterpret_cast<char*>(&ph), sizeof(ph))) return {};
    // The 1 MiB limit keeps a damaged header from asking for a huge buffer.
    if (ph.p_type != PT_NOTE || ph.p_filesz > (1u << 20)) continue;
    std::vector<char> notes(ph.p_filesz);
    in.seekg(static_cast<std::streamoff>(ph.p_offset));
    if (!in.read(notes.data(), static_cast<std::streamsize>(notes.size()))) continue;
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
      Elf64_Nhdr nh{};
      std::memcpy(&nh, notes.data() + at, sizeof(nh));
      const std::size_t name = at + sizeof(nh);
      // Name and descriptor are each padded to 4 bytes. A note at 0 with a 4-byte name and a
      // 20-byte id has the name at 12, the id at 16 and its successor at 36.
      const std::size_t desc = name + ((nh.n_namesz + 3) & ~3u);
      const std::size_t next = desc + ((nh.n_descsz + 3) & ~3u);
      if (next > notes.size()) break;
      // The size 4 includes the NUL after GNU, which memcmp compares too.
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0) {
        return std::vector<std::uint8_t>(notes.begin() + static_cast<long>(desc),
                                         notes.begin() + static_cast<long>(desc + nh.n_descsz));
      }
      at = next;
    }
  }
  return {};
}

// A fresh random UUID from the kernel.
std::string NewUuid() {
  std::string uuid = ReadText("/proc/sys/kernel/random/uuid");
  while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == ' ')) uuid.pop_back();
  return uuid;
}

// Field 48 of /proc/<pid>/stat: where the command line starts on the main stack.
std::uint64_t ArgStart(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // Field 2 is the program name in parentheses and may itself contain blanks or ')', so the count
  // starts after the last one. close + 2 also skips the blank, which leaves field 3 in front.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  // Fields from 3 (state) on; arg_start is field 48.
  for (int i = 3; i <= 48 && in >> field; ++i) {
    if (i == 48) return std::stoull(field);
  }
  return 0;
}

struct Range {
  std::uint64_t start, end;
};

// [start, end) cut to the readable mappings it touches.
void AddRange(std::vector<Range>& out, const std::vector<Mapping>& maps, std::uint64_t start, std::uint64_t end) {
  // A range across several mappings gives a piece for each: 0x1f80 to 0x2080 over two that meet at
  // 0x2000 becomes 0x1f80-0x2000 and 0x2000-0x2080. Addresses that are not mapped add nothing.
  for (const auto& m : maps) {
    if (!m.readable || m.path == "[vvar]" || m.path == "[vsyscall]") continue;
    const std::uint64_t s = std::max(start, m.start), e = std::min(end, m.end);
    if (s < e) out.push_back({s, e});
  }
}

std::vector<crashkit::DumpMemory> ReadRanges(pid_t pid, std::vector<Range> ranges) {
  // Sorting by start lets one pass join ranges that overlap or touch, which gives the sorted,
  // separate ranges DumpContent asks for: [100, 200), [150, 300) and [300, 400) become [100, 400).
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  std::vector<crashkit::DumpMemory> memory;
  for (const auto& r : merged) {
    crashkit::DumpMemory m;
    m.start = r.start;
    m.bytes.resize(r.end - r.start);
    iovec local{m.bytes.data(), m.bytes.size()};
    iovec remote{reinterpret_cast<void*>(r.start), m.bytes.size()};
    // A short read keeps the bytes that did arrive; a range with none is left out. Callers must
    // not expect one result per range.
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) continue;
    m.bytes.resize(static_cast<std::size_t>(got));
    memory.push_back(std::move(m));
  }
  return memory;
}

// The command line's arguments and the environment's values (of 8 bytes or
// more: shorter texts would blank unrelated bytes) of `pid`.
std::vector<std::string> PrivateTexts(pid_t pid) {
  std::vector<std::string> texts;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const char* file : {"/cmdline", "/environ"}) {
    const std::string all = ReadText(proc + file);
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(at, end - at);
      if (std::string(file) == "/environ") {
        // Only the value counts, so a copy without its name is found too: LANG=en_US.UTF-8 gives
        // en_US.UTF-8. HOME=/root gives 5 bytes and is passed over. Arguments stay whole, '='
        // included.
        const auto eq = entry.find('=');
        if (eq != std::string::npos) entry = entry.substr(eq + 1);
      }
      if (entry.size() >= 8) texts.push_back(entry);
      at = end + 1;
    }
  }
  return texts;
}

// The sensitive texts the client registered, read from its memory.
std::vector<std::string> SensitiveTexts(pid_t pid, const CrashRequest& request) {
  std::vector<std::string> texts;
  // The size is checked before it decides an allocation; 0 or more than the client's buffer can
  // hold means no texts.
  if (request.sensitiveTexts == 0 || request.sensitiveSize == 0 ||
      request.sensitiveSize > crashkit::detail::kSensitiveCapacity) {
    return texts;
  }
  std::string all(request.sensitiveSize, '\0');
  iovec local{all.data(), all.size()};
  iovec remote{reinterpret_cast<void*>(request.sensitiveTexts), all.size()};
  const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (got <= 0) return texts;
  all.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    // A short read may cut off the last NUL; the rest then counts as one text.
    if (end == std::string::npos) end = all.size();
    if (end - at >= crashkit::detail::kSensitiveMinimum) texts.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

// Blanks every copy of the texts in [data, data + size).
void Blank(std::uint8_t* data, std::size_t size, const std::vector<std::string>& texts) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : texts) {
    for (std::size_t at = bytes.find(text); at != std::string_view::npos; at = bytes.find(text, at + 1)) {
      // Overwrites in place and keeps the size, so addresses in the memory ranges and offsets in
      // the thread contexts stay valid.
      std::fill(data + at, data + at + text.size(), 0);
    }
  }
}

// Blanks every copy of the texts that threads left in the captured memory or
// in their registers: string routines leave them in the vector registers,
// and threads started later inherit those.
void Redact(DumpContent& c, const std::vector<std::string>& texts) {
  for (auto& m : c.memory) Blank(m.bytes.data(), m.bytes.size(), texts);
  for (auto& t : c.threads) Blank(t.context.data(), t.context.size(), texts);
}

std::vector<pid_t> Threads(pid_t pid) {
  std::vector<pid_t> tids;
  // The entries of the task folder are named by thread id; the test on '.' skips "." and "..". The
  // list is empty when the folder cannot be opened.
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

// Stops the threads it can seize, copies what the dump needs, lets them go, and only then formats
// and writes the file. True means the dump has reached pending; on a failed write or rename the
// partial file is removed.
bool Dump(pid_t pid, const CrashRequest& request, const std::string& database,
          const std::map<std::string, std::string>& annotations) {
  std::vector<pid_t> attached;
  for (pid_t tid : Threads(pid)) {
    // PTRACE_SEIZE attaches without stopping the thread, and PTRACE_INTERRUPT then stops it
    // without a SIGSTOP. A thread may end after it was listed, so a refusal is passed over, except
    // for the crashing thread, without which the dump has no point.
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      if (tid == request.tid) {
        std::fprintf(stderr, "crash_reporter: ptrace of %d refused: %s\n", tid, std::strerror(errno));
        for (pid_t t : attached) ptrace(PTRACE_DETACH, t, nullptr, nullptr);
        return false;
      }
      continue;
    }
    ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    int status = 0;
    // Registers can be read only once the thread has stopped. __WALL makes waitpid accept threads
    // other than the group leader.
    waitpid(tid, &status, __WALL);
    attached.push_back(tid);
  }

  DumpContent c;
  const std::string proc = "/proc/" + std::to_string(pid);
  // Read after the stop, so that the map matches the registers and memory copied below.
  c.maps = ReadText(proc + "/maps");
  c.status = ReadText(proc + "/status");
  c.annotations = annotations;
  c.processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  utsname u{};
  if (uname(&u) == 0) c.osVersion = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  const auto maps = ParseMaps(c.maps);
  const std::uint64_t argStart = ArgStart(pid);

  std::vector<Range> ranges;
  struct Stack {
    std::uint64_t start, end;
  };
  std::vector<Stack> stacks;
  auto around = [&](std::uint64_t address) {
    // The test keeps the subtraction from wrapping below 0: a null address adds nothing, while
    // 0x5000 adds 0x4f80 to 0x5080.
    if (address > kAround) AddRange(ranges, maps, address - kAround, address + kAround);
  };
  for (pid_t tid : attached) {
    crashkit::DumpThread t;
    t.tid = tid;
    std::uint64_t sp = 0, ip = 0;
    if (tid == request.tid) {
      // This thread now sits in its signal handler waiting for the reply, and ptrace would show
      // that. The registers at the fault are in the request.
      t.context = crashkit::ContextFromSignal(&request.context, request.fpstate);
      sp = static_cast<std::uint64_t>(request.context.uc_mcontext.gregs[REG_RSP]);
      ip = static_cast<std::uint64_t>(request.context.uc_mcontext.gregs[REG_RIP]);
    } else {
      user_regs_struct regs{};
      user_fpregs_struct fp{};
      // Without registers the thread is missing from the dump, but it stays in attached and is let
      // go with the others.
      if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) continue;
      const bool haveFp = ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
      t.context = crashkit::ContextFromRegisters(&regs, haveFp ? &fp : nullptr);
      sp = regs.rsp;
      ip = regs.rip;
    }
    // The stack from below the red zone up to its mapping's end, at most
    // kStackLimit; the main thread's is cut below its command line.
    const std::uint64_t low = sp > kRedZone ? sp - kRedZone : 0;
    // With low at 0x10000 the limit is 0x50000; a stack mapping that ends at 0x21000 lowers it to
    // 0x21000, so the piece does not run on into the next mapping.
    std::uint64_t high = low + kStackLimit;
    for (const auto& m : maps) {
      if (m.end > low && m.start <= std::max(low, sp)) high = std::min(high, m.end);
    }
    // The main thread's id equals the process id, and only its stack has the arguments and
    // environment above the frames.
    if (tid == pid && argStart > low) high = std::min(high, argStart);
    std::vector<Range> piece;
    AddRange(piece, maps, low, high);
    if (!piece.empty()) {
      // A thread's stack descriptor names one contiguous range, so only the first piece is used.
      t.stackStart = piece.front().start;
      t.stackSize = piece.front().end - piece.front().start;
      ranges.push_back(piece.front());
    }
    around(ip);
    c.threads.push_back(t);
  }
  const auto faultAddress = reinterpret_cast<std::uint64_t>(request.info.si_addr);
  around(faultAddress);
  c.memory = ReadRanges(pid, ranges);
  std::vector<std::string> secret = PrivateTexts(pid);
  for (auto& text : SensitiveTexts(pid, request)) secret.push_back(std::move(text));
  // Has to follow the thread loop and ReadRanges, whose copies it blanks. The client's own memory
  // is not changed.
  Redact(c, secret);
  // A stack whose bytes could not be read has none.
  for (auto& t : c.threads) {
    // ReadRanges may have shortened or dropped the range. A stack at 0x1000 of 0x800 bytes keeps
    // its size only if one captured range holds 0x1000 to 0x1800.
    bool covered = false;
    for (const auto& m : c.memory) {
      covered |= t.stackStart >= m.start && t.stackStart + t.stackSize <= m.start + m.bytes.size();
    }
    if (!covered) t.stackSize = 0;
  }
  c.exception = {request.tid, static_cast<std::uint32_t>(request.signo), static_cast<std::uint32_t>(request.info.si_code),
                 faultAddress};

  // A library is mapped in several pieces, which the path as key folds into one module. Pieces
  // 0x7000-0x8000 at offset 0 and 0x8000-0xa000 at offset 0x1000 give base 0x7000 and size 0x3000.
  std::map<std::string, crashkit::DumpModule> modules;
  for (const auto& m : maps) {
    if (m.inode == 0 || m.path.empty() || m.path[0] != '/') continue;
    auto [it, fresh] = modules.try_emplace(m.path);
    auto& mod = it->second;
    if (fresh) {
      mod.path = m.path;
      mod.base = m.start - m.offset;
      mod.buildId = BuildId(m.path);
    }
    mod.base = std::min(mod.base, m.start - std::min(m.offset, m.start));
    mod.size = std::max(mod.size, m.end - mod.base);
  }
  for (auto& [path, mod] : modules) {
    // Leaves out mapped files in which no build id was found, such as plain data files.
    if (!mod.buildId.empty()) c.modules.push_back(mod);
  }
  std::sort(c.modules.begin(), c.modules.end(), [](const auto& a, const auto& b) { return a.base < b.base; });

  // From here on only the copies in c are used, so the client's threads need not stand still
  // during the disk work. The crashing thread still waits for its reply.
  for (pid_t tid : attached) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);

  const std::vector<std::uint8_t> bytes = crashkit::WriteMinidump(c);
  const std::string name = NewUuid() + ".dmp";
  const std::string fresh = database + "/new/" + name;
  // O_EXCL refuses a name that already exists, and 0600 limits the dump to its owner.
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "crash_reporter: cannot create %s: %s\n", fresh.c_str(), std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. Any failure but EINTR
  // leaves done short, which the check below catches.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so a name in pending stands for content already on disk. The rename
  // moves the finished file in one step, so a reader of pending does not meet a half-written dump.
  const bool written = done == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!written || rename(fresh.c_str(), (database + "/pending/" + name).c_str()) != 0) {
    std::fprintf(stderr, "crash_reporter: cannot write %s\n", fresh.c_str());
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Handles one request at a time until the client closes its end, then exits with 0; missing
// options or a missing client give 2. Arguments with other prefixes are ignored.
int main(int argc, char** argv) {
  std::string database;
  std::map<std::string, std::string> annotations;
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      const std::size_t n = std::strlen(prefix);
      // Points into argv just behind the prefix, so the text outlives arg: --client-fd=3 gives
      // "3". Null means another option.
      return arg.compare(0, n, prefix) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--database=")) {
      database = v;
    } else if (const char* a = value("--annotation=")) {
      const std::string kv = a;
      const auto eq = kv.find('=');
      // Splits at the first '=': a=b=c gives key a and value b=c. Text without '=' is dropped, and
      // a repeated key keeps its last value.
      if (eq != std::string::npos) annotations[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (const char* f = value("--client-fd=")) {
      fd = std::atoi(f);
    }
  }
  if (database.empty() || fd < 0) {
    std::fprintf(stderr, "crash_reporter: --database= and --client-fd= are required\n");
    return 2;
  }
  // The parent comes first, since mkdir makes one level only. A failure is just reported here and
  // shows again when Dump opens its file.
  for (const std::string& folder : {database, database + "/new", database + "/pending"}) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "crash_reporter: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
    }
  }
  ucred peer{};
  socklen_t len = sizeof(peer);
  // For a socket pair the kernel notes the process that created it, so this is the client's pid
  // even though the handler holds this end.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid <= 0) {
    std::fprintf(stderr, "crash_reporter: no client on fd %d\n", fd);
    return 2;
  }
  const char ready = crashkit::detail::kReplyReady;
  // Sent at each start: the client reads it in AwaitReady or skips it in AwaitReply.
  send(fd, &ready, 1, MSG_NOSIGNAL);
  for (;;) {
    CrashRequest request{};
    const ssize_t n = recv(fd, &request, sizeof(request), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // the client has ended
    // The socket keeps record boundaries, so one recv is one request. A record of another size or
    // magic gets no reply.
    if (n != static_cast<ssize_t>(sizeof(request)) || request.magic != crashkit::detail::kRequestMagic) continue;
    const bool ok = Dump(peer.pid, request, database, annotations);
    // A failure is answered too, so the crashing thread goes on at once and does not sit out its
    // 20 s limit.
    const char reply = ok ? crashkit::detail::kReplyWritten : crashkit::detail::kReplyFailed;
    send(fd, &reply, 1, MSG_NOSIGNAL);
  }
}
