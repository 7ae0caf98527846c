#pragma once
// The cross-process reader/writer guards of the build actions: "<destination>_PHD"
// over a production destination's performance history, "<pipeline>_CommonDB"
// over a pipeline's common database.
#include <chrono>
#include <string>
#include <string_view>

namespace zl::abap::config {
struct pipeline;
}

namespace zl::abap {

// The longest wait for either guard.
inline constexpr std::chrono::milliseconds kGuardWaitLimit{3600000};

std::wstring phdGuardName(std::string_view productionDestination);
std::wstring commonDbGuardName(const config::pipeline& pipeline);

} // namespace zl::abap
