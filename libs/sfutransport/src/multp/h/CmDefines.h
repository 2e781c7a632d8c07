// Result codes, soft assertions and trace macros of the platform layer.
#pragma once

#include <cstdint>
#include <string>

// Gives the platform layer one result type, the codes carried in it, bit tests, and assertions
// that log a failed check and let the process go on. Zero is the sole success value, and the
// failure codes here are positive. The two returning macros turn a failed check into an early exit
// from the function that uses them.
typedef int64_t CmResultCode;
typedef std::string CCmString;

constexpr CmResultCode CM_OK = 0;
constexpr CmResultCode CM_ERROR_FAILURE = 10001;
constexpr CmResultCode CM_ERROR_NOT_INITIALIZED = 10002;
constexpr CmResultCode CM_ERROR_ALREADY_INITIALIZED = 10003;
constexpr CmResultCode CM_ERROR_NOT_IMPLEMENTED = 10004;
constexpr CmResultCode CM_ERROR_NULL_POINTER = 10005;
constexpr CmResultCode CM_ERROR_UNEXPECTED = 10006;
constexpr CmResultCode CM_ERROR_INVALID_ARG = 10008;
constexpr CmResultCode CM_ERROR_NOT_AVAILABLE = 10009;
constexpr CmResultCode CM_ERROR_WOULD_BLOCK = 10010;
constexpr CmResultCode CM_ERROR_NOT_FOUND = 10011;
constexpr CmResultCode CM_ERROR_FOUND = 10012;
constexpr CmResultCode CM_ERROR_PARTIAL_DATA = 10013;
constexpr CmResultCode CM_ERROR_TIMEOUT = 10014;
constexpr CmResultCode CM_ERROR_NETWORK_SOCKET_ERROR = 20001;
constexpr CmResultCode CM_ERROR_NETWORK_SOCKET_CLOSE = 20003;
constexpr CmResultCode CM_ERROR_NETWORK_DNS_FAILURE = 20007;

// Compares with 0, not by sign: 10010 is positive and still counts as a failure.
#define CM_SUCCEEDED(rv) ((rv) == 0)
#define CM_FAILED(rv) ((rv) != 0)

#define CM_INVALID_HANDLE (-1)

// With a mask of several bits, one set bit is enough: 0x100 tested with 0x300 is enabled.
// CM_BIT_DISABLED needs them all clear.
#define CM_BIT_ENABLED(word, bit) (((word) & (bit)) != 0)
#define CM_BIT_DISABLED(word, bit) (((word) & (bit)) == 0)

// Writes "<path>:<line> Assert failed: <expr>" at error level; nothing aborts.
void CmAssertFailed(const char* aPath, long aLine, const char* aExpr);

// The do/while wrapper makes the macro a single statement, so it can stand in an unbraced if/else.
// Execution continues after a failure, so the code that follows must still cope with it.
#define CM_ASSERTE_AT(path, expr)                                   \
  do {                                                              \
    if (!(expr)) ::CmAssertFailed(path, __LINE__, #expr);           \
  } while (0)

// The rv argument is evaluated only on failure. The return leaves the enclosing function, so locks
// taken by hand before it stay held.
#define CM_ASSERTE_RETURN_AT(path, expr, rv)                        \
  do {                                                              \
    if (!(expr)) {                                                  \
      ::CmAssertFailed(path, __LINE__, #expr);                      \
      return rv;                                                    \
    }                                                               \
  } while (0)

#define CM_ASSERTE_RETURN_VOID_AT(path, expr)                       \
  do {                                                              \
    if (!(expr)) {                                                  \
      ::CmAssertFailed(path, __LINE__, #expr);                      \
      return;                                                       \
    }                                                               \
  } while (0)
