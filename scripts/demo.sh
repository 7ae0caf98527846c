#!/usr/bin/env bash
# The agent installed and run end to end in a temporary directory, driven
# through agentctl as an administrator would: two simulated SAP systems (QAS
# with a generated repository, PRD with the same repository and workload
# statistics naming objects of some of its packages), a service user holding
# exactly the authorisations the agent needs, the backend stand-in on
# 127.0.0.1, then setup install, the backend token, the destinations, a
# pipeline, the scheduled tasks, each action started from its unit (the build
# map first from PRD's workload statistics under the default configuration,
# then again from the usage that rfc phd imports from export files), a test
# execution and finally security decrypt.
#   scripts/demo.sh           a repository of 200,000 objects
#   scripts/demo.sh --small   2,000 objects, a few tens of seconds beyond the build (CI)
#   --keep                    keep the temporary directory and print where it is
# Nothing outside the temporary directory changes: the service account is an
# existing unprivileged one, units go into the directory, systemctl is a
# recording script there.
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
demoreport="$build/src/watcher/demoreport"
sapsim="$build/src/platform/sapsim/sapsim"
backendsim="$build/src/platform/backendsim/backendsim"

client=100
service_user=ZL_AGENT
pipeline=DEMO
app=Demo
labid='demo-lab'
qas=QAS_$client
prd=PRD_$client
backend_pid=
footprints_pid=
demo=

say() { echo "demo: $*"; }
fail() {
  say "$*" >&2
  exit 1
}
step() { printf '\n===== %s =====\n' "$*"; }

# Configured and built as scripts/test.sh does, only the programs the demo runs.
build_programs() {
  "$root/scripts/setup.sh"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" --target agentctl watcher sweeper sapnwrfc demoreport sapsim backendsim
}

cleanup() {
  if [[ -n "$footprints_pid" ]]; then
    kill -KILL "$footprints_pid" 2>/dev/null || true
    wait "$footprints_pid" 2>/dev/null || true
  fi
  if [[ -n "$backend_pid" ]]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
  [[ -n "$demo" ]] || return 0
  if $keep; then
    say "kept $demo"
  else
    rm -rf "$demo"
  fi
}

random_secret() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# The temporary root: everything the installation touches lies below it.
make_demo_root() {
  demo=$(mktemp -d "${TMPDIR:-/tmp}/zl-demo-XXXXXX")
  # The service account walks through it to the install folder and the landscape.
  chmod 0755 "$demo"
  landscape="$demo/landscape"
  install="$demo/install"
  units="$demo/units"
  export PROGRAMDATA="$demo/ProgramData"
  export ZL_SAP_LANDSCAPE="$landscape"
  export ZL_MACHINE_KEY="$demo/machine.key"
  export ZL_TASK_UNIT_DIRECTORY="$units"
  export ZL_SYSTEMCTL="$demo/bin/systemctl"
  config="$PROGRAMDATA/Corvanta/Zephlane/ABAP Agent/config/config.toml"
  # No proxy of the host's environment reaches the backend stand-in.
  unset ZL_PROXY_SERVER ZL_PROXY ZL_PROXY_USERNAME ZL_PROXY_PASSWORD
}

# The service account the tasks run as: an existing unprivileged account, so
# that setup install creates none. The administration needs root: the task
# account must be another account than the folders' owner (the install folder
# is refused to an account that could write it), and only root gives folders
# that account's group.
choose_service_account() {
  ((EUID == 0)) || fail "run the demo as root (sudo scripts/demo.sh): agentctl administers the agent as root"
  export ZL_SERVICE_ACCOUNT=${ZL_SERVICE_ACCOUNT:-nobody}
  id "$ZL_SERVICE_ACCOUNT" >/dev/null 2>&1 || fail "service account $ZL_SERVICE_ACCOUNT does not exist"
  (($(id -u "$ZL_SERVICE_ACCOUNT") != 0)) || fail "the service account must not be root"
  service_group=$(id -gn "$ZL_SERVICE_ACCOUNT")
  say "service account $ZL_SERVICE_ACCOUNT (group $service_group)"
}

