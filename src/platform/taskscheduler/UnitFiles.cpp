/*
 * Turns a task definition into the texts of a systemd service and timer, writes them to a unit
 * directory and rebuilds the definition from the service alone. Control runs from writeTaskUnits
 * through serviceUnitText and timerUnitText, which collect lines in a Writer, to writeFile. The
 * service carries both the settings systemd acts on, which may express less than the definition,
 * and encoded own keys that hold the fields as given. Reading relies on the own keys, so a field
 * added to writeOwnFields needs its counterpart in readTaskDefinition. Unit file names derive from
 * the escaped task name, so reading and removing need the name used for writing.
 */
#include "UnitFiles.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace zl::platform::tasks {
namespace {

namespace fs = std::filesystem;

// listTaskNames filters on this prefix as well, so changing it hides units that were written
// earlier.
constexpr std::string_view kPrefix = "zephlane-";
// systemd ignores settings whose names begin with "X-", so these keys can sit in a unit without
// affecting it.
constexpr std::string_view kKeyPrefix = "X-Zephlane-";

// The ASCII ranges are spelled out so that the locale plays no part, as it would with
// std::isalnum.
bool isPlainByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The unsigned parameter keeps the value within 0 to 255, so "%02x" yields exactly two digits;
// with the prefix "\x" that makes four characters plus the NUL, which fits the buffer.
std::string hexByte(unsigned char c, const char* prefix)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%s%02x", prefix, c);
    return buffer;
}

// Values of our own keys: "%", "\", controls and non-ASCII bytes as "%HH", so no
// value can continue a line, end in a backslash or carry a specifier.
std::string encodeValue(std::string_view value)
{
    // Because "%" is encoded as well, each "%" in the result starts an escape and decodeValue can
    // undo it: "50%" followed by a newline becomes "50%25%0a".
    std::string out;
    for (const unsigned char c : value)
        out += (c < 0x20 || c >= 0x7F || c == '%' || c == '\\') ? hexByte(c, "%") : std::string(1, static_cast<char>(c));
    return out;
}

std::string decodeValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned byte = 0;
        // An escape counts only when two hex digits follow, which is why from_chars has to stop
        // exactly behind the second one. "%41" gives "A", while "%4z" or a "%" at the end is
        // copied as it stands.
        if (value[i] == '%' && i + 2 < value.size() &&
            std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16).ptr == value.data() + i + 3) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// A free text in a setting that expands specifiers: one line, "%" doubled.
