#pragma once
/* Certificate library: RSA keys, certificate signing requests, a self-signed
 * root authority and device certificates signed by it, over OpenSSL.
 *
 * Results are 0 for success and -1 for failure unless said otherwise. Every
 * procedure accepts a null context (it then logs nothing). Log lines go to
 * the context's callback, level 3 for failures and 6 for successes; no key,
 * certificate or request text is ever logged. The library keeps no state of
 * its own: separate contexts and outputs may be used from several threads. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DIGITAL_API __attribute__((visibility("default")))

typedef struct digital_ctx digital_ctx;
typedef void (*digital_log_cb)(uint32_t user, uint32_t level, const char* format, ...);

/* Object kinds of the PEM writers. */
enum {
  DIGITAL_PEM_PRIVATE_KEY = 0, /* unencrypted PKCS#8 */
  DIGITAL_PEM_PUBLIC_KEY = 1,  /* SubjectPublicKeyInfo */
  DIGITAL_PEM_CERTIFICATE = 2, /* X.509 */
  DIGITAL_PEM_REQUEST = 3      /* PKCS#10 (any other kind too) */
};

DIGITAL_API int digital_create(digital_ctx** ctx, uint32_t user, digital_log_cb cb);
DIGITAL_API int digital_destroy(digital_ctx* ctx);
DIGITAL_API int digital_set_option(digital_ctx* ctx, int option, void* value);
DIGITAL_API int digital_get_option(digital_ctx* ctx, int option, void* value);
DIGITAL_API const char* digital_get_version(void);

/* A 2048-bit RSA key (PKCS#8 PEM) and a signing request for `cn` (PEM) into
 * the buffers. Each text is terminated; one that does not fit its buffer
 * (size - 1 bytes at most) fails with the buffer emptied. */
DIGITAL_API int digital_proc_crcm(digital_ctx* ctx, char* key, uint32_t keySize, char* csr, uint32_t csrSize,
                                  const char* cn);
/* The same into files; the key file is created owner-only. */
DIGITAL_API int digital_proc_crc(digital_ctx* ctx, const char* keyPath, const char* csrPath, const char* cn);
/* Signs the request file with the root file (certificate then key PEM;
 * made when missing) into `certPath` and installs the root's certificate
 * under its subject hash in `installDir` (null or empty: the system folder). */
DIGITAL_API int digital_proc_ssc(digital_ctx* ctx, const char* caPath, const char* csrPath, const char* installDir,
                                 const char* certPath);
/* Makes a self-signed root file (certificate then key PEM, owner-only) when
 * none exists at `caPath`. */
DIGITAL_API int digital_proc_gstc(digital_ctx* ctx, const char* caPath, const char* cn);
/* Whether a key and a certificate belong together (files or PEM texts). */
DIGITAL_API int digital_proc_vkc(digital_ctx* ctx, const char* keyPath, const char* certPath);
DIGITAL_API int digital_proc_vkcm(digital_ctx* ctx, const char* key, uint32_t keyLength, const char* cert,
                                  uint32_t certLength);

/* Building blocks over OpenSSL objects (BIGNUM, ASN1_INTEGER, X509,
 * X509V3_CTX, EVP_PKEY), named by their structure tags so that this header
 * needs no OpenSSL header. */
struct bignum_st;
struct asn1_string_st;
struct x509_st;
struct v3_ext_ctx;
struct evp_pkey_st;

/* 159 random bits into the BIGNUM (or a temporary) and the ASN1_INTEGER. */
DIGITAL_API int inr_cre_rsn(struct bignum_st* bignum, struct asn1_string_st* serial);
/* Installs the first certificate of `caPath` as "<dir>/<hash>.0" (or in the
 * system folder with its link); answers the subject hash, 0 on failure. */
DIGITAL_API unsigned long inr_ins_c2p(const char* caPath, const char* installDir);
/* `object` is an EVP_PKEY (kinds 0, 1), an X509 (2) or an X509_REQ. */
DIGITAL_API int inr_write_cck2f(const char* path, int kind, void* object);
/* As digital_proc_crcm's buffers: terminated, -1 (emptied) when too small. */
DIGITAL_API int inr_write_cck2m(char* buffer, int kind, void* object, uint32_t size);
/* Adds a configured extension (1 added, 0 not). */
DIGITAL_API int inr_add_cext_bi(struct x509_st* certificate, int nid, const char* value);
DIGITAL_API int inr_add_cext_bk(struct x509_st* certificate, struct v3_ext_ctx* context, const char* name,
                                const char* value);
/* Loads a certificate followed by its private key from a single PEM file,
 * verifies the pair and passes each out where its pointer is not null. */
DIGITAL_API int inr_verify_cky(const char* path, struct evp_pkey_st** key, struct x509_st** cert);
/* Runs a command line with /bin/sh and waits at most `timeout` seconds
 * (20 s for 0): its wait status, -1 when it could not run, -2 at the time
 * limit (the command is killed). Only the child it started is waited for.
 * Never pass outside input: the line is run as shell text. */
DIGITAL_API int inr_system(uint32_t timeout, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