# Stands in for systemctl: records each call, and answers is-active with
# "inactive" (3) as systemctl does for a unit that is not running.
write_systemctl_recorder() {
  mkdir -p "$demo/bin"
  cat >"$ZL_SYSTEMCTL" <<EOF
#!/bin/sh
echo "systemctl \$*" >>"$demo/systemctl.log"
[ "\$1" = is-active ] && exit 3
exit 0
EOF
  chmod 0755 "$ZL_SYSTEMCTL"
}

# The install folder as an installer leaves it: the three programs and the SDK
# library side by side, owned by root and not writable by the service account.
make_install_folder() {
  mkdir -p "$install"
  chmod 0755 "$install"
  local file
  for file in "$build/src/agentctl/agentctl" "$build/src/watcher/watcher" "$build/src/purger/sweeper" \
    "$build/src/platform/sapnwrfc/libsapnwrfc.so"; do
    [[ -f "$file" ]] || fail "$file was not built"
    cp "$file" "$install/"
  done
  say "install folder $install: $(cd "$install" && echo *)"
}

# agentctl from the install folder, as the administrator runs it there.
agentctl() { (cd "$install" && ./agentctl "$@"); }

# Runs an agentctl command and stops the demo when it fails.
admin() {
  say "agentctl $*"
  agentctl "$@" || fail "agentctl $* failed with exit code $?"
}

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

# What a real system's dictionary has and an image gets on demand: the call
# monitor's tables and the service-proxy registry; with the add-on its
# component version, and the call monitor switched on until 9999-12-31.
prepare_basis() {
  local image=$1 table
  for table in SCMON_CONFIG SCMON_VDATA SPROXREG; do
    "$sapsim" define "$image" "$table" --standard >/dev/null
  done
  printf 'COMPONENT,RELEASE,EXTRELEASE,COMP_TYPE\nCORVA,100_700,0001,A\n' >"$demo/cvers.csv"
  "$sapsim" load "$image" CVERS "$demo/cvers.csv" >/dev/null
  printf 'CONFIG_KEY,CONFIG_VALUE\nDEACTIVATE_ON,99991231\n' >"$demo/scmon_config.csv"
  "$sapsim" load "$image" SCMON_CONFIG "$demo/scmon_config.csv" >/dev/null
}

# One simulated system: create_system SYSID HOST
create_system() {
  local image="$landscape/$1.db" sysid=$1 host=$2
  "$sapsim" create "$image" --sysid "$sysid" --sysnr 00 --host "$host" >/dev/null
  install_addon "$image"
  prepare_basis "$image"
  create_service_user "$image" "$sap_password"
}

# A report of PRD's statistics that the default exclusion query 'SAPM*' leaves
# out, the only object of its package: a build map of that package would show
# that the statistics reader took the exclusions for inclusions.
excluded_program=SAPMZDEMO
excluded_package=ZDEMO_EXCLUDED
add_excluded_report() {
  local sysid
  printf 'DEVCLASS,DLVUNIT,AS4USER\n%s,HOME,DEVELOPER\n' "$excluded_package" >"$demo/excluded_tdevc.csv"
  printf 'PGMID,OBJECT,OBJ_NAME,SRCSYSTEM,AUTHOR,DEVCLASS,MASTERLANG\nR3TR,PROG,%s,QAS,DEVELOPER,%s,E\n' \
    "$excluded_program" "$excluded_package" >"$demo/excluded_tadir.csv"
  printf 'NAME,SUBC,CNAM,FIXPT,UCCHECK\n%s,1,DEVELOPER,X,X\n' "$excluded_program" >"$demo/excluded_trdir.csv"
  for sysid in QAS PRD; do
    "$sapsim" load "$landscape/$sysid.db" TDEVC "$demo/excluded_tdevc.csv" >/dev/null
    "$sapsim" load "$landscape/$sysid.db" TADIR "$demo/excluded_tadir.csv" >/dev/null
    "$sapsim" load "$landscape/$sysid.db" TRDIR "$demo/excluded_trdir.csv" >/dev/null
  done
  # Dialog steps of the report in every month of PRD's statistics.
  local month row=999000 entry
  entry=$(printf '%-72sR' "$excluded_program")
  {
    echo 'PERIODTYPE,STARTDATE,ROWNO,ENTRY_ID,ACCOUNT,COUNT'
    while IFS= read -r month; do
      row=$((row + 1))
      printf 'M,%s,%06d,%s,TESTER,7\n' "$month" "$row" "$entry"
    done < <(phd_rows ZSIM_ST03_APPL 1 1 | cut -f1 | sort -u)
  } >"$demo/excluded_st03.csv"
  "$sapsim" load "$landscape/PRD.db" ZSIM_ST03_APPL "$demo/excluded_st03.csv" >/dev/null
}

