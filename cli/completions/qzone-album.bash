# bash completion for qzone-album: the commands, each command's options, folders after -o,
# files after -i and --cookies, and the values --jobs takes.
_qzone_album() {
    local cur prev words cword
    COMPREPLY=()
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'list download --help --version' -- "$cur"))
        return
    fi

    case $prev in
        -o | --output)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -i | --input)
            COMPREPLY=($(compgen -f -- "$cur") $(compgen -W '-' -- "$cur"))
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur"))
            return
            ;;
        --cookies)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --timeout | --proxy)
            return
            ;;
    esac

    # After "--" everything is an album ID.
    local i
    for ((i = 2; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && return
    done

    if [[ $cur == -* ]]; then
        local common='--json -q --quiet -v --verbose --timeout --cookies --proxy -h --help'
        case ${words[1]} in
            list) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
            download)
                COMPREPLY=($(compgen -W "$common --all -o --output -j --jobs --overwrite
                    --dry-run -i --input --" -- "$cur"))
                ;;
        esac
    fi
}
complete -F _qzone_album qzone-album
