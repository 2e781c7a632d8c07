/*
 * Supplies AES counter mode and HMAC-SHA1 to libsrtp through OpenSSL. libsrtp calls the static
 * functions through type tables and passes back the state that Alloc attached. A cipher goes
 * through Alloc, Init with the key, then SetIv and Encrypt per packet; a tag goes through Alloc,
 * Init, then Start, any Update calls and Compute per message. Key setup happens once in Init and
 * is reused. The tables have to be installed before sessions are created.
 */
#include "rtp/srtp_openssl_crypto.h"

#include <openssl/evp.h>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The library's own types carry the known-answer test data the replacements
// are checked against.
extern "C" {
extern const srtp_cipher_type_t srtp_aes_icm_128;
extern const srtp_cipher_type_t srtp_aes_icm_256;
extern const srtp_auth_type_t srtp_hmac;
}

namespace rtp {
namespace {

constexpr int kSaltLength = 14;

// AES in counter mode as SRTP uses it (RFC 3711 4.1.1): the counter block is
// the salt (low 16 bits zero) XOR the per-packet IV; blocks count up in the
// low 16 bits, which OpenSSL's 128-bit big-endian counter does the same for
// any packet shorter than 2^16 blocks.
struct IcmState {
  EVP_CIPHER_CTX* ctx = nullptr;
  int keySize = 0;
  uint8_t offset[16] = {};
};

template <int KeySize>
struct Icm {
  static const srtp_cipher_type_t type;

  static srtp_err_status_t Alloc(srtp_cipher_t** c, int keyLen, int /*tagLen*/) {
    // libsrtp's key length includes the salt: 16 + 14 = 30 or 32 + 14 = 46.
    if (keyLen != KeySize + kSaltLength) return srtp_err_status_bad_param;
    auto* cipher = static_cast<srtp_cipher_t*>(std::calloc(1, sizeof(srtp_cipher_t)));
    // nothrow, because an exception must not unwind through libsrtp's C frames. The outer struct
    // comes from calloc and is released with free, the state with delete.
    auto* state = new (std::nothrow) IcmState();
    if (cipher == nullptr || state == nullptr) {
      std::free(cipher);
      delete state;
      return srtp_err_status_alloc_fail;
    }
    state->ctx = EVP_CIPHER_CTX_new();
    if (state->ctx == nullptr) {
      std::free(cipher);
      delete state;
      return srtp_err_status_alloc_fail;
    }
    state->keySize = KeySize;
    cipher->type = &type;
    cipher->state = state;
    cipher->key_len = keyLen;
    cipher->algorithm = KeySize == 16 ? SRTP_AES_ICM_128 : SRTP_AES_ICM_256;
    *c = cipher;
    return srtp_err_status_ok;
  }

  static srtp_err_status_t Dealloc(srtp_cipher_t* c) {
    auto* state = static_cast<IcmState*>(c->state);
    if (state) {
      EVP_CIPHER_CTX_free(state->ctx);
      OPENSSL_cleanse(state->offset, sizeof(state->offset));
      delete state;
    }
    std::free(c);
    return srtp_err_status_ok;
  }

  static srtp_err_status_t Init(void* cv, const uint8_t* key) {
    auto* s = static_cast<IcmState*>(cv);
    std::memset(s->offset, 0, sizeof(s->offset));
    std::memcpy(s->offset, key + KeySize, kSaltLength);
    const EVP_CIPHER* evp = KeySize == 16 ? EVP_aes_128_ctr() : EVP_aes_256_ctr();
    // The key is expanded once here without an IV; SetIv must supply the counter before data is
    // processed.
    if (EVP_EncryptInit_ex(s->ctx, evp, nullptr, key, nullptr) != 1) return srtp_err_status_init_fail;
    return srtp_err_status_ok;
  }

