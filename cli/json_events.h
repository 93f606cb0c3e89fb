// The command line's events as JSON, one object per line, for scripts: an album of the list;
// album start, each photo settled with its outcome, album end, errors and the summary of a
// download.
#pragma once

#include <cstdio>
#include <memory>

#include "cli/progress.h"

namespace cli {

std::unique_ptr<Reporter> makeJsonReporter(std::FILE* out, std::FILE* err,
                                           const ReporterSettings& settings);

}  // namespace cli
