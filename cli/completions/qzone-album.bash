# bash completion for qzone-album: the commands, each command's options (before or after the
# command), folders after -o and --save-replies, files after -i, --cookies and --qr-file (names
# with spaces kept whole, and "--output=DIR" as well as "-o DIR"), and the values --jobs takes.

# Adds the names compgen finds for $1 (-d folders, -f files) that start with $cur, one per
# line, so that a name holding spaces stays one candidate; readline then quotes it.
_qzone_album_names() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen "$1" -- "$cur"))
}

_qzone_album() {
    local cur prev words cword split=false
    COMPREPLY=()
    if declare -F _init_completion >/dev/null; then
        # -s: "--output=DIR" is taken apart into the option (prev) and what follows (cur).
        _init_completion -s || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        # Readline breaks words at "=": "--output=my" arrives as "--output" "=" "my".
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = ]] && ((cword >= 2)); then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
        elif [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
        fi
    fi

    case $prev in
        -o | --output | --save-replies)
            _qzone_album_names -d
            return
            ;;
        -i | --input)
            _qzone_album_names -f
            [[ - == "$cur"* ]] && COMPREPLY+=(-)
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur"))
            return
            ;;
        --cookies | --qr-file)
            _qzone_album_names -f
            return
            ;;
        --timeout | --retry-max-time | --proxy)
            return
            ;;
    esac

    # The command: the first word that is no option and no option's value; after "--" every
    # word is an album ID.
    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --) return ;;
            -o | --output | -i | --input | -j | --jobs | --cookies | --timeout | --retry-max-time | \
                --proxy | --save-replies | --qr-file) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    local common='--json -q --quiet -v --verbose --timeout --retry-max-time --cookies --proxy
        --classic --save-replies -h --help -V --version'
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$common" -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'list download login logout' -- "$cur"))
        fi
        return
    fi
    if [[ $cur == -* ]]; then
        case $command in
            list) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
            download)
                COMPREPLY=($(compgen -W "$common --all -o --output -j --jobs --overwrite
                    --no-original --write-metadata --dry-run -i --input --" -- "$cur"))
                ;;
            login)
                COMPREPLY=($(compgen -W '-q --quiet -v --verbose --timeout --proxy --save-replies
                    --qr-file --check -h --help' -- "$cur"))
                ;;
            logout) COMPREPLY=($(compgen -W '-q --quiet -v --verbose -h --help' -- "$cur")) ;;
        esac
    fi
}
complete -F _qzone_album qzone-album
