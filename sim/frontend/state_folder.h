// The per-user folder that holds the embedded default terminal, and the checks on a
// terminal root before the terminal is built on it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pd::sim::frontend {

// $XDG_STATE_HOME/parceldock-sim when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/parceldock-sim; nullopt with `error` set when neither can be used.
std::optional<std::filesystem::path> DefaultStateFolder(
    const std::map<std::string, std::string>& environment, std::string* error);

// Makes `root` usable as a terminal root: creates it (and its parents) when missing and
// checks that it is a writable folder. Returns the absolute path, or nullopt with `error`.
std::optional<std::filesystem::path> PrepareRoot(const std::filesystem::path& root,
                                                 std::string* error);

// Unix socket paths are limited to 107 bytes; true when `path` fits.
bool FitsUnixSocketPath(const std::filesystem::path& path);

}  // namespace pd::sim::frontend
