/*
 * Holds byte data in chains of blocks that can share storage, so buffers can be split, joined and
 * passed on with few copies. A CCmMessageBlock keeps begin, read, write and end pointers into
 * either caller memory or a reference-counted CCmDataBlock: read to write is its data, write to
 * end its free space. Chain methods start at `this` and follow m_pNext. The DUPLICATED flag
 * decides which blocks DestroyChained and ReclaimGarbage delete; blocks without it stay with their
 * owner. The two small classes at the end add cursor-style reads and writes.
 */
#include "CmMessageBlock.h"

#include <cstdlib>
#include <new>

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmMessageBlock";
constexpr const char kDataBlockSource[] = "sfu/multp/platform/multp/src/CmDataBlock";
constexpr const char kUtilSource[] = "sfu/multp/platform/multp/src/CmUtilClasses";
// Bits that describe how one particular block holds its bytes. They are masked out of flags copied
// to another block, because a duplicate may hold its bytes differently from its source.
constexpr uint64_t kStrippedBits = CCmMessageBlock::CALLER_BUFFER | CCmMessageBlock::OWN_BUFFER |
                                   CCmMessageBlock::INTERNAL_MASK;
}  // namespace

// ---- CCmDataBlock ----

CmResultCode CCmDataBlock::CreateInstance(CCmDataBlock*& aDb, uint32_t aSize, const char* aData) {
  CM_ASSERTE_RETURN_AT(kDataBlockSource, aSize > 0, CM_ERROR_INVALID_ARG);
  // Object and payload share one allocation: for aSize 1500 it is sizeof(CCmDataBlock) + 1500
  // bytes, with the payload starting right behind the object. The payload stays uninitialised when
  // aData is null.
  void* memory = ::operator new(sizeof(CCmDataBlock) + aSize);
  char* bytes = static_cast<char*>(memory) + sizeof(CCmDataBlock);
  CCmDataBlock* db = new (memory) CCmDataBlock(aSize, bytes);
  db->m_bSingleAllocation = true;
  if (aData) memcpy(bytes, aData, aSize);
  // This reference belongs to the caller, who gives it back with ReleaseReference once another
  // holder has taken its own.
  db->AddReference();
  aDb = db;
  return CM_OK;
}

// A block made by CreateInstance sits in raw memory from ::operator new, so its destructor is run
// by hand and the memory returned separately. A block whose m_bSingleAllocation is unset takes the
// ordinary delete.
void CCmDataBlock::OnReferenceDestory() {
  if (m_bSingleAllocation) {
    this->~CCmDataBlock();
    ::operator delete(static_cast<void*>(this));
  } else {
    delete this;
  }
}

// ---- CCmMessageBlock ----

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CM_BLOCK_CACHE 0
#else
// With the cache on, a freed block is handed out again without passing through the heap, which
// would hide use-after-free from the sanitizers; their builds therefore go to the heap each time.
#define CM_BLOCK_CACHE 1
#endif

#if CM_BLOCK_CACHE
namespace {
// Upper limit for each thread, not for the process.
constexpr int kCachedBlocks = 64;

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed; `closed` sends later frees to the heap.
struct BlockCache {
  void* slots[kCachedBlocks];
  int count;
  bool closed;
};
// Thread storage starts zeroed, so count is 0 and closed is false without a constructor. No lock
// is needed because a thread touches only its own copy. A block freed on a different thread from
// its creator joins the freeing thread's cache.
thread_local BlockCache t_blockCache;

// Runs at thread exit and gives the cached memory back to the heap.
struct BlockCacheDrain {
  ~BlockCacheDrain() {
    // Set before the loop, so that a block freed later during thread exit is not put into a cache
    // that nobody will empty again.
    t_blockCache.closed = true;
    while (t_blockCache.count > 0) ::operator delete(t_blockCache.slots[--t_blockCache.count]);
  }
};
}  // namespace
#endif

void* CCmMessageBlock::operator new(std::size_t aSize) {
#if CM_BLOCK_CACHE
  BlockCache& cache = t_blockCache;
  // The most recently freed slot is reused first. Other sizes, such as that of a larger derived
  // class, must bypass the cache because its slots are exactly sizeof(CCmMessageBlock). `closed`
  // needs no test here, since the drain leaves count at 0.
  if (aSize == sizeof(CCmMessageBlock) && cache.count > 0) return cache.slots[--cache.count];
#endif
  return ::operator new(aSize);
}

