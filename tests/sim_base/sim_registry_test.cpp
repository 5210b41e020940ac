// Registry calls of the simulated terminal (in-memory registry).
#include "base/sim_registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pd::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh SimRegistry in reg_, so keys, values and open handles never carry over
// from one test to the next.
class SimRegistryTest : public ::testing::Test {
 protected:
  // Create-or-open as the settings store does it; returns the disposition (0 on failure).
  std::uint32_t Create(HKey parent, const char16_t* path, HKey* key, long* rc = nullptr) {
    // The disposition starts at 0, so a call that does not set it reads as failure; on success it
    // is kRegCreatedNewKey or kRegOpenedExistingKey.
    std::uint32_t disposition = 0;
    // The status code is kept apart from the disposition so only tests that check the error need
    // to pass rc.
    const long r =
        reg_.CreateKeyEx(parent, path, 0, u"", 0, kKeyAllAccess, nullptr, key, &disposition);
    if (rc) *rc = r;
    return disposition;
  }

  // A failed create only records a non-fatal failure and returns the handle as the call left it,
  // so the test goes on.
  HKey CreateOrFail(HKey parent, const char16_t* path) {
    HKey key = nullptr;
    EXPECT_NE(Create(parent, path, &key), 0u);
    return key;
  }

  // The value data is the vector's bytes, and its length is passed as a 32-bit size.
  long Set(HKey key, const char16_t* name, std::uint32_t type, const Bytes& data) {
    return reg_.SetValueEx(key, name, 0, type, data.data(),
                           static_cast<std::uint32_t>(data.size()));
  }

  SimRegistry reg_;
};

// Builds a path exactly at kMaxRegKeyDepth levels below the root, then shows that one more level
// is refused.
TEST_F(SimRegistryTest, CreateRefusesKeysBelowTheDeepestLevel) {
  // Step down 500 levels in one call, then try to pass the limit from that key.
  std::u16string path = u"a";
  // The first loop gives 500 names, so the key deep sits 500 levels below HKEY_LOCAL_MACHINE.
  for (int i = 1; i < 500; ++i) path += u"\\a";
  HKey deep = CreateOrFail(HkeyLocalMachine(), path.c_str());
  std::u16string more = u"b";
  // Here b plus one \b for each i from 502 to kMaxRegKeyDepth gives kMaxRegKeyDepth - 500 names,
  // so deep plus more reaches exactly kMaxRegKeyDepth levels.
  for (std::size_t i = 502; i <= kMaxRegKeyDepth; ++i) more += u"\\b";
  HKey key = nullptr;
  long rc = 0;
  // Exactly at the limit the key can still be created.
  EXPECT_EQ(Create(deep, more.c_str(), &key, &rc), kRegCreatedNewKey);
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);
  // One more level, \c, is past the limit: the disposition stays 0, rc is kErrorBadPathname and
  // the handle is cleared.
  EXPECT_EQ(Create(deep, (more + u"\\c").c_str(), &key, &rc), 0u);
  EXPECT_EQ(rc, static_cast<long>(kErrorBadPathname));
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(reg_.CloseKey(deep), kErrorSuccess);
}

// One create makes every missing key on the path, not just the last one.
TEST_F(SimRegistryTest, CreateReportsNewThenExistingAndCreatesEveryKeyOnThePath) {
  HKey key = nullptr;
  EXPECT_EQ(Create(HkeyLocalMachine(), u"SOFTWARE\\VELMORA\\SYSMENU", &key), kRegCreatedNewKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);

  // KeyExists takes a full path that starts with the root's name.
  EXPECT_TRUE(reg_.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE"));
  EXPECT_TRUE(reg_.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA"));

  // Any spelling opens the same key; the first spelling stays.
  EXPECT_EQ(Create(HkeyLocalMachine(), u"software\\Velmora\\sysmenu", &key), kRegOpenedExistingKey);
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);
  // The export still shows the upper-case spelling from the first create, not the lower-case one
  // used to reopen.
  EXPECT_NE(reg_.ExportText().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU]"),
            std::string::npos);

  // A deeper path below an existing key only reports the new part as created.
  HKey base = CreateOrFail(HkeyLocalMachine(), u"SOFTWARE\\VELMORA");
  // Only Test is new below the existing SYSMENU, and that is enough for the call to report
  // kRegCreatedNewKey.
  EXPECT_EQ(Create(base, u"SYSMENU\\Test", &key), kRegCreatedNewKey);
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(reg_.CloseKey(base), kErrorSuccess);
  // The count drops with each close; 0 here shows every handle from this test was released.
  EXPECT_EQ(reg_.OpenKeyCount(), 0u);
}

