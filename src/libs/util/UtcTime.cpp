/*
 * Turns time points into backend timestamps and UTC texts, and reads such texts back. The
 * formatUtc overloads meet in one template, where the precision of the time point decides the
 * decimals, so the functions that take a finer time floor it first. For reading, parseUtc hands
 * the text to a UtcFieldReader, which walks format and text in step, stores the fields and
 * validates them only when the time is built. The reader keeps its position and fields between
 * calls, so each parse needs a new one.
 */
#include "util/UtcTime.h"

#include <date/date.h>

namespace zl::abap::util {

using namespace std::chrono;

std::int64_t backendTimestampMs(system_clock::time_point agentNow, nanoseconds agentMinusBackend)
{
    // The offset is subtracted at full precision and the result rounded once: 1.4 ms minus 0.6 ms
    // is 0.8 ms and gives 1, where rounding both first would give 0.
    const auto backendNow = time_point_cast<nanoseconds>(agentNow) - agentMinusBackend;
    return round<milliseconds>(backendNow.time_since_epoch()).count();
}

std::int64_t currentBackendTimestampMs(nanoseconds agentMinusBackend)
{
    return backendTimestampMs(system_clock::now(), agentMinusBackend);
}

sys_time<microseconds> backendTimeUs(system_clock::time_point agentNow, nanoseconds agentMinusBackend)
{
    return round<microseconds>(time_point_cast<nanoseconds>(agentNow) - agentMinusBackend);
}

namespace {

template <class Duration>
std::string formatFields(std::string_view format, sys_time<Duration> time)
{
    // date::format takes a NUL-terminated format.
    const std::string formatText(format);
    return date::format(formatText.c_str(), time);
}

} // namespace

std::string formatUtc(std::string_view format, sys_seconds time) { return formatFields(format, time); }

std::string formatUtc(std::string_view format, sys_time<milliseconds> time) { return formatFields(format, time); }

std::string formatUtc(std::string_view format, sys_time<microseconds> time) { return formatFields(format, time); }

std::string formatUtc(std::string_view format, system_clock::time_point time) { return formatFields(format, time); }

std::string utcSapDateTime(sys_seconds time) { return formatUtc("%Y%m%d%H%M%S", time); }

// floor goes towards the past, so one nanosecond before 1970 falls into second -1, on 31 December
// 1969; duration_cast would cut it to 0 and name the next day.
std::string utcSapDate(system_clock::time_point time) { return formatUtc("%Y%m%d", floor<seconds>(time)); }

std::string utcSapTime(system_clock::time_point time) { return formatUtc("%H%M%S", floor<seconds>(time)); }

std::string utcIsoSeconds(sys_seconds time) { return formatUtc("%FT%TZ", time); }

std::string utcFileNameTime(system_clock::time_point time)
{
    // Hyphens replace %T, which would write colons; the milliseconds come from %S because the time
    // has that precision.
    return formatUtc("%FT%H-%M-%S", floor<milliseconds>(time));
}

std::string utcLogTime(system_clock::time_point time) { return formatUtc("%F %T", floor<milliseconds>(time)); }

namespace {

// Reads the conversions of parseUtc from the text. Our own reader: the date
// library's parse converts an uninitialised seconds value when the seconds field
// fails to read, negates the lowest offset when a sign has no digits after it,
// and takes "5." or ".9" as a seconds field.
class UtcFieldReader {
public:
    // Keeps a view, so the text must outlive the reader.
    explicit UtcFieldReader(std::string_view text) : text_(text) {}

    // Stops at the first mismatch and leaves the fields half filled, so time() is meaningful only
    // after true.
    bool read(std::string_view format)
    {
        for (std::size_t i = 0; i < format.size(); ++i) {
            // A lone '%' at the end of the format is matched as an ordinary character.
            if (format[i] != '%' || i + 1 == format.size()) {
                if (!literal(format[i]))
                    return false;
                continue;
            }
            char conversion = format[++i];
            if (conversion == 'E' && i + 1 < format.size() && format[i + 1] == 'z') {
                ++i;
                conversion = 'Z';  // %Ez: [+|-]h[h][:mm]
            }
            if (!field(conversion))
                return false;
        }
        return true;
    }

