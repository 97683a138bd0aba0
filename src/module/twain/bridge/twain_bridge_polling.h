// The bridge poll thread of a worker.
#pragma once

namespace editor::module::twain {

class TwainWorker;

// The poll thread's routine: serves the worker's status polls of bridged
// scans until the worker stops.
void RunBridgePollingThread(TwainWorker* worker);

}  // namespace editor::module::twain
