// The lock node kept open between locks, against flock(1) as the other process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/os/hid_backend.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"

namespace {

using beamora::os::HeldLockNode;
using beamora::testing::TempDir;

// Another process that takes the node's lock without waiting and keeps it
// until its stdin closes.
class OtherHolder {
 public:
  explicit OtherHolder(const std::filesystem::path& node) {
    m_pid = beamora::testing::SpawnWithPipes({"flock", "-n", node.string(), "-c", "echo held; exec cat"}, &m_in, &m_out);
  }
  ~OtherHolder() { Release(); }
  // True when it got the lock; false when it was refused (and ended).
  bool Holds() {
    std::string line;
    char c = 0;
    while (::read(m_out, &c, 1) == 1 && c != '\n') line += c;
    return line == "held";
  }
  void Release() {
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
    m_in = m_out = -1;
    if (m_pid > 0) beamora::testing::WaitForExit(m_pid, std::chrono::seconds(10));
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
};

void MakeNode(const std::filesystem::path& path) { std::ofstream(path) << "node"; }

// A node made in `dir`, locked once by `lock` and released.
std::filesystem::path LockedOnce(const TempDir& dir, HeldLockNode& lock) {
  const auto node = dir.path / "node";
  MakeNode(node);
  EXPECT_TRUE(lock.TryLock(node));
  lock.Unlock();
  return node;
}

TEST(HeldLockNode, ExcludesAnotherProcessBothWays) {
  TempDir dir("held_lock_node");
  HeldLockNode lock;
  const auto node = LockedOnce(dir, lock);
  ASSERT_TRUE(lock.TryLock(node));
  EXPECT_FALSE(OtherHolder(node).Holds()) << "held here";
  lock.Unlock();
  {
    OtherHolder other(node);
    ASSERT_TRUE(other.Holds()) << "released here";
    EXPECT_FALSE(lock.TryLock(node)) << "held by the other process";
    other.Release();
    EXPECT_TRUE(lock.TryLock(node)) << "the other process ended";
  }
  EXPECT_TRUE(lock.TryLock(node)) << "again while held: still ours";
  lock.Unlock();
  EXPECT_FALSE(lock.TryLock(dir.path / "missing"));
}

TEST(HeldLockNode, NoticesARemovedOrReplacedNode) {
  TempDir dir("held_lock_node_gone");
  HeldLockNode lock;
  const auto node = LockedOnce(dir, lock);

  std::filesystem::remove(node);
  EXPECT_FALSE(lock.TryLock(node)) << "removed";
  MakeNode(node);
  ASSERT_TRUE(lock.TryLock(node)) << "plugged again";
  EXPECT_FALSE(OtherHolder(node).Holds()) << "the lock is on the new node";
  lock.Unlock();

  // Replaced while locked: the next lock is on the node now at the path.
  ASSERT_TRUE(lock.TryLock(node));
  const auto fresh = dir.path / "fresh";
  MakeNode(fresh);
  std::filesystem::rename(fresh, node);
  lock.Unlock();
  ASSERT_TRUE(lock.TryLock(node));
  EXPECT_FALSE(OtherHolder(node).Holds()) << "the lock is on the replacing node";
  lock.Unlock();
  EXPECT_TRUE(OtherHolder(node).Holds());
}

}  // namespace