std::string specifierSafe(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Reads the one number in a simple ISO 8601 duration: "PT72H" with "PT" and "H" gives 72, while
// "PT1H30M" gives nothing because the suffix differs. A minus sign is accepted, so callers that
// need a positive number test for it.
std::optional<long> numberBetween(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    // The size test demands at least one character between prefix and suffix and keeps the length
    // computed below from wrapping around.
    if (!text.starts_with(prefix) || !text.ends_with(suffix) || text.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole middle part: "PT1H2H" leaves "1H2", where parsing stops at
    // the "H", so it is rejected. A value too large for long ends here too, through ec.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" as a calendar event; `daily` keeps only the time.
std::string calendarOf(const std::string& boundary, bool daily)
{
    const auto t = boundary.find('T');
    if (t == std::string::npos)
        throw std::invalid_argument("start boundary without a time: " + boundary);
    // "2024-05-01T06:30:00" becomes "2024-05-01 06:30:00", or "*-*-* 06:30:00" when daily.
    return (daily ? std::string("*-*-*") : boundary.substr(0, t)) + " " + boundary.substr(t + 1);
}

class Writer {
public:
    void line(std::string_view text) { out_ << text << '\n'; }
    void setting(std::string_view key, std::string_view value) { out_ << key << '=' << value << '\n'; }
    void own(std::string_view key, std::string_view value) { out_ << kKeyPrefix << key << '=' << encodeValue(value) << '\n'; }
    // The explicit string_view matters: a bare const char* converts to bool more readily than to
    // string_view, so this overload would call itself without end.
    void own(std::string_view key, bool value) { own(key, std::string_view(value ? "1" : "0")); }
    // The temporary string lives until the end of the full expression, so the view stays valid
    // during the call.
    void own(std::string_view key, int value) { own(key, std::string_view(std::to_string(value))); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Builds the numbered keys shared by writing and reading: "Trigger", 0 and "Type" give
// "Trigger0-Type".
std::string indexed(std::string_view what, std::size_t index, std::string_view field)
{
    return std::string(what) + std::to_string(index) + "-" + std::string(field);
}

// Stores the definition field by field, empty strings included, since the systemd settings alone
// could not give it back. The key names and number formats here must match what readTaskDefinition
// looks up.
void writeOwnFields(Writer& w, std::string_view task, const TaskDefinition& d)
{
    w.own("Task", task);
    w.own("Author", d.author);
    w.own("Description", d.description);
    w.own("LogonType", d.logonType);
    w.own("UserId", d.userId);
    const auto& s = d.settings;
    w.own("AllowDemandStart", s.allowDemandStart);
    w.own("AllowHardTerminate", s.allowHardTerminate);
    w.own("DisallowStartIfOnBatteries", s.disallowStartIfOnBatteries);
    w.own("Enabled", s.enabled);
    w.own("Priority", s.priority);
    w.own("RunOnlyIfIdle", s.runOnlyIfIdle);
    w.own("StartWhenAvailable", s.startWhenAvailable);
    w.own("StopIfGoingOnBatteries", s.stopIfGoingOnBatteries);
    w.own("WakeToRun", s.wakeToRun);
    // The key is left out when the optional is unset; its absence is how the reader tells "unset"
    // from 0.
    if (s.multipleInstances)
        w.own("MultipleInstances", *s.multipleInstances);
    w.own("ExecutionTimeLimit", s.executionTimeLimit);
    w.own("KeepCoreDumps", d.keepCoreDumps);
    for (std::size_t i = 0; i < d.triggers.size(); ++i) {
        const auto& t = d.triggers[i];
        w.own(indexed("Trigger", i, "Type"), static_cast<int>(t.type));
        w.own(indexed("Trigger", i, "Id"), t.id);
        w.own(indexed("Trigger", i, "StartBoundary"), t.startBoundary);
        w.own(indexed("Trigger", i, "Interval"), t.repetitionInterval);
        w.own(indexed("Trigger", i, "Duration"), t.repetitionDuration);
    }
    for (std::size_t i = 0; i < d.actions.size(); ++i) {
        const auto& a = d.actions[i];
        w.own(indexed("Action", i, "Path"), a.path);
        w.own(indexed("Action", i, "Arguments"), a.argumentsText);
        w.own(indexed("Action", i, "WorkingDirectory"), a.workingDirectory);
        // Each argument gets its own key, so word boundaries survive without having to parse
        // argumentsText: the second argument of the first action is "Action0-Arg1".
        for (std::size_t j = 0; j < a.arguments.size(); ++j)
            w.own(indexed("Action", i, "Arg" + std::to_string(j)), a.arguments[j]);
    }
}

void writeFile(const fs::path& path, const std::string& text)
{
    // The temporary file sits beside the target so that the rename stays within one file system.
    // Its ".tmp" ending also keeps a leftover out of listTaskNames, which wants ".service".
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the rename brings a write error to light while the previous unit is
        // still in place.
        if (!out.flush())
            throw std::system_error(errno, std::generic_category(), "Cannot write unit " + temporary.string());
    }
    ::chmod(temporary.c_str(), 0644);
    // The stream was closed at the end of the block above, so the complete text is on its final
    // name in one step, replacing an existing unit.
    fs::rename(temporary, path);
}

// Collects the decoded own keys of a unit without their prefix. A file that cannot be opened gives
// an empty map, and a repeated key keeps its last value.
std::map<std::string, std::string> ownFields(const fs::path& unit)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(unit);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(kKeyPrefix))
            continue;
        // Only the first "=" separates, so "X-Zephlane-Task=a=b" yields the key "Task" with the
        // value "a=b".
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(kKeyPrefix.size(), equals - kKeyPrefix.size())] = decodeValue(line.substr(equals + 1));
    }
    return fields;
}

} // namespace

