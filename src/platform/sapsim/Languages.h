#pragma once
// SAP's one-letter language keys and their ISO 639 codes (T002).
#include <optional>
#include <string>

namespace zl::platform::sapsim {

struct Language {
    std::string key; // one letter, e.g. "E"
    std::string iso; // two letters, e.g. "EN"
};

// A language given as its SAP key or its ISO code (either case); nullopt when unknown.
std::optional<Language> findLanguage(const std::string& keyOrIso);

} // namespace zl::platform::sapsim
