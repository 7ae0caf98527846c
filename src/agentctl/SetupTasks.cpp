// setup upgrade and the switching of every agent task on or off that it shares
// with setup uninstall.
#include "AgentTasks.h"
#include "CliLogger.h"
#include "SetupCommands.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "win/ComError.h"

#include <optional>

namespace zl::abap::cli {

namespace {

struct SwitchWords {
    bool enable;
    std::string_view command; // "Enable"
    std::string_view done;    // "Enabled"
    std::string_view verb;    // "enable"
};

constexpr SwitchWords kEnable{true, "Enable", "Enabled", "enable"};
constexpr SwitchWords kDisable{false, "Disable", "Disabled", "disable"};

// Switches each task in the agent folder one way and returns the process exit code: 0 when all
// were switched or the folder does not exist, 1 on a task-service error. Both directions share
// this path, and only the words and the flag passed to setEnabled differ.
int switchScheduledTasks(const SwitchWords& words)
{
    const auto log = cliLogger();
    log->info("{} scheduled tasks", words.command);
    try {
        const auto service = util::connectTaskService(agentTaskEnvironment());
        const auto root = util::getRootTaskFolder(service);
        std::optional<util::TaskFolder> folder;
        // The folder lookup has its own handler because an absent folder means no task was ever
        // registered, which counts as success; a different lookup error is logged and gives 1.
        try {
            folder = root.getFolder(util::kAgentTaskFolder);
        } catch (const _com_error& e) {
            if (e.Error() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                log->info("Zephlane task folder not found; no scheduled tasks to {}", words.verb);
                return 0;
            }
            log->error("Error getting task folder: {}", util::toUtf8(e.ErrorMessage()));
            return 1;
        }
        // Nothing is rolled back: if the second of three tasks throws, the first stays switched,
        // the third is untouched, and the closing line is not logged.
        for (auto& task : util::getRegisteredTasks(*folder)) {
            const std::string name = util::getTaskName(task);
            task.setEnabled(words.enable);
            log->info("{} task: {}", words.done, name);
        }
        log->info("{} scheduled tasks", words.done);
        return 0;
    } catch (const _com_error& e) {
        log->error("Could not {} scheduled tasks: {}", words.verb, util::toUtf8(e.ErrorMessage()));
        return 1;
    }
}

} // namespace

int enableScheduledTasks()
{
    return switchScheduledTasks(kEnable);
}

int disableScheduledTasks()
{
    return switchScheduledTasks(kDisable);
}

int cmd_setup_upgrade(const CommandOptions&)
{
    return enableScheduledTasks();
}

} // namespace zl::abap::cli
