#include "package/package_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "listen/route_config.h"
#include "package/boot_applications.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "ui/standby_dialog.h"

namespace pd {
namespace {

using CandidateList = std::array<std::unique_ptr<FindData>, kMaxPackageCandidates>;

// Whether "<folder>\<name>" (or the name alone when it starts with a backslash) fits the
// terminal's path buffers.
bool PathFits(std::u16string_view folder, const WChar* name) {
  const std::u16string_view n(name);
  const std::size_t length = (!n.empty() && n.front() == u'\\') ? n.size()
                                                                  : folder.size() + 1 + n.size();
  return length < kMaxPath;
}

// Fills the list in enumeration order with the regular files the pattern matches; returns
// how many slots were filled. A file whose path would not fit the terminal's path buffers is
// passed over: it can be neither offered nor deleted, and must not hide the packages that
// can.
std::size_t CollectCandidates(IFileSystem& files, const WString& pattern, CandidateList& slots) {
  const std::u16string_view folder =
      std::u16string_view(pattern).substr(0, std::min(pattern.size(), pattern.rfind(u'\\')));
  FindData data;
  const HFind find = files.FindFirstFile(pattern.c_str(), &data);
  if (find == InvalidFind() || find == nullptr) return 0;
  std::size_t filled = 0;
  bool more = true;
  while (more) {
    data.fileName[kMaxPath - 1] = 0;
    if ((data.attributes & kFileAttributeDirectory) == 0 && PathFits(folder, data.fileName)) {
      auto copy = std::unique_ptr<FindData>(new (std::nothrow) FindData(data));
      // Without memory for a copy the search ends with what it has.
      if (!copy) break;
      slots[filled++] = std::move(copy);
    }
    if (filled >= kMaxPackageCandidates) break;
    more = files.FindNextFile(find, &data);
  }
  files.FindClose(find);
  return filled;
}

// The newest slot by last-write time; the first enumerated wins a tie.
std::size_t NewestCandidate(const CandidateList& slots, std::size_t filled) {
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < filled; ++i) {
    if (CompareFileTime(slots[chosen]->lastWriteTime, slots[i]->lastWriteTime) < 0) chosen = i;
  }
  return chosen;
}

// "<drive 1>\<name>", or the name itself when it starts with a backslash. Empty when the
// drive path is unknown or the whole path would not fit the terminal's path buffers: a cut
// path could name another file.
WString PackagePath(ITerminalLibrary& lib, const FindData& package) {
  const WString name(package.fileName);
  WString path;
  if (!name.empty() && name.front() == u'\\') {
    path = name;
  } else {
    WChar folder[kMaxPath] = {};
    if (lib.qxGetDrivePath(1, folder) != 0) return {};
    folder[kMaxPath - 1] = 0;
    path = WString(folder) + u'\\' + name;
  }
  if (path.size() >= kMaxPath) return {};
  return path;
}

void ShowBox(StandbyDialog& dialog, const WString& text, std::uint32_t type) {
  dialog.context().platform().windows.MessageBox(dialog.hwnd(), text.c_str(), u"", type);
}

}  // namespace

PackageOutcome CheckReceivedPackage(StandbyDialog& dialog, std::u16string_view searchPattern,
                                    const FileTime& listenStart) {
  ProgramContext& ctx = dialog.context();
  const Platform& platform = ctx.platform();
  IFileSystem& files = platform.files;
  ITerminalLibrary& lib = platform.terminal;

  // 1-4. Candidates.
  CandidateList slots;
  const std::size_t filled = CollectCandidates(files, WString(searchPattern), slots);
  if (filled == 0) return PackageOutcome::ContinueStandby;

  // 5-6. The newest, copied out before the list is freed.
  const FindData package = *slots[NewestCandidate(slots, filled)];
  const bool isNewPackage = CompareFileTime(package.lastWriteTime, listenStart) > 0;
  for (auto& slot : slots) slot.reset();

  // 7.
  const WString packagePath = PackagePath(lib, package);
  if (packagePath.empty()) return PackageOutcome::ContinueStandby;

  // 8. Force mode: point the operator to the package, install nothing.
  if (files.GetFileAttributes(kForceMaintenanceMarker) != kInvalidFileAttributes) {
    if (isNewPackage) {
      ShowBox(dialog, kForceModeText, kMbOk | kMbIconExclamation);
      ShellExecuteInfo info;
      info.mask = kSeeMaskFlagNoUi;
      info.hwnd = nullptr;
      info.verb = u"explore";
      info.file = kReceiveFolder;
      info.show = kSwShowNormal;
      platform.kernel.ShellExecuteEx(&info);
    }
    return PackageOutcome::ContinueStandby;
  }

  // 9. Normal mode: ask.
  const std::int32_t offset = ctx.languageOffset.load();
  WString question;
  LoadLocalizedString(ctx, &question, static_cast<std::uint32_t>(140 + offset));
  if ((platform.windows.GetAsyncKeyState(kVkF1) & 0x8000) != 0) {
    question = FormatText(u"%s\n[%s]", {question, WString(package.fileName)});
  }
  const int answer = platform.windows.MessageBox(dialog.hwnd(), question.c_str(), u"",
                                                 kMbYesNo | kMbIconExclamation);

  // 10. No: the package goes.
  if (answer != kIdYes) {
    files.DeleteFile(packagePath.c_str());
    return PackageOutcome::ContinueStandby;
  }

  // 11. Yes: hand it to the update service.
  ShutdownBootApplications(dialog);
  files.DeleteFile(kMaintenanceRequestFile);
  if (lib.qxIniWriteString(u"Maintenance", u"FileName", packagePath.c_str(),
                           kMaintenanceRequestFile) != 0) {
    WString text;
    LoadLocalizedString(ctx, &text, static_cast<std::uint32_t>(141 + offset));
    ShowBox(dialog, text, kMbOk | kMbIconExclamation);
    return PackageOutcome::EndStandby;
  }
  lib.qxIniWriteString(u"Maintenance", u"PkxDelete", u"1", kMaintenanceRequestFile);
  lib.qxIniWriteString(u"Maintenance", u"NoDispEnd", u"1", kMaintenanceRequestFile);
  RestoreCommState(lib, dialog.commState, true);
  lib.qxMaintenance();
  return PackageOutcome::EndStandby;
}

}  // namespace pd