// A literal "-" is escaped too, which keeps it apart from a "/": "a/b" becomes "a-b", but "a-b"
// becomes "a\x2db". Different task names therefore get different unit names.
std::string escapeUnitName(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/')
            out += '-';
        else if (isPlainByte(c) || c == ':' || c == '_' || (c == '.' && i > 0))
            out += static_cast<char>(c);
        else
            out += hexByte(c, "\\x");
    }
    return out;
}

std::string serviceUnitName(std::string_view task) { return std::string(kPrefix) + escapeUnitName(task) + ".service"; }
std::string timerUnitName(std::string_view task) { return std::string(kPrefix) + escapeUnitName(task) + ".timer"; }

// Doubling "$" and "%" keeps systemd from expanding variables and specifiers inside the word. The
// word a"b$c comes out as "a\"b$$c", outer quotes included.
std::string quoteExecWord(std::string_view word)
{
    std::string out = "\"";
    for (const char c : word) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string serviceUnitText(std::string_view task, const TaskDefinition& d, std::string_view account)
{
    Writer w;
    w.line("[Unit]");
    w.setting("Description", specifierSafe(d.description.empty() ? std::string(task) : d.description));
    writeOwnFields(w, task, d);
    w.line("");
    w.line("[Service]");
    w.setting("Type", "exec");
    w.setting("User", account);
    // ExecStart is built from the first action alone; further ones are kept just in the own keys.
    // The words come from the arguments list, not from argumentsText.
    if (!d.actions.empty()) {
        const auto& a = d.actions.front();
        if (!a.workingDirectory.empty())
            w.setting("WorkingDirectory", specifierSafe(a.workingDirectory));
        std::string command = quoteExecWord(a.path);
        for (const auto& argument : a.arguments)
            command += " " + quoteExecWord(argument);
        w.setting("ExecStart", command);
    }
    // Only a limit in whole hours becomes a setting: "PT72H" gives "72h". Zero or another form
    // such as "PT30M" sets no limit here, though the own key still holds the text.
    if (const auto hours = numberBetween(d.settings.executionTimeLimit, "PT", "H"); hours && *hours > 0)
        w.setting("RuntimeMaxSec", std::to_string(*hours) + "h");
    if (d.keepCoreDumps)
        w.setting("LimitCORE", "infinity");
    return w.text();
}

std::string timerUnitText(std::string_view task, const TaskDefinition& d)
{
    Writer w;
    w.line("[Unit]");
    w.setting("Description", "Start of " + specifierSafe(std::string(task)));
    w.line("");
    w.line("[Timer]");
    w.setting("Unit", serviceUnitName(task));
    // systemd's default accuracy of one minute would let it delay a start by that much.
    w.setting("AccuracySec", "1s");
    for (const auto& t : d.triggers) {
        // A duration of whole days such as "P1D" marks a repeating trigger; an empty or different
        // form counts as not repeating.
        const bool repeating = numberBetween(t.repetitionDuration, "P", "D").value_or(0) > 0;
        if (t.type == TriggerType::Time || !repeating) {
            // An absolute time is not run again after a reboot; a daily one without
            // repetition runs each day at the start time.
            w.setting("OnCalendar", calendarOf(t.startBoundary, t.type == TriggerType::Daily));
        } else {
            // The first start comes two minutes after the timer is activated, and later ones are
            // measured from the last activation of the service. The start boundary is not used in
            // this branch; an interval of "PT15M" gives "15min".
            w.setting("OnActiveSec", "120s");
            if (const auto minutes = numberBetween(t.repetitionInterval, "PT", "M"))
                w.setting("OnUnitActiveSec", std::to_string(*minutes) + "min");
        }
    }
    // systemd applies Persistent to OnCalendar entries only, catching up on a start missed while
    // the timer was inactive.
    if (d.settings.startWhenAvailable)
        w.setting("Persistent", "true");
    w.line("");
    w.line("[Install]");
    w.setting("WantedBy", "timers.target");
    return w.text();
}

// The service goes first because the timer refers to it through Unit=, so a new timer file does
// not appear before the service it starts.
void writeTaskUnits(const fs::path& directory, std::string_view task, const TaskDefinition& d, std::string_view account)
{
    writeFile(directory / serviceUnitName(task), serviceUnitText(task, d, account));
    writeFile(directory / timerUnitName(task), timerUnitText(task, d));
}

std::optional<TaskDefinition> readTaskDefinition(const fs::path& directory, std::string_view task)
{
    const fs::path unit = directory / serviceUnitName(task);
    if (!fs::exists(unit))
        return std::nullopt;
    auto f = ownFields(unit);
    // Looking up a missing key with [] inserts an empty string, so an absent flag reads as false
    // and an absent number as 0.
    const auto flag = [&](const std::string& key) { return f[key] == "1"; };
    const auto number = [&](const std::string& key) { return std::atoi(f[key].c_str()); };
    TaskDefinition d;
    d.author = f["Author"];
    d.description = f["Description"];
    d.logonType = number("LogonType");
    d.userId = f["UserId"];
    auto& s = d.settings;
    s.allowDemandStart = flag("AllowDemandStart");
    s.allowHardTerminate = flag("AllowHardTerminate");
    s.disallowStartIfOnBatteries = flag("DisallowStartIfOnBatteries");
    s.enabled = flag("Enabled");
    s.priority = number("Priority");
    s.runOnlyIfIdle = flag("RunOnlyIfIdle");
    s.startWhenAvailable = flag("StartWhenAvailable");
    s.stopIfGoingOnBatteries = flag("StopIfGoingOnBatteries");
    s.wakeToRun = flag("WakeToRun");
    // This test has to precede the lookup, because number() would insert the key and make it look
    // present.
    if (f.contains("MultipleInstances"))
        s.multipleInstances = number("MultipleInstances");
    s.executionTimeLimit = f["ExecutionTimeLimit"];
    d.keepCoreDumps = flag("KeepCoreDumps");
    // Counting stops at the first index without a "Type" key, so the numbering must be free of
    // gaps. The actions and their arguments below follow the same rule.
    for (std::size_t i = 0; f.contains(indexed("Trigger", i, "Type")); ++i)
        d.triggers.push_back({static_cast<TriggerType>(number(indexed("Trigger", i, "Type"))),
                              f[indexed("Trigger", i, "Id")], f[indexed("Trigger", i, "StartBoundary")],
                              f[indexed("Trigger", i, "Interval")], f[indexed("Trigger", i, "Duration")]});
    for (std::size_t i = 0; f.contains(indexed("Action", i, "Path")); ++i) {
        ExecAction a{f[indexed("Action", i, "Path")], {}, f[indexed("Action", i, "Arguments")],
                     f[indexed("Action", i, "WorkingDirectory")]};
        for (std::size_t j = 0; f.contains(indexed("Action", i, "Arg" + std::to_string(j))); ++j)
            a.arguments.push_back(f[indexed("Action", i, "Arg" + std::to_string(j))]);
        d.actions.push_back(std::move(a));
    }
    return d;
}

// Names come from the stored "Task" key, so file names need not be unescaped. With the error code
// overload, a directory that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> listTaskNames(const fs::path& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(kPrefix) && file.ends_with(".service"))
            names.push_back(ownFields(entry.path())["Task"]);
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// A unit that does not exist is skipped silently, since fs::remove just returns false for it;
// other errors throw.
void removeTaskUnits(const fs::path& directory, std::string_view task)
{
    fs::remove(directory / serviceUnitName(task));
    fs::remove(directory / timerUnitName(task));
}

} // namespace zl::platform::tasks
