// Message blocks, byte streams and the flat-buffer cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "CmMessageBlock.h"
#include "trace_capture.h"

namespace {

using sfutest::TraceCapture;

// Drives message blocks, the integer stream on top of them and a cursor over a plain array,
// checking return codes together with the positions left behind. Append links blocks, so a chained
// call on the head runs on into the blocks after it. Duplicates normally share one
// reference-counted data block, which is why many tests compare the count before and after
// DestroyChained. A TraceCapture has to exist before the call whose trace is checked. Expected
// bytes are given as ints here so that zeros and values above 127 fit in a string.
std::string Bytes(std::initializer_list<int> aList) {
  std::string out;
  for (int b : aList) out.push_back(static_cast<char>(b));
  return out;
}

TEST(MessageBlock, ZeroSizeBlockHasNoPositionsAndRefusesWrites) {
  CCmMessageBlock mb(0);
  EXPECT_EQ(nullptr, mb.GetBlockReadPtr());
  EXPECT_EQ(0u, mb.GetBlockLength());
  EXPECT_EQ(0u, mb.GetBlockSpace());
  // Seeded with a nonzero value, so the zero checked below proves that a failed Write still stores
  // its count.
  uint32_t written = 99;
  EXPECT_EQ(CM_ERROR_PARTIAL_DATA, mb.Write("x", 1, &written));
  EXPECT_EQ(0u, written);
  CCmDataBlock* db = nullptr;
  EXPECT_EQ(CM_ERROR_INVALID_ARG, CCmDataBlock::CreateInstance(db, 0));
  EXPECT_EQ(nullptr, db);
}

TEST(MessageBlock, CallerBytesWithTooLongInitialLengthStartEmpty) {
  TraceCapture trace;
  char buffer[4] = {1, 2, 3, 4};
  // The length 5 exceeds the 4 byte buffer. The write position is then not moved at all, rather
  // than clamped to 4, so the block starts out empty.
  CCmMessageBlock mb(4, buffer, CCmMessageBlock::CALLER_BUFFER, 5);
  EXPECT_EQ(0u, mb.GetBlockLength());
  EXPECT_TRUE(trace.Contains("sfu/multp/platform/multp/h/CmMessageBlock:"));
  EXPECT_TRUE(trace.Contains(" Assert failed: m_pWritePtr + aStep <= m_pEndPtr"));
  // A length equal to the size is the largest accepted, since the asserted condition is "less than
  // or equal".
  CCmMessageBlock full(4, buffer, CCmMessageBlock::CALLER_BUFFER, 4);
  EXPECT_EQ(std::string(buffer, 4), full.FlattenChained());
  EXPECT_TRUE(full.GetFlag() & CCmMessageBlock::CALLER_BUFFER);
}

TEST(MessageBlock, ChainReadCopiesAcrossBlocksAndReportsShortData) {
  struct Case {
    int advance;
    uint32_t firstLeft, secondLeft;
  };
  // With advance 1 the read consumes both blocks, leaving 0 and 0. With advance 0 it copies the
  // same bytes but leaves 4 and 3 in place.
  for (const Case& c : {Case{1, 0, 0}, Case{0, 4, 3}}) {
    CCmMessageBlock a(4), b(3);
    a.Write("abcd", 4);
    b.Write("efg", 3);
    a.Append(&b);
    char out[10] = {};
    uint32_t got = 0;
    // Asking for 10 of 7 bytes reports partial data, yet the 7 available bytes are still copied
    // out and counted.
    EXPECT_EQ(CM_ERROR_PARTIAL_DATA, a.Read(out, 10, &got, c.advance));
    EXPECT_EQ(7u, got);
    EXPECT_EQ("abcdefg", std::string(out, 7));
    EXPECT_EQ(c.firstLeft, a.GetBlockLength()) << "advance " << c.advance;
    EXPECT_EQ(c.secondLeft, b.GetBlockLength()) << "advance " << c.advance;
  }
}

TEST(MessageBlock, NullSourceWriteMovesWritePositionsAcrossChain) {
  CCmMessageBlock a(5), b(5);
  a.Append(&b);
  uint32_t written = 0;
  // A null source copies nothing and just claims space: 8 bytes fill the 5 of a and take 3 of b.
  EXPECT_EQ(CM_OK, a.Write(nullptr, 8, &written));
  EXPECT_EQ(8u, written);
  EXPECT_EQ(5u, a.GetBlockLength());
  EXPECT_EQ(3u, b.GetBlockLength());
  // Of 10 bytes 8 are taken, so a request for 3 gets the last 2 and reports partial data.
  EXPECT_EQ(CM_ERROR_PARTIAL_DATA, a.Write(nullptr, 3, &written));
  EXPECT_EQ(2u, written);
}

TEST(MessageBlock, AdvanceChainedWritePtrStopsAtABlockThatWasReadFrom) {
  TraceCapture trace;
  CCmMessageBlock a(4), b(4);
  b.Write("xy", 2);
  char c;
  // Moves b's read position off its beginning, which is what stops the chained advance below even
  // though b still has 2 bytes free.
  b.Read(&c, 1);
  a.Append(&b);
  uint32_t advanced = 0;
  // The 4 bytes of a are claimed before b refuses, so a failure here doesn't undo the part already
  // advanced.
  EXPECT_EQ(CM_ERROR_PARTIAL_DATA, a.AdvanceChainedWritePtr(6, &advanced));
  EXPECT_EQ(4u, advanced);
  EXPECT_TRUE(trace.Contains("CCmMessageBlock::AdvanceChainedWritePtr, can't advance. m_pBeginPtr="));
  EXPECT_EQ(CM_OK, a.AdvanceChainedWritePtr(0, &advanced));
  // Block b holds 2 of 4 bytes, so 3 more don't fit. The refusal leaves the position alone, and
  // the following advance by 2 still succeeds.
  EXPECT_EQ(CM_ERROR_NOT_AVAILABLE, b.AdvanceBlockWritePtr(3));
  EXPECT_EQ(CM_OK, b.AdvanceBlockWritePtr(2));
}

TEST(MessageBlock, PeekAndUpdateAtOffsets) {
  TraceCapture trace;
  CCmMessageBlock a(3), b(4);
  a.Write("abc", 3);
  b.Write("defg", 4);
  a.Append(&b);
  // A null buffer is accepted for a zero length; with length 1 it trips the assert further down.
  EXPECT_EQ(CM_OK, a.Peek(nullptr, 0, 0));
  char out[8] = {};
  // The arguments are length, then offset from the head of the chain. Offset 3 is the first byte
  // of b, and the next peek straddles both blocks.
  EXPECT_EQ(CM_OK, a.Peek(out, 2, 3));
  EXPECT_EQ("de", std::string(out, 2));
  EXPECT_EQ(CM_OK, a.Peek(out, 4, 1));
  EXPECT_EQ("bcde", std::string(out, 4));
  // 5 + 3 is 8, one more than the 7 bytes in the chain. Unlike Read, Peek fails outright instead
  // of returning a part.
  EXPECT_EQ(CM_ERROR_FAILURE, a.Peek(out, 5, 3));
  EXPECT_TRUE(trace.Contains("Assert failed: nPeekLen + nOffset <= this->GetChainedLength()"));
  EXPECT_EQ(CM_ERROR_FAILURE, a.Peek(nullptr, 1, 0));
  EXPECT_TRUE(trace.Contains("Assert failed: pPeekBuffer"));
  // Overwrites in place across the boundary: X replaces the last byte of a and Y the first of b,
  // with the chained length still 7.
  EXPECT_EQ(CM_OK, a.Update("XY", 2, 2));
  EXPECT_EQ("abXYefg", a.FlattenChained());
  EXPECT_EQ(7u, a.GetChainedLength());
  EXPECT_EQ(CM_ERROR_FAILURE, a.Update("XY", 2, 6));
}

TEST(MessageBlock, DuplicateOfCallerMemoryOwnsACopy) {
  char buffer[6] = {'h', 'e', 'l', 'l', 'o', '!'};
  CCmMessageBlock mb(6, buffer, CCmMessageBlock::CALLER_BUFFER, 5);
  char c;
  mb.Read(&c, 1);
  CCmMessageBlock* dup = mb.DuplicateTopLevel();
  // Changed after duplicating, so an unchanged "ello" shows that the duplicate doesn't point into
  // the caller's array.
  buffer[1] = 'E';
  EXPECT_EQ("ello", dup->FlattenChained());
  // The spare byte behind the 5 written ones is carried over to the copy.
  EXPECT_EQ(1u, dup->GetBlockSpace());
  EXPECT_FALSE(dup->GetFlag() & CCmMessageBlock::CALLER_BUFFER);
  EXPECT_TRUE(dup->GetFlag() & CCmMessageBlock::DUPLICATED);
  // The copy has a data block of its own, hence a count of 1 although the DUPLICATED flag is set.
  EXPECT_EQ(1u, dup->GetDataBlock()->GetReferenceCount());
  dup->DestroyChained();
}

TEST(MessageBlock, DuplicatesShareBytesAndReleaseTheirReference) {
  CCmMessageBlock mb(8);
  mb.Write("abcd", 4);
  CCmMessageBlock* dup = mb.DuplicateChained();
  EXPECT_EQ(2u, mb.GetDataBlock()->GetReferenceCount());
  // Written through the original and seen through the duplicate, because both use the same data
  // block.
  mb.Update("Z", 1, 0);
  EXPECT_EQ("Zbcd", dup->FlattenChained());
  dup->DestroyChained();
  EXPECT_EQ(1u, mb.GetDataBlock()->GetReferenceCount());
}

TEST(MessageBlock, DisjointCases) {
  TraceCapture trace;
  {  // at 0: everything moves into a duplicate
    CCmMessageBlock mb(4);
    mb.Write("abcd", 4);
    // The block lives on the stack and can't be handed over itself, so its data leaves in a
    // duplicate and the block ends up empty.
    CCmMessageBlock* tail = mb.Disjoint(0);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ("abcd", tail->FlattenChained());
    EXPECT_EQ(0u, mb.GetChainedLength());
    tail->DestroyChained();
  }
  {  // inside a block
    CCmMessageBlock mb(4);
    mb.Write("abcd", 4);
    CCmMessageBlock* tail = mb.Disjoint(1);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ("bcd", tail->FlattenChained());
    EXPECT_EQ("a", mb.FlattenChained());
    tail->DestroyChained();
  }
  {  // at a boundary: owner-made blocks behind it are replaced by duplicates
    // Starts the trace count afresh, since the check below expects exactly two entries, one each
    // for b and c.
    trace.Clear();
    CCmMessageBlock a(2), b(2), c(2);
    a.Write("ab", 2);
    b.Write("cd", 2);
    c.Write("ef", 2);
    a.Append(&b);
    b.Append(&c);
    // Offset 2 falls between a and b. The stack blocks b and c are unlinked and stand-alone
    // duplicates take their place in the tail, which the caller must destroy.
    CCmMessageBlock* tail = a.Disjoint(2);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ("cdef", tail->FlattenChained());
    EXPECT_EQ(nullptr, a.GetNext());
    EXPECT_EQ(nullptr, b.GetNext());
    EXPECT_TRUE(tail->GetFlag() & CCmMessageBlock::DUPLICATED);
    EXPECT_TRUE(tail->GetNext()->GetFlag() & CCmMessageBlock::DUPLICATED);
    EXPECT_EQ(2u, trace.Count("CCmMessageBlock::Disjoint, there are not DUPLICATED blocks behind the disjointed block."));
    tail->DestroyChained();
    EXPECT_EQ("cd", b.FlattenChained());
  }
  {  // beyond the data: nothing changes
    CCmMessageBlock mb(4);
    mb.Write("abcd", 4);
    EXPECT_EQ(nullptr, mb.Disjoint(5));
    // An offset equal to the length leaves no tail either, so a split needs an offset below the
    // chained length.
    EXPECT_EQ(nullptr, mb.Disjoint(4));
    EXPECT_EQ("abcd", mb.FlattenChained());
  }
}

TEST(MessageBlock, DestroyChainedFreesOnlyDuplicates) {
  CCmMessageBlock head(4);
  head.Write("ab", 2);
  CCmMessageBlock* d1 = head.DuplicateTopLevel();
  CCmMessageBlock* d2 = head.DuplicateTopLevel();
  head.Append(d1);
  d1->Append(d2);
  EXPECT_EQ(3u, head.GetDataBlock()->GetReferenceCount());
  head.DestroyChained();  // ASan finds a double free or a leak here
  EXPECT_EQ(1u, head.GetDataBlock()->GetReferenceCount());
  EXPECT_EQ("ab", std::string(head.GetBlockReadPtr(), head.GetBlockLength()));
}

TEST(MessageBlock, ReclaimGarbageDropsLeadingEmptyDuplicates) {
  CCmMessageBlock src(4);
  CCmMessageBlock* e1 = src.DuplicateTopLevel();
  CCmMessageBlock* e2 = src.DuplicateTopLevel();
  CCmMessageBlock full(2);
  full.Write("zz", 2);
  e1->Append(e2);
  e2->Append(&full);
  // Both duplicates are empty as src was never written. They are released on the way, so e1 must
  // not be used afterwards; go on with the returned block.
  EXPECT_EQ(&full, e1->ReclaimGarbage());
  CCmMessageBlock* o1 = src.DuplicateTopLevel();
  CCmMessageBlock* o2 = src.DuplicateTopLevel();
  o1->Append(o2);
  // With no data anywhere the whole chain is released and null comes back.
  EXPECT_EQ(nullptr, o1->ReclaimGarbage());
  EXPECT_EQ(1u, src.GetDataBlock()->GetReferenceCount());
}

TEST(MessageBlock, CombineSingleBufferAndFillIov) {
  CCmMessageBlock a(3), empty(4), b(4);
  a.Write("abc", 3);
  b.Write("defg", 4);
  a.Append(&empty);
  empty.Append(&b);
  iovec iov[4];
  // The empty middle block gets no entry, so three blocks fill two. The call below shows the count
  // also stops at the array size.
  EXPECT_EQ(2u, a.FillIov(iov, 4));
  EXPECT_EQ(3u, iov[0].iov_len);
  EXPECT_EQ(4u, iov[1].iov_len);
  EXPECT_EQ(1u, a.FillIov(iov, 1));
  // Data spread over several blocks is copied into one new data block, separate from the chain, so
  // both must be cleaned up on their own.
  CCmMessageBlock* one = a.CombineSingleBuffer();
  EXPECT_EQ(nullptr, one->GetNext());
  EXPECT_EQ("abcdefg", one->FlattenChained());
  EXPECT_EQ(1u, one->GetDataBlock()->GetReferenceCount());
  one->DestroyChained();
  CCmMessageBlock lone(4), tailEmpty(2);
  lone.Write("xy", 2);
  lone.Append(&tailEmpty);
  // Here a single block holds all the data, so nothing is copied: the result shares the data block
  // and keeps the empty tail.
  CCmMessageBlock* copy = lone.CombineSingleBuffer();
  ASSERT_NE(nullptr, copy->GetNext());
  EXPECT_EQ(lone.GetDataBlock(), copy->GetDataBlock());
  copy->DestroyChained();
  a.RewindChained();
  EXPECT_EQ(0u, a.GetChainedLength());
}

// Block objects are reused through a per-thread free list: live blocks
// never share an address, blocks may die on another thread than the one
// that made them, and a thread that ends with cached blocks frees them.
TEST(MessageBlock, ReusedBlockObjectsStayDistinctAcrossThreads) {
  CCmMessageBlock src(8);
  src.Write("abcd", 4);
  auto makeMany = [&src](std::vector<CCmMessageBlock*>& out, int n) {
    // Odd indexes give duplicates that raise the count of src; even ones get their own 4 byte
    // buffer and leave it alone.
    for (int i = 0; i < n; ++i) out.push_back(i % 2 ? src.DuplicateTopLevel() : CCmMessageBlock::CreateOwned(4));
  };
  // Takes the vector by value, so sorting doesn't reorder the caller's list. Equal addresses
  // become neighbours once sorted.
  auto distinct = [](std::vector<CCmMessageBlock*> v) {
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) == v.end();
  };
  std::vector<CCmMessageBlock*> fromWorker;
  std::thread([&] { makeMany(fromWorker, 300); }).join();
  std::vector<CCmMessageBlock*> fromMain;
  makeMany(fromMain, 300);
  std::vector<CCmMessageBlock*> all = fromWorker;
  all.insert(all.end(), fromMain.begin(), fromMain.end());
  EXPECT_TRUE(distinct(all));
  // Each batch of 300 holds 150 duplicates: 150 + 150 plus src itself is 301.
  EXPECT_EQ(301u, src.GetDataBlock()->GetReferenceCount());
  // The worker's blocks die here, the main thread's on a thread that ends.
  for (CCmMessageBlock* mb : fromWorker) mb->DestroyChained();
  std::thread([&] {
    for (CCmMessageBlock* mb : fromMain) mb->DestroyChained();
  }).join();
  EXPECT_EQ(1u, src.GetDataBlock()->GetReferenceCount());
  std::vector<CCmMessageBlock*> again;
  makeMany(again, 300);
  EXPECT_TRUE(distinct(again));
  for (CCmMessageBlock* mb : again) {
    // Blocks from CreateOwned carry the flag too, which lets DestroyChained free both kinds.
    EXPECT_EQ(mb->GetFlag() & CCmMessageBlock::DUPLICATED, CCmMessageBlock::DUPLICATED);
    mb->DestroyChained();
  }
  EXPECT_EQ(1u, src.GetDataBlock()->GetReferenceCount());
}

