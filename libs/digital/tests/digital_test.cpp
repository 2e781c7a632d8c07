// The certificate library judged by the openssl command line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/temp_dir.h"
#include "digital/digital.h"
#include "digital_internal.h"

namespace fs = std::filesystem;
using beamora::testing::ReadFile;
using beamora::testing::RunCommand;

namespace {

std::mutex g_linesMutex;
std::vector<std::pair<std::uint32_t, std::string>> g_lines;

void Capture(uint32_t user, uint32_t level, const char* format, ...) {
  EXPECT_EQ(user, 123u);
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::lock_guard<std::mutex> hold(g_linesMutex);
  g_lines.emplace_back(level, line);
}

class Digital : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    ASSERT_EQ(digital_create(&ctx, 123, Capture), 0);
  }
  void TearDown() override { EXPECT_EQ(digital_destroy(ctx), 0); }

  // openssl's output; the test fails when it exits non-zero.
  std::string Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
  }
  std::vector<std::pair<std::uint32_t, std::string>> Lines() {
    std::lock_guard<std::mutex> hold(g_linesMutex);
    return g_lines;
  }
  std::string Path(const std::string& name) const { return (dir.path / name).string(); }

  digital_ctx* ctx = nullptr;
  beamora::testing::TempDir dir{"digital_test"};
};

TEST_F(Digital, ExportsExactlyTheNineteenFunctions) {
  const auto result = RunCommand({"nm", "-D", "--defined-only", DIGITAL_LIBRARY});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::set<std::string> exported;
  const std::regex line("^[0-9a-f]+ T (\\S+)$");
  std::istringstream in(result.output);
  for (std::string each; std::getline(in, each);) {
    std::smatch match;
    if (std::regex_match(each, match, line) && match[1].str()[0] != '_') exported.insert(match[1]);
  }
  EXPECT_EQ(exported, (std::set<std::string>{
                          "digital_create", "digital_destroy", "digital_set_option", "digital_get_option",
                          "digital_get_version", "digital_proc_crcm", "digital_proc_crc", "digital_proc_ssc",
                          "digital_proc_gstc", "digital_proc_vkc", "digital_proc_vkcm", "inr_cre_rsn", "inr_ins_c2p",
                          "inr_write_cck2f", "inr_write_cck2m", "inr_add_cext_bi", "inr_add_cext_bk",
                          "inr_verify_cky", "inr_system"}));
  EXPECT_STREQ(digital_get_version(), "0.0.0.0");
  EXPECT_EQ(digital_set_option(ctx, 1, nullptr), 0);
  EXPECT_EQ(digital_get_option(ctx, 1, nullptr), 0);
  EXPECT_EQ(digital_create(nullptr, 1, nullptr), -1);
}

