#pragma once
// The resource "pipeline": list the configured pipelines, create or update one.
#include "ResourceOptions.h"

namespace zl::abap::cli {

// pipeline's own options, and the commands that read those whose short names
// the program has too.
boost::program_options::options_description pipelineOptions();
std::span<const OptionReaders> pipelineSharedShortReaders();

int cmd_pipeline(ParsedOptions& parsed);
int cmd_pipeline_list(const CommandOptions& options);
// Writes the pipeline into configPath; the published configuration stays as it is.
int cmd_pipeline_set(const CommandOptions& options);

} // namespace zl::abap::cli
