#include "host/wine_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/reg_file.h"
#include "base/reg_tree.h"
#include "base/text.h"

namespace pd::sim::frontend {
namespace {

constexpr const char* kFileRecv =
    "SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv";
constexpr const char* kBootApl = "SOFTWARE\\VELMORA\\BaseSetting\\SystemSetting\\BootApl";
constexpr const char* kOtherMaker = "SOFTWARE\\OtherMaker";

// Wine's registry as an earlier start left it: the program saved a route, the boot
// applications were configured, and a key of another maker is there too.
constexpr const char* kWineBefore =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv]\n"
    "\"ComRoot\"=dword:00000002\n"
    "\"Extra\"=\"left by a person\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\BaseSetting\\SystemSetting\\BootApl]\n"
    "\"BootApl1Select\"=dword:00000001\n"
    "\"BootApl1Path\"=\"\\\\Windows\\\\Other.exe\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OtherMaker]\n"
    "\"Kept\"=dword:00000007\n";

std::shared_ptr<RegKey> KeyAt(const RegTree& tree, const char* path) {
  const std::u16string wide = FromUtf8(path);
  std::vector<std::u16string_view> components;
  if (!SplitKeyPath(wide, &components)) return nullptr;
  return WalkKeys(tree.roots[2], components);  // HKEY_LOCAL_MACHINE
}

std::vector<std::string> ValueNames(const RegTree& tree, const char* path) {
  std::vector<std::string> names;
  if (auto key = KeyAt(tree, path)) {
    for (const auto& [upper, value] : key->values) names.push_back(ToUtf8(value.name));
  }
  return names;
}

struct ImportCase {
  const char* name;
  const char* registryFile;
  std::vector<std::string> fileRecvValues;  // what the program finds there afterwards
  bool bootAplKept;
};

class RegistryImportTest : public ::testing::TestWithParam<ImportCase> {};

// Wine's regedit applies an import as the registry file format says, the same way the
// simulated terminal reads such a file: the text is applied to Wine's registry as it stood.
TEST_P(RegistryImportTest, WinesTerminalKeyEndsUpAsTheFileHoldsIt) {
  const ImportCase& c = GetParam();
  RegTree wine;
  ASSERT_EQ(ParseRegFile(kWineBefore, "wine", wine), "");

  std::string error;
  const std::string import = RegistryImportText(c.registryFile, "registry.reg", 1033, &error);
  ASSERT_FALSE(import.empty()) << error;
  ASSERT_EQ(ParseRegFile(import, "import", wine), "") << import;

  EXPECT_EQ(ValueNames(wine, kFileRecv), c.fileRecvValues) << import;
  EXPECT_EQ(KeyAt(wine, kBootApl) != nullptr, c.bootAplKept) << import;
  if (!c.fileRecvValues.empty()) {
    const RegValue* route = KeyAt(wine, kFileRecv)->FindValue(u"ComRoot");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  }
  // Keys outside the terminal's are left as Wine had them.
  EXPECT_EQ(ValueNames(wine, kOtherMaker), std::vector<std::string>{"Kept"});
}

INSTANTIATE_TEST_SUITE_P(
    FileEditedBetweenStarts, RegistryImportTest,
    ::testing::Values(
        // A value removed, another changed, a key removed.
        ImportCase{"ValueAndKeyRemoved",
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\"
                   "FileRecv]\n"
                   "\"ComRoot\"=dword:00000001\n",
                   {"ComRoot"},
                   false},
        ImportCase{"KeyKept",
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\BaseSetting\\SystemSetting\\BootApl]\n"
                   "\"BootApl1Select\"=dword:00000001\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\"
                   "FileRecv]\n"
                   "\"ComRoot\"=dword:00000001\n",
                   {"ComRoot"},
                   true},
        ImportCase{"EmptyRegistry", "Windows Registry Editor Version 5.00\n", {}, false}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return info.param.name; });

TEST(RegistryImportTextTest, ADamagedRegistryFileGivesNoImportAndSaysWhere) {
  std::string error;
  const std::string import = RegistryImportText(
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA]\n"
      "\"ComRoot\"=dword:zz\n",
      "/t/registry.reg", 1033, &error);
  EXPECT_EQ(import, "");
  EXPECT_EQ(error.rfind("/t/registry.reg:4:", 0), 0u) << error;
}

}  // namespace
}  // namespace pd::sim::frontend
