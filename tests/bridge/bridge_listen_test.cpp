// qxComm2ListenCB through the bridge: the library's callbacks reach the program's callback on
// a thread of the client's own while the caller waits; a cancel from another thread reaches
// the library during the wait; a bridge that goes away ends the wait with a failure.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/bridge_client.h"
#include "bridge/bridge_server.h"
#include "bridge/recording_library.h"
#include "bridge/socket_stream.h"
#include "terminal/sim_terminal_library.h"

namespace pd::bridge {
namespace {

using pd::testing::RecordingLibrary;

// The program's callback is a plain function: what it saw goes to one shared record.
struct CallbackRecord {
  // The mutex is needed because the callbacks run on client threads, not on the test thread.
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::int32_t>> arguments;
  std::vector<std::thread::id> threads;
};
// ProgramCallback is a plain function and cannot capture, so it reaches each fixture's record
// through this pointer; SetUp sets it and TearDown clears it.
CallbackRecord* gRecord = nullptr;

std::int32_t ProgramCallback(std::int32_t event, std::int32_t param) {
  std::lock_guard lock(gRecord->mutex);
  gRecord->arguments.emplace_back(event, param);
  gRecord->threads.push_back(std::this_thread::get_id());
  // The answer encodes both arguments so tests can check it reached the library: (1, 0) gives 10,
  // (2, 7) gives 27, (3, 4) gives 34.
  return event * 10 + param;
}

class BridgeListenTest : public ::testing::Test {
 protected:
  void SetUp() override { gRecord = &record; }
  void TearDown() override { gRecord = nullptr; }

  Connector ConnectTo(const BridgeServer& server) {
    return [port = server.Port()] { return ConnectLoopback(port); };
  }

  CallbackRecord record;
};

TEST_F(BridgeListenTest, CallbacksRunOnAnotherThreadAndTheirResultsReachTheLibrary) {
  RecordingLibrary library;
  std::vector<std::int32_t> answers;
  // This listen calls the callback twice before returning, and keeps each answer the bridge brings
  // back.
  library.listen = [&](Comm2ListenCallback callback) {
    answers.push_back(callback(1, 0));
    answers.push_back(callback(2, 7));
    return 0;
  };
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));

  EXPECT_EQ(client.qxComm2ListenCB(50, 0, &ProgramCallback), 0);

  EXPECT_EQ(answers, (std::vector<std::int32_t>{10, 27}));
  using Args = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(record.arguments, (Args{{1, 0}, {2, 7}}));
  // Every callback ran on a thread other than the one waiting in qxComm2ListenCB.
  for (const auto& id : record.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(BridgeListenTest, CallbackFromALibraryThreadReachesTheListeningConnection) {
  RecordingLibrary library;
  library.listen = [](Comm2ListenCallback callback) {
    std::int32_t answer = 0;
    // The callback is invoked from a thread the library starts, and its answer 34 becomes the
    // listen's result.
    std::thread([&] { answer = callback(3, 4); }).join();
    return answer;
  };
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));

  EXPECT_EQ(client.qxComm2ListenCB(50, 0, &ProgramCallback), 34);
  ASSERT_EQ(record.threads.size(), 1u);
  EXPECT_NE(record.threads[0], std::this_thread::get_id());
}

TEST_F(BridgeListenTest, ListenWithoutCallbackAnswersTheLibraryWithZero) {
  RecordingLibrary library;
  library.listen = [](Comm2ListenCallback callback) {
    // The result tells which way the server called the library: -300 only when it passed no
    // callback.
    return callback == nullptr ? -300 : 0;
  };
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));
  EXPECT_EQ(client.qxComm2ListenCB(50, 0, nullptr), -300);
  EXPECT_EQ(library.Calls(), std::vector<std::string>{"qxComm2ListenCB(50, 0, null)"});
}

class SimulatedLibraryListenTest : public BridgeListenTest {
 protected:
  sim::ManualClock clock;
  // The simulated library runs on a manual clock, and its path resolver finds no path for any
  // name.
  sim::SimTerminalLibrary library{clock, [](std::u16string_view) {
                                    return std::optional<std::filesystem::path>();
                                  }};

  // Waits until `count` callers block in the library's listen.
  void AwaitListeners(int count) {
    while (library.ListenersWaiting() != count) std::this_thread::yield();
  }
};

TEST_F(SimulatedLibraryListenTest, ScriptedTransferCallsBackAndCompletes) {
  // The script makes the listen call the callback once, with (1, 0), and then return 0.
  library.ScriptListen({.result = 0, .callCallback = true, .during = {}});
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));

  EXPECT_EQ(client.qxComm2ListenCB(50, 0, &ProgramCallback), 0);
  using Args = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(record.arguments, (Args{{1, 0}}));
  EXPECT_NE(record.threads.at(0), std::this_thread::get_id());
}

TEST_F(SimulatedLibraryListenTest, CancelFromAnotherThreadEndsTheWait) {
  // Listens block until something ends them, so the wait stays open for the cancel.
  library.HoldListensForScripts(true);
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));

  // The listen runs on its own thread, so the cancel below is sent from a different client thread.
  auto listen = std::async(std::launch::async,
                           [&] { return client.qxComm2ListenCB(50, 0, &ProgramCallback); });
  AwaitListeners(1);
  EXPECT_EQ(client.qxComm2Cancel(), 0);

  EXPECT_EQ(listen.get(), kListenCancelled);
  EXPECT_EQ(library.Calls(),
            (std::vector<std::string>{"qxComm2ListenCB(50, 0)", "qxComm2Cancel()"}));
  // The cancelled listen never called the program's callback.
  EXPECT_TRUE(record.arguments.empty());
}

TEST_F(SimulatedLibraryListenTest, StoppingTheServerEndsAWaitWithAFailure) {
  library.HoldListensForScripts(true);
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));

  auto listen = std::async(std::launch::async,
                           [&] { return client.qxComm2ListenCB(50, 0, &ProgramCallback); });
  AwaitListeners(1);
  // Stopping the server while the listen waits must end that wait with a failure.
  server.Stop();

  EXPECT_EQ(listen.get(), kGeneralFailure);
  // Stopping the server also freed the library's waiting listen.
  EXPECT_EQ(library.ListenersWaiting(), 0);
  // The connection is gone for good: the next call fails too, at once.
  EXPECT_EQ(client.qxComm2SetDev(6), kGeneralFailure);
}

TEST_F(SimulatedLibraryListenTest, EachThreadHasItsOwnConnectionUntilItEnds) {
  BridgeServer server(library);
  ASSERT_TRUE(server.Start());
  BridgeClient client(ConnectTo(server));
  // The device setting is kept by the library, so a call made over another connection can read it
  // back.
  client.qxComm2SetDev(kCommDevNetwork);

  std::promise<void> called, finish;
  std::thread other([&] {
    std::int32_t device = 0;
    client.qxComm2GetDev(&device);
    EXPECT_EQ(device, kCommDevNetwork);
    called.set_value();
    finish.get_future().wait();
  });
  called.get_future().wait();
  // The main thread and the other thread each hold their own connection.
  EXPECT_EQ(server.Connections(), 2);
  finish.set_value();
  other.join();

  // The ended thread's connection closes; the server notices it on its own time.
  while (server.Connections() != 1) std::this_thread::yield();
  // The main thread's connection survived the other thread's end and still answers.
  std::int32_t device = 0;
  EXPECT_EQ(client.qxComm2GetDev(&device), 0);
  EXPECT_EQ(device, kCommDevNetwork);
}

}  // namespace
}  // namespace pd::bridge
