// Reference-counted data blocks, chained message blocks, the big-endian
// byte stream over them and a cursor pair over a flat buffer.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CmDefines.h"
#include "CmReferenceControl.h"
#include "CmTrace.h"

// Stores bytes in counted data blocks and lets chained message blocks view them through their own
// read and write pointers. Several message blocks can therefore share the same bytes while each
// advances separately. CCmByteStreamT puts integers into a chain and takes them out in network
// order, remembering failures so that callers may check once at the end. CCmDataBlockNoMalloc
// offers similar reading and writing over a single buffer supplied by the caller.
class CCmDataBlock : public CCmReferenceControlT<CCmMutexThread> {
 public:
  // Header and bytes are one allocation; 10008 for a size of 0.
  static CmResultCode CreateInstance(CCmDataBlock*& aDb, uint32_t aSize, const char* aData = nullptr);
  // A block over outside bytes (stored, not copied).
  CCmDataBlock(uint32_t aSize, char* aData) : m_Capacity(aSize), m_pData(aData) {}

  char* GetBasePtr() const { return m_pData; }
  uint32_t GetCapacity() const { return m_Capacity; }

 protected:
  void OnReferenceDestory() override;

 private:
  // Tells the destroy step how the memory was obtained, since header and bytes may be one
  // allocation. The public constructor leaves it false.
  bool m_bSingleAllocation = false;
  uint32_t m_Capacity;
  // When these are outside bytes, their owner must keep them valid until the last reference to the
  // block is gone.
  char* m_pData;
};

// One link of a chain: a window onto a data block. The pointers keep the order begin, read, write,
// end; bytes between read and write are unread, and those between write and end are free.
class CCmMessageBlock {
 public:
  enum MFlag : uint64_t {
    CALLER_BUFFER = 0x1,
    OWN_BUFFER = 0x2,
    READ_LOCKED = 0x100,
    WRITE_LOCKED = 0x200,
    DUPLICATED = 0x20000,
  };
  // Covers the two lock bits, 0x100 and 0x200, but not the buffer flags 0x1 and 0x2 or DUPLICATED
  // at 0x20000.
  static constexpr uint64_t INTERNAL_MASK = 0xFF00;
  static constexpr const char* kHeaderSource = "sfu/multp/platform/multp/h/CmMessageBlock";

  CCmMessageBlock(uint32_t aSize, const char* aData = nullptr, uint64_t aFlag = 0, uint32_t aAdvanceWritePtrSize = 0);
  CCmMessageBlock(CCmDataBlock* aDb, uint64_t aFlag);
  ~CCmMessageBlock();
  // A member-wise copy would leave two blocks pointing at the same m_pNext, so copies go through
  // the Duplicate methods or CopyChained.
  CCmMessageBlock(const CCmMessageBlock&) = delete;
  CCmMessageBlock& operator=(const CCmMessageBlock&) = delete;

  // Block objects come from a small per-thread free list, so the duplicates
  // a datagram's chain is made of cost no heap call once warm (plain heap
  // under the sanitizers, which then see every block's lifetime).
  static void* operator new(std::size_t aSize);
  static void operator delete(void* aPtr, std::size_t aSize) noexcept;

  // A block of its own buffer on the heap, freed by DestroyChained like a
  // duplicate.
  static CCmMessageBlock* CreateOwned(uint32_t aSize);

  CmResultCode Read(void* aDst, uint32_t aCount, uint32_t* aBytesRead = nullptr, int aAdvance = 1);
  CmResultCode Write(const void* aSrc, uint32_t aCount, uint32_t* aBytesWritten = nullptr);
  CmResultCode Peek(void* pPeekBuffer, uint32_t nPeekLen, uint32_t nOffset) const;
  CmResultCode Update(const void* pSrc, uint32_t nSrcLen, uint32_t nOffset);
  // Skips bytes by reading with a null destination, so running out of data is reported just as in
  // Read.
  CmResultCode AdvanceChainedReadPtr(uint32_t aStep, uint32_t* aBytesRead = nullptr) {
    return Read(nullptr, aStep, aBytesRead, 1);
  }
  CmResultCode AdvanceChainedWritePtr(uint32_t aStep, uint32_t* aBytesWritten = nullptr);
  uint32_t GetChainedLength() const;
  uint32_t GetChainedSpace() const;
  void Append(CCmMessageBlock* aMb);
  CCmMessageBlock* GetNext() const { return m_pNext; }
  CCmMessageBlock* DuplicateTopLevel() const;
  CCmMessageBlock* DuplicateChained() const;
  CCmMessageBlock* Disjoint(uint32_t aStart);
  void DestroyChained();
  CCmMessageBlock* ReclaimGarbage();
  void RewindChained();
  std::string FlattenChained() const;
  uint32_t FillIov(iovec aIov[], uint32_t aMax) const;
  CCmMessageBlock* CombineSingleBuffer() const;
  // The chain's bytes copied into one block of exactly their length, sharing
  // no data block with the chain.
  CCmMessageBlock* CopyChained() const;