// A key under HKEY_CURRENT_USER is not visible under HKEY_LOCAL_MACHINE or HKEY_USERS, even with
// the same subkey path.
TEST_F(SimRegistryTest, RootsAreSeparateTrees) {
  HKey key = CreateOrFail(HkeyCurrentUser(), u"Shared");
  EXPECT_EQ(Set(key, u"v", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  reg_.CloseKey(key);
  HKey other = nullptr;
  EXPECT_EQ(reg_.OpenKeyEx(HkeyLocalMachine(), u"Shared", 0, kKeyAllAccess, &other),
            kErrorFileNotFound);
  // The value was stored as v and is found as V, because value names ignore case.
  EXPECT_TRUE(reg_.GetValue(u"HKEY_CURRENT_USER\\Shared", u"V").has_value());
  EXPECT_FALSE(reg_.GetValue(u"HKEY_USERS\\Shared", u"v").has_value());
}

// A malformed subkey path and the error that both create and open must return for it.
struct BadPath {
  std::u16string path;
  long error;
};

TEST_F(SimRegistryTest, RefusesBadKeyPathsWithoutCreatingAnything) {
  // Every case fails with kErrorBadPathname except the last, whose 256-unit name fails with
  // kErrorInvalidParameter.
  const BadPath cases[] = {
      {u"\\Leading", kErrorBadPathname},
      {u"Trailing\\", kErrorBadPathname},
      {u"Doubled\\\\Backslash", kErrorBadPathname},
      {u"Control\nCharacter", kErrorBadPathname},
      {u"Ok\\" + std::u16string(256, u'x'), kErrorInvalidParameter},
  };
  // This snapshot of the export proves that no case creates anything, not even the valid Ok key in
  // front of the over-long name.
  const std::string before = reg_.ExportText();
  for (const auto& c : cases) {
    // Each 16-bit unit is copied into a char, so the failing case's path shows in the test output.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    // The handle is set to a non-null value first, so the test can see that a failed call writes
    // nullptr into it.
    HKey key = HandleFromId<HKey>(0x1234);
    long rc = 0;
    EXPECT_EQ(Create(HkeyLocalMachine(), c.path.c_str(), &key, &rc), 0u);
    EXPECT_EQ(rc, c.error);
    EXPECT_EQ(key, nullptr);
    // Open refuses the same paths with the same error, even when it asks for no access rights.
    EXPECT_EQ(reg_.OpenKeyEx(HkeyLocalMachine(), c.path.c_str(), 0, 0, &key), c.error);
  }
  EXPECT_EQ(reg_.ExportText(), before);
  // 255 units is still a valid name.
  HKey key = CreateOrFail(HkeyLocalMachine(), std::u16string(255, u'y').c_str());
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);
}

// A failed open clears the out handle; an empty subkey path opens the base key again under a new
// handle.
TEST_F(SimRegistryTest, OpenFailsForMissingKeyAndEmptyPathReopensTheKey) {
  HKey key = HandleFromId<HKey>(0x1234);
  EXPECT_EQ(reg_.OpenKeyEx(HkeyLocalMachine(), u"Missing", 0, kKeyAllAccess, &key),
            kErrorFileNotFound);
  EXPECT_EQ(key, nullptr);
  // KeyExists also accepts the short root name HKLM.
  EXPECT_FALSE(reg_.KeyExists(u"HKLM\\Missing"));

  HKey base = CreateOrFail(HkeyLocalMachine(), u"A");
  EXPECT_EQ(Set(base, u"v", kRegDword, {7, 0, 0, 0}), kErrorSuccess);
  HKey again = nullptr;
  ASSERT_EQ(reg_.OpenKeyEx(base, u"", 0, kKeyAllAccess, &again), kErrorSuccess);
  // The reopen hands out a separate handle, yet it sees the value written through base.
  EXPECT_NE(again, base);
  std::uint32_t size = 0;
  // With a null data pointer the call only reports the stored size: 4 bytes for the DWORD.
  EXPECT_EQ(reg_.QueryValueEx(again, u"v", nullptr, nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 4u);
  reg_.CloseKey(again);
  reg_.CloseKey(base);
}

TEST_F(SimRegistryTest, ClosedUnknownAndNullHandlesFail) {
  HKey key = CreateOrFail(HkeyLocalMachine(), u"A");
  ASSERT_EQ(reg_.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(reg_.OpenKeyCount(), 0u);
  std::uint32_t size = 4;
  std::uint8_t data[4] = {};
  // Three kinds of bad handle: one already closed, a null handle, and an id the registry never
  // issued.
  const HKey bad[] = {key, nullptr, HandleFromId<HKey>(0xBAD0)};
  for (const HKey h : bad) {
    EXPECT_EQ(reg_.CloseKey(h), kErrorInvalidHandle);
    EXPECT_EQ(reg_.QueryValueEx(h, u"v", nullptr, nullptr, data, &size), kErrorInvalidHandle);
    EXPECT_EQ(Set(h, u"v", kRegDword, {1, 0, 0, 0}), kErrorInvalidHandle);
    EXPECT_EQ(reg_.DeleteValue(h, u"v"), kErrorInvalidHandle);
    EXPECT_EQ(reg_.DeleteKey(h, u"x"), kErrorInvalidHandle);
    HKey child = nullptr;
    // A create below a bad handle fails, which the helper reports as disposition 0.
    EXPECT_EQ(Create(h, u"x", &child), 0u);
    EXPECT_EQ(reg_.OpenKeyEx(h, u"x", 0, 0, &child), kErrorInvalidHandle);
  }
  // Predefined roots need no opening; closing them is harmless.
  EXPECT_EQ(reg_.CloseKey(HkeyLocalMachine()), kErrorSuccess);
  // Closing the root did not stop it from working; it can still open A.
  EXPECT_EQ(reg_.OpenKeyEx(HkeyLocalMachine(), u"A", 0, 0, &key), kErrorSuccess);
  reg_.CloseKey(key);
}

// One query of a stored value into a 4-byte buffer filled with 0xAA beforehand.
struct QueryCase {
  const char* what;
  std::uint32_t storedType;
  // Sentinel stored type meaning no value is written before the query.
  Bytes stored;     // empty with storedType 0xFFFFFFFF: no value stored
  bool withBuffer;  // false: data pointer null
  // The size passed in, in bytes.
  std::uint32_t sizeIn;
  // The status code expected back.
  long rc;
  // The size expected after the call.
  std::uint32_t sizeOut;
  Bytes bufferAfter;  // the 4 bytes after the call
};

TEST_F(SimRegistryTest, QueryFollowsBufferRules) {
  // Stored-type sentinel for the case where no value is written.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const Bytes untouched = {0xAA, 0xAA, 0xAA, 0xAA};
  // For example, in the text case the 6 stored bytes do not fit the 4-byte buffer, so the call
  // returns kErrorMoreData with size set to 6 and the buffer untouched; in the missing-value case
  // size keeps its 4.
  const QueryCase cases[] = {
      {"dword fits",
       kRegDword,
       {0x78, 0x56, 0x34, 0x12},
       true,
       4,
       kErrorSuccess,
       4,
       {0x78, 0x56, 0x34, 0x12}},
      {"shorter value copies raw bytes only",
       kRegBinary,
       {0x34, 0x12},
       true,
       4,
       kErrorSuccess,
       2,
       {0x34, 0x12, 0xAA, 0xAA}},
      {"text too long for 4 bytes",
       kRegSz,
       {'a', 0, 'b', 0, 0, 0},
       true,
       4,
       kErrorMoreData,
       6,
       untouched},
      {"size of text without buffer",
       kRegSz,
       {'a', 0, 'b', 0, 0, 0},
       false,
       0,
       kErrorSuccess,
       6,
       untouched},
      {"size without buffer ignores size passed",
       kRegBinary,
       {1},
       false,
       99,
       kErrorSuccess,
       1,
       untouched},
      {"empty value", kRegBinary, {}, true, 4, kErrorSuccess, 0, untouched},
      {"buffer one byte short", kRegBinary, {1, 2, 3, 4, 5}, true, 4, kErrorMoreData, 5, untouched},
      {"missing value", kNone, {}, true, 4, kErrorFileNotFound, 4, untouched},
  };
  HKey key = CreateOrFail(HkeyLocalMachine(), u"Query");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This clears the previous case's value; its return is not checked because on the first pass
    // there is nothing to delete.
    reg_.DeleteValue(key, u"v");
    if (c.storedType != kNone) {
      ASSERT_EQ(Set(key, u"v", c.storedType, c.stored), kErrorSuccess);
    }
    Bytes buffer = untouched;
    std::uint32_t size = c.sizeIn;
    // 0xDEAD shows whether the call wrote a type; for a missing value it must stay unchanged.
    std::uint32_t type = 0xDEAD;
    EXPECT_EQ(
        reg_.QueryValueEx(key, u"v", nullptr, &type, c.withBuffer ? buffer.data() : nullptr, &size),
        c.rc);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(buffer, c.bufferAfter);
    EXPECT_EQ(type, c.storedType == kNone ? 0xDEADu : c.storedType);
  }
  reg_.CloseKey(key);
}

// A data buffer with a null size pointer is refused, and so is a non-null reserved pointer.
TEST_F(SimRegistryTest, QueryRefusesReservedPointerAndBufferWithoutSize) {
  HKey key = CreateOrFail(HkeyLocalMachine(), u"Q");
  ASSERT_EQ(Set(key, u"v", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  std::uint8_t data[4] = {};
  std::uint32_t reserved = 0;
  std::uint32_t size = 4;
  EXPECT_EQ(reg_.QueryValueEx(key, u"v", nullptr, nullptr, data, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(reg_.QueryValueEx(key, u"v", &reserved, nullptr, data, &size), kErrorInvalidParameter);
  reg_.CloseKey(key);
}

TEST_F(SimRegistryTest, ValueNamesIgnoreCaseAndKeepFirstSpelling) {
  HKey key = CreateOrFail(HkeyLocalMachine(), u"Names");
  ASSERT_EQ(Set(key, u"ComRoot", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  // The second write uses a different case, so it replaces the same value rather than adding a new
  // one.
  ASSERT_EQ(Set(key, u"COMROOT", kRegDword, {2, 0, 0, 0}), kErrorSuccess);
  std::uint32_t value = 0;
  std::uint32_t size = 4;
  EXPECT_EQ(reg_.QueryValueEx(key, u"comroot", nullptr, nullptr,
                              reinterpret_cast<std::uint8_t*>(&value), &size),
            kErrorSuccess);
  EXPECT_EQ(value, 2u);
  const auto stored = reg_.GetValue(u"HKLM\\names", u"comROOT");
  ASSERT_TRUE(stored.has_value());
  // The stored name keeps the spelling of its first write, ComRoot, even after the COMROOT write.
  EXPECT_EQ(stored->name, u"ComRoot");

  // Null and empty name both mean the default value.
  ASSERT_EQ(Set(key, nullptr, kRegSz, {'d', 0, 0, 0}), kErrorSuccess);
  // A size of 0 with null data asks only for the length: 'd' and its terminator make 4 bytes.
  size = 0;
  EXPECT_EQ(reg_.QueryValueEx(key, u"", nullptr, nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 4u);
  // The export writes the default value as @.
  EXPECT_NE(reg_.ExportText().find("@=\"d\""), std::string::npos);

  // A value name with a control character is refused, and so is null data with a non-zero size.
  EXPECT_EQ(Set(key, u"bad\nname", kRegDword, {1, 0, 0, 0}), kErrorInvalidParameter);
  EXPECT_EQ(reg_.SetValueEx(key, u"x", 0, kRegBinary, nullptr, 3), kErrorInvalidParameter);
  reg_.CloseKey(key);
}

TEST_F(SimRegistryTest, DeleteValueAndKey) {
  HKey key = CreateOrFail(HkeyLocalMachine(), u"Del\\Child");
  ASSERT_EQ(Set(key, u"v", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  EXPECT_EQ(reg_.DeleteValue(key, u"V"), kErrorSuccess);
  EXPECT_EQ(reg_.DeleteValue(key, u"v"), kErrorFileNotFound);
  std::uint32_t size = 0;
  EXPECT_EQ(reg_.QueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), kErrorFileNotFound);

  // A key that still has a subkey cannot be deleted: kErrorAccessDenied.
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u"Del"), kErrorAccessDenied);  // has a subkey
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u"Del\\Missing"), kErrorFileNotFound);
  // An empty subkey path is refused, so a delete can never remove the key it is given.
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u""), kErrorInvalidParameter);
  // Key paths also ignore case when deleting.
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u"del\\child"), kErrorSuccess);
  EXPECT_FALSE(reg_.KeyExists(u"HKLM\\Del\\Child"));
  EXPECT_TRUE(reg_.KeyExists(u"HKLM\\Del"));

  // The handle still open on the removed key fails; a new key of the same name is new.
  EXPECT_EQ(Set(key, u"v", kRegDword, {1, 0, 0, 0}), kErrorKeyDeleted);
  HKey child = nullptr;
  EXPECT_EQ(Create(key, u"x", &child), 0u);
  // Closing that stale handle still succeeds.
  EXPECT_EQ(reg_.CloseKey(key), kErrorSuccess);
  // The recreated key is new and empty: the old v is gone.
  EXPECT_EQ(Create(HkeyLocalMachine(), u"Del\\Child", &key), kRegCreatedNewKey);
  EXPECT_EQ(reg_.QueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), kErrorFileNotFound);
  reg_.CloseKey(key);
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u"Del\\Child"), kErrorSuccess);
  EXPECT_EQ(reg_.DeleteKey(HkeyLocalMachine(), u"Del"), kErrorSuccess);
  EXPECT_FALSE(reg_.KeyExists(u"HKLM\\Del"));
}

