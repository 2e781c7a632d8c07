// Owns one duplicated message-block chain for the life of a send event.
#pragma once

#include "CmMessageBlock.h"

namespace p2p {

class AutoDuppedBlock {
 public:
  explicit AutoDuppedBlock(CCmMessageBlock* aDupped = nullptr) : _dupped_block(aDupped) {}
  ~AutoDuppedBlock() {
    if (_dupped_block) _dupped_block->DestroyChained();
  }
  AutoDuppedBlock(const AutoDuppedBlock&) = delete;
  AutoDuppedBlock& operator=(const AutoDuppedBlock&) = delete;

  CCmMessageBlock* Get() const;

 private:
  CCmMessageBlock* _dupped_block;
};

}  // namespace p2p
