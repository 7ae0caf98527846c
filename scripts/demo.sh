#!/usr/bin/env bash
# The agent end to end in a temporary directory: two simulated SAP systems (QAS
# with a generated repository, PRD with the same repository and workload
# statistics naming objects of some of its packages), a service user with the authorisations the
# agent needs, the backend stand-in on 127.0.0.1, a configuration with encrypted
# secrets, and watcher's actions on one pipeline.
#   scripts/demo.sh           a repository of 200,000 objects
#   scripts/demo.sh --small   2,000 objects, a few seconds beyond the build (CI)
#   --keep                    keep the temporary directory and print where it is
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tadir_rows=200000
used_packages=20
keep=false
for arg in "$@"; do
  case "$arg" in
    --small) tadir_rows=2000 ;;
    --keep) keep=true ;;
    *) echo "usage: scripts/demo.sh [--small] [--keep]" >&2; exit 2 ;;
  esac
done

build="$root/build"
watcher="$build/src/watcher/watcher"
demokeys="$build/src/watcher/demokeys"
demoreport="$build/src/watcher/demoreport"
sapsim="$build/src/platform/sapsim/sapsim"
backendsim="$build/src/platform/backendsim/backendsim"

client=100
service_user=ZL_AGENT
pipeline=DEMO
backend_pid=

say() { echo "demo: $*"; }

# Configured and built as scripts/test.sh does, only the programs the demo runs.
build_programs() {
  "$root/scripts/setup.sh"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  local targets=(watcher demokeys demoreport sapsim)
  if ninja -C "$build" -t targets all | grep -q '^backendsim:'; then
    targets+=(backendsim)
  fi
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
}

cleanup() {
  if [[ -n "$backend_pid" ]]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
  if $keep; then
    say "kept $demo"
  else
    rm -rf "$demo"
  fi
}

random_secret() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# One authorisation of the service user: grant IMAGE OBJECT FIELD=VALUE[,VALUE...]...
grant() {
  local image=$1 object=$2
  shift 2
  "$sapsim" add-auth "$image" "$client" "$service_user" "$object" "$@" >/dev/null
}

# The agent's SAP user: not the default administrator, only what the agent needs
# (the list the administration program's authorisation check reports on).
create_service_user() {
  local image=$1 password=$2
  printf '%s\n' "$password" | "$sapsim" add-user "$image" "$client" "$service_user" >/dev/null
  grant "$image" /CORVA/OBJ /CORVA/CMP=CORE ACTVT=16
  grant "$image" S_ADMI_FCD S_ADMI_FCD=SCMA,SCMD
  grant "$image" S_RFC RFC_TYPE=FUNC ACTVT=16 \
    RFC_NAME=/CORVA/RFC_GET_TABLE_DATA,/CORVA/RFC_GET_TABLE_DATA2,/CORVA/RFC_GET_TABLE_ROW_COUNT,/CORVA/RFC_GET_NAMETAB,/CORVA/RFC_GET_FIORI_DESCS,/CORVA/RFC_GET_IMPORTED_TRS,/CORVA/RFC_GET_ST03_DATA,/CORVA/RFC_GET_STAD_DATA,/CORVA/RFC_SCAN_SOURCE,RFCPING,RFC_SYSTEM_INFO,RFC_GET_FUNCTION_INTERFACE,DDIF_FIELDINFO_GET,GET_SYSTEM_TIME_REMOTE,RFC_GET_TABLE_ENTRIES,SCMON_COLLECT,SWNC_COLLECTOR_GET_AGGREGATES,SWNC_COLLECTOR_STARTER
  grant "$image" S_RFC RFC_TYPE=FUGR ACTVT=16 RFC_NAME=SYSU,SRFC,RFC1,SDIFRUNTIME,PERF_TRA_DIA,SCSM_COLLECTOR
  grant "$image" S_TABU_NAM ACTVT=03 \
    TABLE=DD03L,O2APPL,SCMON_CONFIG,SCMON_VDATA,SPROXREG,TADIR,TDEVC,TFDIR,TMDIR,TRDIR,TSTC,TSTCP,TTZCU,UST04,UST10C,UST10S,UST12,WBCROSSGT,WBCROSSI,WDY_COMPONENT,CVERS,ENHINCINX
  grant "$image" S_TABU_RFC ACTVT=03
  grant "$image" S_TOOLS_EX AUTH=S_TOOLS_EX_A
}

