// The intent record of one commit: which files of the receive folder a transfer replaces or
// adds, by which staged files, and where the old versions are kept meanwhile. It is on disk
// (flushed, with its folder) before the first file in the receive folder changes, and a
// commit is decided at one atomic step: the journal's rename from "<stem>.journal" to
// "<stem>.done". So after a crash at any point:
//
//   "<stem>.journal"  the commit was not decided: undo it. Every kept old version goes back
//                     to its name; every new file the commit put in place (told apart from
//                     any other file by its device and inode numbers) is removed.
//   "<stem>.done"     every new file was in place and flushed: finish it by dropping the
//                     kept old versions.
//
// Undo and finish only rename and remove what the journal names, and may be repeated after a
// crash during themselves. A kept old version is named "<stem>-<i>.keep"; a journal that is
// torn (a crash while it was written, before anything changed) names nothing and is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim {

struct JournalEntry {
  std::filesystem::path target;  // the name in the receive folder
  std::filesystem::path staged;  // the new file, until it is renamed to target
  std::filesystem::path keep;    // where the old version is kept; empty when target is new
  // Identity of the new file, so that undo never removes a file it did not put there.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline constexpr const char* kJournalSuffix = ".journal";
inline constexpr const char* kCommittedSuffix = ".done";

// The journal's contents (a versioned text record; names are length-prefixed, so any byte
// may occur in them).
std::string EncodeJournal(const std::vector<JournalEntry>& entries);
// nullopt when `bytes` is not a whole journal.
std::optional<std::vector<JournalEntry>> DecodeJournal(const std::string& bytes);

// Creates `path` holding `entries`, flushed to disk with its folder. On failure returns the
// errno value (the file may then exist, torn or whole).
int WriteJournal(const std::filesystem::path& path, const std::vector<JournalEntry>& entries);

// Undoes (a ".journal") or finishes (a ".done") the commit `journal` records, then removes the
// journal. Returns 0, or the errno value of a step that failed (the journal then stays, to be
// resolved again).
int ResolveJournal(const std::filesystem::path& journal);

// Start-up: resolves every journal in `tempFolder` whose name `mayResolve` accepts (those of
// services that are gone). Returns how many it resolved.
int RecoverCommits(const std::filesystem::path& tempFolder,
                   const std::function<bool(const std::string& name)>& mayResolve);

}  // namespace pd::sim
