/*
 * Keeps a registry tree in memory, parsed by ParseRegFile and written back by FormatRegFile, and
 * serves key and value calls on it through handles. Root keys use a fixed id range starting at
 * kFirstRootId and never enter handles_. Opened keys get ids mapped to shared pointers to their
 * RegKey, so a handle can outlive its key's place in the tree, and CheckKey then reports the key's
 * deleted flag. Each change is saved at once by Save while mutex_ is held; a failed save keeps the
 * change in memory and sets unsaved_ for Flush to retry.
 */
#include "base/sim_registry.h"

#include <cstring>

#include "base/atomic_file.h"
#include "base/reg_file.h"

namespace pd::sim {
namespace {

constexpr std::uintptr_t kFirstRootId = 0x80000000u;
constexpr std::size_t kMaxValueNameLength = 16383;

// A null name becomes an empty view, so null and "" are treated alike.
std::u16string_view ViewOf(const WChar* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Error code of a key path that SplitKeyPath refused.
long BadPathError(std::u16string_view path) {
  // This only picks the error code. The first component longer than kMaxRegKeyNameLength gives
  // kErrorInvalidParameter; otherwise reaching the last component gives kErrorBadPathname,
  // whatever else SplitKeyPath refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const std::size_t length = (end == std::u16string_view::npos ? path.size() : end) - start;
    if (length > kMaxRegKeyNameLength) return kErrorInvalidParameter;
    if (end == std::u16string_view::npos) return kErrorBadPathname;
    start = end + 1;
  }
}

// Rejects over-long names and any character below 0x20; an empty name passes.
bool ValidValueName(std::u16string_view name) {
  if (name.size() > kMaxValueNameLength) return false;
  for (const char16_t c : name) {
    if (c < 0x20) return false;
  }
  return true;
}

// "HKEY_LOCAL_MACHINE\A\B" into the root's index and the components below it.
bool SplitFullPath(std::u16string_view path, int* root, std::vector<std::u16string_view>* parts) {
  // The text before the first backslash names the root, and a path with no backslash is the root
  // alone with no parts. The parts view into `path`, which must outlive them.
  const std::size_t rootEnd = path.find(u'\\');
  *root = RegTree::RootIndex(path.substr(0, rootEnd));
  parts->clear();
  if (*root < 0) return false;
  return rootEnd == std::u16string_view::npos || SplitKeyPath(path.substr(rootEnd + 1), parts);
}

}  // namespace

SimRegistry::SimRegistry() = default;
SimRegistry::SimRegistry(std::filesystem::path file) : file_(std::move(file)) {}
SimRegistry::~SimRegistry() = default;

SimRegistry::OpenResult SimRegistry::Open(std::filesystem::path regFile) {
  OpenResult result;
  // Leftovers of an interrupted atomic write are removed before the file's state is read.
  RemoveAtomicWriteLeftovers(regFile);
  std::error_code ec;
  const auto status = std::filesystem::status(regFile, ec);
  // The registry is made first so that it carries the file path even when it starts empty.
  std::unique_ptr<SimRegistry> registry(new SimRegistry(regFile));
  // A missing file is not an error: the registry starts empty and the file is written at the first
  // save.
  if (status.type() == std::filesystem::file_type::not_found) {
    result.registry = std::move(registry);
    return result;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    result.error = regFile.string() + ": not a regular file";
    return result;
  }
  std::string bytes;
  if (!ReadWholeFile(regFile, &bytes, &result.error)) return result;
  // result.registry is set only when parsing reports no error; otherwise the caller gets only the
  // message.
  result.error = ParseRegFile(bytes, regFile.string(), registry->tree_);
  if (result.error.empty()) result.registry = std::move(registry);
  return result;
}

SimRegistry::OpenResult SimRegistry::FromText(std::string_view regText) {
  OpenResult result;
  // No file is attached, so Save writes nothing and every change stays in memory only.
  auto registry = std::make_unique<SimRegistry>();
  result.error = ParseRegFile(regText, "registry text", registry->tree_);
  if (result.error.empty()) result.registry = std::move(registry);
  return result;
}

std::shared_ptr<RegKey> SimRegistry::KeyOf(HKey key) const {
  const std::uintptr_t id = IdFromHandle(key);
  // Ids in the range from kFirstRootId up to kFirstRootId + kRegRootCount name the tree's roots
  // directly. Any other id must be in handles_, and an unknown id gives null.
  if (id >= kFirstRootId && id < kFirstRootId + kRegRootCount) {
    return tree_.roots[id - kFirstRootId];
  }
  const auto it = handles_.find(id);
  return it == handles_.end() ? nullptr : it->second;
}

long SimRegistry::CheckKey(HKey key, std::shared_ptr<RegKey>* out) const {
  *out = KeyOf(key);
  if (!*out) return kErrorInvalidHandle;
  if ((*out)->deleted) return kErrorKeyDeleted;
  return kErrorSuccess;
}

HKey SimRegistry::NewHandle(std::shared_ptr<RegKey> key) {
  const std::uintptr_t id = nextHandleId_;
  // Ids only grow, in steps of 4, so a closed handle's id is not handed out again unless the
  // counter wraps.
  nextHandleId_ += 4;
  handles_.emplace(id, std::move(key));
  return HandleFromId<HKey>(id);
}

long SimRegistry::Save() {
  // Callers hold mutex_. Without a file there is nothing to write and the call succeeds. Errors
  // creating the parent folder are ignored, because the atomic write reports any failure;
  // saveFault_ passes on the value set by SetSaveFault.
  if (file_.empty()) return kErrorSuccess;
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  if (!WriteFileAtomically(file_, FormatRegFile(tree_), &lastSaveError_, saveFault_)) {
    // The tree keeps the change; unsaved_ lets Flush retry, and lastSaveError_ keeps the writer's
    // message.
    unsaved_ = true;
    return kErrorRegistryIoFailed;
  }
  lastSaveError_.clear();
  unsaved_ = false;
  return kErrorSuccess;
}

bool SimRegistry::Unsaved() const {
  std::lock_guard lock(mutex_);
  return unsaved_;
}

long SimRegistry::Flush() {
  std::lock_guard lock(mutex_);
  // Writes only after an earlier save failed; otherwise nothing is written.
  return unsaved_ ? Save() : kErrorSuccess;
}

void SimRegistry::SetSaveFault(AtomicWriteStop fault) {
  std::lock_guard lock(mutex_);
  saveFault_ = fault;
}

long SimRegistry::CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t, const WChar*,
                              std::uint32_t, std::uint32_t, const void*, HKey* result,
                              std::uint32_t* disposition) {
  if (!result) return kErrorInvalidParameter;
  *result = nullptr;
  if (!subKey) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> base;
  if (const long err = CheckKey(parent, &base)) return err;
  const std::u16string_view path(subKey);
  std::vector<std::u16string_view> parts;
  // An empty subKey leaves parts empty, so CreateKeys yields base itself and the caller gets a new
  // handle to the parent.
  if (!path.empty() && !SplitKeyPath(path, &parts)) return BadPathError(path);
  bool created = false;
  auto key = CreateKeys(base, parts, &created);
  if (!key) return kErrorBadPathname;
  // Only a newly created key triggers a save. If that save fails, no handle is returned, but the
  // key stays in the tree and unsaved_ is set.
  if (created) {
    if (const long err = Save()) return err;
  }
  *result = NewHandle(std::move(key));
  if (disposition) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return kErrorSuccess;
}