void CCmMessageBlock::operator delete(void* aPtr, std::size_t aSize) noexcept {
  if (!aPtr) return;
#if CM_BLOCK_CACHE
  BlockCache& cache = t_blockCache;
  // The size test mirrors the one in operator new, so a slot is never too small for its next user.
  // With 64 slots taken, the block goes to the heap.
  if (aSize == sizeof(CCmMessageBlock) && !cache.closed && cache.count < kCachedBlocks) {
    // Registers the drain for this thread on its first cached block.
    thread_local BlockCacheDrain drain;
    (void)drain;
    cache.slots[cache.count++] = aPtr;
    return;
  }
#endif
  ::operator delete(aPtr);
}

CCmMessageBlock* CCmMessageBlock::CreateOwned(uint32_t aSize) {
  CCmMessageBlock* mb = new CCmMessageBlock(aSize);
  // Marks the heap block as deletable by DestroyChained and ReclaimGarbage; without the flag both
  // would skip it and the caller would have to delete it.
  mb->m_Flag |= DUPLICATED;
  return mb;
}

// Either borrows aData or allocates storage of aSize bytes. Both cases start with an empty block,
// read and write pointer at the beginning; aAdvanceWritePtrSize then marks bytes as data. Wrapping
// a filled 100-byte buffer therefore takes aSize 100 and an advance of 100.
CCmMessageBlock::CCmMessageBlock(uint32_t aSize, const char* aData, uint64_t aFlag, uint32_t aAdvanceWritePtrSize) {
  // Borrowed memory is neither copied nor freed here, so it must outlive the block.
  // DuplicateTopLevel makes a real copy of it, thanks to the CALLER_BUFFER flag.
  if (aData && CM_BIT_DISABLED(aFlag, OWN_BUFFER)) {
    m_pBeginPtr = const_cast<char*>(aData);
    m_pReadPtr = m_pBeginPtr;
    m_pWritePtr = m_pBeginPtr;
    m_pEndPtr = m_pBeginPtr + aSize;
    aFlag |= CALLER_BUFFER;
  } else {
    if (aSize != 0) {
      CCmDataBlock* db = nullptr;
      if (CM_SUCCEEDED(CCmDataBlock::CreateInstance(db, aSize, nullptr))) {
        m_pDataBlock = db;
        // m_pDataBlock now holds its own reference, so the one from CreateInstance is dropped. In
        // the opposite order the count could reach zero and destroy the storage before it is used.
        db->ReleaseReference();
        m_pBeginPtr = db->GetBasePtr();
        m_pReadPtr = m_pBeginPtr;
        m_pWritePtr = m_pBeginPtr;
        m_pEndPtr = m_pBeginPtr + db->GetCapacity();
      }
    }
    // A CALLER_BUFFER bit passed in by the caller would be untrue for allocated storage and would
    // force needless copies in DuplicateTopLevel.
    aFlag &= ~static_cast<uint64_t>(CALLER_BUFFER);
  }
  if (aAdvanceWritePtrSize != 0) {
    const uint32_t aStep = aAdvanceWritePtrSize;
    // Comparing the remaining space with the step avoids forming a pointer beyond the buffer. If
    // the step does not fit, the write pointer stays where it was.
    if (m_pWritePtr && static_cast<uint64_t>(m_pEndPtr - m_pWritePtr) >= aStep) {
      m_pWritePtr += aStep;
    } else {
      ::CmAssertFailed(kHeaderSource, __LINE__, "m_pWritePtr + aStep <= m_pEndPtr");
    }
  }
  m_Flag = aFlag & ~static_cast<uint64_t>(OWN_BUFFER | INTERNAL_MASK);
}

// Shares an existing data block instead of allocating. The new block starts empty even if the
// storage already holds bytes, and a null aDb gives a block without storage.
CCmMessageBlock::CCmMessageBlock(CCmDataBlock* aDb, uint64_t aFlag) {
  m_pDataBlock = aDb;
  if (aDb) {
    m_pBeginPtr = aDb->GetBasePtr();
    m_pReadPtr = m_pBeginPtr;
    m_pWritePtr = m_pBeginPtr;
    m_pEndPtr = m_pBeginPtr + aDb->GetCapacity();
  }
  m_Flag = aFlag & ~kStrippedBits;
}

CCmMessageBlock::~CCmMessageBlock() = default;

