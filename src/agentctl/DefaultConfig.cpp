#include "SetupCommands.h"

namespace zl::abap::cli {

// "\u00C3\u00B3" is kept as it is stored in the files of earlier releases: the
// tokens must match the exported column headers byte for byte.
const std::string_view kDefaultConfigText = R"(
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
components = ['SAP_BASIS', 'SAP_UI', 'SAP_GWFND', 'PERSONAS']

[footprints]
testexecutionqueryingfreq = 5
typequeries = [
  { type = 'ALL', query = '/1LT/GLP*' },
  { type = 'ALL', query = '/1LT/SAP*' },
  { type = 'ALL', query = '/ICORP/*' },
  { type = 'ALL', query = '/CORVA/*' },
  { type = 'ALL', query = 'RFCPING' },
  { type = 'ALL', query = 'RFC_GET_FUNCTION_INTERFACE' },
  { type = 'ALL', query = 'DDIF_FIELDINFO_GET' },
  { type = 'ALL', query = 'SWNC_COLLECTOR_STARTER' },
  { type = 'ALL', query = 'GET_SYSTEM_TIME_REMOTE' },
  { type = 'ALL', query = 'RFC_SYSTEM_INFO' },
  { type = 'ALL', query = 'SCMON_COLLECT' },
  { type = 'T', query = '/SDF/SMON' },
  { type = 'T', query = 'SE16' },
  { type = 'T', query = 'SE12' },
  { type = 'T', query = 'SE11' },
  { type = 'T', query = 'SE37' },
  { type = 'T', query = 'SE38' },
  { type = 'T', query = 'SESSION_MANAGER' },
]

[zephlane]
token = ''
)";

} // namespace zl::abap::cli
