/*
 * Tests SimTerminalLibrary, a simulated terminal library driven by a shared ManualClock and a
 * PathResolver that maps terminal paths into a temporary folder for each test. The library records
 * each call, applies injected faults, and keeps a TerminalState that tests change through Modify.
 * From the open unit, the selected device and the links in that state it derives BoundRoutes.
 * qxComm2ListenCB ends on timeout, cancel, a lost link, a script entry or an attached
 * ITransferService. Tests that listen on another thread wait for ListenersWaiting before they
 * change state, so that the change lands on a listen that is already pending.
 */
#include "terminal/sim_terminal_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.h"

namespace pd::sim {
namespace {

using ::testing::ElementsAre;

// Binary mode keeps the text byte for byte. The temporary stream flushes and closes at the end of
// the statement, and a failed write is not reported.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SimTerminalLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the current test keeps each test's files apart. The remove_all below
    // clears anything left by an earlier run that did not reach TearDown.
    root = std::filesystem::temp_directory_path() /
           ("pd-lib-" + std::string(
                            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    // The update-service test removes __mainteapi.tmp from this Windows folder between its cases,
    // so the folder has to exist from the start.
    std::filesystem::create_directories(root / "FlashDisk" / "Windows");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // A resolver good enough for these tests: backslashes become folders below the root.
  SimTerminalLibrary::PathResolver Resolver() {
    // A path containing ".." resolves to nothing, so a write such as "\\..\\escape.ini" fails.
    // Otherwise backslashes become slashes and substr(1) drops the leading separator, so
    // "\\FlashDisk\\x" maps to root/FlashDisk/x.
    return [this](std::u16string_view path) -> std::optional<std::filesystem::path> {
      std::string p = ToUtf8(path);
      if (p.find("..") != std::string::npos) return std::nullopt;
      for (auto& c : p) if (c == '\\') c = '/';
      return root / p.substr(1);
    };
  }

  std::filesystem::path root;
  // Every library in the fixture shares this clock, and tests read its tick count to see how much
  // simulated time a listen used.
  ManualClock clock;
};

// FailNext affects only the next call of that name, while FailAlways affects every call whatever
// its argument. Failed calls are still recorded in Calls, formatted as name(args).
TEST_F(SimTerminalLibraryTest, RecordsCallsAndAppliesFaultsOnceOrAlways) {
  SimTerminalLibrary lib(clock, Resolver());
  lib.FailNext("qxUSBOpen", -7);
  lib.FailAlways("qxIsAdapterActive", -9);
  EXPECT_EQ(lib.qxUSBOpen(3, 1), -7);
  EXPECT_EQ(lib.State().usbOpen, 0) << "a failed call changes nothing";
  EXPECT_EQ(lib.qxUSBOpen(3, 1), 0);
  EXPECT_EQ(lib.qxIsAdapterActive(1), -9);
  EXPECT_EQ(lib.qxIsAdapterActive(3), -9);
  EXPECT_THAT(lib.Calls(), ElementsAre("qxUSBOpen(3, 1)", "qxUSBOpen(3, 1)",
                                       "qxIsAdapterActive(1)", "qxIsAdapterActive(3)"));
}

// The connect status reads 0 while the unit is closed, 1 once it is opened with the cradle docked,
// and 0 again after undocking. The WLAN status fails until the WLAN is opened. A second open
// returns kWlanAlreadyOpen, and the WLAN adapter counts as active only while wlanAssociated holds.
TEST_F(SimTerminalLibraryTest, UnitsAndLinksFollowTheEnvironment) {
  SimTerminalLibrary lib(clock, Resolver());
  std::int32_t status = -1;
  lib.qxUSBGetConnectStatus(&status);
  EXPECT_EQ(status, 0) << "unit closed";
  lib.qxUSBOpen(3, 1);
  lib.qxUSBGetConnectStatus(&status);
  EXPECT_EQ(status, 1) << "docked in COM mode";
  lib.Modify([](TerminalState& s) { s.cradleDocked = false; });
  lib.qxUSBGetConnectStatus(&status);
  EXPECT_EQ(status, 0) << "undocked";

  EXPECT_NE(lib.qxWLANGetStatus(&status), 0);
  EXPECT_EQ(lib.qxWLANOpen(), 0);
  EXPECT_EQ(lib.qxWLANOpen(), kWlanAlreadyOpen);
  EXPECT_EQ(lib.qxWLANGetStatus(&status), 0);
  EXPECT_EQ(lib.qxIsAdapterActive(kAdapterWlan), 0);
  lib.Modify([](TerminalState& s) { s.wlanAssociated = false; });
  EXPECT_NE(lib.qxIsAdapterActive(kAdapterWlan), 0);
}

// A route is bound only once both a unit mode and a device are chosen. Mode 3 with device 6 binds
// the first flag, mode 2 with device 4 binds the second, and opening the WLAN adds the third
// beside it.
TEST_F(SimTerminalLibraryTest, BoundRoutesNeedUnitAndDevice) {
  SimTerminalLibrary lib(clock, Resolver());
  lib.qxUSBOpen(3, 1);
  EXPECT_EQ(lib.CurrentBoundRoutes(), BoundRoutes{}) << "no device selected yet";
  lib.qxComm2SetDev(6);
  EXPECT_EQ(lib.CurrentBoundRoutes(), (BoundRoutes{true, false, false}));
  lib.qxUSBClose();
  lib.qxUSBOpen(2, 1);
  lib.qxComm2SetDev(4);
  EXPECT_EQ(lib.CurrentBoundRoutes(), (BoundRoutes{false, true, false}));
  lib.qxWLANOpen();
  EXPECT_EQ(lib.CurrentBoundRoutes(), (BoundRoutes{false, true, true}));
}

// Each route as the program sets it up, and the environment change that breaks its link.
struct RouteLink {
  const char* name;
  // Opens the unit or WLAN and picks the device that binds this route.
  std::function<void(SimTerminalLibrary&)> setUp;
  // Sets the single environment flag that carries the route: true brings the link up, false takes
  // it down.
  std::function<void(TerminalState&, bool up)> link;
  // The routes expected while the link is up, ordered as {USB, LAN, wireless}.
  BoundRoutes bound;
};

// The order matters, because the transfer-listen test takes links[1] as the LAN route and links[2]
// as the wireless one.
std::vector<RouteLink> RouteLinks() {
  return {
      {"USB cradle",
       [](SimTerminalLibrary& lib) {
         lib.qxUSBOpen(kUsbModeCom, 1);
         lib.qxComm2SetDev(kCommDevUsb);
       },
       [](TerminalState& s, bool up) { s.cradleDocked = up; }, BoundRoutes{true, false, false}},
      {"LAN cable",
       [](SimTerminalLibrary& lib) {
         lib.qxUSBOpen(kUsbModeLan, 1);
         lib.qxComm2SetDev(kCommDevNetwork);
       },
       [](TerminalState& s, bool up) { s.lanCablePlugged = up; }, BoundRoutes{false, true, false}},
      {"wireless association",
       [](SimTerminalLibrary& lib) {
         lib.qxWLANOpen();
         lib.qxComm2SetDev(kCommDevNetwork);
       },
       [](TerminalState& s, bool up) { s.wlanAssociated = up; }, BoundRoutes{false, false, true}},
  };
}

TEST_F(SimTerminalLibraryTest, ARouteIsBoundOnlyWhileItsLinkIsUp) {
  for (const RouteLink& r : RouteLinks()) {
    SCOPED_TRACE(r.name);
    // A fresh library on each pass keeps one route's state out of the next route's check.
    SimTerminalLibrary lib(clock, Resolver());
    r.setUp(lib);
    EXPECT_EQ(lib.CurrentBoundRoutes(), r.bound);
    lib.Modify([&](TerminalState& s) { r.link(s, false); });
    EXPECT_EQ(lib.CurrentBoundRoutes(), BoundRoutes{}) << "link down: no host can connect";
    lib.Modify([&](TerminalState& s) { r.link(s, true); });
    EXPECT_EQ(lib.CurrentBoundRoutes(), r.bound) << "link up again";
  }
}

TEST_F(SimTerminalLibraryTest, ListenEndsWhenTheLinkIsLostOrStartsWithoutIt) {
  for (const RouteLink& r : RouteLinks()) {
    SCOPED_TRACE(r.name);
    SimTerminalLibrary lib(clock, Resolver());
    r.setUp(lib);
    std::atomic<std::int32_t> result{1};
    // The timeout of 1,000,000 is far beyond anything the test waits for, so only the link loss
    // can end this listen.
    std::thread listener([&] { result = lib.qxComm2ListenCB(1'000'000, 0, nullptr); });
    while (lib.ListenersWaiting() == 0) std::this_thread::yield();
    // This change comes only after the listener is waiting. Made earlier, it would test the path
    // where a listen starts without a link.
    lib.Modify([&](TerminalState& s) { r.link(s, false); });
    listener.join();
    EXPECT_EQ(result, kListenLinkLost);
    const std::uint32_t start = clock.GetTickCount();
    // With the link already down, a new listen returns kListenLinkLost before advancing the clock,
    // which the tick check below confirms.
    EXPECT_EQ(lib.qxComm2ListenCB(50, 0, nullptr), kListenLinkLost) << "still down";
    EXPECT_EQ(clock.GetTickCount(), start) << "at once";
  }
}

// LAN and wireless are both bound under the network device, so losing the association still leaves
// a route. The listen therefore runs to its 5 timeout.
TEST_F(SimTerminalLibraryTest, ListenGoesOnWhileAnotherRouteKeepsItsLink) {
  SimTerminalLibrary lib(clock, Resolver());
  lib.qxUSBOpen(kUsbModeLan, 1);
  lib.qxWLANOpen();
  lib.qxComm2SetDev(kCommDevNetwork);
  std::atomic<std::int32_t> result{1};
  std::thread listener([&] { result = lib.qxComm2ListenCB(5, 0, nullptr); });
  while (lib.ListenersWaiting() == 0) std::this_thread::yield();
  lib.Modify([](TerminalState& s) { s.wlanAssociated = false; });
  listener.join();
  EXPECT_EQ(result, kListenTimeout) << "the LAN route stayed bound";
}

// A transfer service that waits until its routes close, as the real one does when no host
// comes, and reports the closing as the service does.
class RouteWatchingTransferService final : public ITransferService {
 public:
  // Raises listening_ and notifies so that WaitListening can return, then blocks until the library
  // pushes empty routes. The cases below expect the library to report this kListenNoRoute as
  // kListenLinkLost when a dropped link closed the routes.
  std::int32_t Listen(std::int32_t, Comm2ListenCallback) override {
    std::unique_lock lock(mutex_);
    listening_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return routes_ == BoundRoutes{}; });
    listening_ = false;
    return kListenNoRoute;
  }
  std::int32_t Cancel() override { return 0; }
  // The library calls this whenever its bound routes change, and the notify wakes the wait in
  // Listen.
  void SetBoundRoutes(const BoundRoutes& routes) override {
    std::lock_guard lock(mutex_);
    routes_ = routes;
    cv_.notify_all();
  }
  // Lets the test close a route only after Listen is blocked, so the close cannot arrive before
  // the listen begins.
  void WaitListening() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return listening_; });
  }

 private:
  // One mutex and one condition variable serve both listening_ and routes_, which is why every
  // change uses notify_all.
  std::mutex mutex_;
  std::condition_variable cv_;
  BoundRoutes routes_;
  bool listening_ = false;
};