// Gathers up to aCount bytes across the chain. A null aDst skips bytes instead of copying them,
// and aAdvance 0 leaves the read pointers alone. On a short chain the bytes delivered so far stay
// consumed, with their number in aBytesRead and CM_ERROR_PARTIAL_DATA as result.
CmResultCode CCmMessageBlock::Read(void* aDst, uint32_t aCount, uint32_t* aBytesRead, int aAdvance) {
  uint32_t delivered = 0;
  char* dst = static_cast<char*>(aDst);
  for (CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) {
    const uint32_t n = mb->GetBlockLength();
    const uint32_t want = aCount - delivered;
    const uint32_t take = n >= want ? want : n;
    if (take) {
      if (dst) {
        memcpy(dst, mb->m_pReadPtr, take);
        dst += take;
      }
      if (aAdvance) mb->m_pReadPtr += take;
      delivered += take;
    }
    if (delivered == aCount) {
      if (aBytesRead) *aBytesRead = delivered;
      return CM_OK;
    }
  }
  if (aBytesRead) *aBytesRead = delivered;
  return CM_ERROR_PARTIAL_DATA;
}

// Fills the free space of each block in turn, so bytes go behind the data a block already has. A
// null aSrc only moves the write pointers, for storage filled by other means. A short write is not
// undone: aBytesWritten tells how far it got.
CmResultCode CCmMessageBlock::Write(const void* aSrc, uint32_t aCount, uint32_t* aBytesWritten) {
  uint32_t done = 0;
  const char* src = static_cast<const char*>(aSrc);
  for (CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) {
    const uint32_t space = mb->GetBlockSpace();
    const uint32_t want = aCount - done;
    const uint32_t put = space >= want ? want : space;
    if (put) {
      if (src) {
        memcpy(mb->m_pWritePtr, src, put);
        src += put;
      }
      mb->m_pWritePtr += put;
      done += put;
    }
    if (done == aCount) {
      if (aBytesWritten) *aBytesWritten = done;
      return CM_OK;
    }
  }
  if (aBytesWritten) *aBytesWritten = done;
  return CM_ERROR_PARTIAL_DATA;
}

// Declares aStep bytes as written without copying. With two empty blocks of 100 bytes and aStep
// 150, the first becomes full, the second gets 50 and 150 is reported.
CmResultCode CCmMessageBlock::AdvanceChainedWritePtr(uint32_t aStep, uint32_t* aBytesWritten) {
  uint32_t done = 0;
  for (CCmMessageBlock* mb = this; mb && done < aStep; mb = mb->m_pNext) {
    // Stops at a block that has already been partly read; the blocks before it keep their new
    // write pointers, and aBytesWritten covers just those.
    if (mb->m_pReadPtr != mb->m_pBeginPtr) {
      CM_ERROR_TRACE("CCmMessageBlock::AdvanceChainedWritePtr, can't advance. m_pBeginPtr="
                     << static_cast<const void*>(mb->m_pBeginPtr) << " m_pReadPtr="
                     << static_cast<const void*>(mb->m_pReadPtr) << " this=" << static_cast<const void*>(this));
      if (aBytesWritten) *aBytesWritten = done;
      return CM_ERROR_PARTIAL_DATA;
    }
    const uint32_t rest = aStep - done;
    const uint32_t space = mb->GetBlockSpace();
    if (rest <= space) {
      mb->m_pWritePtr += rest;
      if (aBytesWritten) *aBytesWritten = aStep;
      return CM_OK;
    }
    mb->m_pWritePtr = mb->m_pEndPtr;
    done += space;
  }
  if (aBytesWritten) *aBytesWritten = done;
  return done == aStep ? CM_OK : CM_ERROR_PARTIAL_DATA;
}