create_landscape() {
  step "Simulated SAP systems"
  mkdir -p "$landscape"
  sap_password=$(random_secret)
  create_system QAS sapqas
  create_system PRD sapprd
  "$sapsim" generate "$landscape/QAS.db" --tadir "$tadir_rows" --seed 7 >/dev/null
  "$sapsim" generate "$landscape/PRD.db" --tadir "$tadir_rows" --seed 7 --used-packages "$used_packages" \
    >"$demo/usage.txt"
  add_excluded_report
  # The service account's programs open the images too (the simulator writes its call log).
  chgrp -R "$service_group" "$landscape"
  chmod -R g+rwX "$landscape"
  chmod g+s "$landscape"
  say "simulated systems QAS and PRD (repository of $tadir_rows objects), user $service_user"
  say "PRD's workload statistics use $(grep -c '^used package ' "$demo/usage.txt") packages, and $excluded_package" \
    "through $excluded_program alone, which the default exclusion query 'SAPM*' leaves out"
}

# The backend stand-in: HTTPS on 127.0.0.1, an ephemeral port from its ready
# line ("backendsim ready port=<port>"), its certificate trusted through
# SSL_CERT_FILE, and a token it accepts, minted for its own address.
start_backend() {
  step "Backend stand-in"
  "$backendsim" --host 127.0.0.1 --port 0 --cert-file "$demo/backend.pem" --token-file "$demo/backend.token" \
    >"$demo/backend.out" 2>"$demo/backend.err" &
  backend_pid=$!
  local line="" tries
  for ((tries = 0; tries < 100; tries++)); do
    line=$(grep -m1 '^backendsim ready port=' "$demo/backend.out" || true)
    [[ -n "$line" ]] && break
    if ! kill -0 "$backend_pid" 2>/dev/null; then
      cat "$demo/backend.err" >&2
      fail "backend stand-in ended before it was ready"
    fi
    sleep 0.1
  done
  [[ -n "$line" ]] || fail "backend stand-in not ready after 10 s"
  backend_port=${line#backendsim ready port=}
  chmod 0644 "$demo/backend.pem"
  export SSL_CERT_FILE="$demo/backend.pem"
  say "backend stand-in on https://127.0.0.1:$backend_port"
}

# A [settings] value of the configuration file (the writer quotes with '"').
config_value() { sed -n "s/^$1 = [\"']\\(.*\\)[\"']\$/\\1/p" "$config" | head -n1; }

# 1. setup install from the install folder, then settings list.
setup_install() {
  step "1. setup install, settings list"
  admin setup install
  [[ -f "$config" ]] || fail "setup install wrote no $config"
  key=$(config_value key)
  [[ -n "$key" ]] || fail "setup install left [settings] key empty"
  userdata=$(config_value userdata)
  # No command sets the pause between two transports' sessions (300 s by
  # default); the administrator shortens it in the file for the demo.
  # Rewritten in place: the file keeps its owner, group and mode.
  local tuned
  tuned=$(sed '/^\[zephlane\]$/a delaybetweenmods = 1' "$config")
  grep -q '^delaybetweenmods = 1$' <<<"$tuned" || fail "config.toml has no [zephlane] section"
  printf '%s\n' "$tuned" >"$config"
  say "config.toml: [zephlane] delaybetweenmods = 1 added by hand"
  admin settings list
}

# 2. The backend token, typed twice on standard input.
set_backend_token() {
  step "2. zephlane set, zephlane list"
  local token
  token=$(<"$demo/backend.token")
  say "agentctl zephlane set (the token typed twice)"
  printf '%s\n%s\n' "$token" "$token" | agentctl zephlane set || fail "zephlane set failed"
  admin zephlane list
}

# 3. Both destinations, credentials typed (user, password twice); each set
# runs the destination test with the authorisation report.
set_destinations() {
  step "3. rfc set QAS and PRD, rfc list, rfc test"
  local name host
  for name in "$qas" "$prd"; do
    case $name in
      QAS*) host=sapqas ;;
      *) host=sapprd ;;
    esac
    say "agentctl rfc set --name $name --hostname $host --sysnr 00 --client $client --lang EN (user, password twice)"
    printf '%s\n%s\n%s\n' "$service_user" "$sap_password" "$sap_password" |
      agentctl rfc set --name "$name" --hostname "$host" --sysnr 00 --client "$client" --lang EN ||
      fail "rfc set $name failed"
  done
  admin rfc list
  admin rfc test --name "$qas"
}

