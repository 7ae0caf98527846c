#include "SqlFunctions.h"

#include "SqliteTypes.h"
#include "Utf8Chars.h"
#include "util/SaturatedSum.h"

#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

namespace {
// padr's result buffer must stay below this size.
constexpr std::int64_t kMaxResultBuffer = 2147483392; // 2^31 - 256

bool isNull(sqlite3_value* value)
{
    return sqlite3_value_type(value) == SQLITE_NULL;
}

// Whether `needle` (non-empty) matches the haystack at `at`, character by character.
bool matchesAt(const unsigned char* needle, const unsigned char* at)
{
    for (;;) {
        const char32_t wanted = utf8::decode(needle);
        if (wanted == 0)
            return true;
        if (utf8::decode(at) != wanted)
            return false;
        needle = utf8::next(needle);
        at = utf8::next(at);
    }
}

void charindex(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (isNull(argv[0]) || isNull(argv[1])) {
        sqlite3_result_null(context);
        return;
    }
    std::int64_t skip = 0;
    if (argc == 3) {
        const std::int64_t start = sqlite3_value_int64(argv[2]);
        skip = start > 1 ? start - 1 : 0;
    }
    const unsigned char* needle = sqlite3_value_text(argv[0]);
    const unsigned char* haystack = sqlite3_value_text(argv[1]);
    if (!needle || !haystack) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (*needle == 0) {
        sqlite3_result_int64(context, 0);
        return;
    }
    const unsigned char* at = haystack;
    for (std::int64_t i = 0; i < skip && *at != 0; ++i)
        at = utf8::next(at);
    for (std::int64_t k = 0; *at != 0; ++k, at = utf8::next(at)) {
        if (matchesAt(needle, at)) {
            sqlite3_result_int64(context, skip + k + 1);
            return;
        }
    }
    sqlite3_result_int64(context, 0);
}

void padr(sqlite3_context* context, int /*argc*/, sqlite3_value** argv)
{
    if (isNull(argv[0])) {
        sqlite3_result_null(context);
        return;
    }
    const std::int64_t length = sqlite3_value_int64(argv[1]);
    if (length < 0) {
        sqlite3_result_error(context, "domain error", -1);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::int64_t bytes = sqlite3_value_bytes(argv[0]);
    const std::int64_t characters = utf8::count(text, static_cast<std::size_t>(bytes));
    if (characters >= length) {
        sqlite3_result_text64(context, reinterpret_cast<const char*>(text), static_cast<sqlite3_uint64>(bytes),
                              SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    const std::int64_t blanks = length - characters;
    // bytes + blanks + 1 >= limit, arranged so that nothing overflows.
    if (blanks >= kMaxResultBuffer - 1 - bytes) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // SQLite would refuse the result anyway; refuse it before allocating.
    if (bytes + blanks > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    auto* buffer = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes + blanks + 1)));
    if (!buffer) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::memcpy(buffer, text, static_cast<std::size_t>(bytes));
    std::memset(buffer + bytes, ' ', static_cast<std::size_t>(blanks));
    buffer[bytes + blanks] = '\0';
    sqlite3_result_text64(context, buffer, static_cast<sqlite3_uint64>(bytes + blanks), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
    sqlite3_free(buffer);
}
// sum_held(x): SUM of whole numbers that stays at the largest (or smallest)
// 64-bit value where SUM would fail with "integer overflow"; NULLs are skipped
// and a group of NULLs only gives NULL.
struct HeldSum {
    std::int64_t sum;
    bool any;
};

void heldSumStep(sqlite3_context* context, int /*argc*/, sqlite3_value** argv)
{
    if (isNull(argv[0]))
        return;
    auto* state = static_cast<HeldSum*>(sqlite3_aggregate_context(context, sizeof(HeldSum)));
    if (!state) {
        sqlite3_result_error_nomem(context);
        return;
    }
    state->sum = util::addSaturated(state->sum, sqlite3_value_int64(argv[0]));
    state->any = true;
}

void heldSumFinal(sqlite3_context* context)
{
    const auto* state = static_cast<HeldSum*>(sqlite3_aggregate_context(context, 0));
    if (state && state->any)
        sqlite3_result_int64(context, state->sum);
    else
        sqlite3_result_null(context);
}
} // namespace

void registerSqlFunctions(sqlite3* connection)
{
    using Implementation = void (*)(sqlite3_context*, int, sqlite3_value**);
    const auto add = [connection](const char* name, int arguments, Implementation implementation) {
        if (sqlite3_create_function(connection, name, arguments, SQLITE_UTF8, nullptr, implementation, nullptr,
                                    nullptr) != SQLITE_OK)
            throw SqliteException(
                fmt::format("Cannot register SQL function {}/{}: {}", name, arguments, sqlite3_errmsg(connection)));
    };
    add("charindex", 2, charindex);
    add("charindex", 3, charindex);
    add("padr", 2, padr);
    if (sqlite3_create_function(connection, "sum_held", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                heldSumStep, heldSumFinal) != SQLITE_OK)
        throw SqliteException(
            fmt::format("Cannot register SQL function sum_held/1: {}", sqlite3_errmsg(connection)));
}

} // namespace zl::abap::sqlite3xt
