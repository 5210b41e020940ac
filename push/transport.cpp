/*
 * Looks up a field by name with ASCII case folding: names of another length are skipped at once,
 * and the first match wins.
 */
#include "push/transport.h"

#include <cctype>

namespace pd::push {

std::string FieldValue(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(n[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return "";
}

}  // namespace pd::push
