#!/usr/bin/env bash
# The bash completion of quarn-vorn and vorn, driven as bash drives it: COMP_LINE, COMP_POINT,
# COMP_WORDS and COMP_CWORD filled for a line, the completion function called, COMPREPLY checked.
# Paths of the served tree come from a real quarn-memfs on a temporary socket, listed by the real
# programs.
#
# Arguments: the completion script, then the quarn-vorn, vorn and quarn-memfs programs.
set -uo pipefail

script=$1 quarn_vorn=$2 vorn=$3 memfs=$4

# shellcheck source=fixture.sh
source "$(dirname "$0")/fixture.sh"
start_memfs "$memfs"

export QUARN_UNAME=test
unset NAMESPACE
# shellcheck source=/dev/null
source "$script"

# The completion gives each listing a second. On a loaded machine, or with the sanitizer build of
# the programs, a listing can take longer than that while the server answers, so the cases with a
# live server run under a generous bound; the stopped server's case keeps the completion's own.
bound=30
timeout() {
  if [[ -n $bound ]]; then
    shift
    set -- "$bound" "$@"
  fi
  command timeout "$@"
}

failures=0 passed=0

# The options the completion asks bash for (compopt works only while bash itself runs a
# completion), recorded for each completion.
compopt() {
  options+=("$*")
}

# expect NAME EXPECTED GOT: one check.
expect() {
  if [[ $3 == "$2" ]]; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    printf 'FAIL %s\n  line:     %s\n  expected: %s\n  got:      %s\n' "$1" "$COMP_LINE" "$2" "$3"
  fi
}

# complete_line NAME EXPECTED LINE: completes the end of the line, and compares the sorted
# replies, joined by blanks, with EXPECTED. (The completion reads the line itself; COMP_WORDS is
# what it falls back on where COMP_LINE is not set.)
complete_line() {
  COMP_LINE=$3
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  options=()
  _quarn_vorn
  expect "$1" "$2" "$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')"
}

