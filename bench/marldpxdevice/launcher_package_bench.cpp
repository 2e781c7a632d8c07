// The PC-client package's road on this machine: verified and unpacked by the
// launcher, against the tools doing the same steps (xz -dc, unzip, md5sum -c,
// openssl pkeyutl -verify) in the same run; and the package verifier against
// md5sum plus openssl dgst -sha256 over the same file. The package size is
// BEAMORA_BENCH_PACKAGE_MB (200 by default); the unpack buffer is the
// benchmark's argument.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/package_key.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/security/package_verifier.h"
#include "marl/quenlo/package/pc_client_package.h"

namespace fs = std::filesystem;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;
using beamora::testing::ShellOutput;
using marl::base::security::PackageVerifier;

namespace {

// Builds the package once for all four benchmarks: a tree of files, its zip, the xz of that zip,
// an MD5 list for the tools and the same sums in files for the launcher. ready turns true only if
// each step worked, and each benchmark skips without it.
struct World {
  beamora::testing::TempDir dir{"launcher_package_bench"};
  beamora::testing::TestPackageKey key;
  fs::path tree, zip, package, signature, publicKey, md5List;
  std::vector<marl::quenlo::PcClientFileInfo> files;
  bool ready = false;

  World() {
    const char* mb = std::getenv("BEAMORA_BENCH_PACKAGE_MB");
    // The size is in MiB. The loop below writes whole 8 MiB files, so it rounds up: 200 gives 25
    // files, while 100 gives 13 files, or 104 MiB.
    const std::size_t total = static_cast<std::size_t>(mb ? std::atoi(mb) : 200) << 20;
    tree = dir.path / "tree";
    fs::create_directories(tree / "Corvane Pod.app/Contents/MacOS");
    // Files of 8 MiB whose bytes compress about as program files do.
    std::mt19937 random(7);
    std::vector<char> block(8 << 20);
    for (std::size_t made = 0, n = 0; made < total; made += block.size(), ++n) {
      // Six random bits plus i % 7 give values from 0 to 69 only, so the data shrinks under
      // compression but is far from trivial.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((random() & 0x3F) + (i % 7));
      // Relative to the tree, because the zip is made from inside the tree and the names in files
      // have to match the paths it stores.
      const std::string name = "Corvane Pod.app/Contents/MacOS/part" + std::to_string(n) + ".bin";
      // The stream is a temporary, closed at the end of the statement, so the MD5 taken below sees
      // the whole file.
      std::ofstream(tree / name, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
      marl::quenlo::PcClientFileInfo info;
      info.name = name;
      info.size = static_cast<int32_t>(block.size());
      info.md5 = PackageVerifier::GetFileMd5((tree / name).string());
      files.push_back(info);
    }
    zip = dir.path / "pkg.zip";
    package = dir.path / "pkg.zip.xz";
    md5List = dir.path / "md5.list";
    int status = -1;
    // xz keeps its input with -k, since BM_ToolsUnpack unzips pkg.zip itself and both verify
    // benchmarks read it. The MD5 list holds paths relative to the tree, so it can be checked from
    // any directory the zip is unpacked into.
    ShellOutput("cd '" + tree.string() + "' && zip -q -1 -r -X '" + zip.string() + "' . && xz -1 -T1 -k '" +
                    zip.string() + "' && find . -type f -print0 | xargs -0 md5sum > '" + md5List.string() + "'",
                &status);
    signature = package.string() + ".sig";
    publicKey = dir.path / "public.pem";
    std::ofstream(publicKey) << key.PublicPem();
    // The order matters: the package is signed only if the commands succeeded, and the key becomes
    // trusted only once the signature exists.
    ready = status == 0 && key.Ready() && key.Sign(package.string()) &&
            PackageVerifier::AddTrustedKeyForTesting(key.PublicPem());
    PackageVerifier::IgnorePinnedKeysForTesting(true);
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so making the
// package is not measured.
World& TheWorld() {
  static World world;
  return world;
}

void BM_LauncherUnpack(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.ready) return state.SkipWithError("package not made");
  marl::quenlo::UnpackLimits limits;
  // The benchmark's argument, so the same work is timed with 4 KiB, 64 KiB and 1 MiB buffers.
  limits.bufferSize = static_cast<std::size_t>(state.range(0));
  marl::base::security::PackageExpectation expect;
  expect.size = static_cast<int64_t>(fs::file_size(w.package));
  const fs::path install = w.dir.path / "versions" / "2.0.1.7";
  for (auto _ : state) {
    // Verification is timed together with unpacking, because the tools' command also ends with a
    // signature check.
    const auto verdict = PackageVerifier::Verify(w.package.string(), expect);
    const int code = marl::quenlo::UnpackPcClientPackage(w.package.string(), install.string(), w.files,
                                                         (w.dir.path / "Launcher").string(), limits);
    if (!verdict.ok || code != 900200) state.SkipWithError("unpack failed");
  }
}
// Each argument becomes part of the name in decimal, so 64 << 10 is reported as
// "BM_LauncherUnpack/65536/...". The strings listed in main have to follow any change here.
BENCHMARK(BM_LauncherUnpack)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ToolsUnpack(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.ready) return state.SkipWithError("package not made");
  const fs::path out = w.dir.path / "tools_out";
  // Decompresses the xz to nowhere and unzips the kept pkg.zip, which costs both steps without a
  // second copy of the zip. The old output is removed first, as unzip would otherwise ask about
  // overwriting. The cd is needed for the relative paths in the MD5 list, and && lets any failing
  // step set the exit status.
  const std::string command = "xz -dc '" + w.package.string() + "' > /dev/null && rm -rf '" + out.string() +
                              "' && unzip -q '" + w.zip.string() + "' -d '" + out.string() + "' && cd '" +
                              out.string() + "' && md5sum -c --quiet '" + w.md5List.string() +
                              "' && openssl pkeyutl -verify -pubin -inkey '" + w.publicKey.string() +
                              "' -rawin -in '" + w.package.string() + "' -sigfile '" + w.signature.string() +
                              "' > /dev/null";
  for (auto _ : state) {
    int status = -1;
    ShellOutput(command, &status);
    if (status != 0) state.SkipWithError("tools failed");
  }
}
// The tools run as child processes, so their work shows in real time but not in this process's CPU
// time.
BENCHMARK(BM_ToolsUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LauncherVerify(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.ready) return state.SkipWithError("package not made");
  marl::base::security::PackageExpectation expect;
  // Works on the plain zip, the same file BM_ToolsVerify reads, and not on the xz package.
  expect.size = static_cast<int64_t>(fs::file_size(w.zip));
  expect.md5 = PackageVerifier::GetFileMd5(w.zip.string());
  const fs::path sig = w.zip.string() + ".sig";
  // World signs only the xz, so the zip gets its own signature here, before the loop; a later call
  // finds the file and does not sign again.
  if (!fs::exists(sig) && !w.key.Sign(w.zip.string())) return state.SkipWithError("not signed");
  for (auto _ : state) {
    if (!PackageVerifier::Verify(w.zip.string(), expect).ok) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_LauncherVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ToolsVerify(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.ready) return state.SkipWithError("package not made");
  // Two tools, each reading the whole file once: this is the cost the verifier's single call is
  // compared with.
  const std::string command =
      "md5sum '" + w.zip.string() + "' > /dev/null && openssl dgst -sha256 '" + w.zip.string() + "' > /dev/null";
  for (auto _ : state) {
    int status = -1;
    ShellOutput(command, &status);
    if (status != 0) state.SkipWithError("tools failed");
  }
}
BENCHMARK(BM_ToolsVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each string completes a key such as "BM_LauncherUnpack/4096/iterations:3/real_time". All three
  // buffer sizes are held against the same tools run, which has no buffer argument.
  for (const char* buffer : {"4096", "65536", "1048576"}) {
    const std::string what = std::string("verify and unpack, buffer ") + buffer;
    PrintRatio(what.c_str(), std::string("BM_LauncherUnpack/") + buffer + "/iterations:3/real_time",
               "BM_ToolsUnpack/iterations:3/real_time", 1.1);
  }
  PrintRatio("verifier", "BM_LauncherVerify/iterations:3/real_time", "BM_ToolsVerify/iterations:3/real_time", 1.2);
  return 0;
}
