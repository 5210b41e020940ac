// Which entry of the receive folder a pushed name means, as the terminal compares names: the
// entry of exactly that name when there is one, else the entry whose name differs in letter
// case only (of several, the first in byte order, as the simulated file system resolves
// names). Host names that are not valid UTF-8 never match.
//
// A receive folder fills up over months, so a push must not read it whole. The exact name is
// looked up first (one stat). For the rest, ReceiveFolderIndex keeps the folder's names,
// hashed by their case-folded form, while a route is open: it reads the folder once and then
// follows it through inotify, whose events the kernel queues as each change happens, so
// draining the queue before a lookup gives the folder as it stands. When the queue overflows,
// or the folder itself is moved or removed, the folder is read again at the next lookup; when
// the folder cannot be followed at all, each lookup reads it.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "transfer/staged_file.h"

namespace pd::sim {

// The case-folded form of a host name (its UTF-8 with each character folded as the terminal's
// file system folds names, FoldCase); empty when the name is not valid UTF-8.
std::string FoldedHostName(std::string_view hostName);

// One look at the folder, reading it whole when the exact name is not there.
ReceiveTarget FindReceiveTarget(const std::filesystem::path& folder, const std::u16string& name);

class ReceiveFolderIndex {
 public:
  explicit ReceiveFolderIndex(std::filesystem::path folder);
  ~ReceiveFolderIndex();
  ReceiveFolderIndex(const ReceiveFolderIndex&) = delete;
  ReceiveFolderIndex& operator=(const ReceiveFolderIndex&) = delete;

  // Reads the folder (unless that is done and still current) and follows it from now on.
  void Open();
  // Stops following the folder and forgets its names.
  void Close();
  // As FindReceiveTarget; opens the index when it is not open.
  ReceiveTarget Find(const std::u16string& name);

  // Times the folder has been read whole.
  int Reads() const;

 private:
  struct FoldedHash {
    std::size_t operator()(const std::string& hostName) const;
  };
  struct FoldedEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  // Under mutex_. Current() drains the queued events and reads the folder again when they
  // say it must; false when the folder cannot be followed.
  bool Current();
  bool Build();
  void ApplyEvents();
  void Forget();
  void Add(std::string hostName);
  void Remove(const std::string& hostName);

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  int inotify_ = -1;
  int watch_ = -1;
  bool valid_ = false;
  int reads_ = 0;
  std::unordered_multiset<std::string, FoldedHash, FoldedEqual> names_;
};

}  // namespace pd::sim
