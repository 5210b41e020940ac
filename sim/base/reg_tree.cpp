/*
 * Implements the registry tree. Both maps of a key are keyed by the ToUpper form of a name, and
 * every lookup folds the name it is given the same way, so any spelling finds an entry while the
 * stored name keeps the first spelling. Paths are split by SplitKeyPath, then followed by WalkKeys
 * or CreateKeys; each key created records its depth and path length from its parent, so CreateKeys
 * can check the limits for a whole path before adding anything. RemoveKeyTree marks a whole
 * subtree deleted before unlinking it, so holders of its shared pointers can tell.
 */
#include "base/reg_tree.h"

#include "base/text.h"

namespace pd::sim {
namespace {

// Index order matches RegTree::roots; the long and short forms at one index name the same root.
constexpr std::u16string_view kRootNames[kRegRootCount] = {
    u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"};
constexpr std::u16string_view kRootShortNames[kRegRootCount] = {u"HKCR", u"HKCU", u"HKLM", u"HKU"};

void MarkDeleted(RegKey& key) {
  key.deleted = true;
  for (auto& [folded, child] : key.subkeys) MarkDeleted(*child);
}

}  // namespace

std::shared_ptr<RegKey> RegKey::FindSubkey(std::u16string_view name) const {
  const auto it = subkeys.find(ToUpper(name));
  return it == subkeys.end() ? nullptr : it->second;
}

const RegValue* RegKey::FindValue(std::u16string_view name) const {
  const auto it = values.find(ToUpper(name));
  return it == values.end() ? nullptr : &it->second;
}

// An existing value keeps its name spelling; only type and data are replaced.
void RegKey::SetValue(RegValue value) {
  auto folded = ToUpper(value.name);
  const auto it = values.find(folded);
  if (it == values.end()) {
    values.emplace(std::move(folded), std::move(value));
  } else {
    it->second.type = value.type;
    it->second.data = std::move(value.data);
  }
}

bool RegKey::RemoveValue(std::u16string_view name) { return values.erase(ToUpper(name)) > 0; }

RegTree::RegTree() {
  for (int i = 0; i < kRegRootCount; ++i) {
    roots[i] = std::make_shared<RegKey>();
    roots[i]->name = std::u16string(kRootNames[i]);
  }
}

int RegTree::RootIndex(std::u16string_view name) {
  for (int i = 0; i < kRegRootCount; ++i) {
    if (EqualsIgnoreCase(name, kRootNames[i]) || EqualsIgnoreCase(name, kRootShortNames[i])) {
      return i;
    }
  }
  return -1;
}

// `index` must be in 0..kRegRootCount-1; no range check is made.
std::u16string_view RegTree::RootName(int index) { return kRootNames[index]; }

// Components are views into `path`, so `path` must outlive them; "A\B" gives "A" and "B", while
// "A\" fails on its empty last part.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components) {
  components->clear();
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const auto part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty() || part.size() > kMaxRegKeyNameLength) return false;
    for (const char16_t c : part) {
      if (c < 0x20) return false;
    }
    components->push_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

std::shared_ptr<RegKey> WalkKeys(const std::shared_ptr<RegKey>& key,
                                 const std::vector<std::u16string_view>& components) {
  std::shared_ptr<RegKey> current = key;
  for (const auto part : components) {
    current = current->FindSubkey(part);
    if (!current) return nullptr;
  }
  return current;
}

std::shared_ptr<RegKey> CreateKeys(const std::shared_ptr<RegKey>& key,
                                   const std::vector<std::u16string_view>& components,
                                   bool* created) {
  *created = false;
  std::size_t length = key->pathLength;
  // Same sum as each new key's pathLength: from a root, "SOFTWARE" gives 8, then "X" gives 8 + 1 +
  // 1 = 10.
  for (const auto part : components) length += (length == 0 ? 0 : 1) + part.size();
  if (key->depth + components.size() > kMaxRegKeyDepth || length > kMaxRegKeyPathLength) {
    return nullptr;
  }
  std::shared_ptr<RegKey> current = key;
  for (const auto part : components) {
    // operator[] inserts an empty slot for a missing name, which is filled at once.
    auto& slot = current->subkeys[ToUpper(part)];
    if (!slot) {
      slot = std::make_shared<RegKey>();
      slot->name = std::u16string(part);
      slot->depth = current->depth + 1;
      slot->pathLength = current->pathLength + (current->pathLength == 0 ? 0 : 1) + part.size();
      *created = true;
    }
    current = slot;
  }
  return current;
}

bool RemoveKeyTree(RegKey& parent, std::u16string_view name) {
  const auto it = parent.subkeys.find(ToUpper(name));
  if (it == parent.subkeys.end()) return false;
  // Marking comes before erase, while the map entry still holds the subtree.
  MarkDeleted(*it->second);
  parent.subkeys.erase(it);
  return true;
}

}  // namespace pd::sim
