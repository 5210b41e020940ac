// Reads the resource section of a PE executable (parceldock.exe): every resource with its
// type, name, language and bytes, in the form the resource file reader gives.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "window/resource_file.h"

namespace pd::testing {

// Nothing when the bytes are not a PE image with a readable resource directory; `error`
// says why.
std::optional<std::vector<sim::ResourceEntry>> ReadPeResources(
    std::span<const std::uint8_t> image, std::string* error);

}  // namespace pd::testing
