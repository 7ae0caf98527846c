#pragma once
// The files through which the footprints stages hand a batch on, below the
// private directory of the configured user data:
//   Footprints/<pipeline>/Footprints.db      written by the collector, read by the processor
//   Footprints/<pipeline>/Footprints.json    written by the processor, uploaded by the sender
//   footprints/<pipeline>/scmon_snapshots.db the day's SCMON counters, kept across batches
#include <filesystem>
#include <string>

namespace zl::abap {

// The processor opens the same file through the table layer (its footprints usage type).
std::filesystem::path footprintsDbPath(const std::string& pipelineName);

std::filesystem::path footprintsJsonPath(const std::string& pipelineName);

std::filesystem::path scmonSnapshotsDbPath(const std::string& pipelineName);

} // namespace zl::abap
