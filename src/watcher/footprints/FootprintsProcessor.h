#pragma once
// One batch's footprints database (Footprints.db) turned into the footprints
// document, with every hit on the backend's clock, written to Footprints.json
// for the sender of the same batch.
#include "http/Footprint.h"

#include <gsl/pointers>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zl::abap::config {
struct pipeline;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// The procedure id of one called object: METH|class|name, INCL|function group|name
// (only with a function group), otherwise type|name. Exact, case-sensitive.
std::string procedureId(const std::string& calledType, const std::string& calledName, const std::string& calledClass,
                        const std::string& calledParent);

// One span of one entry point, in whole seconds on the backend's clock.
struct HitKey {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string type;
    std::string name;

    bool operator==(const HitKey&) const = default;
};

struct HitKeyHash {
    std::size_t operator()(const HitKey& key) const noexcept;
};

// A SAP time span shifted by `clockOffset` onto the backend's clock, in seconds
// since the epoch: the start rounded up, the end rounded down, the end never
// before the start.
std::pair<std::int64_t, std::int64_t> backendHitSpan(std::chrono::sys_seconds start, std::chrono::sys_seconds end,
                                                     std::chrono::nanoseconds clockOffset);

class FootprintsProcessor {
public:
    // `clockOffset` is the backend clock minus SAP's UTC clock; `collectionInterval`
    // the window's length rounded up to whole seconds.
    FootprintsProcessor(const config::pipeline* pipeline, gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                        std::chrono::nanoseconds clockOffset, std::chrono::seconds collectionInterval);

    // Reads the four called-object tables and writes the document file. The table
    // layer's exceptions propagate; FootprintsException when the file cannot be written.
    void Process();
    // Adds the rows of one called-object table to the hit groups.
    void ReadSource(const std::string& table);
    // Builds the document from the hit groups and writes it.
    void CreateFootprints();

    const http::footprint::Footprint& document() const { return document_; }

private:
    std::shared_ptr<util::ILogger> logger_;
    const config::pipeline* pipeline_;
    std::unordered_map<HitKey, std::unordered_set<std::string>, HitKeyHash> hitGroups_;
    http::footprint::Footprint document_;
    std::chrono::nanoseconds clockOffset_;
    std::chrono::seconds collectionInterval_;
};

} // namespace zl::abap