# The export files of PRD's workload statistics as an administrator saves them
# from the workload monitor: one list of reports and transactions (dialog
# steps), one of function modules (RFC calls), comma separated with English
# headings. Read from the image's ST03 stores (rows: fields joined by U+001F).
write_phd_exports() {
  local dir=$1
  mkdir -p "$dir"
  {
    echo 'Report or Transaction name,Short text,# Steps'
    phd_rows ZSIM_ST03_APPL 3 5 | awk -F'\t' '{ name = substr($1, 1, 72); sub(/ +$/, "", name); steps[name] += $2 }
      END { for (n in steps) print n ",," steps[n] }' | sort
  } >"$dir/dialog_steps.csv"
  {
    echo 'Function Module,Short text,# Calls'
    phd_rows ZSIM_ST03_RFC 3 4 | awk -F'\t' '{ calls[$1] += $2 } END { for (n in calls) print n ",," calls[n] }' | sort
  } >"$dir/rfc_calls.csv"
  say "export files: $(($(wc -l <"$dir/dialog_steps.csv") - 1)) reports and transactions," \
    "$(($(wc -l <"$dir/rfc_calls.csv") - 1)) function modules"
}

# Two fields (0-based) of every row of a simulated table, tab separated.
phd_rows() {
  local table=$1 name_field=$2 count_field=$3
  sqlite3 -noheader "$landscape/PRD.db" "SELECT fields FROM table_rows WHERE tabname = '$table';" |
    awk -F $'\x1f' -v n=$((name_field + 1)) -v c=$((count_field + 1)) '{ print $n "\t" $c }'
}

# 4. The pipeline, with the default configuration's usage: PRD's workload statistics.
set_pipeline() {
  step "4. pipeline set, proxy list"
  admin pipeline set --appname "$app" --qas "$qas" --prd "$prd" --name "$pipeline" --labid "$labid"
  admin proxy list
}

# 6b. Usage from export files instead: rfc phd imports them into PRD's
# CachedUsage and marks PRD "cachedusage", so the next build map takes its
# usage from there without asking PRD for statistics.
import_history() {
  step "6b. rfc phd, then INIT_BUILD_MAP again from the cached usage"
  write_phd_exports "$demo/phd"
  admin rfc phd --qas "$qas" --prd "$prd" --dir "$demo/phd"
  grep -q '^cachedusage = true$' "$config" || fail "rfc phd did not mark $prd cachedusage"
  say "config.toml: $prd cachedusage = true"
}

# 9. The health report. It passes once the task registrations granted the
# service account its folders and watcher made its log folder, so after the
# first runs; before, it rightly names them as missing. The task row looks at
# the host's systemd, not at the recording stand-in.
report_status() {
  step "9. setup status"
  say "agentctl setup status"
  ZL_SYSTEMCTL='' agentctl setup status || fail "setup status failed with exit code $?"
}

# The units a task registration wrote: show_units TASK
show_units() {
  local unit
  for unit in "$units/zephlane-$1.service" "$units/zephlane-$1.timer"; do
    [[ -f "$unit" ]] || fail "no unit $unit"
    echo "--- $unit"
    cat "$unit"
  done
}