// PutValue takes a full path and creates the missing keys on it.
TEST_F(SimRegistryTest, HelpersReadAndWriteByFullPath) {
  EXPECT_EQ(reg_.PutValue(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Keybd", u"ImeDirectInput",
                          kRegDword, {1, 0, 0, 0}),
            kErrorSuccess);
  HKey key = nullptr;
  ASSERT_EQ(reg_.OpenKeyEx(HkeyLocalMachine(), u"SOFTWARE\\VELMORA\\KEYBD", 0, 0, &key),
            kErrorSuccess);
  std::uint32_t type = 0;
  std::uint32_t value = 0;
  std::uint32_t size = 4;
  EXPECT_EQ(reg_.QueryValueEx(key, u"imedirectinput", nullptr, &type,
                              reinterpret_cast<std::uint8_t*>(&value), &size),
            kErrorSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(value, 1u);
  reg_.CloseKey(key);
  // An unknown root name and a doubled backslash both fail with kErrorBadPathname.
  EXPECT_EQ(reg_.PutValue(u"HKEY_NOWHERE\\A", u"v", kRegDword, {}), kErrorBadPathname);
  EXPECT_EQ(reg_.PutValue(u"HKLM\\A\\\\B", u"v", kRegDword, {}), kErrorBadPathname);
}

// FromText builds a registry from registry-editor text; its result converts to false and carries
// an error message on failure.
TEST_F(SimRegistryTest, SeedsFromTextAndRefusesBadText) {
  auto seeded = SimRegistry::FromText(
      "Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"n\"=dword:00000010\n");
  ASSERT_TRUE(seeded) << seeded.error;
  // dword:00000010 is stored as 4 little-endian bytes: 0x10, 0, 0, 0.
  EXPECT_EQ(seeded.registry->GetValue(u"HKLM\\X", u"n")->data, (Bytes{0x10, 0, 0, 0}));
  EXPECT_TRUE(seeded.registry->File().empty());

  auto bad = SimRegistry::FromText("Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"n\"=?\n");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error, "registry text:3: bad value data \"?\"");
}

}  // namespace
}  // namespace pd::sim