long SimRegistry::OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t, std::uint32_t,
                            HKey* result) {
  if (!result) return kErrorInvalidParameter;
  *result = nullptr;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> base;
  if (const long err = CheckKey(parent, &base)) return err;
  const auto path = ViewOf(subKey);
  std::vector<std::u16string_view> parts;
  // A null or empty subKey opens another handle to the parent key.
  if (!path.empty() && !SplitKeyPath(path, &parts)) return BadPathError(path);
  auto key = WalkKeys(base, parts);
  if (!key) return kErrorFileNotFound;
  *result = NewHandle(std::move(key));
  return kErrorSuccess;
}

long SimRegistry::CloseKey(HKey key) {
  const std::uintptr_t id = IdFromHandle(key);
  // Root ids are never in handles_, so closing one always succeeds, without taking the lock.
  if (id >= kFirstRootId && id < kFirstRootId + kRegRootCount) return kErrorSuccess;
  std::lock_guard lock(mutex_);
  return handles_.erase(id) > 0 ? kErrorSuccess : kErrorInvalidHandle;
}

long SimRegistry::QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved,
                               std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  // reserved must be null, and a buffer needs size to give its capacity.
  if (reserved || (data && !size)) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> k;
  if (const long err = CheckKey(key, &k)) return err;
  const RegValue* value = k->FindValue(ViewOf(valueName));
  if (!value) return kErrorFileNotFound;
  const auto needed = static_cast<std::uint32_t>(value->data.size());
  if (type) *type = value->type;
  // With no buffer, the call only reports the type and the needed size.
  if (!data) {
    if (size) *size = needed;
    return kErrorSuccess;
  }
  // Example: a 6-byte value with *size 4 sets *size to 6, copies nothing and returns
  // kErrorMoreData.
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (needed > 0) std::memcpy(data, value->data.data(), needed);
  *size = needed;
  return kErrorSuccess;
}

