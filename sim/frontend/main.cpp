// parceldock-sim: the simulated QX terminal with Parcel Dock on it.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "frontend/headless_session.h"
#include "frontend/json_dump.h"
#include "frontend/options.h"
#include "frontend/tui_session.h"
#include "host/host_factory.h"
#include "host/state_folder.h"
#include "host/terminal_host.h"

extern char** environ;

namespace pd::sim::frontend {
namespace {

std::map<std::string, std::string> Environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "parceldock-sim: %s\n", message.c_str());
  return status;
}

// Parcel Dock either opens its window or ends at once because another copy runs. The window
// counts once it is initialised (its own texts, the route list filled), so that the first
// command after "ready" meets the dialog as the operator would.
ProgramState AwaitStart(TerminalHost& host) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t seen = host.ChangeCounter();
    const ProgramState state = host.State();
    if (state != ProgramState::Running) return state;
    const ScreenSnapshot snapshot = host.Snapshot();
    if (const WindowSnapshot* dialog = ParcelDockWindow(snapshot)) {
      if (DialogInitialised(*dialog)) return state;
    }
    host.WaitForChange(seen, std::chrono::milliseconds(10));
  }
  return host.State();
}

// After the session: the registry file must hold what the terminal has. A last save is tried;
// when it fails too (the disk still full), the changes are lost and the exit says so.
int RegistryKept(TerminalHost& host, int status) {
  const std::string unsaved = host.FlushRegistry();
  if (unsaved.empty()) return status;
  return Fail(unsaved + "; the terminal's registry changes since its last save are lost",
              kExitRegistryNotSaved);
}

int Main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto env = Environment();
  const ParseOutcome parsed = ParseOptions(argc, argv, env);
  if (parsed.kind == ParseOutcome::Kind::Exit) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.exitStatus;
  }
  const SimOptions& options = parsed.options;

  std::string error;
  std::filesystem::path root = options.root;
  if (root.empty()) {
    auto folder = DefaultStateFolder(env, &error);
    if (!folder) return Fail(error, kExitFailure);
    root = *folder;
  }
  auto prepared = PrepareRoot(root, &error);
  if (!prepared) return Fail(error, kExitFailure);
  root = *prepared;

  // Nothing of a terminal that another simulator has on may change: not its registry (boot
  // applications), not its folders.
  std::unique_ptr<PowerLock> power;
  switch (PowerLock::Take(root, &power, &error)) {
    case PowerLock::Outcome::Taken: break;
    case PowerLock::Outcome::Busy:
      return Fail("the terminal at " + root.string() +
                      " is already on in another parceldock-sim; Parcel Dock runs there",
                  kExitAlreadyRunning);
    case PowerLock::Outcome::Failed: return Fail(error, kExitFailure);
  }

  auto host = CreateTerminalHost(options, root, &error);
  if (!host) return Fail(error, kExitFailure);

  host->StartProgram();
  const ProgramState state = AwaitStart(*host);
  if (state == ProgramState::Refused) {
    return Fail("Parcel Dock is already running on the terminal at " + root.string(),
                kExitAlreadyRunning);
  }

  if (options.headless) {
    LineWriter out(std::cout);
    nlohmann::json ready = {{"event", "ready"}, {"program", ProgramStateName(host->State())}};
    ready.update(host->Describe());
    HeadlessSession session(*host, std::cin, out,
                            CellScale{options.cellWidth, options.cellHeight}, ready);
    return RegistryKept(*host, session.Run());
  }
  TuiSession session(*host, CellScale{options.cellWidth, options.cellHeight});
  return RegistryKept(*host, session.Run());
}

}  // namespace
}  // namespace pd::sim::frontend

int main(int argc, char** argv) { return pd::sim::frontend::Main(argc, argv); }
