# bash completion for nimb

# The command families, their forms and option values. A form reads
# "family sub slot... -- option...": sub is "." for a family without
# subcommands; a slot is a choice "a|b", a kind "@run-id" filled below or
# "_" for a free value; a trailing "*" repeats the slot.
# generated from the command table: begin
_nimb_families=(
  'login:sign in and save an API token'
  'logout:revoke the saved token'
  'whoami:show the authenticated user'
  'token:manage API tokens'
  'config:local CLI config (~/.config/nimb/config.json)'
  'projects:list, show, create and sync projects'
  'runs:list, show, trigger and follow runs'
  'exec:bundle the working tree, run on the fleet, stream logs'
  'settings:organisation and project settings'
  'runners:administer the runner fleet'
  'artifacts:list and download artifacts'
  'cache:list and delete cache entries'
  'secrets:manage secrets'
  'environments:manage deployment environments'
  'deployments:approve or reject waiting deployments'
  'split:suggest strategy.split and file buckets'
  'lint:offline compile of .github/workflows'
)
_nimb_forms=(
  'login . -- --email --password --name --days'
  'logout . --'
  'whoami . --'
  'token list --'
  'token create -- --name --scopes --days'
  'token delete _ --'
  'config list --'
  'config get server|token|token_id|project --'
  'config set server|token|token_id|project _ --'
  'config unset server|token|token_id|project --'
  'projects list --'
  'projects show _ --'
  'projects create -- --slug --name --repo-url --repo-full-name --local-path --branch'
  'projects sync _ --'
  'projects workflows _ --'
  'runs list -- --status --limit --offset'
  'runs show @run-id --'
  'runs trigger _ _ -- --event --ref --sha --inputs'
  'runs cancel @run-id --'
  'runs approve @run-id --'
  'runs rerun @run-id --'
  'runs logs @run-id -- --job --step --follow'
  'runs remediate _ -- --step'
  'exec . @workflow -- --dir --pull --event --ref --sha'
  'settings get -- --project'
  'settings set self_heal off|auto|approve -- --project'
  'settings set public_ci on|off --'
  'settings set auto_update on|off --'
  'settings set fork_gate off|all|first-time -- --project'
  'runners list --'
  'runners drain @runner-id --'
  'runners undrain @runner-id --'
  'runners delete @runner-id --'
  'runners self-update @runner-id on|off --'
  'runners enroll -- --name --ttl'
  'artifacts list -- --limit'
  'artifacts download @artifact-id -- --out'
  'cache list -- --limit'
  'cache delete _ --'
  'secrets list -- --project'
  'secrets set _ -- --value --project'
  'secrets delete _ -- --project'
  'environments list -- --project'
  'environments set _ -- --protected --approvals --reviewers --wait --branches --project'
  'environments delete _ -- --project'
  'deployments list -- --project'
  'deployments approve _ --'
  'deployments reject _ --'
  'split . -- --pattern --shards --root'
  'lint . @path* -- --format'
)
_nimb_optvals=(
  'projects --local-path @dir'
  'exec --dir @dir'
  'exec --pull @dir'
  'artifacts --out @file'
  'environments --protected true|false'
  'split --root @dir'
  'lint --format text|json|gcc|github|sarif'
)
# generated from the command table: end

# Ids the server knows, from the JSON of a list command: the "id" of each
# record of the top-level array. Silent and bounded: an unreachable or
# unconfigured server just offers nothing.
_nimb_server_ids() {
  local out
  out=$(timeout "${NIMB_COMPLETION_TIMEOUT:-2}" nimb "${_nimb_globals[@]}" --json "$@" </dev/null 2>/dev/null) || return 0
  sed -n 's/^    "id": "\([^"]*\)",\{0,1\}$/\1/p' <<<"$out"
}