# The add-on's modules this simulator has; later ones are named and skipped.
install_addon() {
  local image=$1 module missing=()
  for module in /CORVA/RFC_GET_TABLE_DATA2 /CORVA/RFC_GET_TABLE_DATA /CORVA/RFC_GET_TABLE_ROW_COUNT \
    /CORVA/RFC_GET_NAMETAB /CORVA/RFC_GET_STAD_DATA /CORVA/RFC_SCAN_SOURCE /CORVA/RFC_GET_IMPORTED_TRS \
    /CORVA/RFC_GET_ST03_DATA /CORVA/RFC_GET_FIORI_DESCS; do
    "$sapsim" module "$image" "$module" install >/dev/null 2>&1 || missing+=("$module")
  done
  if ((${#missing[@]})); then
    say "$(basename "$image" .db): add-on modules not in the simulator yet: ${missing[*]}"
  fi
}

# One simulated system: create IMAGE SYSID HOST
create_system() {
  local image="$landscape/$1.db" sysid=$1 host=$2
  "$sapsim" create "$image" --sysid "$sysid" --sysnr 00 --host "$host" >/dev/null
  install_addon "$image"
  create_service_user "$image" "$sap_password"
}

create_landscape() {
  mkdir -p "$landscape"
  sap_password=$(random_secret)
  create_system QAS sapqas
  create_system PRD sapprd
  "$sapsim" generate "$landscape/QAS.db" --tadir "$tadir_rows" --seed 7 >/dev/null
  "$sapsim" generate "$landscape/PRD.db" --tadir "$tadir_rows" --seed 7 --used-packages "$used_packages" \
    >"$demo/usage.txt"
  say "simulated systems QAS and PRD (repository of $tadir_rows objects), user $service_user"
  say "PRD's workload statistics use $(grep -c '^used package ' "$demo/usage.txt") packages"
}

# What the stand-in received and the saved build map, opened with the key and without it.
show_build_map() {
  if [[ -n "$backend_pid" ]]; then
    say "the backend stand-in received:"
    "$demoreport" backend "$backend_port" "$demo/backend.pem"
    local uploaded expected
    uploaded=$("$demoreport" backend "$backend_port" "$demo/backend.pem" | sed -n 's/^build maps of [0-9]* packages: //p' |
      tr -d ' ' | tr ',' '\n' | sort)
    expected=$(sed -n 's/^used package //p' "$demo/usage.txt" | sort)
    if [[ "$uploaded" != "$expected" ]]; then
      say "the uploaded packages are not the ones PRD uses" >&2
      exit 1
    fi
    say "the uploaded packages are exactly the ones PRD uses"
  fi
  say "data.db of the build map:"
  "$demoreport" database "$userdata/private/BuildMapping/$pipeline/data.db" "$key"
}

# The backend stand-in, when this build has it: HTTPS on 127.0.0.1, an ephemeral
# port from its ready line ("backendsim ready port=<port>"), its certificate
# trusted through SSL_CERT_FILE, and a token it accepts.
start_backend() {
  backend_token="demo-without-backend"
  if [[ ! -x "$backendsim" ]]; then
    say "backend stand-in not built yet ($backendsim missing): backend step skipped"
    return
  fi
  "$backendsim" --host 127.0.0.1 --port 0 --cert-file "$demo/backend.pem" --token-file "$demo/backend.token" \
    >"$demo/backend.out" 2>"$demo/backend.err" &
  backend_pid=$!
  local line="" tries
  for ((tries = 0; tries < 100; tries++)); do
    line=$(grep -m1 '^backendsim ready port=' "$demo/backend.out" || true)
    [[ -n "$line" ]] && break
    if ! kill -0 "$backend_pid" 2>/dev/null; then
      cat "$demo/backend.err" >&2
      say "backend stand-in ended before it was ready" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ -z "$line" ]]; then
    say "backend stand-in not ready after 10 s" >&2
    exit 1
  fi
  backend_port=${line#backendsim ready port=}
  backend_token=$(<"$demo/backend.token")
  export SSL_CERT_FILE="$demo/backend.pem"
  say "backend stand-in on https://127.0.0.1:$backend_port"
}

encrypt() { printf '%s\n' "$1" | "$demokeys" encrypt "$key" "$iv"; }

# The [[rfc]] table of one simulated system: destination SYSID HOST
destination() {
  cat <<EOF
[[rfc]]
name = '$1_$client'
hostname = '$2'
sysnr = '00'
client = '$client'
language = 'EN'
username = '$user'
password = '$password'
cachedusage = false
EOF
}

write_config() {
  read -r key iv < <("$demokeys" new)
  local user password token
  user=$(encrypt "$service_user")
  password=$(encrypt "$sap_password")
  token=$(encrypt "$backend_token")
  mkdir -p "$(dirname "$config")"
  cat >"$config" <<EOF
version = 2

[settings]
install = '$install'
userdata = '$userdata'
key = '$key'
iv = '$iv'

[logging]
level = 'info'
consolelevel = 'info'

[footprints]
testexecutionqueryingfreq = 5
typequeries = []

[componentstoignore]
components = ['SAP_BASIS', 'SAP_UI', 'SAP_GWFND', 'PERSONAS']

[rfcdata.prd]
retentionperiod = 1
typequeries = []

[rfcdata.qas]
retentionperiod = 1
tables = []

[rfcdata.phd]
separators = [';']
mnemonicfieldtokens = ['Mnemonic']
stepsfieldtokens = ['Steps']
descriptionfieldtokens = ['Description']

$(destination QAS sapqas)

$(destination PRD sapprd)

[[pipeline]]
appname = 'Demo'
qas = 'QAS_$client'
prd = 'PRD_$client'
labid = 'demo-lab'
name = '$pipeline'

[zephlane]
token = '$token'
delaybetweenmods = 1
EOF
  say "configuration $config (secrets encrypted)"
}

# One import into QAS: import_transport REQUEST TIME OBJECT-LINES... (OBJECT,OBJ_NAME,MASTERTYPE,MASTERNAME,OBJFUNC)
import_transport() {
  local request=$1 time=$2
  shift 2
  printf 'OBJECT,OBJ_NAME,MASTERTYPE,MASTERNAME,OBJFUNC\n' >"$demo/$request.csv"
  printf '%s\n' "$@" >>"$demo/$request.csv"
  "$sapsim" import-transport "$landscape/QAS.db" "$request" "$demo/$request.csv" --time "$time" --user DEVELOPER \
    >/dev/null
}

# Transports imported into QAS after the build map, changing code units it
# holds: a method; a function module, and another one deleted from its group;
# a table a program uses; an enhancement of a used class's method.
record_transports() {
  local picked clas method group changed_fm deleted_fm program pool
  picked=$("$demoreport" pick "$userdata/private/BuildMapping/$pipeline/data.db" "$key")
  read -r _ clas method < <(grep '^class ' <<<"$picked")
  read -r _ group changed_fm deleted_fm < <(grep '^group ' <<<"$picked")
  read -r _ program < <(grep '^program ' <<<"$picked")
  pool=$(printf '%-30s' "$clas" | tr ' ' '=')CP
  printf 'OTYPE,NAME,INCLUDE,DIRECT\nTY,ZDEMO_ORDERS,%s,X\n' "$program" >"$demo/wbcrossgt.csv"
  "$sapsim" load "$landscape/QAS.db" WBCROSSGT "$demo/wbcrossgt.csv" >/dev/null
  printf 'ENHNAME,VERSION,ID,FULL_NAME,PROGRAMNAME\nZDEMO_ENH,A,1,\\TY:%s\\ME:%s,%s\n' "$clas" "$method" "$pool" \
    >"$demo/enhincinx.csv"
  "$sapsim" load "$landscape/QAS.db" ENHINCINX "$demo/enhincinx.csv" >/dev/null
  local hour
  hour=$(date -u -d '+1 hour' +%Y%m%d%H)
  import_transport QASK900001 "${hour}0100" "METH,$(printf '%-30s' "$clas")$method,,,"
  import_transport QASK900002 "${hour}0200" "FUNC,$changed_fm,FUGR,$group," "FUNC,$deleted_fm,FUGR,$group,D"
  import_transport QASK900003 "${hour}0300" "TABU,ZDEMO_ORDERS,TABL,ZDEMO_ORDERS,"
  import_transport QASK900004 "${hour}0400" "ENHO,ZDEMO_ENH,,,"
  say "QAS imported QASK900001 (method $method of $clas), QASK900002 ($changed_fm changed, $deleted_fm deleted"
  say "  from $group), QASK900003 (table ZDEMO_ORDERS, used by $program), QASK900004 (enhancement of $clas=>$method)"
}

# Each build-modifications session the stand-in received, with its document in short.
show_build_mods() {
  [[ -n "$backend_pid" ]] || return 0
  say "the backend stand-in received:"
  "$demoreport" mods "$backend_port" "$demo/backend.pem"
}

# A second run finds nothing new.
run_build_mods_again() {
  say "watcher BUILD_MODS $pipeline again"
  (cd "$install" && "$watcher" BUILD_MODS "$pipeline") | grep -F "No new build modifications found. Exiting." ||
    { say "the second BUILD_MODS run did not end with nothing new" >&2; exit 1; }
}

# A one-shot action, started as the scheduled task starts it: from the install
# folder, with the action word and the pipeline.
run_action() {
  local action=$1 status=0
  say "watcher $action $pipeline"
  (cd "$install" && "$watcher" "$action" "$pipeline") || status=$?
  if ((status == 0)); then
    say "$action done"
  else
    say "$action failed with exit code $status" >&2
    exit 1
  fi
}

# FOOTPRINTS runs until stopped: a few seconds, then SIGTERM, which ends it with 0.
run_footprints() {
  local seconds=$1 status=0 pid tries
  say "watcher FOOTPRINTS $pipeline for ${seconds} s"
  (cd "$install" && exec "$watcher" FOOTPRINTS "$pipeline") &
  pid=$!
  for ((tries = 0; tries < seconds * 10; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  footprints_status "$status"
}

footprints_status() {
  if (($1 == 0)); then
    say "FOOTPRINTS stopped"
  else
    say "FOOTPRINTS failed with exit code $1" >&2
    exit 1
  fi
}

# One request to the backend stand-in with the demo's token.
backend_call() {
  local method=$1 path=$2
  shift 2
  curl -sS --fail --cacert "$demo/backend.pem" -X "$method" -H "Authorization: Bearer $backend_token" \
    -H 'Content-Type: application/json' "https://127.0.0.1:$backend_port$path" "$@"
}

# Waits (at most LIMIT seconds) until FILE holds TEXT while PID runs.
wait_for_log() {
  local file=$1 text=$2 limit=$3 pid=$4 tries
  for ((tries = 0; tries < limit * 10; tries++)); do
    grep -qF -- "$text" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# FOOTPRINTS on an open test execution: a build and an open execution on the
# backend, activity of QAS's users once the watcher took its SCMON baseline,
# one footprints upload, then SIGINT and what the backend received.
footprints_upload() {
  if [[ -z "${backend_port:-}" ]] || ! command -v curl >/dev/null; then
    say "no backend stand-in or no curl: FOOTPRINTS runs without a test execution"
    run_footprints 3
    return
  fi
  local branch="QAS sapqas" out="$demo/footprints.out" status=0 pid
  backend_call POST /api/v3/agents/build-sessions \
    -d "{\"checksum\":\"demo\",\"appName\":\"Demo\",\"buildName\":\"demo-1\",\"branchName\":\"$branch\"}" >/dev/null
  say "watcher FOOTPRINTS $pipeline on build demo-1 of Demo/$branch"
  (cd "$install" && exec "$watcher" FOOTPRINTS "$pipeline") >"$out" 2>&1 &
  pid=$!
  if ! wait_for_log "$out" "SCMON baseline collected" 60 "$pid"; then
    wait "$pid" || status=$?
    cat "$out" >&2
    footprints_status "$status"
    return
  fi
  # Steps that started 2-3 s before the next batch's collectors publish them: inside its window.
  "$sapsim" activity "$landscape/QAS.db" --steps 20 --seed 3 --min-age 2 --max-age 3 >/dev/null
  backend_call POST /api/v3/testExecution -d "{\"labId\":\"demo-lab\",\"testStage\":\"demo\",\"appName\":\"Demo\",\
\"agentId\":\"\",\"branchName\":\"$branch\",\"buildName\":\"demo-1\"}" >/dev/null
  say "test execution open on demo-lab; 20 steps of activity queued on QAS"
  if ! wait_for_log "$out" "Methods count:" 60 "$pid"; then
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
    cat "$out" >&2
    say "no footprints upload within 60 s" >&2
    exit 1
  fi
  wait_for_log "$out" "SCMON diff is empty" 30 "$pid" || true
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  grep -E "SCMON diff|Methods count|Reference build|Processing .* interval" "$out" | sed 's/^/  /'
  say "the backend received:"
  curl -sS --fail --cacert "$demo/backend.pem" "https://127.0.0.1:$backend_port/_sim/state" >"$demo/state.json"
  if command -v jq >/dev/null; then
    jq -r '"  agent events before the execution opened: \([.agentEvents[].type] | map(tostring) | join(", "))",
      (.testExecutions[] | "  execution \(.executionId) (\(.buildSessionId)): reference builds \(.referenceBuilds | join(", ")),",
      "    agent events \([.agentEvents[].type] | map(tostring) | join(", ")), pings \(.pings | length),",
      "    footprints posts \(.footprints | length), methods \([.footprints[].document.methods | length] | add // 0), the first:",
      (.footprints[].document.methods[:8][] | "      \(.)"))' "$demo/state.json" 2>/dev/null ||
      head -c 2000 "$demo/state.json"
  else
    head -c 2000 "$demo/state.json"
  fi
  echo
  footprints_status "$status"
}

build_programs
demo=$(mktemp -d "${TMPDIR:-/tmp}/zl-demo-XXXXXX")
trap cleanup EXIT
landscape="$demo/landscape"
install="$build/src/watcher"
userdata="$demo/userdata"
export PROGRAMDATA="$demo/ProgramData"
export ZL_SAP_LANDSCAPE="$landscape"
export ZL_MACHINE_KEY="$demo/machine.key"
config="$PROGRAMDATA/Corvanta/Zephlane/ABAP Agent/config/config.toml"

create_landscape
start_backend
write_config
"$watcher" --version
run_action INIT_BUILD_MAP
show_build_map
record_transports
run_action BUILD_MODS
show_build_mods
run_build_mods_again
footprints_upload
say "logs in $userdata/public/Logs/$pipeline and $PROGRAMDATA/Corvanta/Zephlane/ABAP Agent/public/Logs/watcher"
