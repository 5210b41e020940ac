// The resources of the simulated terminal's one module, the program: what the resource
// compiler wrote for the program's resource script (parceldock.res, built with the program
// and embedded in the simulator), decoded into the forms the window system builds from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"
#include "window/icon_resource.h"

namespace pd::sim {

// The language the program's resources are stored under, and looked up in.
inline constexpr std::uint16_t kModuleResourceLanguage = 0x0411;

class ModuleResources {
 public:
  // The resources of a compiled resource file under kModuleResourceLanguage. Nothing when
  // the file or one of those resources is malformed, or a dialog uses what the simulated
  // window system does not build (a menu, a dialog class, a control titled by an ordinal);
  // `error` says which.
  static std::optional<ModuleResources> FromResourceFile(std::span<const std::uint8_t> bytes,
                                                         std::string* error);

  // Dialog template `id` (an extended template, DIALOGEX).
  const DialogTemplate* Dialog(std::uint32_t id) const;
  // String-table entry `id`, exactly as stored; nothing when the table has none.
  std::optional<std::u16string_view> String(std::uint32_t id) const;
  // The images of icon group `id` in the group's order; empty when there is no such group.
  const std::vector<IconImage>& IconImages(std::uint32_t id) const;

  // Every string-table entry, by identifier.
  const std::map<std::uint32_t, std::u16string>& Strings() const { return strings_; }

 private:
  std::map<std::uint32_t, DialogTemplate> dialogs_;
  std::map<std::uint32_t, std::u16string> strings_;
  std::map<std::uint32_t, std::vector<IconImage>> icons_;
};

// Decodes an extended dialog template (DLGTEMPLATEEX and its items). Nothing when the bytes
// are cut short or hold what DialogTemplate cannot (see FromResourceFile).
std::optional<DialogTemplate> DecodeDialogTemplateEx(std::span<const std::uint8_t> bytes,
                                                     std::string* error);

// The program's module: its compiled resource file as embedded at build time, decoded at
// first use. That file is part of the build, not input: one that cannot be decoded ends the
// simulator with the reason (tests/win32_resources decodes it on every test run).
const ModuleResources& ProgramModule();
// The embedded bytes themselves.
std::span<const std::uint8_t> ProgramModuleResourceFile();

}  // namespace pd::sim
