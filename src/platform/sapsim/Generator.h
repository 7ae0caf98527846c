#pragma once
// A synthetic SAP repository of a given size for tests, benchmarks and the
// demo: packages of SAP and customer software components (TDEVC), their
// objects (TADIR), function groups with their modules (TFDIR), classes with
// their methods (TMDIR), include and global-type cross references (WBCROSSI,
// WBCROSSGT), enhancement includes (ENHINCINX) and the time-zone settings
// (TTZCU), and the ABAP source of reports, includes and function groups
// (ZSIM_SOURCE): FORM routines and local classes, some in includes. Every row follows from the seed and the object's number alone, so
// the generator holds no per-object state and runs in bounded memory.
#include "sapsim/SystemImage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

struct GeneratorOptions {
    std::int64_t tadirRows = 0;
    std::int64_t tdevcRows = 0; // 0: one package per 25 objects
    std::uint32_t seed = 1;
    // Density of the global-type uses (WBCROSSGT) in percent of the usual
    // one; 0 leaves WBCROSSGT empty.
    int typeUsePercent = 100;
    // TADIR and TDEVC only, for benchmarks that copy TADIR.
    bool fast = false;
    // Production usage: workload statistics that name objects of this many
    // packages (0: none are written).
    int usedPackages = 0;
};

// What a generation chose.
struct GenerationResult {
    // The packages the workload statistics name objects of, in the order they
    // were chosen: each holds a report, and none is of a component that the
    // agent ignores by default (SAP_BASIS) or a local one ($...).
    std::vector<std::string> usedPackages;
};

// The tables the generator fills; ZSIM_SOURCE is the source store of /CORVA/RFC_SCAN_SOURCE.
inline constexpr std::array<const wchar_t*, 13> kGeneratedTables = {
    L"TADIR", L"TDEVC",  L"TFDIR",         L"TMDIR",      L"WBCROSSI", L"WBCROSSGT", L"ENHINCINX",
    L"TTZCU", L"TSTC",   L"TRDIR",         L"O2APPL",     L"WDY_COMPONENT", L"ZSIM_SOURCE"};

// The most objects a repository may have (object names carry seven digits).
constexpr std::int64_t kMaxGeneratedObjects = 9'999'999;
constexpr std::int64_t kMaxGeneratedPackages = 999'999;

// Replaces the rows of the repository tables (defining the tables when needed)
// in one transaction. TADIR gets exactly tadirRows rows: one DEVC object per
// package (as many as fit), the rest code and dictionary objects. With
// usedPackages, the workload statistics (the ST03 stores, defined when needed)
// are replaced too: the first usedPackages packages (in object order) that
// hold a report of a kept component become used, and their reports,
// transactions and classes (as class-pool programs) are dialog entries and the
// first function module of each of their function groups an RFC entry, of the
// current month and the month before (the wall clock's UTC month), so that a
// retention of a month or more reads them. Fewer packages are used when the
// repository has fewer. Throws std::invalid_argument for a negative size or
// one above kMaxGeneratedObjects.
GenerationResult generateRepository(SystemImage& image, const GeneratorOptions& options);

} // namespace zl::platform::sapsim