    std::optional<std::chrono::sys_seconds> time() const
    {
        // ok() refuses dates such as 30 February or month 13. The clock fields need only upper
        // bounds, since number() reads no sign.
        const date::year_month_day day{date::year{year_}, date::month(month_), date::day(day_)};
        if (!day.ok() || hour_ > 23 || minute_ > 59 || second_ > 59)
            return std::nullopt;
        return date::sys_days{day} + hours(hour_) + minutes(minute_) + seconds(second_) - offset_;
    }

private:
    bool field(char conversion)
    {
        switch (conversion) {
        case 'Y':
            return signedNumber(year_, 4);
        case 'm':
            return number(month_, 1, 2);
        case 'd':
            return number(day_, 1, 2);
        case 'H':
            return number(hour_, 1, 2);
        case 'M':
            return number(minute_, 1, 2);
        case 'S':
            return number(second_, 1, 2);
        case 'F':
            // The order of the && chain is the order of the text, as each call moves position_ on.
            return field('Y') && literal('-') && field('m') && literal('-') && field('d');
        case 'T':
            return field('H') && literal(':') && field('M') && literal(':') && field('S');
        case 'z':
            return utcOffset(2, false);
        case 'Z':
            return utcOffset(1, true);
        case '%':
            return literal('%');
        default:
            return false;  // a conversion this reader does not know
        }
    }

    // Moves on only after a match, so callers can also use it to probe for an optional sign or
    // colon.
    bool literal(char c)
    {
        if (position_ == text_.size() || text_[position_] != c)
            return false;
        ++position_;
        return true;
    }

    bool digit() const { return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9'; }

    // Takes as many digits as allowed, which is how "20240229" splits into 2024, 02 and 29 without
    // separators. The small limits also keep value far from overflow.
    bool number(int& value, std::size_t minDigits, std::size_t maxDigits)
    {
        std::size_t digits = 0;
        value = 0;
        for (; digits < maxDigits && digit(); ++digits)
            value = value * 10 + (text_[position_++] - '0');
        return digits >= minDigits;
    }

    bool signedNumber(int& value, std::size_t maxDigits)
    {
        const bool negative = literal('-');
        if (!negative)
            literal('+');
        if (!number(value, 1, maxDigits))
            return false;
        if (negative)
            value = -value;
        return true;
    }

    // [+|-]hh[mm] for %z, [+|-]h[h][:mm] for %Ez.
    bool utcOffset(std::size_t minHourDigits, bool colon)
    {
        const bool negative = literal('-');
        if (!negative)
            literal('+');
        int hoursPart = 0;
        int minutesPart = 0;
        if (!number(hoursPart, minHourDigits, 2))
            return false;
        // Minutes are optional, but once a colon (or, without colons, a further digit) announces
        // them, both digits must be there.
        if (colon ? literal(':') : digit()) {
            if (!number(minutesPart, 2, 2))
                return false;
        }
        offset_ = hours(hoursPart) + minutes(minutesPart);
        // The sign applies to the sum: -05:30 is -330 minutes, not -5 hours plus 30 minutes.
        if (negative)
            offset_ = -offset_;
        return true;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    int year_ = 1970;
    // Month and day start at 1 because a format without them would otherwise fail the date check.
    int month_ = 1;
    int day_ = 1;
    int hour_ = 0;
    int minute_ = 0;
    int second_ = 0;
    minutes offset_{0};
};

} // namespace

std::optional<sys_seconds> parseUtc(std::string_view text, std::string_view format)
{
    UtcFieldReader reader(text);
    if (!reader.read(format))
        return std::nullopt;
    return reader.time();
}

} // namespace zl::abap::util
