#include "package/package_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "package/boot_applications.h"
#include "resources/string_table.h"
#include "standby/comm_state.h"
#include "standby/standby_messages.h"
#include "standby/standby_session.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "terminal/terminal_library.h"

namespace pd {
namespace {

constexpr std::size_t kMaxPackageCandidates = 512;
constexpr const WChar* kForceMaintenanceMarker = u"\\Windows\\__ForceSupMaintenance__";
constexpr const WChar* kMaintenanceRequestFile = u"\\FlashDisk\\Windows\\__mainteapi.tmp";
constexpr const WChar* kForceModeText =
    u"The package file (TA_Package.pkx) was downloaded. \nExecute the package file in "
    u"\\FlashDisk\\QX_FILES\\drv1";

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

int ShowBox(StandbySession& session, const WString& text, std::uint32_t type) {
  return session.context().platform().windows.MessageBox(session.window, text.c_str(), u"",
                                                         type);
}

// Force mode, for a package written since the listen began: the operator is told to run it
// by hand and the receive folder is opened in the explorer. Nothing is installed.
void PointToNewPackage(StandbySession& session) {
  const Platform& platform = session.context().platform();
  // A box ended by the dialog's closing opens nothing after the program has gone.
  if (ShowBox(session, kForceModeText, kMbOk | kMbIconExclamation) == kBoxEndedByClose) return;
  ShellExecuteInfo info;
  info.mask = kSeeMaskFlagNoUi;
  info.hwnd = nullptr;
  info.verb = u"explore";
  info.file = kReceiveFolder;
  info.show = kSwShowNormal;
  // The explorer window opened here may keep the front during the next waits, until it
  // closes. Its process may show it before the call returns, so that is allowed first.
  session.explorerOpened.fetch_add(1);
  if (!platform.kernel.ShellExecuteEx(&info)) session.explorerOpened.fetch_sub(1);
}

// Yes: the package goes to the update service. The boot applications close first, so that
// none holds a file the update replaces. Standby ends, also when the request cannot be
// written.
PackageOutcome HandToUpdateService(StandbySession& session, const WString& packagePath) {
  ProgramContext& ctx = session.context();
  ITerminalLibrary& lib = ctx.platform().terminal;
  ShutdownBootApplications(session);
  ctx.platform().files.DeleteFile(kMaintenanceRequestFile);
  if (lib.qxIniWriteString(u"Maintenance", u"FileName", packagePath.c_str(),
                           kMaintenanceRequestFile) != 0) {
    WString text;
    LoadLocalizedString(ctx, &text, StringId::kRequestWriteFailed);
    ShowBox(session, text, kMbOk | kMbIconExclamation);
    return PackageOutcome::EndStandby;
  }
  lib.qxIniWriteString(u"Maintenance", u"PkxDelete", u"1", kMaintenanceRequestFile);
  lib.qxIniWriteString(u"Maintenance", u"NoDispEnd", u"1", kMaintenanceRequestFile);
  // The update service finds the transfer device as it was before standby.
  RestoreCommState(lib, session.commState, true);
  lib.qxMaintenance();
  return PackageOutcome::EndStandby;
}

// Normal mode: the operator is asked; F1 held adds the package's name to the question. No
// deletes the package, Yes hands it to the update service.
PackageOutcome OfferPackage(StandbySession& session, const FindData& package,
                            const WString& packagePath) {
  ProgramContext& ctx = session.context();
  const Platform& platform = ctx.platform();
  WString question;
  LoadLocalizedString(ctx, &question, StringId::kUpdateQuestion);
  if ((platform.windows.GetAsyncKeyState(kVkF1) & 0x8000) != 0) {
    question = FormatText(u"%s\n[%s]", {question, WString(package.fileName)});
  }
  const int answer = ShowBox(session, question, kMbYesNo | kMbIconExclamation);

  // The dialog ended the question on its way out: the operator did not answer, so the
  // package stays for the next start.
  if (answer == kBoxEndedByClose) return PackageOutcome::ContinueStandby;
  if (answer != kIdYes) {
    platform.files.DeleteFile(packagePath.c_str());
    return PackageOutcome::ContinueStandby;
  }
  return HandToUpdateService(session, packagePath);
}

}  // namespace

WString QueryReceiveDrive(ITerminalLibrary& lib) {
  WChar folder[kMaxPath] = {};
  lib.qxGetDrivePath(1, folder);
  const std::size_t length = std::u16string_view(folder, kMaxPath).find(WChar{0});
  if (length == std::u16string_view::npos) return {};
  return WString(folder, length);
}

PackageOutcome CheckReceivedPackage(StandbySession& session, std::u16string_view searchPattern,
                                    const FileTime& listenStart) {
  ProgramContext& ctx = session.context();
  const Platform& platform = ctx.platform();
  IFileSystem& files = platform.files;
  ITerminalLibrary& lib = platform.terminal;

  // Every package the pattern finds, up to the candidate limit.
  CandidateList slots;
  const std::size_t filled = CollectCandidates(files, WString(searchPattern), slots);
  if (filled == 0) return PackageOutcome::ContinueStandby;

  // The newest is the one offered; it is new when written after this listen began. It is
  // copied out before the list is freed.
  const FindData package = *slots[NewestCandidate(slots, filled)];
  const bool isNewPackage = CompareFileTime(package.lastWriteTime, listenStart) > 0;
  for (auto& slot : slots) slot.reset();

  // A newest package that the terminal's paths cannot name is offered to no one: offering
  // an older one instead could install the wrong version.
  const WString packagePath = PackagePath(lib, package);
  if (packagePath.empty()) return PackageOutcome::ContinueStandby;

  // Force mode points the operator to a new package; otherwise the package is offered.
  if (files.GetFileAttributes(kForceMaintenanceMarker) != kInvalidFileAttributes) {
    if (isNewPackage) PointToNewPackage(session);
    return PackageOutcome::ContinueStandby;
  }
  return OfferPackage(session, package, packagePath);
}

}  // namespace pd