// What the listen-end observer was told, one entry per transfer listen.
struct ListenEnds {
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::string>> seen;
  void Attach(SimTerminalLibrary& lib) {
    // The observer may run on the listener thread, so each append is made under the mutex.
    lib.SetListenEndObserver([this](std::int32_t result, const std::string& linkLoss) {
      std::lock_guard lock(mutex);
      seen.emplace_back(result, linkLoss);
    });
  }
};

TEST_F(SimTerminalLibraryTest, TransferListenEndedByALostLinkReportsWhichLink) {
  struct Case {
    const char* name;
    std::function<void(SimTerminalLibrary&)> setUp;
    std::function<void(SimTerminalLibrary&)> close;
    std::int32_t result;
    // Left empty when the program closes the unit itself, because no link was lost.
    const char* linkLoss;  // what the observer is told, also for a listen while still down
  };
  auto usb = [](SimTerminalLibrary& lib) {
    lib.qxUSBOpen(kUsbModeCom, 1);
    lib.qxComm2SetDev(kCommDevUsb);
  };
  // Wraps a state change into an action that applies it to whichever library the case receives.
  auto modify = [](std::function<void(TerminalState&)> change) {
    return [change](SimTerminalLibrary& lib) { lib.Modify(change); };
  };
  const std::vector<RouteLink> links = RouteLinks();
  const Case cases[] = {
      {"cradle undocked", usb, modify([](TerminalState& s) { s.cradleDocked = false; }),
       kListenLinkLost, "cradle undocked"},
      {"cradle reports no connection", usb,
       modify([](TerminalState& s) { s.usbConnectStatusOverride = 0; }), kListenLinkLost,
       "the cradle reports no connection"},
      {"cable unplugged", links[1].setUp,
       modify([](TerminalState& s) { s.lanCablePlugged = false; }), kListenLinkLost,
       "cable unplugged"},
      {"association lost", links[2].setUp,
       modify([](TerminalState& s) { s.wlanAssociated = false; }), kListenLinkLost,
       "wireless association lost"},
      {"unit closed by the program", usb, [](SimTerminalLibrary& lib) { lib.qxUSBClose(); },
       kListenNoRoute, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimTerminalLibrary lib(clock, Resolver());
    RouteWatchingTransferService service;
    ListenEnds ends;
    ends.Attach(lib);
    lib.AttachTransferService(&service);
    c.setUp(lib);
    std::atomic<std::int32_t> result{1};
    std::thread listener([&] { result = lib.qxComm2ListenCB(50, 0, nullptr); });
    // Waiting here ensures the close interrupts a listen that the service is already running.
    service.WaitListening();
    c.close(lib);
    listener.join();
    EXPECT_EQ(result, c.result);
    // A listen that starts while the link is still down ends at once, for the same cause.
    EXPECT_EQ(lib.qxComm2ListenCB(50, 0, nullptr), c.result);
    // Two identical entries are expected: one for the interrupted listen and one for the listen
    // that ends at once.
    const std::vector<std::pair<std::int32_t, std::string>> expected(2, {c.result, c.linkLoss});
    EXPECT_EQ(ends.seen, expected);
    // The service is declared after lib and is destroyed first, so it is detached here to keep lib
    // from holding a dangling pointer.
    lib.AttachTransferService(nullptr);
  }
}

// Only drive 1 resolves. A refused drive leaves the buffer as it was, and drive 1 receives the
// receive-folder path.
TEST_F(SimTerminalLibraryTest, DrivePathIsTheReceiveFolderForDriveOneOnly) {
  SimTerminalLibrary lib(clock, Resolver());
  WChar buffer[kMaxPath] = u"unchanged";
  EXPECT_NE(lib.qxGetDrivePath(2, buffer), 0);
  EXPECT_EQ(std::u16string(buffer), u"unchanged");
  EXPECT_EQ(lib.qxGetDrivePath(1, buffer), 0);
  EXPECT_EQ(std::u16string(buffer), u"\\FlashDisk\\QX_FILES\\drv1");
}

TEST_F(SimTerminalLibraryTest, ScriptedListenCallsBackThenReturnsItsResult) {
  SimTerminalLibrary lib(clock, Resolver());
  // The callback passed below is a captureless lambda, so its counter must be static. It is reset
  // here in case the test is repeated.
  static std::atomic<int> callbacks{0};
  callbacks = 0;
  bool ran = false;
  // Script entries are used in order, one per listen. This entry calls back once and runs its
  // action, while the next returns -258 without calling back, so the count stays at 1.
  lib.ScriptListen({0, true, [&] { ran = true; }});
  lib.ScriptListen({-258, false, nullptr});
  auto cb = [](std::int32_t, std::int32_t) -> std::int32_t { return ++callbacks; };
  EXPECT_EQ(lib.qxComm2ListenCB(50, 0, cb), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(lib.qxComm2ListenCB(50, 0, cb), -258);
  EXPECT_EQ(callbacks, 1);
}

// A transfer service that reports one connecting host, on the thread that listens, and
// completes the transfer.
class OneHostTransferService final : public ITransferService {
 public:
  // Calls back with event 1 on the thread that runs Listen and keeps the result. With the test's
  // callback this gives 40 + 1 = 41.
  std::int32_t Listen(std::int32_t, Comm2ListenCallback callback) override {
    if (callback != nullptr) callbackResult = callback(1, 0);
    return 0;
  }
  std::int32_t Cancel() override { return 0; }
  void SetBoundRoutes(const BoundRoutes&) override {}
  std::int32_t callbackResult = -1;
};

TEST_F(SimTerminalLibraryTest, ListenCallbackRunsOnTheLibraryThreadUnlessTheCallerIsChosen) {
  // Static for the same reason as above: the callback cannot capture anything.
  static std::thread::id callbackThread;
  static std::atomic<int> calls{0};
  auto cb = [](std::int32_t event, std::int32_t) -> std::int32_t {
    callbackThread = std::this_thread::get_id();
    ++calls;
    return 40 + event;
  };
  struct Case {
    const char* name;
    std::optional<ListenCallbackThread> where;  // nullopt: the default
    bool transferService;
    bool onCaller;
  };
  // Only the Caller setting runs the callback on the test's own thread. The default and Library
  // settings run it elsewhere, whether the listen is scripted or goes through a transfer service.
  const Case cases[] = {
      {"default, scripted", std::nullopt, false, false},
      {"default, transfer service", std::nullopt, true, false},
      {"library, scripted", ListenCallbackThread::Library, false, false},
      {"caller, scripted", ListenCallbackThread::Caller, false, true},
      {"caller, transfer service", ListenCallbackThread::Caller, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimTerminalLibrary lib(clock, Resolver());
    OneHostTransferService service;
    if (c.where) lib.SetListenCallbackThread(*c.where);
    if (c.transferService) {
      lib.AttachTransferService(&service);
    } else {
      lib.ScriptListen({0, true, nullptr});
    }
    callbackThread = {};
    calls = 0;
    EXPECT_EQ(lib.qxComm2ListenCB(50, 0, cb), 0);
    EXPECT_EQ(calls, 1) << "the callback has returned before the listen does";
    EXPECT_EQ(callbackThread == std::this_thread::get_id(), c.onCaller);
    if (c.transferService) {
      EXPECT_EQ(service.callbackResult, 41) << "its result reaches the service";
    }
    lib.AttachTransferService(nullptr);
  }
}

// SetDrivePathResult changes only the value returned; the buffer is still filled with the drive
// path.
TEST_F(SimTerminalLibraryTest, DrivePathCanReportAnotherResultAfterFillingIn) {
  SimTerminalLibrary lib(clock, Resolver());
  lib.SetDrivePathResult(1);
  WChar buffer[kMaxPath] = {};
  EXPECT_EQ(lib.qxGetDrivePath(1, buffer), 1);
  EXPECT_EQ(std::u16string(buffer), u"\\FlashDisk\\QX_FILES\\drv1");
}

TEST_F(SimTerminalLibraryTest, UnscriptedListenTimesOutInSimulatedTime) {
  SimTerminalLibrary lib(clock, Resolver());
  const std::uint32_t start = clock.GetTickCount();
  // The timeout is in seconds, so 3 advances the simulated tick count by at least 3000
  // milliseconds.
  EXPECT_EQ(lib.qxComm2ListenCB(3, 0, nullptr), kListenTimeout);
  EXPECT_GE(clock.GetTickCount() - start, 3000u);
}

TEST_F(SimTerminalLibraryTest, CancelEndsAPendingListen) {
  SimTerminalLibrary lib(clock, Resolver());
  std::atomic<std::int32_t> result{1};
  std::thread listener([&] { result = lib.qxComm2ListenCB(1'000'000, 0, nullptr); });
  while (lib.ListenersWaiting() == 0) std::this_thread::yield();
  // Cancelling wakes the blocked listener, which returns kListenCancelled.
  lib.qxComm2Cancel();
  listener.join();
  EXPECT_EQ(result, kListenCancelled);
}

// Each qxMaintenance call appends one request. The first finds no request file because nothing has
// been written yet. The value holding CR LF is refused and leaves the three keys already written
// unchanged.
TEST_F(SimTerminalLibraryTest, MaintenanceRecordsTheRequestFileItFinds) {
  SimTerminalLibrary lib(clock, Resolver());
  lib.qxMaintenance();
  const WChar* file = SimTerminalLibrary::kRequestFilePath;
  EXPECT_EQ(lib.qxIniWriteString(u"Maintenance", u"FileName", u"\\FlashDisk\\QX_FILES\\drv1\\p.pkx",
                                 file), 0);
  EXPECT_EQ(lib.qxIniWriteString(u"Maintenance", u"PkxDelete", u"1", file), 0);
  EXPECT_EQ(lib.qxIniWriteString(u"Maintenance", u"NoDispEnd", u"1", file), 0);
  EXPECT_NE(lib.qxIniWriteString(u"Maintenance", u"Bad", u"a\r\nb", file), 0);
  lib.qxMaintenance();
  const auto requests = lib.MaintenanceRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].requestFileFound);
  EXPECT_TRUE(requests[1].requestFileFound);
  EXPECT_EQ(requests[1].fileName, u"\\FlashDisk\\QX_FILES\\drv1\\p.pkx");
  EXPECT_EQ(requests[1].pkxDelete, u"1");
  EXPECT_EQ(requests[1].noDispEnd, u"1");
}

TEST_F(SimTerminalLibraryTest, UpdateServiceDeletesTheInstalledPackageWhenAsked) {
  struct Case {
    const char* pkxDelete;  // nullptr: key absent
    bool packageOnDrive;
    bool found;
    bool deleted;
  };
  // The package is deleted only when PkxDelete is "1" and the named package is on the drive. A
  // missing package is reported as not found and not deleted.
  const Case cases[] = {
      {"1", true, true, true},
      {"0", true, true, false},
      {nullptr, true, true, false},
      {"1", false, false, false},
  };
  const auto drive = root / "FlashDisk" / "QX_FILES" / "drv1";
  std::filesystem::create_directories(drive);
  const WChar* file = SimTerminalLibrary::kRequestFilePath;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pkxDelete ? c.pkxDelete : "absent") +
                 (c.packageOnDrive ? ", package there" : ", no package"));
    SimTerminalLibrary lib(clock, Resolver());
    // The drive folder outlives each case, so the request file from the previous case is removed
    // to keep a PkxDelete=1 from carrying into the next.
    std::filesystem::remove(root / "FlashDisk" / "Windows" / "__mainteapi.tmp");
    std::filesystem::remove(drive / "TA_Package1.pkx");
    if (c.packageOnDrive) WriteFile(drive / "TA_Package1.pkx", "package");
    // A second package that the request does not name, which must survive every case.
    WriteFile(drive / "TA_Package0.pkx", "older");
    ASSERT_EQ(lib.qxIniWriteString(u"Maintenance", u"FileName",
                                   u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", file), 0);
    if (c.pkxDelete) {
      ASSERT_EQ(lib.qxIniWriteString(u"Maintenance", u"PkxDelete", FromUtf8(c.pkxDelete).c_str(),
                                     file), 0);
    }
    lib.qxMaintenance();
    const auto requests = lib.MaintenanceRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].packageFound, c.found);
    EXPECT_EQ(requests[0].packageDeleted, c.deleted);
    EXPECT_EQ(std::filesystem::exists(drive / "TA_Package1.pkx"), c.packageOnDrive && !c.deleted);
    EXPECT_TRUE(std::filesystem::exists(drive / "TA_Package0.pkx")) << "only the named package";
  }
}

