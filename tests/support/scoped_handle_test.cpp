// Kernel handles closed by their owner: each handle is closed exactly once, by the close
// call of its kind, when its last owner lets it go; null and invalid handles are never
// closed. Checked against the simulated kernel's table of open handles, whose snapshot close
// refuses anything but a snapshot.
#include "support/scoped_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "support_platform.h"

namespace pd::testing {
namespace {

class ScopedHandleTest : public ::testing::Test {
 protected:
  Handle NewMutex() { return sim.kernel.CreateMutex(nullptr, false, nullptr); }
  Handle NewSnapshot() { return sim.kernel.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0); }
  std::size_t Open() { return sim.kernel.OpenHandleCount(); }

  SimPlatform sim;
};

TEST_F(ScopedHandleTest, EachKindIsClosedByItsOwnCallWhenItsOwnerEnds) {
  const std::size_t before = Open();
  {
    const ScopedHandle mutex(sim.kernel, NewMutex());
    const ToolhelpSnapshot snapshot(sim.kernel, NewSnapshot());
    ASSERT_TRUE(mutex);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(Open(), before + 2);
    // Held handles are usable while owned.
    ProcessEntry32 entry;
    EXPECT_TRUE(sim.kernel.Process32First(snapshot.get(), &entry));
  }
  EXPECT_EQ(Open(), before);
}

TEST_F(ScopedHandleTest, OwnershipMovesAndTheHandleIsClosedOnce) {
  const std::size_t before = Open();
  ScopedHandle target;
  {
    ScopedHandle source(sim.kernel, NewMutex());
    target = std::move(source);
    EXPECT_FALSE(source);  // NOLINT(bugprone-use-after-move): a moved-from owner holds none
  }
  EXPECT_EQ(Open(), before + 1) << "the moved-from owner closed the handle";
  ToolhelpSnapshot moved(ToolhelpSnapshot(sim.kernel, NewSnapshot()));
  EXPECT_EQ(Open(), before + 2);

  // Assigning over a held handle closes the one it held.
  target = ScopedHandle(sim.kernel, NewMutex());
  EXPECT_EQ(Open(), before + 2);

  // reset closes now, and neither a second reset nor the destructor closes again.
  sim.kernel.SetLastError(0);
  target.reset();
  moved.reset();
  EXPECT_EQ(Open(), before);
  target.reset();
  EXPECT_FALSE(target);
  EXPECT_EQ(sim.kernel.GetLastError(), 0u) << "a handle was closed twice";
}

TEST_F(ScopedHandleTest, NullAndInvalidHandlesAreNeverClosed) {
  sim.kernel.SetLastError(0);
  {
    ScopedHandle none(sim.kernel, nullptr);
    ToolhelpSnapshot invalid(sim.kernel, InvalidHandle());
    EXPECT_FALSE(none);
    EXPECT_FALSE(invalid);
    invalid.reset();
  }
  EXPECT_EQ(sim.kernel.GetLastError(), 0u) << "a close was called on no handle";
}

}  // namespace
}  // namespace pd::testing