# systemd's own check of the written units, where the program is present. It
# reads them as the host's systemd would and never changes the host.
verify_units() {
  if ! command -v systemd-analyze >/dev/null; then
    say "systemd-analyze not present: units not verified"
    return
  fi
  local out status=0
  out=$(cd "$units" && systemd-analyze verify --man=no ./zephlane-*.service ./zephlane-*.timer 2>&1) || status=$?
  [[ -z "$out" ]] || printf '%s\n' "$out" | sed 's/^/  /'
  ((status == 0)) || fail "systemd-analyze verify found faults in the units (exit code $status)"
  if grep -q "Special user $ZL_SERVICE_ACCOUNT configured" <<<"$out"; then
    say "systemd-analyze verify: the units are sound; its warning is about the demo's account"
    say "  $ZL_SERVICE_ACCOUNT, which stands in for the agent's own account (zephlane) that install would create"
  else
    say "systemd-analyze verify: the units are sound"
  fi
}

# 5. The scheduled tasks: units in the temporary unit directory, systemctl recorded.
schedule_tasks() {
  step "5. buildmap run, buildmods run, footprints run, sweeper run: the units"
  admin buildmap run --pipeline "$pipeline"
  admin buildmods run --pipeline "$pipeline"
  admin footprints run --pipeline "$pipeline"
  admin sweeper run
  local task
  for task in "INIT_BUILD_MAP_$pipeline" "BUILD_MODS_$pipeline" "FOOTPRINTS_$pipeline" SWEEPER; do
    show_units "$task"
  done
  say "systemctl calls recorded:"
  sed 's/^/  /' "$demo/systemctl.log"
  verify_units
}

# The words of an ExecStart line as systemd splits them: double-quoted words
# with the escapes \\ \" \n \t \r, and %% and $$ for % and $.
exec_words=()
split_exec_start() {
  local text=$1 word="" quoted=false have=false i c
  exec_words=()
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if $quoted; then
      case $c in
        \\)
          i=$((i + 1))
          case ${text:i:1} in
            n) word+=$'\n' ;;
            t) word+=$'\t' ;;
            r) word+=$'\r' ;;
            *) word+=${text:i:1} ;;
          esac
          ;;
        '"') quoted=false ;;
        %)
          [[ ${text:i+1:1} == % ]] && i=$((i + 1))
          word+=%
          ;;
        $)
          [[ ${text:i+1:1} == "$" ]] && i=$((i + 1))
          word+=$
          ;;
        *) word+=$c ;;
      esac
    elif [[ $c == '"' ]]; then
      quoted=true
      have=true
    elif [[ $c == ' ' ]]; then
      $have && exec_words+=("$word")
      word=""
      have=false
    else
      word+=$c
      have=true
    fi
  done
  if $have; then exec_words+=("$word"); fi
  return 0
}

# One setting of a unit's [Service] section: unit_setting FILE NAME
unit_setting() { sed -n "s/^$2=//p" "$1" | tail -n1; }

