// In-memory tree of the simulated registry: four predefined roots, keys whose names compare
// without regard to case (the spelling they were created with is kept), and typed values.
// The tree itself has no lock; SimRegistry guards it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pd::sim {

struct RegValue {
  std::u16string name;  // spelling of the value's creator; "" is the key's default value
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct RegKey {
  std::u16string name;
  // Set when the key is removed from the tree; handles still holding it then fail.
  bool deleted = false;
  // Levels below its root (a root is 0), and the length of its path below the root in
  // UTF-16 units (components and the backslashes between them).
  std::size_t depth = 0;
  std::size_t pathLength = 0;
  // Both maps are keyed by the upper-cased name, which also gives the stable save order.
  std::map<std::u16string, std::shared_ptr<RegKey>> subkeys;
  std::map<std::u16string, RegValue> values;

  std::shared_ptr<RegKey> FindSubkey(std::u16string_view name) const;
  const RegValue* FindValue(std::u16string_view name) const;
  // Adds the value, or replaces type and data of the one of the same name (which keeps its
  // spelling).
  void SetValue(RegValue value);
  bool RemoveValue(std::u16string_view name);
};

inline constexpr int kRegRootCount = 4;

// Longest key name (one path component), in UTF-16 units.
inline constexpr std::size_t kMaxRegKeyNameLength = 255;
// Deepest key below a root; Windows registries end at 512 levels.
inline constexpr std::size_t kMaxRegKeyDepth = 512;
// Longest path of a key below its root, in UTF-16 units: a full key name must fit the
// 32767 units of a native object name.
inline constexpr std::size_t kMaxRegKeyPathLength = 32000;

struct RegTree {
  RegTree();

  // Roots in the order of the predefined handles: classes root, current user, local machine,
  // users.
  std::array<std::shared_ptr<RegKey>, kRegRootCount> roots;

  // "HKEY_LOCAL_MACHINE" (or the short form "HKLM"), compared without regard to case;
  // -1 when the name is no root.
  static int RootIndex(std::u16string_view name);
  static std::u16string_view RootName(int index);
};

// Splits a key path such as "SOFTWARE\Maker\Key" at backslashes. Fails on an empty path, an
// empty component (leading, trailing or doubled backslash), a component longer than
// kMaxRegKeyNameLength or one holding a control character.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components);

// Walks `components` below `key`; null when one of them is missing.
std::shared_ptr<RegKey> WalkKeys(const std::shared_ptr<RegKey>& key,
                                 const std::vector<std::u16string_view>& components);

// Walks `components` below `key`, creating every missing key. `created` tells whether any
// key was added. Returns null, creating nothing, when the key would lie deeper than
// kMaxRegKeyDepth or its path would be longer than kMaxRegKeyPathLength.
std::shared_ptr<RegKey> CreateKeys(const std::shared_ptr<RegKey>& key,
                                   const std::vector<std::u16string_view>& components,
                                   bool* created);

// Removes `name` and everything below it from `parent`, marking each removed key deleted.
// Returns false when there is no such subkey.
bool RemoveKeyTree(RegKey& parent, std::u16string_view name);

}  // namespace pd::sim
