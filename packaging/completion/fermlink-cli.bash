# bash completion for fermlink-cli                         -*- shell-script -*-
#
# Commands, the options each command takes, image files for --file and
# check, folders for --bundle and --to, serial ports for --port, and for
# DEVICE the serial numbers of the units attached now (asked of the tool
# itself, "list --json").

# The serial numbers "list --json" reports, one a line. The tool is the one
# being completed, so a build tree's tool lists with its own platform.
_fermlink_cli_serials()
{
    local tool=${1/#\~/$HOME}
    "$tool" list --json 2>/dev/null |
        grep -o '"serial":"[^"]*"' | sed -e 's/^"serial":"//' -e 's/"$//' | grep -v '^$'
}

# Serial ports as the system names them; other paths (a pseudo-terminal)
# complete as files.
_fermlink_cli_ports()
{
    local ports
    ports=$(compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*'; compgen -G '/dev/serial/by-id/*')
    COMPREPLY=($(compgen -W "$ports" -- "$cur"))
    ((${#COMPREPLY[@]})) || _filedir
}

_fermlink_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="list info check latest fetch update station history"
    local -A options=(
        [list]="--json"
        [info]="--json --port"
        [check]="--json --device --port"
        [latest]="--json --port --server --proxy"
        [fetch]="--json --server --proxy --to --attached"
        [update]="--json --quiet --port --server --proxy --file --latest --bundle --yes --all --jobs --force --history"
        [station]="--json --quiet --port --server --proxy --file --latest --bundle --jobs --force --history"
        [history]="--json --csv --since --station --failed --local --history"
    )

    case $prev in
        --file)
            _filedir bin
            return
            ;;
        --bundle | --to)
            _filedir -d
            return
            ;;
        --port)
            _fermlink_cli_ports
            return
            ;;
        --device)
            COMPREPLY=($(compgen -W "$(_fermlink_cli_serials "${words[0]}")" -- "$cur"))
            return
            ;;
        --server)
            COMPREPLY=($(compgen -W "https:// http://" -- "$cur"))
            compopt -o nospace
            return
            ;;
        --proxy)
            COMPREPLY=($(compgen -W "http:// none" -- "$cur"))
            [[ $cur == n* ]] || compopt -o nospace
            return
            ;;
        --history)
            COMPREPLY=($(compgen -W "postgresql://" -- "$cur"))
            compopt -o nospace
            return
            ;;
        --since | --station)
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an
    # option's value; "update --all", "--port PATH" and "station" name no DEVICE.
    local i command="" argument="" named=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --file | --device | --server | --proxy | --jobs | -j | --history | --since | --station | --bundle | --to) ((i++)) ;;
            --port)
                named=1
                ((i++))
                ;;
            --all) named=1 ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                else
                    argument=${words[i]}
                fi
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[$command]}" -- "$cur"))
        return
    fi
    # fetch takes models, which the tool cannot list; the others at most one
    # argument after the command.
    [[ $command != fetch ]] || return
    [[ -z $argument ]] || return
    case $command in
        check)
            _filedir bin
            ;;
        info | latest | update)
            [[ -n $named ]] ||
                COMPREPLY=($(compgen -W "$(_fermlink_cli_serials "${words[0]}")" -- "$cur"))
            ;;
    esac
} &&
    complete -F _fermlink_cli fermlink-cli

# ex: filetype=sh
