// After every completed transfer: find the newest update package on receive drive 1, offer
// it to the operator and, on Yes, hand it to the terminal's update service.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace pd {

class StandbySession;

enum class PackageOutcome { ContinueStandby, EndStandby };

// The receive folder, which force mode opens in the explorer for the operator.
inline constexpr const WChar* kReceiveFolder = u"\\FlashDisk\\QX_FILES\\drv1";

// The receive drive's folder as qxGetDrivePath fills it in, whatever the call returns (some
// terminals report success with a non-zero result). Empty when it filled in nothing usable:
// no text, or no terminator inside the buffer.
WString QueryReceiveDrive(ITerminalLibrary& lib);

// Runs on the listen worker's thread. `searchPattern` is "<drive 1>\TA_Package*.pkx";
// `listenStart` the UTC file time taken just before the listen that has ended. The
// session's window owns the message boxes; on Yes the session's saved transfer device is
// put back before the update service starts.
PackageOutcome CheckReceivedPackage(StandbySession& session, std::u16string_view searchPattern,
                                    const FileTime& listenStart);

}  // namespace pd
