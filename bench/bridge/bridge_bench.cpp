// Times "twain.get_capabilities" on a source opened directly and on the
// same source opened through a child helper, and what the first bridged
// call costs (starting the child, its connection and its open). Run it
// from a folder that holds the helper program under the x86 helper's name
// and the virtual DSM (bench/bridge/run_capabilities_bench.sh lays one out).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/twain/twain_provider_impl.h"

namespace tw = editor::module::twain;
using Clock = std::chrono::steady_clock;

namespace {

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mean milliseconds of one get_capabilities call over `rounds` calls.
double TimeCapabilityReads(tw::ITwainProvider& provider, const std::string& session_id,
                           int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const tw::TwainGetCapabilitiesResult read = provider.GetCapabilities({session_id});
    if (read.code != 0 || read.capabilities.empty()) {
      std::fprintf(stderr, "get_capabilities failed: %d %s\n", read.code, read.message.c_str());
      std::exit(1);
    }
  }
  return MillisecondsSince(start) / rounds;
}

std::string Open(tw::ITwainProvider& provider, const std::string& source_id) {
  tw::TwainOpenRequest request;
  request.source_id = source_id;
  const tw::TwainOpenResult opened = provider.OpenSource(request);
  if (opened.code != 0) {
    std::fprintf(stderr, "open %s failed: %d %s\n", source_id.c_str(), opened.code,
                 opened.message.c_str());
    std::exit(1);
  }
  return opened.session_id;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::string direct_id = "twain:Virtual-Scanner:1";
  const auto provider = tw::CreateTwainProvider();
  tw::TwainListRequest list;
  list.refresh = true;
  provider->ListSources(list);

  const std::string direct_session = Open(*provider, direct_id);
  TimeCapabilityReads(*provider, direct_session, 3);  // warm-up
  const double direct_ms = TimeCapabilityReads(*provider, direct_session, rounds);
  provider->CloseSource({direct_session});

  const auto first = Clock::now();
  const std::string bridged_session = Open(*provider, "twain-bridge:x86:" + direct_id);
  const double first_open_ms = MillisecondsSince(first);
  TimeCapabilityReads(*provider, bridged_session, 3);
  const double bridged_ms = TimeCapabilityReads(*provider, bridged_session, rounds);
  provider->CloseSource({bridged_session});

  std::printf("get_capabilities, mean of %d calls\n", rounds);
  std::printf("  direct session   %8.2f ms\n", direct_ms);
  std::printf("  bridged session  %8.2f ms  (%.2fx the direct call)\n", bridged_ms,
              bridged_ms / direct_ms);
  std::printf("first bridged open (child start, connection, open): %.1f ms\n", first_open_ms);
  return 0;
}
