#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// Encryption of short texts for the room side with the RSA public key of a CA
// certificate. The certificate is a setting (PEM text, no built-in value) of
// the device profile (factory and OEM layers); without it encryption fails
// with an empty answer.
namespace marl::rpc_client {

inline constexpr const char* kEncryptCaCertificateKey = "rpc_client.encrypt_ca_certificate";

// Reads the certificate setting and keeps its RSA public key in the
// process-wide slot, replacing an earlier one; the slot is empty when the
// setting is missing or not an RSA certificate (logged). Answers whether a key
// was loaded.
bool LoadCaPublicKey();
// Empties the slot.
void FreeCaPublicKey();

// RSA PKCS#1 v1.5 encryption of all bytes of `text` (zero bytes included)
// into one block of the modulus size, as Base64; empty when the key is null
// or not RSA, or when the text needs more than the modulus size minus 11
// bytes.
std::string RsaEncryptToBase64(EVP_PKEY* key, const std::string& text);

// RsaEncryptToBase64 with the slot's key; empty while the slot is empty.
// Neither logs nor throws; any thread.
std::string EncryptWithCaPublicKey(const std::string& text);

}  // namespace marl::rpc_client
