# Bash completion for kelvara-cli: its subcommands, their options, and file names where a
# file is expected (a GIF after -o, pictures for encode, a video for probe, convert and
# estimate).
# Loaded by bash-completion, whose helpers it uses.

_kelvara_cli() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "encode probe convert estimate --help --version" -- "$cur")
        return
    fi

    local options="" i
    case ${words[1]} in
        encode) options="-o --play-fps --no-loop --fixed-palette --smaller --max-size --threads" ;;
        convert)
            options="-o --start --end --size --grab-fps --play-fps --no-loop --fixed-palette
                     --smaller --max-size --low-detail --frames --yes --quiet --threads
                     --speed --direction --crop --caption --caption-position --caption-from
                     --caption-to"
            ;;
        estimate)
            options="--start --end --size --grab-fps --play-fps --no-loop --fixed-palette
                     --low-detail --smaller --max-size --speed --direction --crop --caption
                     --caption-position --caption-from --caption-to"
            ;;
        probe) ;;
        *) return ;;
    esac
    # The default encoding's quality, for every command that encodes.
    [[ ${words[1]} == probe ]] || options+=" --quality --classic"

    case $prev in
        -o)
            _filedir gif
            return
            ;;
        --play-fps)
            [[ ${words[1]} == convert || ${words[1]} == estimate ]] &&
                mapfile -t COMPREPLY < <(compgen -W "same" -- "$cur")
            return
            ;;
        --direction)
            mapfile -t COMPREPLY < <(compgen -W "forward reverse bounce" -- "$cur")
            return
            ;;
        --caption-position)
            mapfile -t COMPREPLY < <(compgen -W "top bottom" -- "$cur")
            return
            ;;
        --start | --end | --size | --grab-fps | --frames | --threads | --max-size)
            return
            ;;
        # How the stretch plays, what is done to its pictures and the quality: values to type.
        --speed | --crop | --caption | --caption-from | --caption-to | --quality)
            return
            ;;
    esac

    # After "--" every word is a file name.
    for ((i = 2; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && options=""
    done
    if [[ $cur == -* && -n $options ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ ${words[1]} == encode ]]; then
        _filedir 'jp?(e)g|ppm'
    else
        _filedir
    fi
} &&
    complete -F _kelvara_cli kelvara-cli
