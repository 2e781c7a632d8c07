#include "marl/rpc_client/transport/ca_encryption.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/rpc_client/transport/rpc_ssl_socket_factory.h"

namespace marl::rpc_client {
namespace {

std::mutex g_keyMutex;
std::shared_ptr<EVP_PKEY> g_caPublicKey;

std::shared_ptr<EVP_PKEY> KeyFromCertificate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return nullptr;
  EVP_PKEY* key = X509_get_pubkey(cert.get());
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

}  // namespace

bool LoadCaPublicKey() {
  auto logger = base::log::LogManager::GetCommonLogger("marl.rpc_client");
  const auto profile = ListDeviceProfile();
  auto it = profile.find(kEncryptCaCertificateKey);
  std::shared_ptr<EVP_PKEY> key;
  if (it == profile.end() || it->second.empty()) {
    logger->Warn("no encryption CA certificate configured ({}), Encrypt answers empty", kEncryptCaCertificateKey);
  } else {
    key = KeyFromCertificate(it->second);
    if (!key) logger->Warn("encryption CA certificate ({}) is not an RSA certificate", kEncryptCaCertificateKey);
  }
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_caPublicKey = key;
  return key != nullptr;
}

void FreeCaPublicKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_caPublicKey.reset();
}

std::string RsaEncryptToBase64(EVP_PKEY* key, const std::string& text) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return {};
  const int modulusBytes = EVP_PKEY_get_size(key);
  if (modulusBytes <= 0) return {};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return {};
  }
  std::vector<unsigned char> block(static_cast<size_t>(modulusBytes), 0);
  size_t outLength = block.size();
  if (EVP_PKEY_encrypt(ctx.get(), block.data(), &outLength, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
      outLength != block.size()) {
    return {};
  }
  return base::algorithm::Base64Encode(block.data(), block.size());
}

std::string EncryptWithCaPublicKey(const std::string& text) {
  std::shared_ptr<EVP_PKEY> key;
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    key = g_caPublicKey;
  }
  return RsaEncryptToBase64(key.get(), text);
}

}  // namespace marl::rpc_client
