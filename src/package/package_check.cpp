#include "package/package_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "listen/listen_worker.h"
#include "listen/route_config.h"
#include "package/boot_applications.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "ui/standby_dialog.h"

namespace pd {
namespace {

using CandidateList = std::array<std::unique_ptr<FindData>, kMaxPackageCandidates>;

// Fills the list in enumeration order with the regular files the pattern matches; returns
// how many slots were filled.
std::size_t CollectCandidates(IFileSystem& files, const WString& pattern, CandidateList& slots) {
  FindData data;
  const HFind find = files.FindFirstFile(pattern.c_str(), &data);
  if (find == InvalidFind() || find == nullptr) return 0;
  std::size_t filled = 0;
  bool more = true;
  while (more) {
    data.fileName[kMaxPath - 1] = 0;
    if ((data.attributes & kFileAttributeDirectory) == 0) {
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
    const WString folder = QueryReceiveDrive(lib);
    if (folder.empty()) return {};
    path = folder + u'\\' + name;
  }
  if (path.size() >= kMaxPath) return {};
  return path;
}

int ShowBox(StandbyDialog& dialog, const WString& text, std::uint32_t type) {
  return dialog.context().platform().windows.MessageBox(dialog.listenWindow, text.c_str(), u"",
                                                        type);
}

}  // namespace

WString QueryReceiveDrive(ITerminalLibrary& lib) {
  WChar folder[kMaxPath] = {};
  lib.qxGetDrivePath(1, folder);
  const std::size_t length = std::u16string_view(folder, kMaxPath).find(WChar{0});
  if (length == std::u16string_view::npos) return {};
  return WString(folder, length);
}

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

  // 7. A newest package that the terminal's paths cannot name is offered to no one: offering
  // an older one instead could install the wrong version.
  const WString packagePath = PackagePath(lib, package);
  if (packagePath.empty()) return PackageOutcome::ContinueStandby;

  // 8. Force mode: point the operator to the package, install nothing.
  if (files.GetFileAttributes(kForceMaintenanceMarker) != kInvalidFileAttributes) {
    if (isNewPackage) {
      // A box ended by the dialog's closing opens nothing after the program has gone.
      if (ShowBox(dialog, kForceModeText, kMbOk | kMbIconExclamation) == kBoxEndedByClose) {
        return PackageOutcome::ContinueStandby;
      }
      ShellExecuteInfo info;
      info.mask = kSeeMaskFlagNoUi;
      info.hwnd = nullptr;
      info.verb = u"explore";
      info.file = kReceiveFolder;
      info.show = kSwShowNormal;
      platform.kernel.ShellExecuteEx(&info);
      // The explorer window opened here may keep the front during the next waits.
      dialog.explorerOpened = 1;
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
  const int answer = ShowBox(dialog, question, kMbYesNo | kMbIconExclamation);

  // The dialog ended the question on its way out: the operator did not answer, so the
  // package stays for the next start.
  if (answer == kBoxEndedByClose) return PackageOutcome::ContinueStandby;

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