  // The assertion only logs: a read-locked block still hands out its pointer. GetBlockWritePtr
  // treats its own lock bit the same way.
  char* GetBlockReadPtr() const {
    CM_ASSERTE_AT(kHeaderSource, CM_BIT_DISABLED(m_Flag, READ_LOCKED));
    return m_pReadPtr;
  }
  char* GetBlockWritePtr() const {
    CM_ASSERTE_AT(kHeaderSource, CM_BIT_DISABLED(m_Flag, WRITE_LOCKED));
    return m_pWritePtr;
  }
  // Counts this block alone, not the chain. With read at offset 4, write at 10 and end at 32, the
  // length is 6 and the space is 22.
  uint32_t GetBlockLength() const {
    CM_ASSERTE_AT(kHeaderSource, m_pWritePtr >= m_pReadPtr);
    return static_cast<uint32_t>(m_pWritePtr - m_pReadPtr);
  }
  uint32_t GetBlockSpace() const {
    CM_ASSERTE_AT(kHeaderSource, m_pEndPtr >= m_pWritePtr);
    return static_cast<uint32_t>(m_pEndPtr - m_pWritePtr);
  }
  // All or nothing: with 22 bytes free, a step of 23 returns 10009 and leaves the pointer where it
  // was. It does not move on to the next block.
  CmResultCode AdvanceBlockWritePtr(uint32_t aStep) {
    if (aStep > GetBlockSpace()) return CM_ERROR_NOT_AVAILABLE;
    m_pWritePtr += aStep;
    return CM_OK;
  }

  uint64_t GetFlag() const { return m_Flag; }
  CCmDataBlock* GetDataBlock() const { return m_pDataBlock.Get(); }
  char* GetBlockBeginPtr() const { return m_pBeginPtr; }

 private:
  // Leaves every pointer null and is private, so that only the class itself can make a block that
  // still has to be filled in.
  CCmMessageBlock() = default;

  CCmMessageBlock* m_pNext = nullptr;
  // Holds the data block for as long as the four raw pointers below refer to its bytes.
  CCmComAutoPtr<CCmDataBlock> m_pDataBlock;
  char* m_pReadPtr = nullptr;
  char* m_pWritePtr = nullptr;
  char* m_pBeginPtr = nullptr;
  char* m_pEndPtr = nullptr;
  uint64_t m_Flag = 0;
};

// Big-endian fields over a message block; the first failure of each
// direction is kept and every later field of that direction is skipped.
class CCmByteStreamT {
 public:
  // Keeps a reference, so the block must outlive the stream.
  explicit CCmByteStreamT(CCmMessageBlock& aBlock) : m_Block(aBlock) {}

  // A single byte has no byte order, so the three one-byte types go straight to Read; wider types
  // go through ReadSwapped.
  CCmByteStreamT& operator>>(uint8_t& aValue) { return Read(&aValue, 1); }
  CCmByteStreamT& operator>>(int8_t& aValue) { return Read(&aValue, 1); }
  CCmByteStreamT& operator>>(char& aValue) { return Read(&aValue, 1); }
  CCmByteStreamT& operator>>(uint16_t& aValue) { return ReadSwapped(aValue); }
  CCmByteStreamT& operator>>(int16_t& aValue) { return ReadSwapped(aValue); }
  CCmByteStreamT& operator>>(uint32_t& aValue) { return ReadSwapped(aValue); }
  CCmByteStreamT& operator>>(int32_t& aValue) { return ReadSwapped(aValue); }
  CCmByteStreamT& operator>>(uint64_t& aValue) { return ReadSwapped(aValue); }
  CCmByteStreamT& operator>>(int64_t& aValue) { return ReadSwapped(aValue); }