TEST_F(SimTerminalLibraryTest, IniWriteThroughARefusedPathFails) {
  SimTerminalLibrary lib(clock, Resolver());
  // The fixture's resolver refuses paths containing "..", so the write fails before touching any
  // file.
  EXPECT_NE(lib.qxIniWriteString(u"S", u"k", u"v", u"\\..\\escape.ini"), 0);
}

}  // namespace
}  // namespace pd::sim

namespace pd::sim {
namespace {

TEST(SimTerminalLibraryHoldTest, HeldListenWaitsForTheNextScriptOrACancel) {
  ManualClock clock;
  // This test touches no files, so the resolver refuses every path.
  SimTerminalLibrary lib(clock, [](std::u16string_view) { return std::nullopt; });
  lib.HoldListensForScripts(true);
  std::atomic<std::int32_t> result{1};
  std::thread listener([&] { result = lib.qxComm2ListenCB(1, 0, nullptr); });
  while (lib.ListenersWaiting() == 0) std::this_thread::yield();
  // 60,000 ms is far past the one-second timeout. A held listen ignores its timeout and waits for
  // the next script entry.
  clock.Advance(60'000);
  EXPECT_EQ(result, 1) << "a held listen does not time out";
  lib.ScriptListen({-259, false, nullptr});
  listener.join();
  EXPECT_EQ(result, -259);

  // A second held listen shows that a cancel also ends the wait without any script.
  std::thread cancelled([&] { result = lib.qxComm2ListenCB(1, 0, nullptr); });
  while (lib.ListenersWaiting() == 0) std::this_thread::yield();
  lib.qxComm2Cancel();
  cancelled.join();
  EXPECT_EQ(result, kListenCancelled);
}

}  // namespace
}  // namespace pd::sim
