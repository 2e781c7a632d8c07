/*
 * Holds a time or a duration as whole seconds plus microseconds, in signed 64-bit fields. The
 * two-argument constructor and Set finish with Normalize, so that equal times have equal fields;
 * the comparisons depend on this, as they look at seconds first and at microseconds only on a tie.
 * The factories split a single count into the two fields, and the arithmetic operators build on +=
 * and -=.
 */
#pragma once

#include <cstdint>

class CCmTimeValue {
 public:
  CCmTimeValue() = default;
  CCmTimeValue(int64_t aSec, int64_t aUsec = 0) : m_lSec(aSec), m_lUsec(aUsec) { Normalize(); }

  // FromMs(1500) gives 1 s and 500 * 1000 = 500000 us. Division truncates toward zero, so -1500
  // passes -1 and -500000 to Normalize, both with the same sign.
  static CCmTimeValue FromMs(int64_t aMs) { return CCmTimeValue(aMs / 1000, (aMs % 1000) * 1000); }
  static CCmTimeValue FromUs(int64_t aUs) { return CCmTimeValue(aUs / 1000000, aUs % 1000000); }

  void Set(int64_t aSec, int64_t aUsec) {
    m_lSec = aSec;
    m_lUsec = aUsec;
    Normalize();
  }
  int64_t GetSec() const { return m_lSec; }
  int64_t GetUsec() const { return m_lUsec; }
  // Milliseconds rounded up (never below the true value for positive times).
  int64_t GetMsecCeil() const;
  // Drops the part below a millisecond: 1 s and 999 us gives 1000. A wait computed this way can
  // end early, which is what GetMsecCeil is for.
  int64_t GetTotalInMsec() const { return m_lSec * 1000 + m_lUsec / 1000; }

  void Normalize();

  // Both read the library clock (monotonic; manual in tests).
  static CCmTimeValue GetTimeOfDay();
  static CCmTimeValue GetBootTime();

  static const CCmTimeValue s_tvZero;
  static const CCmTimeValue s_tvMax;

  CCmTimeValue& operator+=(const CCmTimeValue& aRight);
  CCmTimeValue& operator-=(const CCmTimeValue& aRight);

  friend bool operator==(const CCmTimeValue& a, const CCmTimeValue& b) {
    return a.m_lSec == b.m_lSec && a.m_lUsec == b.m_lUsec;
  }
  friend bool operator!=(const CCmTimeValue& a, const CCmTimeValue& b) { return !(a == b); }
  friend bool operator<(const CCmTimeValue& a, const CCmTimeValue& b) {
    return a.m_lSec < b.m_lSec || (a.m_lSec == b.m_lSec && a.m_lUsec < b.m_lUsec);
  }
  friend bool operator>(const CCmTimeValue& a, const CCmTimeValue& b) { return b < a; }
  friend bool operator<=(const CCmTimeValue& a, const CCmTimeValue& b) { return !(b < a); }
  friend bool operator>=(const CCmTimeValue& a, const CCmTimeValue& b) { return !(a < b); }
  // The left operand is a copy, so += can change it and the caller's value stays as it was.
  friend CCmTimeValue operator+(CCmTimeValue a, const CCmTimeValue& b) { return a += b; }
  friend CCmTimeValue operator-(CCmTimeValue a, const CCmTimeValue& b) { return a -= b; }

 private:
  int64_t m_lSec = 0;
  int64_t m_lUsec = 0;
};
