// Reads arbitrary bytes as each of the backend's success answers. A reader may
// only refuse with the JSON library's exceptions; a value it returns must be
// complete (a present execution has its required texts).
#include "http/BackendReplies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

using namespace zl::abap::http;

namespace {

template <class Read>
void readOrRefuse(Read read)
{
    try {
        read();
    } catch (const nlohmann::json::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    readOrRefuse([&] { (void)readBuildSessionId(body); });
    readOrRefuse([&] { (void)readBuildResponse(body); });
    readOrRefuse([&] { (void)readClockSync(body); });
    readOrRefuse([&] { (void)readAgentTokenValidation(body); });
    readOrRefuse([&] {
        const TestExecutionResponse response = readTestExecutionResponse(body);
        if (response.execution && nlohmann::json::parse(body).at("execution").at("executionId") !=
                                      response.execution->executionId)
            std::abort();
    });
    return 0;
}
