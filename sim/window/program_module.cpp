// The window system's calls on the program's module: its dialog templates, icons and string
// table, served from the compiled resources (window/module_resources.h).
#include "window/module_resources.h"
#include "window/window_state.h"

namespace pd::sim {

std::intptr_t SimWindowSystem::DialogBoxParam(std::uint32_t templateId, Hwnd parent,
                                              WndProc proc, std::intptr_t param,
                                              PreTranslateHook hook, void* hookContext) {
  const DialogTemplate* tmpl = ProgramModule().Dialog(templateId);
  if (tmpl == nullptr) {
    threads_.SetLastError(kErrorResourceNameNotFound);
    return -1;
  }
  return DialogBoxIndirectParam(*tmpl, parent, proc, param, hook, hookContext);
}

HIcon SimWindowSystem::LoadIcon(std::uint32_t id) {
  Lock lk(st_->mu);
  if (const auto it = st_->moduleIcons.find(id); it != st_->moduleIcons.end()) {
    return it->second;
  }
  // The system's icon size is 32 pixels; a group without that size gives its first image.
  const std::vector<IconImage>& images = ProgramModule().IconImages(id);
  if (images.empty()) {
    threads_.SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  const IconImage* chosen = &images.front();
  for (const IconImage& image : images) {
    if (image.width == 32 && image.height == 32) chosen = &image;
  }
  const std::uintptr_t handle = st_->nextIcon;
  st_->nextIcon += 4;
  st_->icons[handle] = *chosen;
  const HIcon icon = HandleFromId<HIcon>(handle);
  st_->moduleIcons[id] = icon;
  return icon;
}

const IconImage* SimWindowSystem::IconImageOf(HIcon icon) {
  Lock lk(st_->mu);
  const auto it = st_->icons.find(IdFromHandle(icon));
  return it == st_->icons.end() ? nullptr : &it->second;
}

int SimWindowSystem::LoadString(std::uint32_t id, WString* text) {
  const auto entry = ProgramModule().String(id);
  if (!entry.has_value() || entry->empty()) return 0;
  if (text != nullptr) text->assign(entry->begin(), entry->end());
  return static_cast<int>(entry->size());
}

}  // namespace pd::sim
