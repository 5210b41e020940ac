// Resources of the program's module: the string table.
#include "resources/string_table.h"
#include "window/sim_window_system.h"

namespace pd::sim {

int SimWindowSystem::LoadString(std::uint32_t id, WString* text) {
  const auto entry = FindStringTableEntry(id);
  if (!entry.has_value() || entry->empty()) return 0;
  if (text != nullptr) text->assign(entry->begin(), entry->end());
  return static_cast<int>(entry->size());
}

}  // namespace pd::sim
