// Directory order of the simulated terminal's drives. The terminal's FAT drive lists a
// folder's entries in the order of their directory slots, which is the order they were
// created in; the host file systems (ext4, tmpfs) keep no such order in their folders. So each
// entry made by the simulated terminal carries a creation stamp in an extended attribute of
// its host file (user.parceldock.created: nanoseconds since 1970, decimal): the attribute
// belongs to the file itself, so it is written and removed with it, follows it through a
// rename and needs no separate record that a crash could leave out of step.
//
// Stamps come from the host's real-time clock and are strictly increasing within a process,
// so entries made one after the other in a process are ordered even within one tick of the
// host's file-time clock. An entry without a stamp (made on the host by hand, or on a host
// file system without extended attributes) is placed by its host birth time, which the host
// keeps only to its clock tick (a few milliseconds); without a birth time, by its
// modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pd::sim {

// Gives the host file or folder at `host` a stamp later than every stamp given before in this
// process (and not earlier than now): it becomes the last entry of its folder. Call it when
// the entry is created, before it is renamed into its folder. False when the host cannot hold
// the stamp; the entry is then ordered by its birth time.
bool StampCreationOrder(const std::filesystem::path& host);

// The stamp of the host entry at `host` (links followed); nullopt when it has none or an
// unreadable one.
std::optional<std::int64_t> ReadCreationStamp(const std::filesystem::path& host);

}  // namespace pd::sim
