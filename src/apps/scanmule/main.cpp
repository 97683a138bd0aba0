// The TWAIN helper program: connects to the pipe that the host created
// ("--pipe") and serves the helper protocol on a pipe thread while the
// TWAIN host loop runs on the main thread.
//
// Exit codes: 0 the pipe was served until it ended, 2 no provider,
// 3 the pipe cannot be opened, 4 "--pipe" missing or empty.

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "apps/scanmule/helper_crash_dump.h"
#include "apps/scanmule/helper_pipe_loop.h"
#include "apps/scanmule/helper_startup.h"
#include "module/twain/twain_provider_impl.h"

namespace scanmule = editor::apps::scanmule;
namespace twain = editor::module::twain;

int main(int argc, char** argv) {
  // The worker reads helper mode and the main-thread flag when it is
  // constructed, so the environment comes first.
  scanmule::WriteHelperEnvironment(argc, argv);
  if (scanmule::EnvironmentVariableExists(L"VEXO_SCANMULE_DUMP_DIR")) {
    SetUnhandledExceptionFilter(scanmule::WriteCrashDump);
  }

  const std::shared_ptr<twain::ITwainProvider> provider = twain::CreateTwainProvider();
  if (!provider) {
    return 2;
  }
  const std::string pipe_name = scanmule::FindOptionValue(argc, argv, "--pipe");
  if (pipe_name.empty()) {
    return 4;
  }

  int exit_code = 4;
  std::thread pipe_thread(scanmule::RunPipeThread,
                          std::make_unique<scanmule::PipeThreadArguments>(
                              scanmule::PipeThreadArguments{provider, pipe_name, exit_code}));
  // Returns once the pipe thread has stopped the worker, also when that
  // stop came before the loop started.
  twain::RunProviderHostLoop(*provider);
  pipe_thread.join();
  return exit_code;
}