long SimRegistry::SetValueEx(HKey key, const WChar* valueName, std::uint32_t, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t size) {
  const auto name = ViewOf(valueName);
  // data may be null only for an empty value.
  if (!ValidValueName(name) || (!data && size > 0)) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> k;
  if (const long err = CheckKey(key, &k)) return err;
  RegValue value;
  value.name = std::u16string(name);
  value.type = type;
  if (size > 0) value.data.assign(data, data + size);
  // The value is set in memory first, so it stays there even if Save then fails.
  k->SetValue(std::move(value));
  return Save();
}

long SimRegistry::DeleteValue(HKey key, const WChar* valueName) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> k;
  if (const long err = CheckKey(key, &k)) return err;
  // A missing value changes nothing and is not saved.
  if (!k->RemoveValue(ViewOf(valueName))) return kErrorFileNotFound;
  return Save();
}

long SimRegistry::DeleteKey(HKey parent, const WChar* subKey) {
  const auto path = ViewOf(subKey);
  // An empty or null subKey is refused, so the parent itself is never deleted here.
  if (path.empty()) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  std::shared_ptr<RegKey> base;
  if (const long err = CheckKey(parent, &base)) return err;
  std::vector<std::u16string_view> parts;
  if (!SplitKeyPath(path, &parts)) return BadPathError(path);
  const std::u16string_view last = parts.back();
  parts.pop_back();
  // The owner of the last name is walked to; a missing owner or key gives kErrorFileNotFound. A
  // key with subkeys is refused with kErrorAccessDenied, so only leaf keys are removed.
  const auto owner = WalkKeys(base, parts);
  const auto key = owner ? owner->FindSubkey(last) : nullptr;
  if (!key) return kErrorFileNotFound;
  if (!key->subkeys.empty()) return kErrorAccessDenied;
  RemoveKeyTree(*owner, last);
  return Save();
}

std::shared_ptr<RegKey> SimRegistry::FindByPath(std::u16string_view keyPath) const {
  int root = -1;
  std::vector<std::u16string_view> parts;
  // Callers hold mutex_. The path starts with a root name, and a root alone with no parts returns
  // that root.
  if (!SplitFullPath(keyPath, &root, &parts)) return nullptr;
  return WalkKeys(tree_.roots[root], parts);
}

std::optional<RegValue> SimRegistry::GetValue(std::u16string_view keyPath,
                                              std::u16string_view valueName) const {
  std::lock_guard lock(mutex_);
  const auto key = FindByPath(keyPath);
  const RegValue* value = key ? key->FindValue(valueName) : nullptr;
  if (!value) return std::nullopt;
  // A copy is returned, so the result stays valid after the lock is released.
  return *value;
}

long SimRegistry::PutValue(std::u16string_view keyPath, std::u16string_view valueName,
                           std::uint32_t type, std::vector<std::uint8_t> data) {
  if (!ValidValueName(valueName)) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  int root = -1;
  std::vector<std::u16string_view> parts;
  if (!SplitFullPath(keyPath, &root, &parts)) return kErrorBadPathname;
  bool created = false;
  // Missing keys along the path are created and no handle is made. Save runs in every case, since
  // the value itself changed.
  const auto key = CreateKeys(tree_.roots[root], parts, &created);
  if (!key) return kErrorBadPathname;
  key->SetValue(RegValue{std::u16string(valueName), type, std::move(data)});
  return Save();
}

bool SimRegistry::KeyExists(std::u16string_view keyPath) const {
  std::lock_guard lock(mutex_);
  return FindByPath(keyPath) != nullptr;
}

std::string SimRegistry::ExportText() const {
  std::lock_guard lock(mutex_);
  return FormatRegFile(tree_);
}

std::size_t SimRegistry::OpenKeyCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::string SimRegistry::LastSaveError() const {
  std::lock_guard lock(mutex_);
  return lastSaveError_;
}

}  // namespace pd::sim