  static srtp_err_status_t SetIv(void* cv, uint8_t* iv, srtp_cipher_direction_t) {
    auto* s = static_cast<IcmState*>(cv);
    uint8_t counter[16];
    for (int i = 0; i < 16; ++i) counter[i] = static_cast<uint8_t>(s->offset[i] ^ iv[i]);
    // Null cipher and key keep those from Init, and the new counter restarts the keystream. The
    // direction is ignored since counter mode XORs the same keystream both ways.
    if (EVP_EncryptInit_ex(s->ctx, nullptr, nullptr, nullptr, counter) != 1) return srtp_err_status_cipher_fail;
    return srtp_err_status_ok;
  }

  // Works in place and serves as decryption too. Successive calls without SetIv continue the
  // keystream, even in the middle of a block.
  static srtp_err_status_t Encrypt(void* cv, uint8_t* buf, unsigned int* len) {
    auto* s = static_cast<IcmState*>(cv);
    int out = 0;
    if (EVP_EncryptUpdate(s->ctx, buf, &out, buf, static_cast<int>(*len)) != 1) return srtp_err_status_cipher_fail;
    *len = static_cast<unsigned int>(out);
    return srtp_err_status_ok;
  }
};

// Entries are positional. The two nulls are the additional-data and tag hooks, which authenticated
// ciphers use; the test data comes from the library's type of the same key size.
template <int KeySize>
const srtp_cipher_type_t Icm<KeySize>::type = {
    &Icm<KeySize>::Alloc,
    &Icm<KeySize>::Dealloc,
    &Icm<KeySize>::Init,
    nullptr,
    &Icm<KeySize>::Encrypt,
    &Icm<KeySize>::Encrypt,
    &Icm<KeySize>::SetIv,
    nullptr,
    KeySize == 16 ? "AES-128 counter mode (OpenSSL)" : "AES-256 counter mode (OpenSSL)",
    KeySize == 16 ? srtp_aes_icm_128.test_data : srtp_aes_icm_256.test_data,
    KeySize == 16 ? SRTP_AES_ICM_128 : SRTP_AES_ICM_256,
};

// HMAC-SHA1 (RFC 2104) from two pre-keyed digest states copied per packet.
struct HmacState {
  EVP_MD_CTX* inner = nullptr;  // keyed with K ^ ipad
  EVP_MD_CTX* outer = nullptr;  // keyed with K ^ opad
  // Running digest of the current message; after Init the other two serve only as sources to copy
  // from.
  EVP_MD_CTX* work = nullptr;
};

struct Hmac {
  static const srtp_auth_type_t type;

  static srtp_err_status_t Alloc(srtp_auth_t** a, int keyLen, int outLen) {
    // 64 is SHA-1's block size and 20 its digest size. HMAC would hash a longer key first; here it
    // is refused.
    if (keyLen < 0 || keyLen > 64 || outLen < 0 || outLen > 20) return srtp_err_status_bad_param;
    auto* auth = static_cast<srtp_auth_t*>(std::calloc(1, sizeof(srtp_auth_t)));
    auto* state = new (std::nothrow) HmacState();
    if (auth == nullptr || state == nullptr) {
      std::free(auth);
      delete state;
      return srtp_err_status_alloc_fail;
    }
    state->inner = EVP_MD_CTX_new();
    state->outer = EVP_MD_CTX_new();
    state->work = EVP_MD_CTX_new();
    auth->type = &type;
    auth->state = state;
    auth->out_len = outLen;
    auth->key_len = keyLen;
    auth->prefix_len = 0;
    *a = auth;
    // Checked after the state is attached, so Dealloc can release whichever contexts exist;
    // freeing a null one does nothing.
    if (!state->inner || !state->outer || !state->work) {
      Dealloc(auth);
      return srtp_err_status_alloc_fail;
    }
    return srtp_err_status_ok;
  }

  static srtp_err_status_t Dealloc(srtp_auth_t* a) {
    auto* s = static_cast<HmacState*>(a->state);
    if (s) {
      EVP_MD_CTX_free(s->inner);
      EVP_MD_CTX_free(s->outer);
      EVP_MD_CTX_free(s->work);
      delete s;
    }
    std::free(a);
    return srtp_err_status_ok;
  }

