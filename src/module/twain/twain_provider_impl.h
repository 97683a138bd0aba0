// The module's one provider and the free functions through which the helper
// program (and a host that embeds the module) drives it.
#pragma once

#include <cstdint>
#include <memory>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// The provider with its own worker and task snapshot store. The worker
// starts at once: in the helper program (helper mode with the main-thread
// flag) it waits for RunProviderHostLoop; embedded, it runs its own threads.
std::shared_ptr<ITwainProvider> CreateTwainProvider();

// Runs the worker's host loop on the calling thread until StopProviderWorker;
// returns at once when the worker runs its own host thread or the provider
// is not this module's.
void RunProviderHostLoop(ITwainProvider& provider);

// Stops the worker, ending the host loop after the tasks already queued.
void StopProviderWorker(ITwainProvider& provider);

// For embedding hosts: how many scan tasks the provider started and has not
// yet seen finish; 0 for a provider that is not this module's.
std::uint64_t CountActiveScanTasks(std::shared_ptr<ITwainProvider> provider);

// For embedding hosts: drops finished scan tasks from the worker's tables;
// returns how many, 0 when the hand-off did not run the prune.
std::int64_t PruneFinishedScanTasks(std::shared_ptr<ITwainProvider> provider);

}  // namespace editor::module::twain