# complete_words NAME EXPECTED WORD...: the same for the line made of the words, as bash splits it
# (a "=" or ":" word stands for a word-breaking character typed without blanks around it).
complete_words() {
  local name=$1 expected=$2 line
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  line="$*"
  line=${line// = /=}
  line=${line// : /:}
  complete_line "$name" "$expected" "$line"
}

# expect_options NAME EXPECTED: the options the last completion asked for, joined by blanks.
expect_options() {
  expect "$1" "$2" "${options[*]}"
}

q=$quarn_vorn

# The global flags and the command word. The words offered are those of the usage text, which the
# program makes from its table of commands, and each of them takes a path of the served tree.
read -ra usage_words <<<"$("$q" 2>&1 | sed -n 's/^commands: //p')"
if ((${#usage_words[@]} == 0)); then
  echo "FAIL no command words in the usage text of $q" >&2
  exit 1
fi
all_words=$(printf '%s\n' "${usage_words[@]}" | LC_ALL=C sort | paste -sd ' ')
complete_words 'command words' "$all_words" "$q" ''
complete_words 'command words with a prefix' 'rdwr read remove' "$q" r
complete_words 'command word after -a ADDR' 'stat' "$q" -a "$sock" st
complete_words 'command word after -a=ADDR' 'ls' "$q" -a = "$sock" l
complete_words 'command word after --' 'ls' "$q" -- l
complete_words 'flags of quarn-vorn' '-a' "$q" -
complete_words 'flags of vorn' '-a -n' "$vorn" -
complete_words 'no flags after --' '' "$q" -- -
complete_words 'the socket of -a is a local file' "$sock" "$q" -a "$work/so"
expect_options 'the socket of -a: bash quotes and marks the local files' '-o filenames'
complete_words 'unknown command word' '' "$q" -a "$sock" frob /

# The options of ls.
complete_words 'ls options' '-d -l' "$q" ls -
complete_words 'ls options after an option' '-d -l' "$q" -a "$sock" ls -l -
complete_words 'no ls options after a path' '' "$q" -a "$sock" ls /notes -
complete_words 'no ls options after --' '' "$q" -a "$sock" ls -- -

# Paths of the served tree, directories with a slash after them.
for word in "${usage_words[@]}"; do
  complete_words "a path after $word" '/notes/ /nothing' "$q" -a "$sock" "$word" /no
done
complete_words 'the root' '/README /a:b/ /log/ /my\ dir/ /notes/ /nothing /odd/' "$q" -a "$sock" ls /
complete_words 'a prefix in the root' '/notes/ /nothing' "$q" -a "$sock" read /no
complete_words 'a directory below the root' '/notes/old/ /notes/todo' "$q" -a "$sock" read /notes/
complete_words 'a prefix below the root' '/notes/old/' "$q" -a "$sock" ls -l /notes/o
expect_options 'a directory alone: no space after it, so that the path can go on' '-o nospace'
complete_words 'a file alone' '/notes/todo' "$q" -a "$sock" read /notes/t
expect_options 'a file alone: a space after it' ''
complete_words 'a path without a leading slash' 'notes/ nothing' "$q" -a "$sock" stat no
complete_words 'paths of ls after its options' '/log/today' "$q" -a "$sock" ls -d -l -- /log/t
complete_words 'a name with a blank, quoted' '/my\ dir/' "$q" -a "$sock" rdwr /my
complete_words 'below a name with a colon' 'b/c' "$q" -a "$sock" read /a : b/
complete_words 'a file is no directory' '' "$q" -a "$sock" read /notes/todo/
complete_words 'a missing directory' '' "$q" -a "$sock" read /none/
complete_words 'only the one operand' '' "$q" -a "$sock" write /notes/todo /
complete_words '-a=ADDR on the line' '/log/' "$q" -a = "$sock" read /l
complete_words 'vorn, its -n and -a ADDR' '/log/' "$vorn" -n -a "$sock" create /l
mkdir "$work/ns" && ln -s "$sock" "$work/ns/quarn"
NAMESPACE=$work/ns complete_words 'the socket found through NAMESPACE' '/log/' "$q" mkdir /l

# Names that the long listing cannot show as they are: never offered, nor what it shows of them;
# the names around them are.
complete_words 'a name with a tab' '' "$q" -a "$sock" read /ta
complete_words 'a name with a newline' '' "$q" -a "$sock" read /ne
complete_words 'a name ending in a newline' '' "$q" -a "$sock" read /odd/la
complete_words 'a name whose second line looks like an entry' '' "$q" -a "$sock" read /odd/o
complete_words 'nor that entry' '' "$q" -a "$sock" read /odd/f
complete_words 'a name with a vertical tab' '' "$q" -a "$sock" read /odd/v
complete_words 'the names around them' '/odd/alpha /odd/new/ /odd/zulu' "$q" -a "$sock" read /odd/
complete_words 'a directory named as the first line of a name' '/odd/new/' "$q" -a "$sock" read /odd/n

# After a redirection operator, the local files; the redirection is no operand.
complete_line 'after >' "$local_dir/sedir $local_dir/sesame $local_dir/sess" "$q -a $sock read /notes/todo > $local_dir/se"
expect_options 'after >: bash quotes and marks the local files' '-o filenames'
complete_line 'after > with no blank' "$local_dir/sesame $local_dir/sess" "$q -a $sock read /notes/todo >$local_dir/ses"
complete_line 'after 2>' "$local_dir/sedir" "$q -a $sock read /notes/todo 2>$local_dir/sed"
complete_line 'after >>' "$local_dir/sess" "$q -a $sock read /notes/todo >> $local_dir/sess"
complete_line 'after <' "$local_dir/sesame" "$q -a $sock write /notes/todo < $local_dir/sesa"
complete_line 'after &>' "$local_dir/sedir" "$q -a $sock read /notes/todo &> $local_dir/sed"
complete_line 'an operand after a redirection' '/notes/ /nothing' "$q -a $sock read > $local_dir/x /no"
complete_line 'the command word after a redirection' 'rdwr read remove' "$q 2>$local_dir/x r"
complete_line 'no local files after <<<' '' "$q -a $sock read /notes/todo <<< $local_dir/se"
complete_line 'a quoted > is part of a word' '' "$q -a $sock read '>' $local_dir/se"

# Silence when there is nothing to list from.
complete_words 'no server at the socket' '' "$q" -a "$work/none" read /
QUARN_UNAME='' complete_words 'no attach name: QUARN_UNAME empty' '' "$q" -a "$sock" read /
unset QUARN_UNAME
complete_words 'no attach name: QUARN_UNAME unset' '' "$q" -a "$sock" read /
export QUARN_UNAME=test
# A server that has stopped answering: the completion gives up after its second and offers
# nothing. The bound leaves room for a loaded machine, and none for a limit of several seconds.
kill -STOP "$memfs_pid"
bound=
start=$EPOCHREALTIME
complete_words 'a server that does not answer' '' "$q" -a "$sock" read /
elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
expect "a server that does not answer: given up on after a second, not before (took ${elapsed} s)" yes \
  "$(awk -v e="$elapsed" 'BEGIN { print (e >= 0.9 && e < 3.5) ? "yes" : "no" }')"
kill -CONT "$memfs_pid"
bound=30
complete_words 'the server answers again' '/log/' "$q" -a "$sock" read /l

echo "$passed passed, $failures failed"
((failures == 0))
