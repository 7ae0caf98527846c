/*
 * Assembles the text of a default configuration file from fixed TOML pieces. Two of the pieces,
 * the ignored components and the footprint type queries, come from the shared default lists; the
 * others are written out here. The pieces are joined in array order, and that order decides which
 * TOML table each entry ends up in.
 */
#include "SetupCommands.h"

#include <config/DefaultConfigLists.h>

#include <array>

namespace zl::abap::cli {

// "\u00C3\u00B3" is kept as it is stored in the files of earlier releases: the
// tokens must match the exported column headers byte for byte.
namespace {

using config::kDefaultFootprintsTypeQueriesToml;
using config::kDefaultIgnoredComponentsToml;

constexpr std::array<std::string_view, 5> kDefaultConfigPieces{
    R"(
version = 2 # current config version

[settings]
install = '.'
userdata = 'C:\ProgramData\Corvanta\Zephlane\ABAP Agent'
key = ''
iv = ''

[logging]
level = 'info'

[rfcdata.prd]
retentionperiod = 13
typequeries = [
  { type = 'ALL', query = '/1LT/GLP*' },
  { type = 'ALL', query = '/1LT/SAP*' },
  { type = 'ALL', query = '/ICORP/*' },
  { type = 'ALL', query = '/pgp/wpm*' },
  { type = 'ALL', query = '/CORVA/*' },
  { type = 'ALL', query = '~*' },
  { type = 'ALL', query = '0*' },
  { type = 'ALL', query = '1*' },
  { type = 'ALL', query = '2*' },
  { type = 'ALL', query = '3*' },
  { type = 'ALL', query = '4*' },
  { type = 'ALL', query = '5*' },
  { type = 'ALL', query = '6*' },
  { type = 'ALL', query = '7*' },
  { type = 'ALL', query = '8*' },
  { type = 'ALL', query = '9*' },
  { type = 'ALL', query = 'AQL*' },
  { type = 'ALL', query = 'changes/*' },
  { type = 'ALL', query = 'content/*' },
  { type = 'ALL', query = 'resource/*' },
  { type = 'ALL', query = 'sap/*' },
  { type = 'ALL', query = 'SAPM*' },
  { type = 'ALL', query = 'sapr3/*' },
  { type = 'ALL', query = 'variants*' },
  { type = 'PROG', query = '/sap/*' },
]

[rfcdata.qas]
retentionperiod = 1
tables = ['SCMON_VDATA']

[rfcdata.phd]
separators = [',', '|', "\t"]
mnemonicfieldtokens = [
  'Function Module',
  'Funktionsbaustein',
  'Nombre de report o transacci)"
                                            "\u00C3\u00B3"
                                            R"(n',
  'Path, URL',
  'Program',
  'Report or Transaction name',
  'Report- oder Transaktionsname',
  'Report/Transacci)"
                                            "\u00C3\u00B3"
                                            R"(n',
  'Report/Transaction',
  'TA/Rep.',
  'Task Type',
  'Trans/Rep.',
  'Trans/Rep',
  'Transaction name',
]
stepsfieldtokens = ['# Aufrufe', '# Calls', '# Schritte', '# Steps', '# pasos', 'Calls', 'Connectns', 'Number of steps']
descriptionfieldtokens = ['Short text', 'Kurzbeschreibung', 'Descripci)"
                                            "\u00C3\u00B3"
                                            R"(n breve']

[componentstoignore]
)",
    kDefaultIgnoredComponentsToml,
    R"(
[footprints]
testexecutionqueryingfreq = 5
)",
    kDefaultFootprintsTypeQueriesToml,
    R"(
[zephlane]
token = ''
)"};

} // namespace

std::string defaultConfigText()
{
    std::string text;
    // Nothing is put between the pieces, so each has to bring its own line breaks.
    for (const auto piece : kDefaultConfigPieces)
        text += piece;
    return text;
}

} // namespace zl::abap::cli
