#include "sapsim/Session.h"

#include "sapsim/Languages.h"
#include "sapsim/RfcAuthority.h"
#include "sapsim/RfcFailure.h"
#include "win/Unicode.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zl::platform::sapsim {

namespace {

std::mutex sleeperMutex;
Sleeper& currentSleeper()
{
    static Sleeper sleeper = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return sleeper;
}

void sleepFor(std::chrono::milliseconds duration)
{
    Sleeper sleeper;
    {
        std::lock_guard lock(sleeperMutex);
        sleeper = currentSleeper();
    }
    sleeper(duration);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

RfcFailure notReached(const LogonRequest& request)
{
    return RfcFailure::communication(utf8ToWide("partner '" + request.ashost + ":sapdp" + request.sysnr +
                                                "' not reached"));
}

std::wstring trimmed(std::wstring text)
{
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

std::wstring nonBlankFields(const Record& record)
{
    std::wstring out;
    for (std::size_t i = 0; i < record.type().fields().size(); ++i) {
        std::wstring value;
        try {
            value = trimmed(record.getText(i));
        } catch (const RfcFailure&) {
            continue;
        }
        if (!value.empty())
            out += L' ' + record.type().fields()[i].name + L'=' + value;
    }
    return out;
}

// "NAME=value" per supplied import, "NAME:" and the fields of structures, and
// "TABLE[i]:" and the fields of each table row the caller sent.
std::string describeRequest(FunctionData& data)
{
    std::wstring out;
    for (const auto& p : data.description().parameters()) {
        const bool sent = p.direction == Direction::Import || p.direction == Direction::Changing;
        if (p.direction == Direction::Tables) {
            Table& table = data.table(p.name);
            for (std::size_t i = 0; i < table.rowCount(); ++i)
                out += p.name + L'[' + std::to_wstring(i) + L"]:" + nonBlankFields(table.row(i)) + L'\n';
        } else if (sent && data.supplied(p.name)) {
            out += p.isScalar() ? p.name + L'=' + trimmed(data.importText(p.name))
                                : p.name + L':' + nonBlankFields(data.structure(p.name));
            out += L'\n';
        }
    }
    return wideToUtf8(out);
}

std::string whereLinesOf(FunctionData& data, const std::wstring& whereTable)
{
    if (whereTable.empty() || !data.description().parameterIndex(whereTable))
        return {};
    Table& table = data.table(whereTable);
    std::wstring out;
    for (std::size_t i = 0; i < table.rowCount(); ++i) {
        if (i)
            out += L'\n';
        out += trimmed(table.row(i).getText(std::size_t{0}));
    }
    return wideToUtf8(out);
}

void applyFaults(const std::vector<Fault>& faults)
{
    for (const auto& f : faults) {
        if (f.kind == "delay") {
            sleepFor(std::chrono::milliseconds(f.delayMs));
        } else if (f.kind == "drop") {
            throw RfcFailure::communication(L"connection to partner broken");
        } else if (f.kind == "message") {
            throw RfcFailure::abapMessage(utf8ToWide(f.key), utf8ToWide(f.message));
        } else {
            throw RfcFailure::ofGroup(static_cast<ErrorGroup>(f.group), utf8ToWide(f.key), utf8ToWide(f.message));
        }
    }
}

void applyAnswers(const std::vector<Answer>& answers, FunctionData& data)
{
    for (const auto& a : answers) {
        const std::wstring param = utf8ToWide(a.param);
        if (a.action == "clear") {
            data.table(param).clear();
        } else if (const auto dash = param.find(L'-'); dash != std::wstring::npos) {
            data.structure(param.substr(0, dash)).setText(param.substr(dash + 1), utf8ToWide(a.value));
        } else {
            data.setExport(param, utf8ToWide(a.value));
        }
    }
}

} // namespace

void setSleeper(Sleeper sleeper)
{
    std::lock_guard lock(sleeperMutex);
    currentSleeper() = std::move(sleeper);
}

std::optional<std::string> findImage(const std::string& landscape, const std::string& host, const std::string& sysnr)
{
    std::error_code ec;
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(landscape, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".db")
            images.push_back(entry.path());
    // Several systems may share a host; the file name decides only between
    // images that claim the same host and number, never the directory order.
    std::sort(images.begin(), images.end());
    for (const auto& path : images) {
        try {
            const auto attributes = SystemImage::open(path.string()).attributes();
            if (attributes.sysnr != sysnr)
                continue;
            for (const auto& h : attributes.hosts)
                if (equalsIgnoringCase(h, host))
                    return path.string();
        } catch (const std::exception&) {
            // not an image of ours
        }
    }
    return std::nullopt;
}

Session::Session(SystemImage image, const ModuleRegistry& registry, LogonData logon)
    : image_(std::move(image)), registry_(registry), attributes_(image_.attributes()), logon_(std::move(logon)),
      authorizationsVersion_(image_.dataVersion()), authorizations_(image_, user())
{
}

std::unique_ptr<Session> Session::logon(const LogonRequest& request, const ModuleRegistry& registry)
{
    const char* landscape = std::getenv("ZL_SAP_LANDSCAPE");
    if (!landscape || !*landscape)
        throw RfcFailure::communication(L"no SAP landscape: ZL_SAP_LANDSCAPE is not set");
    const auto path = findImage(landscape, request.ashost, request.sysnr);
    if (!path)
        throw notReached(request);
    SystemImage image = SystemImage::open(*path);
    const SystemAttributes attributes = image.attributes();
    if (const auto fault = image.takeLogonFault()) {
        if (fault->kind == "drop")
            throw notReached(request);
        const auto group = fault->group ? static_cast<ErrorGroup>(fault->group) : ErrorGroup::LogonFailure;
        throw RfcFailure::ofGroup(group, utf8ToWide(fault->key.empty() ? "RFC_ERROR_LOGON_FAILURE" : fault->key),
                                  utf8ToWide(fault->message.empty() ? "Logon refused" : fault->message));
    }
    if (!image.checkPassword(request.client, request.user, request.password))
        throw RfcFailure::logon(L"Name or password is incorrect (repeat logon)");
    const auto language = findLanguage(request.language.empty() ? attributes.language : request.language);
    if (!language)
        throw RfcFailure::logon(utf8ToWide("Language " + request.language + " is not defined in the system"));
    LogonData logon{request.client, request.user, language->key, language->iso};
    return std::unique_ptr<Session>(new Session(std::move(image), registry, std::move(logon)));
}

const UserAuthorizations& Session::authorizations(std::int64_t dataVersion)
{
    if (dataVersion != authorizationsVersion_) {
        authorizations_ = UserAuthorizations(image_, user());
        authorizationsVersion_ = dataVersion;
    }
    return authorizations_;
}

void Session::checkAlive() const
{
    if (dropped_)
        throw RfcFailure::communication(L"connection to partner broken");
}

void Session::applyEventFault(const std::string& event)
{
    checkAlive();
    const auto fault = image_.takeEventFault(event);
    if (!fault)
        return;
    if (fault->kind == "drop" || fault->group == static_cast<int>(ErrorGroup::CommunicationFailure))
        dropped_ = true;
    if (fault->kind == "drop")
        checkAlive();
    throw RfcFailure::ofGroup(static_cast<ErrorGroup>(fault->group), utf8ToWide(fault->key),
                              utf8ToWide(fault->message));
}

FunctionRef Session::functionDescription(std::wstring_view name)
{
    checkAlive();
    // The lookup itself is a remote call of the system's interface function.
    checkRemoteCall(authorizations(image_.dataVersion()), user(), L"RFC_GET_FUNCTION_INTERFACE");
    const ModuleDefinition* definition = availableModule(registry_, image_, name);
    if (!definition)
        throw RfcFailure(ReturnCode::NotFound, ErrorGroup::AbapApplicationFailure, L"FU_NOT_FOUND",
                         L"Function module " + std::wstring(name) + L" not found");
    return definition->description;
}

TypeRef Session::typeDescription(std::wstring_view name)
{
    checkAlive();
    checkRemoteCall(authorizations(image_.dataVersion()), user(), L"DDIF_FIELDINFO_GET");
    if (auto definition = image_.tableDefinition(name))
        return definition->typeDescription();
    if (auto type = registry_.findType(name))
        return type;
    throw RfcFailure(ReturnCode::NotFound, ErrorGroup::AbapApplicationFailure, L"NOT_FOUND",
                     L"Type " + std::wstring(name) + L" not found");
}

void Session::invoke(FunctionData& data)
{
    checkAlive();
    const std::wstring& name = data.description().name();
    const ModuleDefinition* definition = availableModule(registry_, image_, name);
    if (!definition)
        throw RfcFailure::abapRuntimeError(L"CALL_FUNCTION_NOT_FOUND",
                                           L"Function module " + name + L" not found");
    const auto [numbers, faults] = image_.beginCall(wideToUtf8(name));
    CallLogEntry entry{0, wideToUtf8(name), numbers.module, describeRequest(data),
                       whereLinesOf(data, definition->whereTable), "OK"};
    try {
        const UserAuthorizations& authorized = authorizations(numbers.dataVersion);
        checkRemoteCall(authorized, user(), name);
        if (definition->addOn)
            checkAddOnAuthority(authorized);
        applyFaults(faults);
        CallContext context{image_, attributes_, logon_, authorized, data};
        definition->handler(context);
        applyAnswers(image_.answersFor(entry.module, numbers.module), data);
    } catch (const RfcFailure& failure) {
        entry.result = wideToUtf8(failure.key());
        image_.logCall(entry);
        if (failure.group() == ErrorGroup::CommunicationFailure)
            dropped_ = true;
        throw;
    } catch (const std::exception& e) {
        // An image that cannot be read fails the call as a broken system would.
        entry.result = "SYSTEM_FAILURE";
        image_.logCall(entry);
        throw RfcFailure::abapRuntimeError(L"SYSTEM_FAILURE", utf8ToWide(e.what()));
    }
    image_.logCall(entry);
}

} // namespace zl::platform::sapsim
