# bash completion for nimb

_nimb() {
  local cur prev cmd sub i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  local globals="--server --token --project --json"
  local commands="login logout whoami token config projects runs runners artifacts cache settings secrets environments deployments exec lint split version help"

  # The command word and its subcommand, skipping global options and their values.
  cmd="" sub=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --server|--token|--project) ((i++)); continue ;;
      --*) continue ;;
    esac
    if [[ -z $cmd ]]; then cmd=${COMP_WORDS[i]}
    elif [[ -z $sub ]]; then sub=${COMP_WORDS[i]}; fi
  done

  case $prev in
    --server|--token|--project|--email|--password|--name|--days|--scopes|--slug|--repo-url|--repo-full-name|--branch|--status|--limit|--offset|--event|--ref|--sha|--inputs|--job|--step|--follow|--ttl|--value|--protected|--approvals|--reviewers|--wait|--branches|--workflow|--pattern|--shards)
      return ;;
    --dir|--pull|--root|--local-path|--out)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
  esac

  if [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")); return
  fi

  local subs="" opts=""
  case $cmd in
    login) opts="--email --password --name --days" ;;
    token) subs="list create delete"; [[ $sub == create ]] && opts="--name --scopes --days" ;;
    config) subs="list get set unset"; [[ -n $sub && $sub != list* ]] && subs="server token project" ;;
    projects) subs="list show get create sync workflows"
      [[ $sub == create ]] && opts="--slug --name --repo-url --repo-full-name --local-path --branch" ;;
    runs) subs="list show trigger cancel approve rerun logs remediate"
      case $sub in
        list) opts="--status --limit --offset" ;;
        trigger) opts="--event --ref --sha --inputs" ;;
        logs) opts="--job --step --follow" ;;
        remediate) opts="--step" ;;
      esac ;;
    runners) subs="list drain undrain self-update delete enroll"; [[ $sub == enroll ]] && opts="--name --ttl" ;;
    artifacts) subs="list download"
      case $sub in list) opts="--limit" ;; download) opts="--out" ;; esac ;;
    cache) subs="list delete"; [[ $sub == list ]] && opts="--limit" ;;
    settings) subs="get set"; opts="--project" ;;
    secrets) subs="list set delete"; opts="--project"; [[ $sub == set ]] && opts="--project --value" ;;
    environments) subs="list set delete"; opts="--project"
      [[ $sub == set ]] && opts="--project --protected --approvals --reviewers --wait --branches" ;;
    deployments) subs="list approve reject"; opts="--project" ;;
    exec) opts="--workflow --dir --pull --event --ref --sha" ;;
    lint) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    split) opts="--pattern --shards --root" ;;
    *) return ;;
  esac

  if [[ -z $sub && -n $subs && $cur != -* ]]; then
    COMPREPLY=($(compgen -W "$subs" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$opts $globals" -- "$cur"))
  fi
}
complete -F _nimb nimb
