#!/usr/bin/env bash
# The bash completion of quarn-vorn and vorn, driven as bash drives it: COMP_LINE, COMP_POINT,
# COMP_WORDS and COMP_CWORD filled for a line, the completion function called, COMPREPLY checked.
# Paths of the served tree come from a real quarn-memfs on a temporary socket, listed by the real
# programs.
#
# Arguments: the completion script, then the quarn-vorn, vorn and quarn-memfs programs.
set -uo pipefail

script=$1 quarn_vorn=$2 vorn=$3 memfs=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-completion.XXXXXX")
memfs_pid=
cleanup() {
  if [[ -n $memfs_pid ]]; then
    kill -CONT "$memfs_pid" 2>/dev/null
    kill -TERM "$memfs_pid" 2>/dev/null
    wait "$memfs_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: files and directories, a name with a blank and one with a colon.
seed=$work/seed
mkdir -p "$seed/notes/old" "$seed/log" "$seed/my dir" "$seed/a:b"
for f in README nothing notes/todo log/today "my dir/f" a:b/c; do
  printf 'x\n' >"$seed/$f"
done
sock=$work/sock
"$memfs" --socket "$sock" --seed "$seed" >"$work/memfs.out" 2>"$work/memfs.err" &
memfs_pid=$!
# Wait, a bounded number of times, for the server's ready line.
for _ in $(seq 200); do
  grep -q '^quarn-memfs: listening on ' "$work/memfs.out" && break
  kill -0 "$memfs_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q '^quarn-memfs: listening on ' "$work/memfs.out"; then
  echo "quarn-memfs did not start:" >&2
  cat "$work/memfs.err" >&2
  exit 1
fi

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

# complete_words NAME EXPECTED WORD...: completes the last word of the line made of the words, as
# bash splits it (a "=" or ":" word stands for a word-breaking character typed without blanks
# around it), and compares the sorted replies, joined by blanks, with EXPECTED.
complete_words() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_LINE=${COMP_LINE// : /:}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quarn_vorn
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got == "$expected" ]]; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    printf 'FAIL %s\n  line:     %s\n  expected: %s\n  got:      %s\n' "$name" "$COMP_LINE" "$expected" "$got"
  fi
}

q=$quarn_vorn
all_words='create ls mkdir rdwr read remove stat write'

# The global flags and the command word.
complete_words 'command words' "$all_words" "$q" ''
complete_words 'command words with a prefix' 'rdwr read remove' "$q" r
complete_words 'command word after -a ADDR' 'stat' "$q" -a "$sock" st
complete_words 'command word after -a=ADDR' 'ls' "$q" -a = "$sock" l
complete_words 'command word after --' 'ls' "$q" -- l
complete_words 'flags of quarn-vorn' '-a' "$q" -
complete_words 'flags of vorn' '-a -n' "$vorn" -
complete_words 'no flags after --' '' "$q" -- -
complete_words 'the socket of -a is a local file' "$sock" "$q" -a "$work/so"
complete_words 'unknown command word' '' "$q" -a "$sock" frob /

# The options of ls.
complete_words 'ls options' '-d -l' "$q" ls -
complete_words 'ls options after an option' '-d -l' "$q" -a "$sock" ls -l -
complete_words 'no ls options after a path' '' "$q" -a "$sock" ls /notes -
complete_words 'no ls options after --' '' "$q" -a "$sock" ls -- -

# Paths of the served tree, directories with a slash after them.
complete_words 'the root' '/README /a:b/ /log/ /my\ dir/ /notes/ /nothing' "$q" -a "$sock" ls /
complete_words 'a prefix in the root' '/notes/ /nothing' "$q" -a "$sock" read /no
complete_words 'a directory below the root' '/notes/old/ /notes/todo' "$q" -a "$sock" read /notes/
complete_words 'a prefix below the root' '/notes/old/' "$q" -a "$sock" ls -l /notes/o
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

# Silence when there is nothing to list from.
complete_words 'no server at the socket' '' "$q" -a "$work/none" read /
QUARN_UNAME='' complete_words 'no attach name' '' "$q" -a "$sock" read /
# A server that has stopped answering: the completion gives up and offers nothing.
kill -STOP "$memfs_pid"
bound=
complete_words 'a server that does not answer' '' "$q" -a "$sock" read /
kill -CONT "$memfs_pid"
bound=30
complete_words 'the server answers again' '/log/' "$q" -a "$sock" read /l

echo "$passed passed, $failures failed"
((failures == 0))
