// FlushMessages dispatches what is queued for the calling thread; a quit message it meets is
// taken out of the queue and not dispatched.
#include "listen/listen_worker.h"

#include <gmock/gmock.h>

#include "program_fixture.h"
#include "support/program_context.h"

namespace pd::testing {
namespace {

std::vector<std::uint32_t>* gSeen = nullptr;

std::intptr_t RecordingProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
  if (gSeen != nullptr && msg >= kWmApp) gSeen->push_back(msg);
  return 0;
}

class FlushMessagesTest : public ProgramTest {};

TEST_F(FlushMessagesTest, DispatchesQueuedMessagesAndDropsAQuit) {
  Build();
  std::vector<std::uint32_t> seen;
  gSeen = &seen;
  IWindowSystem& windows = term->platform().windows;
  ASSERT_TRUE(windows.RegisterClass(u"FlushProbe", &RecordingProc));
  const Hwnd probe = windows.CreateWindowEx(0, u"FlushProbe", u"probe", kWsPopup, 0, 0, 10, 10,
                                            nullptr, 0, nullptr);
  ASSERT_NE(probe, nullptr);
  windows.PostMessage(probe, kWmApp + 1, 0, 0);
  windows.PostQuitMessage(0);
  windows.PostMessage(probe, kWmApp + 2, 0, 0);

  ProgramContext ctx(term->platform());
  FlushMessages(ctx);

  EXPECT_THAT(seen, ::testing::ElementsAre(kWmApp + 1, kWmApp + 2));
  Msg msg;
  EXPECT_FALSE(windows.PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) << "the quit is gone too";
  windows.DestroyWindow(probe);
  gSeen = nullptr;
}

}  // namespace
}  // namespace pd::testing
