/*
 * Joins pieces of text into one sample config file and parses it with its comments when it is
 * first asked for; later calls get the same object. The two default lists are spliced in as TOML
 * text from their own header, which makes the order of the pieces part of the sample's meaning.
 * The result is shared and const, so the migration copies values out of it.
 */
#include "ConfigMigration.h"
#include "DefaultConfigLists.h"

#include <array>
#include <sstream>
#include <string>
#include <string_view>

namespace zl::abap::config {

namespace {

// The sample version-2 file. Secrets are empty and the key is not set, so the
// sample stores them in plain text.
constexpr std::array<std::string_view, 5> kTemplateV2Pieces{
    R"(# Zephlane ABAP Agent configuration, format version 2.
version = 2

# Where the agent is installed and where it keeps its data ("public" and "private").
[settings]
install = '/opt/zephlane/abap-agent'
userdata = '/var/lib/zephlane/abap-agent'
# Hex text of the protected installation key and of the IV of stored secrets;
# both empty when secrets are stored in plain text.
key = ''
iv = ''

[logging]
# trace, debug, info, warning, error, critical or off
level = 'info'
flushinterval = 5
flushlevel = 'info'
consolelevel = 'info'
# Days after which log files are deleted.
retentionperiod = 14

[footprints]
# Seconds between two questions for an open test execution.
testexecutionqueryingfreq = 20
# Minutes without a test execution after which the SCMON data is refreshed.
scmonrecollectionfreqmins = 10
# SCMON roots that are never reported.
)",
    kDefaultFootprintsTypeQueriesToml,
    R"(
# Delivery units whose packages the build map leaves out.
[componentstoignore]
)",
    kDefaultIgnoredComponentsToml,
    R"(
# Months of usage history kept for a production system, and the objects it covers.
[rfcdata.prd]
retentionperiod = 13
typequeries = [
    { type = 'ALL', query = '*' },
]

[rfcdata.qas]
retentionperiod = 1
tables = ["TADIR", "TDEVC"]

# How exported performance-history files are read.
[rfcdata.phd]
separators = [";", ",", "\t"]
mnemonicfieldtokens = ["Mnemonic"]
stepsfieldtokens = ["Steps"]
descriptionfieldtokens = ["Description"]

# One SAP destination per [[rfc]]; user name and password are stored encrypted
# when a key is set.
[[rfc]]
name = 'QAS'
hostname = 'qas.example.com'
sysnr = '00'
client = '100'
language = 'EN'
username = ''
password = ''
cachedusage = false

[[rfc]]
name = 'PRD'
hostname = 'prd.example.com'
sysnr = '00'
client = '100'
language = 'EN'
username = ''
password = ''
router = '/H/saprouter.example.com/S/3299/H/'
cachedusage = false
maxretries = 10
retrieswait = 1

# One [[pipeline]] per application: the tested system ("qas", or "dev" for a
# development system), the production system and the lab id at the backend.
[[pipeline]]
appname = 'My application'
name = 'My_application'
qas = 'QAS'
prd = 'PRD'
labid = ''
disablesetref = false

[zephlane]
# The access token, stored encrypted when a key is set.
token = ''
delaybetweenmods = 300
clientattempts = 5

[http]
disableSslCheck = false

[proxy]
server = 'http://proxy.example.com:3128'
)"};

} // namespace

const CommentedDocument& migrationTemplateV2()
{
    // A local static is initialised once even when several threads call at the same time; the
    // others wait. If the parse throws, the variable stays uninitialised and the next call tries
    // again.
    static const CommentedDocument document = [] {
        std::string joined;
        // TOML assigns a key to the table header last read, so the typequeries text must directly
        // follow the [footprints] piece and the components text the [componentstoignore] piece.
        // The literal after each list starts with a line break, which keeps its own text off the
        // list's last line.
        for (const auto piece : kTemplateV2Pieces)
            joined += piece;
        std::istringstream text(joined);
        // The second argument takes the place of a file name in toml11's error messages.
        return toml::parse<toml::preserve_comments>(text, "configMigration: migrationTemplateV2");
    }();
    return document;
}

} // namespace zl::abap::config