  static srtp_err_status_t Init(void* sv, const uint8_t* key, int keyLen) {
    auto* s = static_cast<HmacState*>(sv);
    if (keyLen < 0 || keyLen > 64) return srtp_err_status_bad_param;
    uint8_t ipad[64];
    uint8_t opad[64];
    for (int i = 0; i < 64; ++i) {
      // A short key is extended with zeros to the block size, so past its end the pads are plain
      // 0x36 and 0x5c.
      uint8_t k = i < keyLen ? key[i] : 0;
      ipad[i] = static_cast<uint8_t>(k ^ 0x36);
      opad[i] = static_cast<uint8_t>(k ^ 0x5c);
    }
    // The chain stops at the first failure, and the pads are wiped either way. work is primed as
    // well, so a first message can follow Init directly.
    bool ok = EVP_DigestInit_ex(s->inner, EVP_sha1(), nullptr) == 1 && EVP_DigestUpdate(s->inner, ipad, 64) == 1 &&
              EVP_DigestInit_ex(s->outer, EVP_sha1(), nullptr) == 1 && EVP_DigestUpdate(s->outer, opad, 64) == 1 &&
              EVP_MD_CTX_copy_ex(s->work, s->inner) == 1;
    OPENSSL_cleanse(ipad, sizeof(ipad));
    OPENSSL_cleanse(opad, sizeof(opad));
    return ok ? srtp_err_status_ok : srtp_err_status_init_fail;
  }

  // Compute leaves work finalised, so a further message must begin by copying the keyed inner
  // state back.
  static srtp_err_status_t Start(void* sv) {
    auto* s = static_cast<HmacState*>(sv);
    return EVP_MD_CTX_copy_ex(s->work, s->inner) == 1 ? srtp_err_status_ok : srtp_err_status_auth_fail;
  }

  static srtp_err_status_t Update(void* sv, const uint8_t* data, int len) {
    auto* s = static_cast<HmacState*>(sv);
    return EVP_DigestUpdate(s->work, data, static_cast<size_t>(len)) == 1 ? srtp_err_status_ok
                                                                         : srtp_err_status_auth_fail;
  }

  static srtp_err_status_t Compute(void* sv, const uint8_t* data, int len, int tagLen, uint8_t* tag) {
    auto* s = static_cast<HmacState*>(sv);
    if (tagLen < 0 || tagLen > 20) return srtp_err_status_bad_param;
    uint8_t innerHash[20];
    uint8_t full[20];
    unsigned int n = 0;
    // Finishes the inner hash with the last piece of data, then reloads work with the outer state
    // and hashes the 20-byte result.
    if (EVP_DigestUpdate(s->work, data, static_cast<size_t>(len)) != 1 ||
        EVP_DigestFinal_ex(s->work, innerHash, &n) != 1 || EVP_MD_CTX_copy_ex(s->work, s->outer) != 1 ||
        EVP_DigestUpdate(s->work, innerHash, sizeof(innerHash)) != 1 || EVP_DigestFinal_ex(s->work, full, &n) != 1) {
      return srtp_err_status_auth_fail;
    }
    // Truncation keeps the leading bytes: 10 for an 80-bit tag, 4 for a 32-bit one.
    std::memcpy(tag, full, static_cast<size_t>(tagLen));
    return srtp_err_status_ok;
  }
};

const srtp_auth_type_t Hmac::type = {
    &Hmac::Alloc,   &Hmac::Dealloc,          &Hmac::Init,   &Hmac::Compute, &Hmac::Update, &Hmac::Start,
    "HMAC-SHA1 (OpenSSL)", srtp_hmac.test_data, SRTP_HMAC_SHA1,
};

}  // namespace

bool InstallOpenSslCrypto() {
  bool ok = srtp_replace_cipher_type(&Icm<16>::type, SRTP_AES_ICM_128) == srtp_err_status_ok;
  // ok stands last so that an earlier failure does not skip this call; each type is tried, and the
  // result is true only if all three succeed.
  ok = srtp_replace_cipher_type(&Icm<32>::type, SRTP_AES_ICM_256) == srtp_err_status_ok && ok;
  ok = srtp_replace_auth_type(&Hmac::type, SRTP_HMAC_SHA1) == srtp_err_status_ok && ok;
  return ok;
}

}  // namespace rtp
