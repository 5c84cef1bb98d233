# bash completion for patchloft-cli: its commands, each command's options and their values,
# and the port names `patchloft-cli ports` lists (the input ports for receive and --input).
# The commands and options are those the program's own --help lists, so the completion follows
# the program it completes; the lists below stand in where it lists none.

# The commands `patchloft-cli --help` lists under "Commands:".
_patchloft_cli_help_commands()
{
    "$1" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p'
}

# The options `patchloft-cli COMMAND --help` names.
_patchloft_cli_help_options()
{
    "$1" "$2" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

# The port names, one a line (the part after the tab).
_patchloft_cli_ports()
{
    local program=$1 kind=$2
    if [[ $kind == input ]]; then
        "$program" ports --input 2>/dev/null | cut -f2-
    else
        "$program" ports 2>/dev/null | cut -f2-
    fi
}

# Adds the names of `kind` ports that start with the word being completed to COMPREPLY,
# escaped for the command line. The word is taken as typed: a leading quote and backslashes
# are left out before comparing.
_patchloft_cli_complete_ports()
{
    local program=$1 kind=$2 name
    local typed=${cur#[\"\']}
    typed=${typed//\\/}
    while IFS= read -r name; do
        if [[ -n $name && $name == "$typed"* ]]; then
            COMPREPLY+=("$(printf '%q' "$name")")
        fi
    done < <(_patchloft_cli_ports "$program" "$kind")
    # Readline replaces only the part after the last ':' (ALSA and JACK names have one).
    if declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi
}

_patchloft_cli()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        # -s: "--port=NAME" completes NAME as the value of --port.
        _init_completion -s -n : || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    COMPREPLY=()

    local program=${words[0]} commands
    commands=$(_patchloft_cli_help_commands "$program")
    [[ -n $commands ]] || commands="ports send dump receive identify backup"

    # The command: the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    # The value of the option before the cursor.
    case $prev in
        --port)
            # receive listens on --port; the other commands send on it.
            if [[ $command == receive ]]; then
                _patchloft_cli_complete_ports "$program" input
            else
                _patchloft_cli_complete_ports "$program" output
            fi
            return
            ;;
        --input)
            if [[ $command != ports ]]; then
                _patchloft_cli_complete_ports "$program" input
                return
            fi
            ;;
        --controller)
            COMPREPLY=($(compgen -W "bcr bcf" -- "$cur"))
            return
            ;;
        --preset)
            local presets
            presets=$(seq 1 32)
            [[ $command == backup ]] && presets+=" current"
            COMPREPLY=($(compgen -W "$presets" -- "$cur"))
            return
            ;;
        --timeout)
            COMPREPLY=($(compgen -W "0 1 5 10 30 60" -- "$cur"))
            return
            ;;
    esac

    local options
    options=$(_patchloft_cli_help_options "$program" "$command")
    if [[ -z $options ]]; then
        case $command in
            ports) options="--input" ;;
            send) options="--port --preset --controller --store-anyway --verify --handshake --input" ;;
            dump) options="" ;;
            receive) options="--port --timeout --force" ;;
            identify) options="--port --input --timeout" ;;
            backup) options="--preset --port --input --force" ;;
            *) return ;;
        esac
    fi
    [[ $'\n'$options$'\n' == *$'\n'--help$'\n'* ]] || options+=$'\n'--help

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        send | dump)
            # SysEx files and folders to look into ("-" reads standard input).
            if declare -F _filedir >/dev/null; then
                _filedir syx
            else
                COMPREPLY=($(compgen -f -X '!*.[sS][yY][xX]' -- "$cur") $(compgen -d -- "$cur"))
            fi
            ;;
        receive | backup)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
    esac
}

complete -F _patchloft_cli patchloft-cli
