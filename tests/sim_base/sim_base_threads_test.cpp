// The registry and the file system used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/sim_file_system.h"
#include "base/sim_registry.h"
#include "temp_folder.h"

namespace pd::sim {
namespace {

using testing::TempFolder;
using testing::WriteBytes;

// Each thread works in its own key and value; all share the parent key and the file.
void RegistryWorkload(SimRegistry& reg, int threadIndex, int rounds) {
  // The key is Shared\T followed by one character, which is a single digit only for thread indexes
  // 0 to 9.
  const std::u16string path =
      u"Shared\\T" + std::u16string(1, static_cast<char16_t>(u'0' + threadIndex));
  for (int i = 0; i < rounds; ++i) {
    HKey key = nullptr;
    std::uint32_t disposition = 0;
    ASSERT_EQ(reg.CreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, u"", 0, kKeyAllAccess, nullptr,
                              &key, &disposition),
              kErrorSuccess);
    // threadIndex * 100000 + round is distinct across threads and rounds: thread 2 in round 7
    // writes 200007.
    const std::uint32_t value = static_cast<std::uint32_t>(threadIndex * 100000 + i);
    ASSERT_EQ(
        reg.SetValueEx(key, u"n", 0, kRegDword, reinterpret_cast<const std::uint8_t*>(&value), 4),
        kErrorSuccess);
    std::uint32_t read = 0;
    // size goes in as the buffer length of 4 and comes back as the number of bytes written.
    std::uint32_t size = 4;
    ASSERT_EQ(reg.QueryValueEx(key, u"n", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&read),
                               &size),
              kErrorSuccess);
    // Only this thread writes its key, so it must read back its own value.
    EXPECT_EQ(read, value);
    EXPECT_EQ(reg.CloseKey(key), kErrorSuccess);
  }
}

// Four writers create, set, read and close handles while a reader exports the whole registry and
// queries a key; at the end no handle is open and each key holds its thread's last value.
TEST(SimBaseThreadsTest, RegistryCallsFromManyThreads) {
  SimRegistry reg;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  // The reader runs until every writer has joined, so its exports overlap the writes.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      EXPECT_NE(reg.ExportText().find("Windows Registry Editor"), std::string::npos);
      reg.KeyExists(u"HKLM\\Shared\\T0");
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&reg, t] { RegistryWorkload(reg, t, kRounds); });
  }
  for (auto& w : workers) w.join();
  done.store(true);
  reader.join();
  // Every handle that CreateKeyEx gave out, on any thread, was closed.
  EXPECT_EQ(reg.OpenKeyCount(), 0u);
  for (int t = 0; t < kThreads; ++t) {
    const std::u16string path =
        u"HKLM\\Shared\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
    const auto v = reg.GetValue(path, u"n");
    ASSERT_TRUE(v.has_value());
    // Three low bytes are enough: the largest value, 3 * 100000 + 299 = 300299, is below 2^24.
    EXPECT_EQ(v->data[0] | (v->data[1] << 8) | (v->data[2] << 16), t * 100000 + kRounds - 1);
  }
}

// With a file behind the registry, saves from two threads must not lose each other's writes: the
// reloaded file holds round 9 for both.
TEST(SimBaseThreadsTest, FileBackedRegistryEndsWithEveryThreadsLastWrite) {
  TempFolder dir;
  const auto file = dir.Path() / "registry.reg";
  {
    // The inner scope ends this registry before the file is opened again.
    auto reg = SimRegistry::Open(file);
    ASSERT_TRUE(reg);
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t) {
      workers.emplace_back([&reg, t] { RegistryWorkload(*reg.registry, t, 10); });
    }
    for (auto& w : workers) w.join();
  }
  auto reloaded = SimRegistry::Open(file);
  ASSERT_TRUE(reloaded) << reloaded.error;
  EXPECT_EQ(reloaded.registry->GetValue(u"HKLM\\Shared\\T0", u"n")->data[0], 9);
  // Thread 1's last value is 100000 + 9 = 100009 = 0x000186A9, stored low byte first.
  EXPECT_EQ(reloaded.registry->GetValue(u"HKLM\\Shared\\T1", u"n")->data,
            (std::vector<std::uint8_t>{0xA9, 0x86, 0x01, 0x00}));  // 100009
}

// Last-error codes are kept per thread: each failing thread reads back the code its own call set,
// while the others fail differently or end searches with kErrorNoMoreFiles.
TEST(SimBaseThreadsTest, FileSystemLastErrorBelongsToTheCallingThread) {
  TempFolder root;
  SimFileSystem fs(root.Path());
  for (int i = 0; i < 20; ++i)
    WriteBytes(root.Path() / "d" / ("f" + std::to_string(i) + ".pkx"), "x");

  auto failing = [&fs](const char16_t* path, std::uint32_t expected) {
    for (int i = 0; i < 500; ++i) {
      EXPECT_EQ(fs.GetFileAttributes(path), kInvalidFileAttributes);
      EXPECT_EQ(fs.GetLastError(), expected);
    }
  };
  auto searching = [&fs] {
    for (int i = 0; i < 100; ++i) {
      FindData data;
      // The upper-case folder and extension match the host folder d and its files fN.pkx ignoring
      // case, 20 in all.
      const HFind find = fs.FindFirstFile(u"\\D\\*.PKX", &data);
      ASSERT_NE(find, InvalidFind());
      int count = 1;
      while (fs.FindNextFile(find, &data)) ++count;
      EXPECT_EQ(fs.GetLastError(), kErrorNoMoreFiles);
      EXPECT_EQ(count, 20);
      EXPECT_TRUE(fs.FindClose(find));
    }
  };
  // A missing file in an existing folder, a climb above the root and a missing folder each give
  // their own code.
  std::thread a(failing, u"\\d\\missing", kErrorFileNotFound);
  std::thread b(failing, u"\\..\\x", kErrorBadPathname);
  std::thread c(failing, u"\\none\\x", kErrorPathNotFound);
  std::thread d(searching);
  std::thread e(searching);
  a.join();
  b.join();
  c.join();
  d.join();
  e.join();
  EXPECT_EQ(fs.OpenFindCount(), 0u);
}

}  // namespace
}  // namespace pd::sim
