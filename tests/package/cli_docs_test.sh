#!/usr/bin/env bash
# kelvara-cli's manual page and bash completion against the usage text the program prints:
# the same subcommands, and for each subcommand the same options. Then the completion's
# file names: only GIFs after -o, only pictures for encode, any file for a video.
# Run as: cli_docs_test.sh KELVARA_CLI MANUAL_PAGE COMPLETION_FILE
set -euo pipefail
cli=$1
manual=$2
completion=$3

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

# "SECTION OPTION" lines for every option named in lines of "SECTION<TAB>TEXT". An option is
# a - or -- word that does not continue another word (not the "-cli" of "kelvara-cli").
options_of() {
    awk -F '\t' '{
        text = $2
        while (match(text, /(^|[^A-Za-z0-9-])--?[a-z][a-z-]*/)) {
            option = substr(text, RSTART, RLENGTH)
            sub(/^[^-]*/, "", option)
            print $1, option
            text = substr(text, RSTART + RLENGTH)
        }
    }' | sort -u
}

# The usage text: a block per "  kelvara-cli SUBCOMMAND" line; "  kelvara-cli --help |
# --version" is the block of the options taken without a subcommand (named "global").
help_text=$("$cli" --help)
help_options=$(awk '
    /^  kelvara-cli --/ { section = "global" }
    /^  kelvara-cli [a-z]/ { section = $2 }
    /^[^ ]/ { section = "" }
    section != "" { print section "\t" $0 }' <<<"$help_text" | options_of)
help_commands=$(awk '/^  kelvara-cli [a-z]/ { print $2 }' <<<"$help_text" | sort -u)

# The manual page: a ".SS SUBCOMMAND" per subcommand under COMMANDS; the global options under
# OPTIONS. Font changes and escaped hyphens are undone first.
man_lines=$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$manual" | awk '
    /^\.SH/ { section = ($2 == "OPTIONS") ? "global" : ""; commands = ($2 == "COMMANDS") }
    /^\.SS/ && commands { section = $2; print "#command " $2; next }
    section != "" { print section "\t" $0 }')
man_options=$(grep -v '^#command' <<<"$man_lines" | options_of || true)
man_commands=$({ grep '^#command' <<<"$man_lines" || true; } | cut -d' ' -f2 | sort -u)

# The completion, asked as bash asks it: the words typed so far and the one being completed.
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"
complete_line() {
    local -a typed
    read -r -a typed <<<"$1"
    [[ $1 == *" " ]] && typed+=("")
    COMP_WORDS=("${typed[@]}")
    COMP_CWORD=$((${#typed[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    local previous=""
    ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
    _kelvara_cli kelvara-cli "${COMP_WORDS[COMP_CWORD]}" "$previous" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
completion_commands=$(complete_line "kelvara-cli " | grep -v '^-' || true)
completion_options=$(
    complete_line "kelvara-cli -" | sed 's/^/global /'
    for command in $help_commands; do
        complete_line "kelvara-cli $command -" | sed "s/^/$command /"
    done
)

# Lines of $1 missing from $2, as "  SECTION: OPTION".
missing() {
    comm -23 <(sort -u <<<"$1" | sed '/^$/d') <(sort -u <<<"$2" | sed '/^$/d') |
        sed -E 's/^([^ ]+) /\1: /; s/^/  /'
}
compare() {
    local what=$1 ours=$2 theirs=$3 name=$4 lacking extra
    lacking=$(missing "$ours" "$theirs")
    extra=$(missing "$theirs" "$ours")
    [[ -z $lacking ]] || fail "kelvara-cli --help lists $what that $name lacks:"$'\n'"$lacking"
    [[ -z $extra ]] || fail "$name lists $what that kelvara-cli --help does not:"$'\n'"$extra"
}

[[ -n $help_options && -n $help_commands ]] || fail "no options or subcommands read from --help"
page="the manual page ($manual, made from man/$(basename "$manual").in)"
compare subcommands "$help_commands" "$man_commands" "$page"
compare options "$help_options" "$man_options" "$page"
compare subcommands "$help_commands" "$completion_commands" "the completion ($completion)"
compare options "$help_options" "$completion_options" "the completion ($completion)"

# File names: a folder with one file of each kind, and a sub-folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch clip.mp4 old.gif frame1.jpg frame2.jpeg frame3.ppm notes.txt -- -odd.jpg
mkdir sub
all="-odd.jpg clip.mp4 frame1.jpg frame2.jpeg frame3.ppm notes.txt old.gif sub"
while IFS='|' read -r line expected; do
    got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
    expected=${expected/\$all/$all}
    [[ $got == "$expected" ]] || fail "completing '$line': got '$got', expected '$expected'"
done <<EOF_CASES
kelvara-cli |--help --version convert encode estimate probe
kelvara-cli con|convert
kelvara-cli encode -o |old.gif sub
kelvara-cli convert --start 00:00:01 -o |old.gif sub
kelvara-cli encode -o x.gif |-odd.jpg frame1.jpg frame2.jpeg frame3.ppm sub
kelvara-cli encode --no-loop -- -|-odd.jpg
kelvara-cli probe |\$all
kelvara-cli convert --start 00:00:01 |\$all
kelvara-cli convert --play-fps |same
kelvara-cli estimate --play-fps |same
kelvara-cli convert --direction |bounce forward reverse
kelvara-cli estimate --direction b|bounce
kelvara-cli convert --caption-position |bottom top
kelvara-cli convert --caption |
kelvara-cli estimate --end 00:00:02.5 |\$all
kelvara-cli convert --size |
kelvara-cli convert --no-loop --q|--quality --quiet
kelvara-cli nonsense |
EOF_CASES

finish "manual page and completion agree with kelvara-cli --help"