// Copies from the middle of the chain without moving a read pointer. For blocks of 10 and 20
// bytes, nOffset 12 and nPeekLen 5 skip the first block, leave an offset of 2 and copy five bytes
// from there.
CmResultCode CCmMessageBlock::Peek(void* pPeekBuffer, uint32_t nPeekLen, uint32_t nOffset) const {
  if (nPeekLen == 0) return CM_OK;
  CM_ASSERTE_RETURN_AT(kSource, pPeekBuffer, CM_ERROR_FAILURE);
  CM_ASSERTE_RETURN_AT(kSource, nPeekLen + nOffset <= this->GetChainedLength(), CM_ERROR_FAILURE);
  char* dst = static_cast<char*>(pPeekBuffer);
  uint32_t offset = nOffset;
  uint32_t remaining = nPeekLen;
  const CCmMessageBlock* pMB = this;
  for (; pMB && remaining; pMB = pMB->m_pNext) {
    const uint32_t len = pMB->GetBlockLength();
    // Equality also moves on: an offset at the end of one block is the start of the next. Empty
    // blocks pass through here too.
    if (len <= offset) {
      offset -= len;
      continue;
    }
    const uint32_t take = remaining < len - offset ? remaining : len - offset;
    memcpy(dst, pMB->m_pReadPtr + offset, take);
    dst += take;
    remaining -= take;
    offset = 0;
  }
  if (remaining) {
    CM_ASSERTE_AT(kSource, pMB);
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

// The writing counterpart of Peek: overwrites existing data in place and never extends it.
// Duplicates that share the data block see the change as well.
CmResultCode CCmMessageBlock::Update(const void* pSrc, uint32_t nSrcLen, uint32_t nOffset) {
  if (nSrcLen == 0) return CM_OK;
  CM_ASSERTE_RETURN_AT(kSource, pSrc, CM_ERROR_FAILURE);
  CM_ASSERTE_RETURN_AT(kSource, nSrcLen + nOffset <= this->GetChainedLength(), CM_ERROR_FAILURE);
  const char* src = static_cast<const char*>(pSrc);
  uint32_t offset = nOffset;
  uint32_t remaining = nSrcLen;
  CCmMessageBlock* pMB = this;
  for (; pMB && remaining; pMB = pMB->m_pNext) {
    const uint32_t len = pMB->GetBlockLength();
    if (len <= offset) {
      offset -= len;
      continue;
    }
    const uint32_t put = remaining < len - offset ? remaining : len - offset;
    memcpy(pMB->m_pReadPtr + offset, src, put);
    src += put;
    remaining -= put;
    offset = 0;
  }
  if (remaining) {
    CM_ASSERTE_AT(kSource, pMB);
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

uint32_t CCmMessageBlock::GetChainedLength() const {
  uint32_t total = 0;
  for (const CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) total += mb->GetBlockLength();
  return total;
}

uint32_t CCmMessageBlock::GetChainedSpace() const {
  uint32_t total = 0;
  for (const CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) total += mb->GetBlockSpace();
  return total;
}

// Walks to the end of the chain, so the cost grows with its length. aMb may itself be a chain, and
// null leaves the chain as it was.
void CCmMessageBlock::Append(CCmMessageBlock* aMb) {
  CCmMessageBlock* last = this;
  while (last->m_pNext) last = last->m_pNext;
  last->m_pNext = aMb;
}

// Gives a new block with its own pointers over the same data block, so later reads from one do not
// move the other. Just the one block is duplicated; the copy is not linked to m_pNext.
CCmMessageBlock* CCmMessageBlock::DuplicateTopLevel() const {
  CCmMessageBlock* dup = new CCmMessageBlock();
  // Borrowed memory has no reference count to share, so the entire buffer is copied, not merely
  // its data. That keeps the pointer offsets computed below valid for both cases.
  if (CM_BIT_ENABLED(m_Flag, CALLER_BUFFER)) {
    const uint32_t size = static_cast<uint32_t>(m_pEndPtr - m_pBeginPtr);
    CCmDataBlock* db = nullptr;
    if (size && CM_SUCCEEDED(CCmDataBlock::CreateInstance(db, size, m_pBeginPtr))) {
      dup->m_pDataBlock = db;
      db->ReleaseReference();
    }
  } else {
    dup->m_pDataBlock = m_pDataBlock.Get();
  }
  if (CCmDataBlock* db = dup->m_pDataBlock.Get()) {
    dup->m_pBeginPtr = db->GetBasePtr();
    dup->m_pEndPtr = dup->m_pBeginPtr + db->GetCapacity();
    dup->m_pReadPtr = dup->m_pBeginPtr + (m_pReadPtr - m_pBeginPtr);
    dup->m_pWritePtr = dup->m_pBeginPtr + (m_pWritePtr - m_pBeginPtr);
  }
  dup->m_Flag = (m_Flag & ~kStrippedBits) | DUPLICATED;
  return dup;
}

CCmMessageBlock* CCmMessageBlock::DuplicateChained() const {
  CCmMessageBlock* head = nullptr;
  CCmMessageBlock* tail = nullptr;
  for (const CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) {
    CCmMessageBlock* dup = mb->DuplicateTopLevel();
    if (tail) {
      tail->m_pNext = dup;
    } else {
      head = dup;
    }
    tail = dup;
  }
  return head;
}

// Cuts the chain after aStart bytes and returns the rest, or null if nothing follows. With blocks
// of 100 and 50 bytes and aStart 120, this chain keeps 120 bytes and the result has 30.
CCmMessageBlock* CCmMessageBlock::Disjoint(uint32_t aStart) {
  uint32_t offset = aStart;
  CCmMessageBlock* result = nullptr;
  for (CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) {
    const uint32_t len = mb->GetBlockLength();
    if (offset == 0 && len == 0) continue;
    // The cut falls between two blocks, so unlinking is enough and no duplicate is needed.
    if (offset == len) {
      result = mb->m_pNext;
      mb->m_pNext = nullptr;
      if (!result) return nullptr;
      break;
    }
    // The cut falls inside this block. Both halves use the same storage: the duplicate starts
    // `offset` bytes later, the original ends there. With aStart 0 the first block containing data
    // ends up empty and its duplicate holds everything.
    if (offset < len) {
      result = mb->DuplicateTopLevel();
      result->m_pNext = mb->m_pNext;
      result->m_pReadPtr += offset;
      mb->m_pWritePtr -= (len - offset);
      mb->m_pNext = nullptr;
      break;
    }
    offset -= len;
  }
  if (!result) return nullptr;
  // Everything behind the cut becomes duplicates, so the caller may free
  // the result with DestroyChained without touching blocks it does not own.
  CCmMessageBlock* prev = nullptr;
  for (CCmMessageBlock* mb = result; mb;) {
    if (CM_BIT_DISABLED(mb->m_Flag, DUPLICATED)) {
      CM_WARNING_TRACE("CCmMessageBlock::Disjoint, there are not DUPLICATED blocks behind the disjointed block."
                       << " this=" << static_cast<const void*>(this));
      // The original is unlinked but not deleted, as it still belongs to whoever made it.
      CCmMessageBlock* dup = mb->DuplicateTopLevel();
      dup->m_pNext = mb->m_pNext;
      mb->m_pNext = nullptr;
      if (prev) {
        prev->m_pNext = dup;
      } else {
        result = dup;
      }
      mb = dup;
    }
    prev = mb;
    mb = mb->m_pNext;
  }
  return result;
}

void CCmMessageBlock::DestroyChained() {
  for (CCmMessageBlock* mb = this; mb;) {
    // Fetched first, because the block may be gone after the delete.
    CCmMessageBlock* next = mb->m_pNext;
    if (CM_BIT_ENABLED(mb->m_Flag, DUPLICATED)) delete mb;
    mb = next;
  }
}

// Drops leading empty blocks and returns the first with data, or null if there is none. `this` may
// be deleted on the way, so the caller must go on with the returned pointer.
CCmMessageBlock* CCmMessageBlock::ReclaimGarbage() {
  CCmMessageBlock* mb = this;
  while (mb && mb->GetBlockLength() == 0) {
    CCmMessageBlock* next = mb->m_pNext;
    if (CM_BIT_ENABLED(mb->m_Flag, DUPLICATED)) delete mb;
    mb = next;
  }
  return mb;
}

void CCmMessageBlock::RewindChained() {
  for (CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) {
    mb->m_pReadPtr = mb->m_pBeginPtr;
    mb->m_pWritePtr = mb->m_pBeginPtr;
  }
}

std::string CCmMessageBlock::FlattenChained() const {
  std::string out;
  out.reserve(GetChainedLength());
  for (const CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) out.append(mb->m_pReadPtr, mb->GetBlockLength());
  return out;
}

// The entries point straight into the blocks, so the chain must stay unchanged while they are in
// use. Empty blocks take no entry, and data beyond aMax entries is left out.
uint32_t CCmMessageBlock::FillIov(iovec aIov[], uint32_t aMax) const {
  uint32_t filled = 0;
  for (const CCmMessageBlock* mb = this; mb && filled < aMax; mb = mb->m_pNext) {
    const uint32_t len = mb->GetBlockLength();
    if (!len) continue;
    aIov[filled].iov_base = mb->m_pReadPtr;
    aIov[filled].iov_len = len;
    ++filled;
  }
  return filled;
}

// If no block after the first holds data, that data is already contiguous and duplicating the
// chain avoids a copy. Otherwise CopyChained merges everything into one new buffer.
CCmMessageBlock* CCmMessageBlock::CombineSingleBuffer() const {
  bool laterData = false;
  for (const CCmMessageBlock* mb = m_pNext; mb; mb = mb->m_pNext) {
    if (mb->GetBlockLength()) {
      laterData = true;
      break;
    }
  }
  if (!laterData) return DuplicateChained();
  return CopyChained();
}

CCmMessageBlock* CCmMessageBlock::CopyChained() const {
  CCmMessageBlock temp(GetChainedLength());
  for (const CCmMessageBlock* mb = this; mb; mb = mb->m_pNext) temp.Write(mb->m_pReadPtr, mb->GetBlockLength());
  // temp vanishes on return, but the duplicate holds a reference to its data block, so the bytes
  // live on without a second copy.
  return temp.DuplicateTopLevel();
}

// ---- CCmByteStreamT ----

CCmByteStreamT& CCmByteStreamT::Read(void* aDst, uint32_t aLength) {
  // The first failure sticks: later reads are skipped and leave aDst untouched, so a caller can
  // chain several reads and test the result once at the end. Write keeps its own result in the
  // same way.
  if (m_ResultRead == 0) {
    m_ResultRead = m_Block.Read(aDst, aLength, nullptr, 1);
    if (m_ResultRead == 0) return *this;
  }
  CM_ERROR_TRACE("CCmByteStreamT::Read, can't read. m_ResultRead=" << static_cast<long>(m_ResultRead)
                                                                    << " this=" << static_cast<const void*>(this));
  return *this;
}

CCmByteStreamT& CCmByteStreamT::Write(const void* aSrc, uint32_t aLength) {
  if (m_ResultWrite == 0) {
    m_ResultWrite = m_Block.Write(aSrc, aLength, nullptr);
    if (m_ResultWrite == 0) return *this;
  }
  CM_ERROR_TRACE("CCmByteStreamT::Write, can't write. m_ResultWrite=" << static_cast<long>(m_ResultWrite)
                                                                       << " this=" << static_cast<const void*>(this));
  return *this;
}

// ---- CCmDataBlockNoMalloc ----

CmResultCode CCmDataBlockNoMalloc::Read(void* aDst, uint32_t aLength, uint32_t* aBytesRead) {
  CM_ASSERTE_RETURN_AT(kUtilSource, aDst, CM_ERROR_INVALID_ARG);
  CM_ASSERTE_RETURN_AT(kUtilSource, m_pCurrentRead, CM_ERROR_NOT_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kUtilSource, m_pCurrentRead <= m_pEnd, CM_ERROR_NOT_INITIALIZED);
  // Reading is bounded by m_pEnd, independently of the write cursor. With 10 bytes left and 16
  // requested, 10 are copied and CM_ERROR_PARTIAL_DATA is returned.
  const uint32_t room = static_cast<uint32_t>(m_pEnd - m_pCurrentRead);
  const uint32_t n = aLength < room ? aLength : room;
  memcpy(aDst, m_pCurrentRead, n);
  m_pCurrentRead += n;
  if (aBytesRead) *aBytesRead = n;
  return n < aLength ? CM_ERROR_PARTIAL_DATA : CM_OK;
}

CmResultCode CCmDataBlockNoMalloc::Write(const void* aSrc, uint32_t aLength, uint32_t* aBytesWritten) {
  CM_ASSERTE_RETURN_AT(kUtilSource, aSrc, CM_ERROR_INVALID_ARG);
  CM_ASSERTE_RETURN_AT(kUtilSource, m_pCurrentWrite, CM_ERROR_NOT_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kUtilSource, m_pCurrentWrite <= m_pEnd, CM_ERROR_NOT_INITIALIZED);
  const uint32_t room = static_cast<uint32_t>(m_pEnd - m_pCurrentWrite);
  // The length is cut to the remaining room, so a long write fills the buffer and reports the part
  // that fitted.
  const uint32_t n = aLength < room ? aLength : room;
  memcpy(m_pCurrentWrite, aSrc, n);
  m_pCurrentWrite += n;
  if (aBytesWritten) *aBytesWritten = n;
  return n < aLength ? CM_ERROR_PARTIAL_DATA : CM_OK;
}