  CCmByteStreamT& operator<<(uint8_t aValue) { return Write(&aValue, 1); }
  CCmByteStreamT& operator<<(int8_t aValue) { return Write(&aValue, 1); }
  CCmByteStreamT& operator<<(char aValue) { return Write(&aValue, 1); }
  CCmByteStreamT& operator<<(uint16_t aValue) { return WriteSwapped(aValue); }
  CCmByteStreamT& operator<<(int16_t aValue) { return WriteSwapped(aValue); }
  CCmByteStreamT& operator<<(uint32_t aValue) { return WriteSwapped(aValue); }
  CCmByteStreamT& operator<<(int32_t aValue) { return WriteSwapped(aValue); }
  CCmByteStreamT& operator<<(uint64_t aValue) { return WriteSwapped(aValue); }
  CCmByteStreamT& operator<<(int64_t aValue) { return WriteSwapped(aValue); }

  // Copies raw bytes in the order they lie in the block, with no reordering.
  CCmByteStreamT& Read(void* aDst, uint32_t aLength);
  CCmByteStreamT& Write(const void* aSrc, uint32_t aLength);
  // Covers both directions, so a failed read makes this false even when each write succeeded.
  bool IsGood() const { return m_ResultRead == 0 && m_ResultWrite == 0; }
  CmResultCode GetResultRead() const { return m_ResultRead; }
  CmResultCode GetResultWrite() const { return m_ResultWrite; }

 private:
  template <typename T>
  static T Swap(T aValue) {
    T out = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
      out = static_cast<T>((static_cast<uint64_t>(out) << 8) | (static_cast<uint64_t>(aValue) & 0xFF));
      aValue = static_cast<T>(static_cast<uint64_t>(aValue) >> 8);
    }
    return out;
  }
  template <typename T>
  CCmByteStreamT& ReadSwapped(T& aValue) {
    // A short read leaves zeros, never the bytes of an unset value.
    unsigned char bytes[sizeof(T)] = {};
    Read(bytes, sizeof(T));
    uint64_t v = 0;
    // The first byte is the most significant: 12 34 gives 0x12, then 0x1234. Working by shifts
    // makes the result independent of the host's byte order.
    for (unsigned i = 0; i < sizeof(T); ++i) v = (v << 8) | bytes[i];
    // Narrowing to T restores the sign: the bytes FF FE read as int16_t give -2.
    aValue = static_cast<T>(v);
    return *this;
  }
  template <typename T>
  CCmByteStreamT& WriteSwapped(T aValue) {
    unsigned char bytes[sizeof(T)];
    // Widening a negative value fills the upper bytes with ones, which does no harm because only
    // the low sizeof(T) bytes are written.
    const uint64_t v = static_cast<uint64_t>(aValue);
    // For four bytes the shifts are 24, 16, 8 and 0, so 0x01020304 goes out as 01 02 03 04.
    for (unsigned i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
    return Write(bytes, sizeof(T));
  }

  CCmMessageBlock& m_Block;
  CmResultCode m_ResultRead = 0;
  CmResultCode m_ResultWrite = 0;
};

// Neither allocates nor frees: the buffer belongs to the caller and must outlive this object.
// Reading and writing have separate cursors, and both start at the beginning.
class CCmDataBlockNoMalloc {
 public:
  // With a null buffer all four pointers are null, so the range is empty whatever aLength says.
  CCmDataBlockNoMalloc(char* aBuffer, uint32_t aLength)
      : m_pBegin(aBuffer), m_pEnd(aBuffer ? aBuffer + aLength : nullptr), m_pCurrentRead(aBuffer),
        m_pCurrentWrite(aBuffer) {}
  CmResultCode Read(void* aDst, uint32_t aLength, uint32_t* aBytesRead = nullptr);
  CmResultCode Write(const void* aSrc, uint32_t aLength, uint32_t* aBytesWritten = nullptr);

 private:
  char* m_pBegin;
  char* m_pEnd;
  char* m_pCurrentRead;
  char* m_pCurrentWrite;
};