TEST_F(Digital, KeyAndRequestInBuffersAsOpensslReadsThem) {
  std::vector<char> key(4096, 0), csr(4096, 0);
  ASSERT_EQ(digital_proc_crcm(ctx, key.data(), 4096, csr.data(), 4096, "0123456789AB"), 0);
  const std::string keyText(key.data()), csrText(csr.data());
  EXPECT_EQ(keyText.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(csrText.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
  EXPECT_TRUE(Lines().empty());
  const auto check = RunCommand({"openssl", "pkey", "-check", "-noout"}, keyText);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const auto request = RunCommand({"openssl", "req", "-verify", "-noout", "-text"}, csrText);
  ASSERT_EQ(request.exitCode, 0) << request.output;
  for (const char* part : {"Version: 1 (0x0)", "CN = 0123456789AB", "O = Beamora", "OU = Beamora Client",
                           "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)", "sha256WithRSAEncryption"}) {
    EXPECT_NE(request.output.find(part), std::string::npos) << part << "\n" << request.output;
  }
  EXPECT_EQ(request.output.find("C = "), std::string::npos);  // empty values make no entries
  // The same into files: the key owner-only.
  ASSERT_EQ(digital_proc_crc(nullptr, Path("k.pem").c_str(), Path("r.pem").c_str(), "file-cn"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(Path("k.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(Openssl({"req", "-in", Path("r.pem"), "-verify", "-noout", "-subject"}).find("CN = file-cn"),
            std::string::npos);
}

// A text that does not fit fails with the buffer emptied, never unterminated.
TEST_F(Digital, ATooSmallBufferFailsEmpty) {
  std::vector<char> key(4096, 0), csr(100, 'x');
  EXPECT_EQ(digital_proc_crcm(ctx, key.data(), 4096, csr.data(), 100, "cn"), -1);
  EXPECT_EQ(csr[0], '\0');
  EXPECT_EQ(key[0], '\0');  // the key is wiped on the failing path
  std::vector<char> small(16, 'x');
  EXPECT_EQ(digital_proc_crcm(nullptr, small.data(), 16, csr.data(), 100, "cn"), -1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_TRUE(Lines().empty());
}

TEST(DigitalSubject, ParsesTypeValuePairs) {
  struct Row {
    const char* text;
    bool parses;
    std::string oneline;  // X509_NAME_oneline of the result
  };
  for (const Row& row : {
           Row{"/CN=a\\/b", true, "/CN=a\\/b"},  // the slash kept in the value (oneline escapes it)
           Row{"/CN=", false, ""},
           Row{"CN=x", false, ""},
           Row{"/XX=1/CN=y", true, "/CN=y"},
           Row{"/", true, ""},
           Row{"/CN=a\\", false, ""},
           Row{"/O=Org/CN=c/emailAddress=", false, ""},
           Row{"/C=/O=Org/CN=c/emailAddress=x@y", true, "/O=Org/CN=c/emailAddress=x@y"},
           Row{"/CN", false, ""},
       }) {
    SCOPED_TRACE(row.text);
    X509_NAME* name = digital::ParseSubject(row.text);
    ASSERT_EQ(name != nullptr, row.parses);
    if (!name) continue;
    char text[256];
    X509_NAME_oneline(name, text, sizeof text);
    EXPECT_EQ(std::string(text) == "NO X509_NAME" ? std::string() : std::string(text), row.oneline);
    X509_NAME_free(name);
  }
}

TEST_F(Digital, RootAuthorityFile) {
  const std::string root = Path("root.pem");
  ASSERT_EQ(digital_proc_gstc(ctx, root.c_str(), "Test Root"), 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], std::make_pair(6u, "[DIGS]New " + root + " PEM file success.\n"));
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = Openssl({"x509", "-in", root, "-noout", "-text"});
  for (const char* part : {"Version: 3 (0x2)", "X509v3 Basic Constraints: critical\n                CA:TRUE",
                           "X509v3 Subject Key Identifier", "X509v3 Authority Key Identifier",
                           "Issuer: O = Beamora, OU = Beamora Client, CN = Test Root",
                           "Subject: O = Beamora, OU = Beamora Client, CN = Test Root"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // 3651 days between notBefore and notAfter; the serial has at most 159 bits.
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(inr_verify_cky(root.c_str(), &key, &certificate), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
  EXPECT_EQ(days, 3651);
  EXPECT_EQ(seconds, 0);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  EXPECT_LE(BN_num_bits(serial), 159);
  BN_free(serial);
  X509_free(certificate);
  EVP_PKEY_free(key);
  EXPECT_EQ(digital_proc_vkc(ctx, root.c_str(), root.c_str()), 0);
  // A second call leaves the file.
  const std::string before = ReadFile(root);
  ASSERT_EQ(digital_proc_gstc(ctx, root.c_str(), "Other"), 0);
  EXPECT_EQ(Lines().back(), std::make_pair(3u, "[DIGS]PEM " + root + " is alread exist.\n"));
  EXPECT_EQ(ReadFile(root), before);
}

TEST_F(Digital, DeviceCertificateSignedByTheRootAndInstalled) {
  const std::string root = Path("root.pem");
  const std::string install = Path("install");
  fs::create_directory(install);
  // The request comes from the openssl command line, with a name to copy.
  Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("dev.key"), "-out", Path("dev.csr"),
           "-subj", "/CN=pod-device", "-addext", "subjectAltName=DNS:pod.local"});
  // The root is missing: it is made where it was asked for.
  ASSERT_EQ(digital_proc_ssc(ctx, root.c_str(), Path("dev.csr").c_str(), install.c_str(), Path("dev.pem").c_str()), 0);
  EXPECT_EQ(Lines().front(), std::make_pair(3u, "[DIGS]Not such file or directory: " + root + "\n"));
  EXPECT_EQ(Lines().back(), std::make_pair(6u, "[DIGS]install ca to path[" + install + "].\n"));
  EXPECT_TRUE(fs::exists(root));
  Openssl({"x509", "-in", root, "-out", Path("root.crt")});
  EXPECT_NE(Openssl({"verify", "-CAfile", Path("root.crt"), Path("dev.pem")}).find(": OK"), std::string::npos);
  const std::string text = Openssl({"x509", "-in", Path("dev.pem"), "-noout", "-text"});
  for (const char* part : {"Subject: CN = pod-device", "Issuer: O = Beamora, OU = Beamora Client, CN = Random RootCA",
                           "CA:FALSE", "Certificate Generated By Tam Okoro via Openssl API",
                           "Digital Signature, Non Repudiation, Key Encipherment, Key Agreement", "DNS:pod.local",
                           "sha256WithRSAEncryption"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::string hash = Openssl({"x509", "-in", Path("root.crt"), "-subject_hash", "-noout"});
  hash.erase(hash.find_last_not_of("\n") + 1);
  EXPECT_TRUE(fs::exists(install + "/" + hash + ".0")) << hash;
  std::vector<std::string> installed;
  for (const auto& entry : fs::directory_iterator(install)) installed.push_back(entry.path().filename());
  EXPECT_EQ(installed, std::vector<std::string>{hash + ".0"});
}

TEST_F(Digital, SigningRefusals) {
  const std::string root = Path("root.pem");
  ASSERT_EQ(digital_proc_gstc(nullptr, root.c_str(), "Root"), 0);
  Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("dev.key"), "-out", Path("dev.csr"),
           "-subj", "/CN=device"});
  // A request whose signature is broken: one byte of the DER flipped near the end.
  Openssl({"req", "-in", Path("dev.csr"), "-outform", "DER", "-out", Path("dev.der")});
  std::string der = ReadFile(Path("dev.der"));
  der[der.size() - 10] ^= 0x01;
  {
    std::FILE* out = std::fopen(Path("bad.der").c_str(), "wb");
    std::fwrite(der.data(), 1, der.size(), out);
    std::fclose(out);
  }
  Openssl({"req", "-inform", "DER", "-in", Path("bad.der"), "-out", Path("bad.csr")});
  g_lines.clear();
  EXPECT_EQ(digital_proc_ssc(ctx, root.c_str(), Path("bad.csr").c_str(), Path("").c_str(), Path("x.pem").c_str()), -1);
  EXPECT_EQ(Lines(), (std::vector<std::pair<std::uint32_t, std::string>>{
                         {3, "[DIGS]verify csr signature failed.\n"}, {3, "[DIGS]signature error: -1\n"}}));
  EXPECT_FALSE(fs::exists(Path("x.pem")));
  // The certificate cannot be written.
  g_lines.clear();
  EXPECT_EQ(digital_proc_ssc(ctx, root.c_str(), Path("dev.csr").c_str(), dir.path.c_str(),
                             Path("missing/dev.pem").c_str()),
            -1);
  EXPECT_EQ(Lines().back(), std::make_pair(3u, std::string("[DIGS]signature error: -1\n")));
  // A key of another certificate.
  g_lines.clear();
  const std::string key = ReadFile(Path("dev.key"));
  const std::string certificate = ReadFile(root);
  EXPECT_EQ(digital_proc_vkcm(ctx, key.data(), key.size(), certificate.data(), certificate.size()), -1);
  EXPECT_EQ(Lines().back(), std::make_pair(3u, std::string("[DIGS]CA certificate and CA private key do not match\n")));
  EXPECT_EQ(digital_proc_vkcm(ctx, certificate.data(), certificate.size(), certificate.data(), certificate.size()), 0);
  EXPECT_EQ(digital_proc_vkc(ctx, Path("nothing").c_str(), root.c_str()), -1);
  EXPECT_EQ(Lines().back(), std::make_pair(3u, "[DIGS]Bio_new_file error file " + Path("nothing") + ".\n"));
  // The certificate is read before the key's source is opened.
  g_lines.clear();
  EXPECT_EQ(digital_proc_vkc(ctx, Path("nothing").c_str(), Path("dev.key").c_str()), -1);
  EXPECT_EQ(Lines(), (std::vector<std::pair<unsigned, std::string>>{{3, "[DIGS]read root ca certificate failed.\n"}}));
  for (const auto& [level, line] : Lines()) EXPECT_EQ(line.find("BEGIN"), std::string::npos);
}

// The runner waits for its own child only: another child of the process is
// still there to be reaped afterwards, and a command over its time is killed.
TEST(DigitalSystem, TimesOutAndLeavesOtherChildrenAlone) {
  const pid_t other = ::fork();
  if (other == 0) _exit(7);
  ASSERT_GT(other, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(inr_system(1, "exec sleep %d", 5), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  // No sleep of ours is left.
  bool left = false;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(sleep)") == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent);
      left = left || parent == ::getpid();
    }
    ::closedir(proc);
  }
  EXPECT_FALSE(left);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  const int exited = inr_system(5, "exit %d", 3);
  EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 3) << exited;
}

}  // namespace
