/*
 * Lookups over a finished ScreenSnapshot, reading it only. FindControl searches one window tree
 * for a control id, and FrontmostControl asks each visible top-level window in snapshot order for
 * one. ButtonName and ButtonIdFromName map message box button ids to the protocol's names and
 * back.
 */
#include "window/snapshot_query.h"

namespace pd::sim {

const WindowSnapshot* FindControl(const WindowSnapshot& top, int id) {
  for (const auto& c : top.children) {
    if (c.id == id) return &c;
    // Depth first: a child's whole subtree is searched before its next sibling, so the first match
    // in preorder wins.
    if (const WindowSnapshot* found = FindControl(c, id)) return found;
  }
  return nullptr;
}

const WindowSnapshot* FrontmostControl(const ScreenSnapshot& snapshot, int id) {
  for (const auto& w : snapshot.windows) {
    if (!w.visible) continue;
    if (const WindowSnapshot* c = FindControl(w, id)) return c;
  }
  return nullptr;
}

std::string ButtonName(int id) {
  switch (id) {
    case kIdOk: return "ok";
    case kIdCancel: return "cancel";
    case kIdYes: return "yes";
    case kIdNo: return "no";
    // Unknown ids become decimal text such as "7", which ButtonIdFromName does not parse back; it
    // gives 0 for them.
    default: return std::to_string(id);
  }
}

int ButtonIdFromName(const std::string& name) {
  if (name == "ok") return kIdOk;
  if (name == "cancel") return kIdCancel;
  if (name == "yes") return kIdYes;
  if (name == "no") return kIdNo;
  return 0;
}

}  // namespace pd::sim
