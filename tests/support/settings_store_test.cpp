// The settings store and ReadRegistryValue against the simulated registry (in memory).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/sim_registry.h"
#include "support/program_context.h"
#include "support/settings_store.h"
#include "support_platform.h"

namespace pd {
namespace {

// The base path is relative to the root. kFullBase and kFullSub spell the same keys with the
// root's full name, which is how the simulated registry is queried directly.
constexpr const char16_t* kBase = u"SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol";
constexpr const char16_t* kFullBase =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol";
constexpr const char16_t* kFullSub =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv";

// Encodes text as UTF-16 little-endian bytes, low byte first, with an optional two-byte
// terminator. For example, u"AB" with a terminator gives {0x41, 0, 0x42, 0, 0, 0}.
std::vector<std::uint8_t> Bytes(std::u16string_view text, bool terminator) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every call closes the keys it opened.
    EXPECT_EQ(sim_.registry.OpenKeyCount(), 0u);
  }
  // Writes ComRoot under the FileRecv subkey straight into the registry, bypassing the store. A
  // failed ASSERT here returns only from this helper, not from the calling test.
  void Put(std::uint32_t type, std::vector<std::uint8_t> data) {
    ASSERT_EQ(sim_.registry.PutValue(kFullSub, u"ComRoot", type, std::move(data)), 0);
  }

  testing::SimPlatform sim_;
  // Declared after sim_, so the store is built from a platform that already exists.
  SettingsStore store_{sim_.platform};
};

TEST_F(SettingsStoreTest, StartsWithNothingSelected) {
  EXPECT_EQ(store_.RootKey(), nullptr);
  EXPECT_EQ(store_.BasePath(), u"");
  // The flag starts at 0. The PumpMessages tests below rely on this when they check it after a
  // pump.
  EXPECT_EQ(store_.busy.load(), 0);
  std::uint32_t value = 5;
  // No root has been selected yet, so the read fails and the out value keeps its 5.
  EXPECT_EQ(store_.ReadDword(u"FileRecv", u"ComRoot", &value), 0);
  EXPECT_EQ(value, 5u);
}

TEST_F(SettingsStoreTest, ReadUnderANewBasePathCreatesTheKeysAndKeepsTheValue) {
  store_.SetRoot(kRootLocalMachine, kBase);
  EXPECT_EQ(store_.RootKey(), HkeyLocalMachine());
  EXPECT_EQ(store_.BasePath(), kBase);
  // SetRoot itself touches nothing.
  EXPECT_FALSE(sim_.registry.KeyExists(kFullBase));

  std::uint32_t value = 0xCAFE;
  // The read creates both the base key and the FileRecv subkey, but the value is absent, so it
  // returns 0 and leaves 0xCAFE in place.
  EXPECT_EQ(store_.ReadDword(u"FileRecv", u"ComRoot", &value), 0);
  EXPECT_EQ(value, 0xCAFEu);
  EXPECT_TRUE(sim_.registry.KeyExists(kFullBase));
  EXPECT_TRUE(sim_.registry.KeyExists(kFullSub));
  EXPECT_FALSE(sim_.registry.GetValue(kFullSub, u"ComRoot").has_value());
}

TEST_F(SettingsStoreTest, WriteDwordStoresFourLittleEndianBytesAndReadsBack) {
  store_.SetRoot(kRootLocalMachine, kBase);
  EXPECT_EQ(store_.WriteDword(u"FileRecv", u"ComRoot", 0x01020304u), 1);
  const auto stored = sim_.registry.GetValue(kFullSub, u"ComRoot");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, kRegDword);
  // 0x01020304 is stored low byte first as 4, 3, 2, 1, with type kRegDword.
  EXPECT_EQ(stored->data, (std::vector<std::uint8_t>{4, 3, 2, 1}));

  std::uint32_t value = 0;
  EXPECT_EQ(store_.ReadDword(u"FileRecv", u"ComRoot", &value), 1);
  EXPECT_EQ(value, 0x01020304u);
}

