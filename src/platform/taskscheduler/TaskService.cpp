/*
 * Maps folder and task operations onto files in the unit directory and calls to systemctl. A
 * TaskService hands out the root folder, the root hands out task folders, and these hand out
 * RegisteredTask objects; all of them share one immutable settings object. The files are the
 * lasting state: lookups read them again, while a RegisteredTask carries its own copy of the
 * definition. Changes reach the files before systemd is told to reload. When timersActive is false
 * the systemctl steps are skipped.
 */
#include "TaskService.h"

#include "SystemCtl.h"
#include "UnitFiles.h"
#include "win/ComError.h"
#include "win/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace zl::platform::tasks {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr std::string_view kFolderMarkerSuffix = ".taskfolder";

[[noreturn]] void throwWin32(DWORD code) { throw _com_error(HRESULT_FROM_WIN32(code)); }

// A file-system failure as the HRESULT of its errno.
template <typename Function>
auto withFileErrors(Function function)
{
    // Permission errors, EACCES and EPERM, become E_ACCESSDENIED and other codes E_FAIL. An
    // exception that is not a std::system_error passes through unchanged.
    try {
        return function();
    } catch (const fs::filesystem_error& e) {
        throw _com_error(e.code().value() == EACCES || e.code().value() == EPERM ? E_ACCESSDENIED : E_FAIL);
    } catch (const std::system_error& e) {
        throw _com_error(e.code().value() == EACCES || e.code().value() == EPERM ? E_ACCESSDENIED : E_FAIL);
    }
}

// An account maps when the system knows it and its user id is not 0. Testing the id rather than
// the name also rejects a differently named account with root's id.
bool accountMaps(const std::string& account)
{
    if (account.empty())
        return false;
    const passwd* entry = ::getpwnam(account.c_str());
    return entry != nullptr && entry->pw_uid != 0;
}

} // namespace

TaskServiceSettings taskServiceSettingsFromEnvironment(std::string account)
{
    TaskServiceSettings settings;
    // A variable that is set but empty counts as unset, here and for ZL_SYSTEMCTL.
    if (const char* directory = std::getenv("ZL_TASK_UNIT_DIRECTORY"); directory != nullptr && *directory != '\0')
        settings.unitDirectory = directory;
    const char* systemctl = std::getenv("ZL_SYSTEMCTL");
    if (systemctl != nullptr && *systemctl != '\0')
        settings.systemctl = systemctl;
    std::error_code ec;
    // A configured program turns timers on even where systemd is not running. The error_code
    // overload makes a failed directory check count as false instead of throwing.
    settings.timersActive = (systemctl != nullptr && *systemctl != '\0') || fs::is_directory("/run/systemd/system", ec);
    settings.account = std::move(account);
    return settings;
}

RegisteredTask::RegisteredTask(std::shared_ptr<const TaskServiceSettings> settings, std::string name,
                               TaskDefinition definition)
    : settings_(std::move(settings)), name_(std::move(name)), definition_(std::move(definition))
{
}

void RegisteredTask::setEnabled(bool enabled)
{
    // The copy in memory changes first, then the unit files, then systemd. A throw in a later step
    // leaves the earlier ones done.
    definition_.settings.enabled = enabled;
    withFileErrors([&] {
        writeTaskUnits(settings_->unitDirectory, name_, definition_, settings_->account);
        return 0;
    });
    if (settings_->timersActive) {
        // systemd must reread the rewritten units before the timer is switched. --now also starts
        // or stops the timer at once, beyond the change for the next boot.
        requireSystemctl(settings_->systemctl, {"daemon-reload"});
        requireSystemctl(settings_->systemctl, {enabled ? "enable" : "disable", "--now", timerUnitName(name_)});
    }
}

long RegisteredTask::stop()
{
    if (!settings_->timersActive)
        return S_FALSE;
    const std::string service = serviceUnitName(name_);
    // A non-zero status is an answer here, not an error, so this call uses runSystemctl rather
    // than requireSystemctl. The service unit is stopped, not the timer, so later scheduled runs
    // are unaffected.
    if (runSystemctl(settings_->systemctl, {"is-active", "--quiet", service}) != 0)
        return S_FALSE;
    requireSystemctl(settings_->systemctl, {"stop", service});
    return S_OK;
}

TaskFolder::TaskFolder(std::shared_ptr<const TaskServiceSettings> settings, std::string path)
    : settings_(std::move(settings)), path_(std::move(path))
{
}

fs::path TaskFolder::markerOf(std::string_view name) const
{
    return settings_->unitDirectory / (std::string(name) + std::string(kFolderMarkerSuffix));
}

void TaskFolder::requireTaskFolder() const
{
    // Tasks live only in the folders below the root.
    if (isRoot())
        throwWin32(ERROR_FILE_NOT_FOUND);
}

