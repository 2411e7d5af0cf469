// MossletIndexer's builds: the replay of the note log into the index, when asked or when
// the file changed, and what follows each one: the filter summary dropped, the new
// mapping's pages mapped, the signing and word index threads told.

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/console_log.h"
#include "store/indexer.h"
#include "store/replay.h"
#include "store/replay_state.h"

namespace mosslet {

MossletIndexer::MossletIndexer(std::filesystem::path file_path) : file_path_(std::move(file_path)) {
  const char* full = std::getenv("MOSSLET_FULL_REPLAY");
  if (full != nullptr && std::string(full) == "1") incremental_ = false;
}

MossletIndexer::~MossletIndexer() {
  // The threads end before any part of the indexer does.
  std::thread signer;
  std::thread term_indexer;
  {
    MutexLock lock(&mu_);
    signer = stop_signer_locked();
    term_indexer = stop_term_indexer_locked();
  }
  if (signer.joinable()) signer.join();
  if (term_indexer.joinable()) term_indexer.join();
}

void MossletIndexer::set_incremental(bool on) {
  MutexLock lock(&mu_);
  incremental_ = on;
}

bool MossletIndexer::last_build_was_incremental() {
  MutexLock lock(&mu_);
  return last_incremental_;
}

void MossletIndexer::set_replay_sizes(const ReplaySizes& sizes) {
  MutexLock lock(&mu_);
  replay_sizes_ = sizes;
}

void MossletIndexer::build_term_index_now() {
  MutexLock lock(&mu_);
  refresh_locked();
  build_term_index_locked();
}

void MossletIndexer::_build_index() {
  MutexLock lock(&mu_);
  build_locked();
}

void MossletIndexer::_refresh_index_if_needed() {
  MutexLock lock(&mu_);
  refresh_locked();
}

void MossletIndexer::build_locked() {
  const ReplayState* const before = state_.get();
  const ReplayOutcome done = replay_note_log(file_path_, &state_, last_, incremental_, replay_sizes_);
  last_ = done.stamp;
  last_incremental_ = done.incremental;
  filters_cache_.reset();
  ++builds_;
  if (state_.get() != before) ++state_generation_;
  prefault_.after_build(state_->map, last_.size);
  wake_signer_locked();
  wake_term_indexer_locked();
  log_line("[Indexer]", "LWW built. Active: " + std::to_string(state_->active) +
                            ", Deleted: " + std::to_string(state_->deleted));
}

void MossletIndexer::refresh_locked() {
  struct stat st{};
  if (::stat(file_path_.c_str(), &st) != 0) return;
  if (stamp_of(st) != last_) build_locked();
}

}  // namespace mosslet