struct RootCase {
  std::int32_t index;
  const char16_t* rootName;  // null: no root selected
};

class SettingsStoreRoot : public SettingsStoreTest,
                          public ::testing::WithParamInterface<RootCase> {};

TEST_P(SettingsStoreRoot, SelectsTheRootOfTheIndex) {
  const RootCase& c = GetParam();
  // Every case uses the same path, so only the root index varies.
  store_.SetRoot(c.index, u"Software\\Probe");
  std::uint32_t value = 9;
  WString text = u"unchanged";
  // The write comes first, so the two reads that follow find the value it stored whenever a root
  // exists.
  const int write = store_.WriteDword(u"Sub", u"V", 2);
  const int read = store_.ReadDword(u"Sub", u"V", &value);
  const int readText = store_.ReadString(u"Sub", u"V", &text);
  if (c.rootName == nullptr) {
    EXPECT_EQ(store_.RootKey(), nullptr);
    EXPECT_EQ(write, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(readText, 0);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(text, u"unchanged");
    // Nothing was created anywhere.
    EXPECT_EQ(sim_.registry.ExportText(), sim::SimRegistry().ExportText());
    return;
  }
  EXPECT_EQ(write, 1);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(readText, 1);
  // ReadString reads the DWORD bytes {2, 0, 0, 0} as UTF-16. The first unit, 0x0002, is the one
  // character, and the following zero unit ends the text.
  EXPECT_EQ(text, u"\u0002");
  const WString path = WString(c.rootName) + u"\\Software\\Probe\\Sub";
  EXPECT_TRUE(sim_.registry.GetValue(path, u"V").has_value());
}

// Indexes 0 to 3 select the four roots in this order. Index 4, -1 and 100 select none.
INSTANTIATE_TEST_SUITE_P(
    Indexes, SettingsStoreRoot,
    ::testing::Values(RootCase{0, u"HKEY_CLASSES_ROOT"}, RootCase{1, u"HKEY_CURRENT_USER"},
                      RootCase{2, u"HKEY_LOCAL_MACHINE"}, RootCase{3, u"HKEY_USERS"},
                      RootCase{4, nullptr}, RootCase{-1, nullptr}, RootCase{100, nullptr}),
    [](const auto& info) {
      // Parameter names may hold only letters, digits and underscores, so index -1 is named
      // "minus1".
      return info.param.index < 0 ? std::string("minus1")
                                  : "index" + std::to_string(info.param.index);
    });

TEST_F(SettingsStoreTest, EmptyPathFailsEveryAccessAndCreatesNothing) {
  const std::string before = sim_.registry.ExportText();
  // The root is valid but the path is empty, and that alone makes every access fail.
  store_.SetRoot(kRootLocalMachine, u"");
  std::uint32_t value = 3;
  WString text = u"kept";
  EXPECT_EQ(store_.WriteDword(u"FileRecv", u"ComRoot", 1), 0);
  EXPECT_EQ(store_.ReadDword(u"FileRecv", u"ComRoot", &value), 0);
  EXPECT_EQ(store_.ReadString(u"FileRecv", u"ComRoot", &text), 0);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(sim_.registry.ExportText(), before);
}

TEST_F(SettingsStoreTest, SetRootReplacesTheEarlierSelection) {
  store_.SetRoot(kRootLocalMachine, kBase);
  // The second call replaces both the root and the path. The first base path is never created.
  store_.SetRoot(kRootCurrentUser, u"Software\\Other");
  EXPECT_EQ(store_.WriteDword(u"FileRecv", u"ComRoot", 1), 1);
  EXPECT_FALSE(sim_.registry.KeyExists(kFullBase));
  EXPECT_TRUE(sim_.registry.GetValue(u"HKEY_CURRENT_USER\\Software\\Other\\FileRecv", u"ComRoot")
                  .has_value());
}

struct RawDwordCase {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  int result;
  std::uint32_t value;  // out value after the call; it starts as 0xAABBCCDD
};

class SettingsStoreRawDword : public SettingsStoreTest,
                              public ::testing::WithParamInterface<RawDwordCase> {};

// As the cases show, the value's bytes are copied into the low end of the out value and leave its
// other bytes alone. For example, {0x34, 0x12} over 0xAABBCCDD gives 0xAABB1234.
TEST_P(SettingsStoreRawDword, CopiesUpToFourRawBytesWhateverTheType) {
  const RawDwordCase& c = GetParam();
  // The value is put in place before SetRoot, so the store finds it already there.
  Put(c.type, c.data);
  store_.SetRoot(kRootLocalMachine, kBase);
  std::uint32_t value = 0xAABBCCDDu;
  EXPECT_EQ(store_.ReadDword(u"FileRecv", u"ComRoot", &value), c.result);
  // After a failure the out value is not checked.
  if (c.result == 1) {
    EXPECT_EQ(value, c.value) << std::hex << value;
  }
}

// The type is never checked. A four-byte kRegSz still reads as 0x41, and an empty value succeeds
// without changing anything. More than four bytes fails: five bytes fails, and so does "Wireless",
// which is 18 bytes with its terminator.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsStoreRawDword,
    ::testing::Values(
        RawDwordCase{"dword", kRegDword, {2, 0, 0, 0}, 1, 2},
        RawDwordCase{"twoBytesBinary", kRegBinary, {0x34, 0x12}, 1, 0xAABB1234u},
        RawDwordCase{"oneByte", kRegBinary, {0x7F}, 1, 0xAABBCC7Fu},
        RawDwordCase{"emptyValue", kRegBinary, {}, 1, 0xAABBCCDDu},
        RawDwordCase{"fourByteText", kRegSz, {'A', 0, 0, 0}, 1, 0x41u},
        RawDwordCase{"fiveBytes", kRegBinary, {1, 2, 3, 4, 5}, 0, 0},
        RawDwordCase{"longText", kRegSz, Bytes(u"Wireless", true), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadStringCase {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  int result;
  std::u16string text;  // expected out text
};

class SettingsStoreReadString : public SettingsStoreTest,
                                public ::testing::WithParamInterface<ReadStringCase> {};

// The buffer holds 1024 UTF-16 units (2048 bytes), which is the limit the failure branch checks.
TEST_P(SettingsStoreReadString, ReadsUpToTheFirstNullWithinTheBuffer) {
  const ReadStringCase& c = GetParam();
  Put(c.type, c.data);
  store_.SetRoot(kRootLocalMachine, kBase);
  WString text = u"previous";
  EXPECT_EQ(store_.ReadString(u"FileRecv", u"ComRoot", &text), c.result);
  if (c.result == 1) {
    EXPECT_EQ(text, c.text);
  } else {
    // A failed read never yields more than the buffer holds.
    EXPECT_LE(text.size(), 1024u);
  }
}

// 1023 characters plus a terminator make exactly 2048 bytes. 1024 characters also make 2048 bytes
// without a terminator, but 2050 bytes with one.
const std::u16string k1023(1023, u'x');
const std::u16string k1024(1024, u'y');

// Reading stops at the first zero unit, so "one\0two" gives "one". DWORD bytes {0x41, 0, 0x42, 0}
// read as "AB". In the three-byte case the trailing 0x44 still becomes 'D'.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsStoreReadString,
    ::testing::Values(
        ReadStringCase{"plain", kRegSz, Bytes(u"USB", true), 1, u"USB"},
        ReadStringCase{"chars1023", kRegSz, Bytes(k1023, true), 1, k1023},
        // 2048 bytes of text and no terminator: cut at the end of the buffer.
        ReadStringCase{"fillsBufferWithoutTerminator", kRegSz, Bytes(k1024, false), 1, k1024},
        ReadStringCase{"longerThanBuffer", kRegSz, Bytes(std::u16string(1100, u'z'), true), 0,
                       u""},
        ReadStringCase{"justOverBuffer", kRegSz, Bytes(k1024, true), 0, u""},
        ReadStringCase{"embeddedNull", kRegMultiSz, Bytes(std::u16string_view(u"one\0two", 7), true), 1, u"one"},
        ReadStringCase{"dwordAsText", kRegDword, {0x41, 0x00, 0x42, 0x00}, 1, u"AB"},
        ReadStringCase{"dwordWithNullFirst", kRegDword, {0x41, 0x00, 0x00, 0x00}, 1, u"A"},
        ReadStringCase{"oddLength", kRegBinary, {0x43, 0x00, 0x44}, 1, u"CD"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing value clears the text to empty. Without a root, as in the next test, the text is kept
// instead. The subkey is created in both cases.
TEST_F(SettingsStoreTest, ReadStringOfAMissingValueGivesAnEmptyText) {
  store_.SetRoot(kRootLocalMachine, kBase);
  WString text = u"previous";
  EXPECT_EQ(store_.ReadString(u"FileRecv", u"Missing", &text), 0);
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(sim_.registry.KeyExists(kFullSub));
}

TEST_F(SettingsStoreTest, ReadStringWithoutARootLeavesTheTextAlone) {
  // Index 7 selects no root, so the call fails before opening any key.
  store_.SetRoot(7, kBase);
  WString text = u"previous";
  EXPECT_EQ(store_.ReadString(u"FileRecv", u"ComRoot", &text), 0);
  EXPECT_EQ(text, u"previous");
}

TEST_F(SettingsStoreTest, ABadSubkeyNameFailsTheAccessButKeepsTheBaseKey) {
  store_.SetRoot(kRootLocalMachine, kBase);
  std::uint32_t value = 1;
  // The doubled backslash leaves an empty name between two separators. The access fails, but the
  // base key has already been created.
  EXPECT_EQ(store_.WriteDword(u"Bad\\\\Name", u"ComRoot", 4), 0);
  EXPECT_EQ(store_.ReadDword(u"Bad\\\\Name", u"ComRoot", &value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(sim_.registry.KeyExists(kFullBase));
}

// ---- ReadRegistryValue ----------------------------------------------------------------

constexpr const char16_t* kKeybd = u"Software\\Velmora\\Keybd";
constexpr const char16_t* kFullKeybd = u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Keybd";

// One row of the table: the stored value, if there is one, the arguments passed in, and the
// expected result, size and buffer bytes.
struct RegistryValueCase {
  const char* name;
  bool stored;               // whether the value exists
  std::uint32_t type;        // its type
  std::vector<std::uint8_t> data;
  bool nullBuffer;
  std::uint32_t expectedType;
  std::uint32_t sizeIn;      // buffer size passed in (buffer is 8 bytes of 0xEE)
  int result;
  std::uint32_t sizeOut;
  std::vector<std::uint8_t> bufferOut;  // the 8 buffer bytes afterwards
};

class ReadRegistryValueTest : public ::testing::TestWithParam<RegistryValueCase> {
 protected:
  testing::SimPlatform sim_;
};

TEST_P(ReadRegistryValueTest, Table) {
  const RegistryValueCase& c = GetParam();
  if (c.stored) {
    ASSERT_EQ(sim_.registry.PutValue(kFullKeybd, u"ImeDirectInput", c.type, c.data), 0);
  }
  // Eight bytes of 0xEE show exactly which bytes the call wrote.
  std::vector<std::uint8_t> buffer(8, 0xEE);
  std::uint32_t size = c.sizeIn;
  EXPECT_EQ(ReadRegistryValue(sim_.registry, HkeyLocalMachine(), kKeybd, u"ImeDirectInput",
                              c.expectedType, c.nullBuffer ? nullptr : buffer.data(), &size),
            c.result);
  // On success the size becomes the data's length. When the buffer is too small it becomes the
  // length needed (6). With a wrong type or a missing value it stays as passed in.
  EXPECT_EQ(size, c.sizeOut);
  EXPECT_EQ(buffer, c.bufferOut);
  // The key is created when missing and no handle stays open.
  EXPECT_TRUE(sim_.registry.KeyExists(kFullKeybd));
  EXPECT_EQ(sim_.registry.OpenKeyCount(), 0u);
}

const std::vector<std::uint8_t> kUntouched(8, 0xEE);

// With a size of 8, all eight bytes are zeroed before the four data bytes are copied. An empty
// value zeroes only the four bytes passed in and reports size 0. A null buffer succeeds for any
// type and reports the length: "abc" plus its terminator is 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegistryValueTest,
    ::testing::Values(
        RegistryValueCase{"dword", true, kRegDword, {1, 0, 0, 0}, false, kRegDword, 4, 1, 4,
                          {1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
        // The whole buffer passed in is zeroed before the copy.
        RegistryValueCase{"largerBufferZeroed", true, kRegDword, {1, 2, 3, 4}, false,
                          kRegDword, 8, 1, 4, {1, 2, 3, 4, 0, 0, 0, 0}},
        RegistryValueCase{"nullBufferAnyType", true, kRegSz, Bytes(u"abc", true), true,
                          kRegDword, 4, 1, 8, kUntouched},
        RegistryValueCase{"wrongType", true, kRegBinary, {1, 0, 0, 0}, false, kRegDword, 4, 0,
                          4, kUntouched},
        RegistryValueCase{"bufferTooSmall", true, kRegBinary, {1, 2, 3, 4, 5, 6}, false,
                          kRegBinary, 4, 0, 6, kUntouched},
        RegistryValueCase{"missingValue", false, 0, {}, false, kRegDword, 4, 0, 4,
                          kUntouched},
        RegistryValueCase{"emptyValue", true, kRegBinary, {}, false, kRegBinary, 4, 1, 0,
                          {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRegistryValueRoot, ABadRootFailsWithTheSizeUntouched) {
  testing::SimPlatform sim;
  std::uint32_t size = 4;
  std::uint32_t value = 0;
  // The handle is not one of the roots, so the call fails and the size stays 4.
  EXPECT_EQ(ReadRegistryValue(sim.registry, HandleFromId<HKey>(0x1234), kKeybd,
                              u"ImeDirectInput", kRegDword,
                              reinterpret_cast<std::uint8_t*>(&value), &size),
            0);
  EXPECT_EQ(size, 4u);
}

// ---- PumpMessages ---------------------------------------------------------------------

// What the probe window saw: each message of interest with the store's busy flag then.
struct PumpLog {
  // The store whose busy flag is sampled. SetUp points it at the fixture's store.
  SettingsStore* store = nullptr;
  std::vector<std::pair<std::uint32_t, std::int32_t>> seen;  // message, busy
  // Stays -1 unless kProbeNested was dispatched.
  std::int32_t busyAfterNestedPump = -1;
};

// ProbeProc logs the whole range from kProbeA to kProbeNested, ends included.
constexpr std::uint32_t kProbeA = kWmApp + 1;
constexpr std::uint32_t kProbeB = kWmApp + 2;
constexpr std::uint32_t kProbeNested = kWmApp + 3;

// The log of the running test (window procedures take no context).
PumpLog* activeLog = nullptr;

// Logs WM_CHAR and the probe messages, each with the busy flag at the moment it was dispatched. On
// kProbeNested it runs a nested pump from inside the dispatch and then records the flag that pump
// leaves behind.
std::intptr_t ProbeProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  if (activeLog != nullptr && (msg == kWmChar || (msg >= kProbeA && msg <= kProbeNested))) {
    activeLog->seen.emplace_back(msg, activeLog->store->busy.load());
    if (msg == kProbeNested) {
      activeLog->store->PumpMessages();
      activeLog->busyAfterNestedPump = activeLog->store->busy.load();
    }
  }
  return 0;
}

class PumpMessagesTest : public SettingsStoreTest {
 protected:
  void SetUp() override {
    log_.store = &store_;
    // A global, because the window procedure receives no context through which to find the log.
    activeLog = &log_;
    sim_.windows.RegisterClass(u"PumpProbe", &ProbeProc);
    probe_ = sim_.windows.CreateWindowEx(0, u"PumpProbe", u"", kWsPopup, 0, 0, 10, 10, nullptr,
                                         0, nullptr);
    ASSERT_NE(probe_, nullptr);
    // Whatever creating the window queued is not part of the test.
    Msg msg;
    // Draining the queue here means each test starts from an empty queue.
    while (sim_.windows.PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) {
    }
  }
  void TearDown() override {
    // Cleared before the window is destroyed, so messages sent during destruction are not logged.
    activeLog = nullptr;
    sim_.windows.DestroyWindow(probe_);
    SettingsStoreTest::TearDown();
  }
  bool QueueEmpty() {
    Msg msg;
    return !sim_.windows.PeekMessage(&msg, nullptr, 0, 0, kPmNoRemove);
  }

  PumpLog log_;
  Hwnd probe_ = nullptr;
};

TEST_F(PumpMessagesTest, AnEmptyQueueReturnsAtOnceNotBusy) {
  store_.PumpMessages();
  EXPECT_EQ(store_.busy.load(), 0);
  EXPECT_TRUE(log_.seen.empty());
}

TEST_F(PumpMessagesTest, DispatchesEverythingWhileBusyIncludingTheQuitMessage) {
  sim_.windows.PostMessage(probe_, kProbeA, 0, 0);
  // The quit message sits between A and B, yet the pump goes on and dispatches B as well.
  sim_.windows.PostQuitMessage(3);
  sim_.windows.PostMessage(probe_, kProbeB, 0, 0);
  store_.PumpMessages();
  using Seen = std::vector<std::pair<std::uint32_t, std::int32_t>>;
  EXPECT_EQ(log_.seen, (Seen{{kProbeA, 1}, {kProbeB, 1}}));
  EXPECT_EQ(store_.busy.load(), 0);
  // The quit message was taken out of the queue as well.
  EXPECT_TRUE(QueueEmpty());
}

TEST_F(PumpMessagesTest, KeyMessagesAreTranslatedIntoCharacters) {
  // The key-down itself is not logged, because ProbeProc filters it out. Only the WM_CHAR that
  // translation produces shows up.
  sim_.windows.PostMessage(probe_, kWmKeyDown, 'A', 1);
  store_.PumpMessages();
  ASSERT_EQ(log_.seen.size(), 1u);
  EXPECT_EQ(log_.seen[0].first, kWmChar);
}

TEST_F(PumpMessagesTest, ANestedPumpClearsTheFlagForTheOuterOne) {
  sim_.windows.PostMessage(probe_, kProbeNested, 0, 0);
  sim_.windows.PostMessage(probe_, kProbeA, 0, 0);
  store_.PumpMessages();
  // The nested pump dispatched A, then cleared the flag although the outer pump still ran.
  using Seen = std::vector<std::pair<std::uint32_t, std::int32_t>>;
  // The nested pump dispatched A while the flag was 1, then set it to 0 on return. So the flag is
  // a plain on/off value, not a count of running pumps.
  EXPECT_EQ(log_.seen, (Seen{{kProbeNested, 1}, {kProbeA, 1}}));
  EXPECT_EQ(log_.busyAfterNestedPump, 0);
  EXPECT_EQ(store_.busy.load(), 0);
}

// ---- The store of a program instance ---------------------------------------------------

TEST(ProgramContextSettings, IsCreatedOnceAndSharedByLaterCalls) {
  testing::SimPlatform sim;
  ProgramContext ctx(sim.platform);
  // The store is created on the first call; later calls return that same object.
  SettingsStore* first = &ctx.Settings();
  EXPECT_EQ(&ctx.Settings(), first);
  first->SetRoot(kRootLocalMachine, kBase);
  EXPECT_EQ(ctx.Settings().BasePath(), kBase);
  // Another instance has its own store.
  ProgramContext other(sim.platform);
  EXPECT_NE(&other.Settings(), first);
  EXPECT_EQ(other.Settings().BasePath(), u"");
}

}  // namespace
}  // namespace pd
