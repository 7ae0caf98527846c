/*
 * Searches the destinations in order and returns a pointer into the caller's span, valid only
 * while those entries stay in place.
 */
#include "DestinationLookup.h"

#include <algorithm>

namespace zl::abap::cli {

const config::rfc* findDestination(std::string_view name, std::span<const config::rfc> destinations)
{
    const auto found =
        std::ranges::find_if(destinations, [name](const config::rfc& destination) { return destination.name == name; });
    return found == destinations.end() ? nullptr : &*found;
}

} // namespace zl::abap::cli