# What a task's service unit starts: unit_command TASK sets unit_user,
# unit_directory and exec_words.
unit_command() {
  local unit="$units/zephlane-$1.service"
  [[ -f "$unit" ]] || fail "no unit $unit"
  unit_user=$(unit_setting "$unit" User)
  unit_directory=$(unit_setting "$unit" WorkingDirectory)
  unit_directory=${unit_directory//%%/%}
  split_exec_start "$(unit_setting "$unit" ExecStart)"
  ((${#exec_words[@]})) || fail "$unit has no ExecStart"
  [[ -n "$unit_user" ]] || fail "$unit has no User"
}

# Runs what unit_command found, as systemd would: in the WorkingDirectory, as
# the User. It replaces the shell it runs in, so
# callers run it in a subshell of its own: ( exec_unit_command ), whose
# process id is then the program's own.
exec_unit_command() {
  cd "$unit_directory" || fail "no working directory $unit_directory"
  exec setpriv --reuid "$unit_user" --regid "$(id -g "$unit_user")" --clear-groups -- "${exec_words[@]}"
}

# What a task's unit starts, in the foreground: start_unit TASK
start_unit() {
  unit_command "$1"
  say "$1: $(printf '%q ' "${exec_words[@]}")(in $unit_directory, as $unit_user)"
  (exec_unit_command)
}

# A one-shot action started from its unit: run_unit TASK
run_unit() {
  local status=0
  start_unit "$1" || status=$?
  ((status == 0)) || fail "$1 failed with exit code $status"
  say "$1 done"
}

# The packages of the newest build session's build maps, one a line, sorted.
last_uploaded_packages() {
  "$demoreport" backend "$backend_port" "$demo/backend.pem" | sed -n 's/^build maps of [0-9]* packages: //p' |
    tail -n1 | tr -d ' ' | tr ',' '\n' | sed '/^$/d' | sort
}

# What the stand-in received and the saved build map, opened with the key and
# without it. The packages uploaded are exactly the ones PRD's statistics use,
# less the one whose only usage the exclusion queries leave out.
show_build_map() {
  local usage=$1 uploaded expected
  say "the backend stand-in received:"
  "$demoreport" backend "$backend_port" "$demo/backend.pem"
  uploaded=$(last_uploaded_packages)
  expected=$(sed -n 's/^used package //p' "$demo/usage.txt" | sort)
  [[ -n "$uploaded" ]] || fail "INIT_BUILD_MAP from $usage uploaded no build map"
  if grep -qx "$excluded_package" <<<"$uploaded"; then
    fail "INIT_BUILD_MAP from $usage uploaded $excluded_package, whose only usage the exclusion queries leave out"
  fi
  if [[ "$uploaded" != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$uploaded") | sed 's/^/  /' >&2 || true
    fail "the packages uploaded from $usage are not the ones PRD's statistics use (< expected, > uploaded)"
  fi
  say "from $usage: the build maps of exactly the $(wc -l <<<"$uploaded") packages PRD's statistics use," \
    "less $excluded_package (only $excluded_program, excluded by 'SAPM*')"
  say "data.db of the build map:"
  "$demoreport" database "$userdata/private/BuildMapping/$pipeline/data.db" "$key"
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

# BUILD_MODS over the transports, what the stand-in received, and a second
# run that finds nothing new.
run_build_mods() {
  run_unit "BUILD_MODS_$pipeline"
  say "the backend stand-in received:"
  "$demoreport" mods "$backend_port" "$demo/backend.pem"
  say "BUILD_MODS_$pipeline again"
  start_unit "BUILD_MODS_$pipeline" | tee "$demo/buildmods-again.out" >/dev/null ||
    fail "the second BUILD_MODS run failed"
  grep -F "No new build modifications found. Exiting." "$demo/buildmods-again.out" ||
    fail "the second BUILD_MODS run did not end with nothing new"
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

# Stops a started unit's process with SIGINT (as Ctrl+C or the stop of its
# task does) and waits for it, at most 30 s before SIGKILL.
stop_process() {
  local pid=$1 tries
  kill -INT "$pid" 2>/dev/null || true
  for ((tries = 0; tries < 300; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

# 7. FOOTPRINTS on an open test execution: the watcher started from its
# unit takes its SCMON baseline, QAS's users work, agentctl opens a test
# execution on the newest build, one footprints upload, then SIGINT and what
# the backend received; then the execution is listed and closed.
footprints_on_test_execution() {
  local branch="QAS sapqas" out="$demo/footprints.out" pid status=0
  step "7. FOOTPRINTS from its unit, with activity on QAS and an open test execution"
  unit_command "FOOTPRINTS_$pipeline"
  say "FOOTPRINTS_$pipeline: $(printf '%q ' "${exec_words[@]}")(in $unit_directory, as $unit_user)," \
    "in the background"
  (exec_unit_command) >"$out" 2>&1 &
  pid=$!
  footprints_pid=$pid
  if ! wait_for_log "$out" "SCMON baseline collected" 60 "$pid"; then
    stop_process "$pid" || true
    cat "$out" >&2
    fail "FOOTPRINTS took no SCMON baseline within 60 s"
  fi
  # Steps that started 2-3 s before the next batch's collectors publish them: inside its window.
  "$sapsim" activity "$landscape/QAS.db" --steps 20 --seed 3 --min-age 2 --max-age 3 >/dev/null
  say "20 steps of activity queued on QAS"
  step "7b. testexecution open (list and close after FOOTPRINTS)"
  admin testexecution open --app "$app" --branch "$branch" --teststage demo --labid "$labid" |
    tee "$demo/open.out"
  local execution
  execution=$(sed -n 's/.*Execution id: //p' "$demo/open.out" | tail -n1)
  [[ -n "$execution" ]] || fail "testexecution open named no execution id"
  if ! wait_for_log "$out" "Methods count:" 60 "$pid"; then
    stop_process "$pid" || true
    cat "$out" >&2
    fail "no footprints upload within 60 s"
  fi
  wait_for_log "$out" "SCMON diff is empty" 30 "$pid" || true
  stop_process "$pid" || status=$?
  footprints_pid=
  grep -E "SCMON diff|Methods count|Reference build|Processing .* interval" "$out" | sed 's/^/  /'
  ((status == 0)) || { cat "$out" >&2; fail "FOOTPRINTS ended with exit code $status"; }
  say "FOOTPRINTS stopped"
  show_footprints_received
  step "7c. testexecution list, close, list"
  admin testexecution list --app "$app" --branch "$branch" --labid "$labid"
  admin testexecution close --labid "$labid" --eid "$execution"
  admin testexecution list --app "$app" --branch "$branch" --labid "$labid"
}

show_footprints_received() {
  say "the backend received:"
  curl -sS --fail --cacert "$demo/backend.pem" "https://127.0.0.1:$backend_port/_sim/state" >"$demo/state.json"
  jq -r '"  agent events before the execution opened: \([.agentEvents[].type] | map(tostring) | join(", "))",
    (.testExecutions[] | "  execution \(.executionId) (\(.buildSessionId)): reference builds \(.referenceBuilds | join(", ")),",
    "    agent events \([.agentEvents[].type] | map(tostring) | join(", ")), pings \(.pings | length),",
    "    footprints posts \(.footprints | length), methods \([.footprints[].document.methods | length] | add // 0), the first:",
    (.footprints[].document.methods[:8][] | "      \(.)"))' "$demo/state.json"
  local methods
  methods=$(jq '[.testExecutions[].footprints[].document.methods | length] | add // 0' "$demo/state.json")
  ((methods > 0)) || fail "the backend received no footprints"
}

# 6-8. Each action from its unit.
run_actions() {
  step "6. INIT_BUILD_MAP and BUILD_MODS, each started from its unit"
  grep -q '^cachedusage = true$' "$config" && fail "$prd is marked cachedusage before rfc phd ran"
  run_unit "INIT_BUILD_MAP_$pipeline"
  show_build_map "PRD's workload statistics"
  import_history
  run_unit "INIT_BUILD_MAP_$pipeline"
  show_build_map "the cached usage of rfc phd"
  record_transports
  run_build_mods
  footprints_on_test_execution
  step "8. the sweeper from its unit"
  run_unit SWEEPER
}

# 10. security decrypt: the configuration loses its key, the databases open without one.
decrypt_installation() {
  step "10. security decrypt"
  admin security decrypt
  [[ -z "$(config_value key)" ]] || fail "config.toml still holds a key"
  say "config.toml: [settings] key and iv are empty"
  local db tables
  while IFS= read -r -d '' db; do
    [[ -s "$db" ]] || continue
    tables=$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type = 'table';" 2>&1) ||
      fail "$db does not open without a key: $tables"
    say "opens without a key: ${db#"$userdata"/} ($tables tables)"
  done < <(find "$userdata/private" -type f -name '*.db' -print0 | sort -z)
  say "data.db of the build map: $(sqlite3 "$userdata/private/BuildMapping/$pipeline/data.db" \
    'SELECT count(*) || " code units of " || count(DISTINCT PACKAGE) || " packages" FROM UNION_ALL_OBJS_WITH_DEVCLASS;')"
}

main() {
  choose_service_account
  build_programs
  local tool
  for tool in sqlite3 jq curl setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
  done
  trap cleanup EXIT
  make_demo_root
  write_systemctl_recorder
  make_install_folder
  create_landscape
  start_backend
  setup_install
  set_backend_token
  set_destinations
  set_pipeline
  schedule_tasks
  run_actions
  report_status
  decrypt_installation
  say "logs in $userdata/public/Logs/$pipeline and $PROGRAMDATA/Corvanta/Zephlane/ABAP Agent/public/Logs/watcher"
}

main
