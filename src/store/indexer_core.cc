/*
 * Creates and frees the replay state the indexer's parts share.
 */
#include "store/indexer_core.h"

#include "store/replay_state.h"

namespace mosslet {

IndexerCore::IndexerCore() : state_(std::make_unique<ReplayState>()) {}

// Defaulted here because deleting `state_` needs ReplayState complete.
IndexerCore::~IndexerCore() = default;

}  // namespace mosslet
