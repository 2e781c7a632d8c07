#pragma once
// The benchmarks' anchor client: a bare libcurl easy handle.

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace beamora::bench {

inline size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// An easy handle that trusts `caPem` (copied in) and discards what it receives.
inline CURL* BareEasy(const std::string& caPem) {
  CURL* easy = curl_easy_init();
  curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  return easy;
}

}  // namespace beamora::bench