TEST(ByteStream, FieldsAreBigEndianAndAShortReadIsSticky) {
  CCmMessageBlock mb(16);
  CCmByteStreamT out(mb);
  out << static_cast<uint16_t>(0x1234) << static_cast<uint32_t>(0x01020304) << static_cast<uint8_t>(0xAB);
  EXPECT_TRUE(out.IsGood());
  EXPECT_EQ(Bytes({0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xAB}), mb.FlattenChained());

  TraceCapture trace;
  CCmMessageBlock one(1);
  one.Write("\x07", 1);
  CCmByteStreamT in(one);
  uint16_t v16 = 0;
  in >> v16;
  EXPECT_FALSE(in.IsGood());
  EXPECT_EQ(CM_ERROR_PARTIAL_DATA, in.GetResultRead());
  // The failed 2 byte read has still used up the single byte that was there.
  EXPECT_EQ(0u, one.GetChainedLength());
  EXPECT_EQ(1u, trace.Count("CCmByteStreamT::Read, can't read. m_ResultRead=10013"));
  one.Write(nullptr, 0);
  uint32_t v32 = 0;
  in >> v32;
  EXPECT_EQ(2u, trace.Count("CCmByteStreamT::Read, can't read. m_ResultRead=10013"));
}

// Random field sequences against a hand-built big-endian byte string.
TEST(ByteStream, RandomFieldSequencesRoundTrip) {
  // A fixed seed keeps a failing round repeatable.
  std::mt19937_64 rng(20261229);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<int, uint64_t>> fields;
    std::string expected;
    const int count = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < count; ++i) {
      const int width = 1 << (rng() % 4);  // 1, 2, 4 or 8 bytes
      // Width 8 skips the mask because shifting a 64-bit value by 64 is undefined. Width 2 masks
      // with 0xFFFF.
      const uint64_t value = width == 8 ? rng() : rng() & ((1ull << (8 * width)) - 1);
      fields.emplace_back(width, value);
      for (int b = width - 1; b >= 0; --b) expected.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
    }
    // Sized to the exact total, so one byte too many from any operator would leave the stream not
    // good.
    CCmMessageBlock mb(static_cast<uint32_t>(expected.size()));
    CCmByteStreamT w(mb);
    for (auto& [width, value] : fields) {
      switch (width) {
        case 1: w << static_cast<uint8_t>(value); break;
        case 2: w << static_cast<uint16_t>(value); break;
        case 4: w << static_cast<uint32_t>(value); break;
        default: w << static_cast<uint64_t>(value); break;
      }
    }
    ASSERT_TRUE(w.IsGood());
    ASSERT_EQ(expected, mb.FlattenChained());
    CCmByteStreamT r(mb);
    // The bytes carry no type marks, so the reads must repeat the widths in the order written.
    for (auto& [width, value] : fields) {
      uint64_t got = 0;
      switch (width) {
        case 1: { uint8_t v; r >> v; got = v; break; }
        case 2: { uint16_t v; r >> v; got = v; break; }
        case 4: { uint32_t v; r >> v; got = v; break; }
        default: { uint64_t v; r >> v; got = v; break; }
      }
      ASSERT_EQ(value, got);
    }
    EXPECT_TRUE(r.IsGood());
    EXPECT_EQ(0u, mb.GetChainedLength());
  }
}

TEST(DataBlockNoMalloc, ReadIsBoundedByTheBufferEnd) {
  char buffer[5] = {'a', 'b', 'c', 'd', 'e'};
  CCmDataBlockNoMalloc cursor(buffer, 5);
  char out[8];
  uint32_t got = 0;
  // Like a chained read, it delivers the 5 bytes there are and reports partial data for the other
  // 3.
  EXPECT_EQ(CM_ERROR_PARTIAL_DATA, cursor.Read(out, 8, &got));
  EXPECT_EQ(5u, got);
  EXPECT_EQ(CM_ERROR_INVALID_ARG, cursor.Read(nullptr, 1, &got));
  CCmDataBlockNoMalloc none(nullptr, 0);
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, none.Write("x", 1, &got));
  // A new cursor is needed, as the first one already stands at the end. Its writes land directly
  // in the caller's array.
  CCmDataBlockNoMalloc w(buffer, 5);
  EXPECT_EQ(CM_OK, w.Write("XY", 2, &got));
  EXPECT_EQ('X', buffer[0]);
}

}  // namespace
