// The PC-client package unpacker over a package of the input: the first
// byte's bit 0 says whether the rest is the xz package itself or a zip
// archive the harness packs with xz first. One file of 64 KiB is listed, so
// the caps stay small. Whatever the package holds, the unpacker answers
// 900200 or 900599, and afterwards nothing exists below the harness's
// folders but the install folder (made only on success) and the empty
// download folder.
#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_input.h"
#include "marl/quenlo/package/pc_client_package.h"
#include "quiet_logs.h"

namespace {

namespace fs = std::filesystem;

// The folders: <root>/a/b/versions/1.0.0.0 is the install folder and
// <root>/a/b/download the download folder; the depth leaves room to see a
// climb out of them.
struct Folders {
  Folders() {
    std::string pattern = (fs::temp_directory_path() / "fuzz_unpack_XXXXXX").string();
    root = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    base = root / "a" / "b";
    versions = base / "versions";
    install = versions / "1.0.0.0";
    download = base / "download";
    package = root / "package.xz";
  }
  ~Folders() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  fs::path root, base, versions, install, download, package;
};

std::vector<uint8_t> Xz(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(size));
  std::size_t written = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, data, size, out.data(), &written, out.size()) != LZMA_OK)
    return {};
  out.resize(written);
  return out;
}

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  if (size == 0 || size > (256u << 10)) return 0;
  static Folders folders;
  if (folders.root.empty()) return 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders.root, ec)) fs::remove_all(entry.path(), ec);
  fs::create_directories(folders.versions, ec);
  fs::create_directories(folders.download, ec);

  const bool raw = data[0] & 1;
  const std::vector<uint8_t> package = raw ? std::vector<uint8_t>(data + 1, data + size) : Xz(data + 1, size - 1);
  if (!Write(folders.package, package)) return 0;
  const std::vector<marl::quenlo::PcClientFileInfo> files = {{"Contents/file.bin", 64 * 1024, "0", 0}};
  const int code = marl::quenlo::UnpackPcClientPackage(folders.package.string(), folders.install.string(), files,
                                                       folders.download.string());
  BEAMORA_FUZZ_CHECK(code == 900200 || code == 900599);

  for (auto it = fs::recursive_directory_iterator(folders.root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == folders.package) continue;
    const bool inInstall = code == 900200 && (p == folders.install ||
                                              p.string().rfind(folders.install.string() + "/", 0) == 0);
    const bool folder = p == folders.root / "a" || p == folders.base || p == folders.versions || p == folders.download;
    if (!inInstall && !folder) {
      std::fprintf(stderr, "written outside the install folder: %s\n", p.c_str());
      std::abort();
    }
  }
  return 0;
}