TaskFolder TaskFolder::createFolder(std::string_view name) const
{
    // Folders exist one level deep, so creation works from the root alone. Refusing both
    // separators keeps the name a single file name within the unit directory.
    if (!isRoot() || name.empty() || name.find_first_of("\\/") != std::string_view::npos)
        throw _com_error(E_INVALIDARG);
    const fs::path marker = markerOf(name);
    withFileErrors([&] {
        fs::create_directories(settings_->unitDirectory);
        return 0;
    });
    // O_EXCL: of two creators one finds the folder made.
    UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno == EEXIST)
            throwWin32(ERROR_ALREADY_EXISTS);
        throw _com_error(errno == EACCES || errno == EPERM ? E_ACCESSDENIED : E_FAIL);
    }
    const std::string text = "Task folder \\" + std::string(name) + " of the scheduled tasks.\n";
    // A short write counts as a failure. The text is for people; getFolder tests just that the
    // marker exists.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw _com_error(E_FAIL);
    return TaskFolder(settings_, "\\" + std::string(name));
}

TaskFolder TaskFolder::getFolder(std::string_view name) const
{
    if (!isRoot() || !fs::exists(markerOf(name)))
        throwWin32(ERROR_FILE_NOT_FOUND);
    return TaskFolder(settings_, "\\" + std::string(name));
}

RegisteredTask TaskFolder::getTask(std::string_view name) const
{
    requireTaskFolder();
    // An empty result means that there is no such task, whereas a file-system failure arrives as
    // an exception from withFileErrors.
    auto definition = withFileErrors([&] { return readTaskDefinition(settings_->unitDirectory, name); });
    if (!definition)
        throwWin32(ERROR_FILE_NOT_FOUND);
    return RegisteredTask(settings_, std::string(name), std::move(*definition));
}

std::vector<RegisteredTask> TaskFolder::getTasks() const
{
    std::vector<RegisteredTask> tasks;
    // The root answers with an empty list, while getTask on the root throws.
    if (isRoot())
        return tasks;
    for (const auto& name : withFileErrors([&] { return listTaskNames(settings_->unitDirectory); }))
        tasks.push_back(getTask(name));
    return tasks;
}

RegisteredTask TaskFolder::registerTaskDefinition(std::string_view name, const TaskDefinition& definition) const
{
    requireTaskFolder();
    if (name.empty())
        throw _com_error(E_INVALIDARG);
    withFileErrors([&] {
        writeTaskUnits(settings_->unitDirectory, name, definition, settings_->account);
        return 0;
    });
    if (settings_->timersActive) {
        requireSystemctl(settings_->systemctl, {"daemon-reload"});
        // A definition that is not enabled is written and reloaded without the timer being
        // enabled.
        if (definition.settings.enabled)
            requireSystemctl(settings_->systemctl, {"enable", "--now", timerUnitName(name)});
    }
    return RegisteredTask(settings_, std::string(name), definition);
}

void TaskFolder::deleteTask(std::string_view name) const
{
    // Called for its exception: an unknown task ends here with ERROR_FILE_NOT_FOUND, before
    // systemctl runs or files are touched.
    getTask(name);
    // The timer is disabled while its unit file still exists. The exit status is ignored, so a
    // refusal by systemctl does not block the removal, though failing to start the program still
    // throws.
    if (settings_->timersActive)
        runSystemctl(settings_->systemctl, {"disable", "--now", timerUnitName(name)});
    withFileErrors([&] {
        removeTaskUnits(settings_->unitDirectory, name);
        return 0;
    });
    // Reloading after the removal makes systemd drop the deleted units.
    if (settings_->timersActive)
        requireSystemctl(settings_->systemctl, {"daemon-reload"});
}

// Shared ownership lets folders and tasks outlive the service that produced them.
TaskService::TaskService(TaskServiceSettings settings)
    : settings_(std::make_shared<const TaskServiceSettings>(std::move(settings)))
{
}

TaskFolder TaskService::getFolder(std::string_view path) const
{
    // Only the root can be opened here; a task folder is reached through getFolder on the root.
    if (path != "\\")
        throwWin32(ERROR_FILE_NOT_FOUND);
    return TaskFolder(settings_, "\\");
}

void TaskService::setUserId(TaskDefinition& definition, std::string_view name) const
{
    constexpr std::array<std::string_view, 4> serviceNames = {"NT AUTHORITY\\NetworkService", "NetworkService",
                                                             "S-1-5-20", "NT AUTHORITY\\NETWORK SERVICE"};
    // The comparison is exact and case-sensitive, so just these four spellings match.
    bool known = false;
    for (const auto candidate : serviceNames)
        known = known || candidate == name;
    if (!known || !accountMaps(settings_->account))
        throwWin32(ERROR_NONE_MAPPED);
    // Stores the name as given, not the account it maps to; the account reaches the units
    // separately, from the settings. A throw above leaves the definition unchanged.
    definition.userId = std::string(name);
}

} // namespace zl::platform::tasks
