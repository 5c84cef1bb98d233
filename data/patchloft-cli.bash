# bash completion for patchloft-cli: its commands, each command's options and their values,
# and the port names `patchloft-cli ports` lists. What each command takes comes from the
# program's own command table (`patchloft-cli --command-table`: command, option or "-" for
# the operands, what completes it, and for "words" the words), so the completion follows the
# program it completes, and a new command or option needs nothing here.

# The program's command table, one line a word of a command, tab-separated.
_patchloft_cli_table()
{
    "$1" --command-table 2>/dev/null
}

# The port names, one a line (the listed name, after the first tab).
_patchloft_cli_ports()
{
    local program=$1 kind=$2
    if [[ $kind == input ]]; then
        "$program" ports --input 2>/dev/null | cut -f2
    else
        "$program" ports 2>/dev/null | cut -f2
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

    local program=${words[0]} table
    table=$(_patchloft_cli_table "$program")
    [[ -n $table ]] || return

    # The command: the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$(cut -f1 <<<"$table" | uniq) --help --version" -- "$cur"))
        return
    fi

    # The command's lines: option (or "-"), what completes it, its words.
    local entry name kind values options="--help" operand=none
    local -A kinds=() choices=()
    while IFS=$'\t' read -r entry name kind values; do
        [[ $entry == "$command" ]] || continue
        if [[ $name == - ]]; then
            operand=$kind
        else
            options+=$'\n'$name
            kinds[$name]=$kind
            choices[$name]=$values
        fi
    done <<<"$table"

    # The value of the option before the cursor.
    local prevkind=""
    [[ -n $prev ]] && prevkind=${kinds[$prev]-}
    case $prevkind in
        output-port)
            _patchloft_cli_complete_ports "$program" output
            return
            ;;
        input-port)
            _patchloft_cli_complete_ports "$program" input
            return
            ;;
        words)
            COMPREPLY=($(compgen -W "${choices[$prev]}" -- "$cur"))
            return
            ;;
        syx-file | file)
            operand=$prevkind
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $operand in
        syx-file)
            # SysEx files, BCL text files and folders to look into ("-" reads standard input).
            if declare -F _filedir >/dev/null; then
                _filedir '@(syx|bcl)'
            else
                COMPREPLY=($(compgen -f -X '!*.[sS][yY][xX]' -- "$cur") $(compgen -f -X '!*.[bB][cC][lL]' -- "$cur")
                           $(compgen -d -- "$cur"))
            fi
            ;;
        file)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
    esac
}

complete -F _patchloft_cli patchloft-cli
