#pragma once
// The miner's RandomX manager: one process-wide RxQueue behind static calls. The mining core
// makes it (create) with its IRxListener and ends it (destroy); for every job it asks init, which
// answers at once whether the job may be handed to the workers or its dataset is being built, in
// which case the listener's onDatasetReady follows on the event-loop thread. Workers, backends and
// the result checks take the ready dataset with dataset().
//
// Thread model: create, destroy, init and isReady on the event-loop thread; dataset, acquire,
// release, isReady and hugePages from any thread while the manager exists (before create and
// after destroy they answer null, false and zeros). Destroy stops a build under way between
// batches of dataset items.
//
// Errors: every call answers a failure with false or null; none throws.

#include "corvex/backend/HugePagesInfo.h"

#include <cstdint>

namespace corvex {

class CpuConfig;
class IRxListener;
class Job;
class RxConfig;
class RxDataset;

class Rx
{
public:
    static void create(IRxListener *listener);
    // Waits for a build that is under way.
    static void destroy();

    // True when the job can be hashed now (not RandomX, or its dataset is ready); false when the
    // dataset build for its seed was requested (or is already pending). A job of another family
    // stops a pending build, whose threads would only slow the job's own: a later RandomX job
    // asks for its dataset again.
    static bool init(const Job &job, const RxConfig &config, const CpuConfig &cpu);
    static bool isReady(const Job &job);
    // The ready dataset of the job's seed for a worker on a NUMA node, else null.
    static RxDataset *dataset(const Job &job, uint32_t nodeId);
    // Like dataset(), and a non-null answer holds it: no build rewrites the cache or dataset
    // before the matching release(). Whoever reads them (hashes, copies) holds them meanwhile,
    // briefly: a new seed's build waits for every holder.
    static RxDataset *acquire(const Job &job, uint32_t nodeId);
    static void release();
    static HugePagesInfo hugePages();
};

} // namespace corvex
