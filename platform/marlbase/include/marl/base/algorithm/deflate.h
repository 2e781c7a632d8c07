#pragma once

#include <cstddef>

#include "marl/base/marlbase_export.h"

// Deflate in the zlib format (RFC 1950 around RFC 1951). The writer and every
// reader of such data use this pair. Both are thread-safe and never throw.
namespace marl::base::algorithm {

// Compresses `length` bytes at `src` into `dst`, writing at most `capacity`
// bytes. Returns the compressed length; 0 when the result does not fit, or
// when `dst` or (with a length) `src` is null.
MARLBASE_EXPORT std::size_t DeflateCompressData(void* dst, std::size_t capacity, const void* src,
                                                std::size_t length) noexcept;

// The largest compressed length `length` bytes can take: a destination of this
// capacity always holds DeflateCompressData's result.
MARLBASE_EXPORT std::size_t DeflateBound(std::size_t length) noexcept;

// Inflates the one stream of `length` bytes at `src` into `dst`, writing at most
// `capacity` bytes: the caller's bound on the inflated size. Returns the
// inflated length; 0 when the data is corrupt, incomplete or followed by more
// bytes, or would inflate beyond `capacity` (nothing past `capacity` is
// written). An empty stream also answers 0.
MARLBASE_EXPORT std::size_t DeflateDeCompressData(void* dst, std::size_t capacity, const void* src,
                                                  std::size_t length) noexcept;

}  // namespace marl::base::algorithm