_nimb_workflow_files() {
  local f
  for f in .github/workflows/*.yml .github/workflows/*.yaml; do
    [[ -f $f ]] && printf '%s\n' "$f"
  done
}

# Adds the candidates of one slot or option value to COMPREPLY.
_nimb_fill() {
  local slot=$1 cur=$2
  slot=${slot%\*}
  case $slot in
    _|'') ;;
    @run-id) COMPREPLY+=($(compgen -W "$(_nimb_server_ids runs list --limit 50)" -- "$cur")) ;;
    @runner-id) COMPREPLY+=($(compgen -W "$(_nimb_server_ids runners list)" -- "$cur")) ;;
    @artifact-id) COMPREPLY+=($(compgen -W "$(_nimb_server_ids artifacts list --limit 50)" -- "$cur")) ;;
    @workflow) COMPREPLY+=($(compgen -W "$(_nimb_workflow_files)" -- "$cur")) ;;
    @path) COMPREPLY+=($(compgen -W "$(_nimb_workflow_files)" -- "$cur") $(compgen -d -- "$cur")) ;;
    @dir) COMPREPLY+=($(compgen -d -- "$cur")) ;;
    @file) COMPREPLY+=($(compgen -f -- "$cur")) ;;
    *) COMPREPLY+=($(compgen -W "${slot//|/ }" -- "$cur")) ;;
  esac
}

_nimb() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  local fam="" sub="" opt="" w i
  local -a pos=()
  _nimb_globals=()

  # Walk the words before the cursor: global options are kept for server
  # look-ups; every other option swallows its value.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      --json) _nimb_globals+=("$w"); continue ;;
      --*=*) [[ $w == --server=* || $w == --token=* || $w == --project=* ]] && _nimb_globals+=("$w"); continue ;;
      --*)
        if ((i + 1 == COMP_CWORD)); then opt=$w; continue; fi
        [[ $w == --server || $w == --token || $w == --project ]] && _nimb_globals+=("$w" "${COMP_WORDS[i+1]}")
        ((i++)); continue ;;
    esac
    if [[ -z $fam ]]; then fam=$w
    elif [[ -z $sub ]] && _nimb_has_subs "$fam"; then sub=$w
    else pos+=("$w"); fi
  done
  [[ -n $fam && -z $sub ]] && ! _nimb_has_subs "$fam" && sub=.

  # The value of an option.
  if [[ -n $opt ]]; then
    local v
    for v in "${_nimb_optvals[@]}"; do
      [[ $v == "$fam $opt "* ]] && _nimb_fill "${v#"$fam $opt "}" "$cur"
    done
    return 0
  fi

  if [[ -z $fam ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--server --token --project --json --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "${_nimb_families[*]%%:*} version help" -- "$cur"))
    fi
    return 0
  fi

  local form rest slots opts n=${#pos[@]} matched
  local -a words
  if [[ -z $sub ]]; then
    for form in "${_nimb_forms[@]}"; do
      read -ra words <<<"$form"
      [[ ${words[0]} == "$fam" ]] && COMPREPLY+=($(compgen -W "${words[1]}" -- "$cur"))
    done
    ((${#COMPREPLY[@]})) && COMPREPLY=($(printf '%s\n' "${COMPREPLY[@]}" | sort -u))
    return 0
  fi

  # Every form of the subcommand whose earlier choices match the words typed
  # so far offers its slot at the cursor, or its options.
  for form in "${_nimb_forms[@]}"; do
    read -ra words <<<"$form"
    [[ ${words[0]} == "$fam" && ${words[1]} == "$sub" ]] || continue
    slots=() opts=""
    for ((i = 2; i < ${#words[@]}; i++)); do
      [[ ${words[i]} == -- ]] && { opts="${words[*]:i+1}"; break; }
      slots+=("${words[i]}")
    done
    matched=1
    for ((i = 0; i < n && i < ${#slots[@]}; i++)); do
      case ${slots[i]} in
        _*|@*) ;;
        *) [[ "|${slots[i]%\*}|" == *"|${pos[i]}|"* ]] || matched=0 ;;
      esac
    done
    ((matched)) || continue
    if [[ $cur == -* ]]; then
      COMPREPLY+=($(compgen -W "$opts --help" -- "$cur"))
    elif ((n < ${#slots[@]})); then
      _nimb_fill "${slots[n]}" "$cur"
    elif ((${#slots[@]})) && [[ ${slots[-1]} == *\* ]]; then
      _nimb_fill "${slots[-1]}" "$cur"
    else
      COMPREPLY+=($(compgen -W "$opts" -- "$cur"))
    fi
  done
  ((${#COMPREPLY[@]})) && COMPREPLY=($(printf '%s\n' "${COMPREPLY[@]}" | sort -u))
  return 0
}

_nimb_has_subs() {
  local form
  for form in "${_nimb_forms[@]}"; do
    [[ $form == "$1 "* && $form != "$1 . "* ]] && return 0
  done
  return 1
}

complete -F _nimb nimb
