#pragma once
// Synthetic repository tables of a given size for benchmarks and the demo:
// TDEVC packages of SAP and customer software components and TADIR objects
// spread over them (one DEVC object per package). Deterministic for a seed.
#include "sapsim/SystemImage.h"

#include <cstdint>

namespace zl::platform::sapsim {

struct GeneratorOptions {
    std::int64_t tadirRows = 0;
    std::int64_t tdevcRows = 0; // 0: one package per 25 objects
    std::uint32_t seed = 1;
};

// Replaces the rows of TADIR and TDEVC (defining the tables when needed) in
// one transaction. TADIR gets exactly tadirRows rows when tadirRows is at
// least the number of packages.
void generateRepository(SystemImage& image, const GeneratorOptions& options);

} // namespace zl::platform::sapsim
