#pragma once

namespace rtp {

// Replaces libsrtp's AES-ICM (128 and 256 bit) cipher and HMAC-SHA1 types
// with implementations on OpenSSL's EVP interface (AES-NI, SHA extensions),
// which cost a fraction of the library's own per-packet contexts. libsrtp
// runs its known-answer self tests on each replacement before taking it;
// a type that fails keeps the library's own. Call once after srtp_init.
// Answers whether all three were replaced.
bool InstallOpenSslCrypto();

}  // namespace rtp
