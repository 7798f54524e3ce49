#!/usr/bin/env zsh
# The zsh completion of quarn-vorn and vorn, driven as a user drives it: an interactive zsh in a
# pseudo-terminal (zpty) with the completion system and the completion's folder in fpath, a line
# typed and Tab pressed. A key bound in that shell then writes down the line as the completion
# left it and every match that was added, for the test to check. Paths of the served tree come
# from a real quarn-memfs on a temporary socket, listed by the real programs.
#
# Arguments: the folder of the completion script, then the quarn-vorn, vorn and quarn-memfs
# programs.
setopt no_unset
zmodload zsh/zpty zsh/datetime zsh/zselect

completion_dir=$1 quarn_vorn=$2 vorn=$3 memfs=$4

source ${0:h}/fixture.sh
start_memfs $memfs
USER=${USER:-$(id -un)}

# What the shell under test runs first. It records the matches each completion adds (compadd -O
# gives the words that match without adding them) and what the list of matches shows for each
# (compadd -D keeps the texts given with -d to show in place of the words, those of the words that
# match), and binds ^T to write the line and the matches to $OUT, what the list shows to
# $OUT.listed, and clear the line. The completion gives each listing a second; on a loaded machine,
# or with the sanitizer build of the programs, a listing can take longer than that while the server
# answers, so timeout takes $bound seconds in its place when bound is set.
out=$work/completed
cat >$work/setup.zsh <<'EOF'
PS1='' RPS1='' PS2=''
unsetopt beep
fpath=($COMPLETION_DIR $fpath)
autoload -Uz compinit && compinit -u -D
typeset -ga recorded listed
compadd() {
  # Named so as not to hide the array that the caller names with -d.
  local -a _test_not_adding _test_added _test_shown
  local -A _test_display
  zparseopts -E -a _test_not_adding O: A: D:
  if (( $#_test_not_adding == 0 )); then
    builtin compadd -O _test_added "$@"
    recorded+=("$_test_added[@]")
    zparseopts -E -A _test_display d:
    if (( $+_test_display[-d] )); then
      _test_shown=("${(@P)_test_display[-d]}")
      builtin compadd -D _test_shown "$@"
      listed+=("$_test_shown[@]")
    else
      listed+=("$_test_added[@]")
    fi
  fi
  builtin compadd "$@"
}
write-completed() {
  print -rl -- ${(ou)listed} >$OUT.listed
  { print -r -- "$BUFFER"; print -rl -- ${(ou)recorded} } >$OUT.new
  mv $OUT.new $OUT
  recorded=() listed=() BUFFER=
}
zle -N write-completed
bindkey '^T' write-completed
bound=30
timeout() {
  if [[ -n $bound ]]; then
    shift
    set -- $bound "$@"
  fi
  command timeout "$@"
}
print -r ready >$OUT
EOF

# The shell's own output goes nowhere: what counts is what it writes to $out.
zpty shell env -i HOME=$work PATH=${quarn_vorn:h}:${vorn:h}:$PATH TERM=xterm LANG=C.UTF-8 \
  LINES=50 COLUMNS=200 USER=$USER QUARN_UNAME=test COMPLETION_DIR=$completion_dir OUT=$out \
  zsh -f -i

# Waits, at most a minute, for the shell to write $out, and puts its lines into $written and those
# of $out.listed, when there is one, into $shown.
typeset -a written shown
wait_written() {
  local junk
  local -F start=$EPOCHREALTIME
  while [[ ! -e $out ]]; do
    while zpty -rt shell junk 2>/dev/null; do :; done
    (( EPOCHREALTIME - start < 60 )) || { print -r "the shell under test wrote nothing in a minute" >&2; exit 1 }
    zselect -t 1
  done
  written=("${(@f)$(<$out)}")
  shown=()
  [[ -e $out.listed ]] && shown=(${(f)"$(<$out.listed)"})
  rm -f $out $out.listed
}

zpty -w shell "source $work/setup.zsh"
wait_written

integer passed=0 failures=0

# expect NAME EXPECTED GOT: one check.
expect() {
  if [[ $3 == $2 ]]; then
    (( ++passed ))
  else
    (( ++failures ))
    print -r -- "FAIL $1"$'\n'"  line:     $typed"$'\n'"  expected: $2"$'\n'"  got:      $3"
  fi
}

# complete NAME LINE AFTER MATCHES [LISTED]: types the line and Tab, and compares the line the
# completion left with AFTER and the matches it added, sorted and each followed by "|", with
# MATCHES; when LISTED is given, what the list of matches shows for them, in the same form, with it.
typed=
complete() {
  typed=$2
  zpty -w -n shell "$2"$'\t\x14'
  wait_written
  expect "$1: the line" "$3" "$written[1]"
  expect "$1: the matches" "$4" "${(j::)${(@)written[2,-1]/%/|}}"
  (( $# < 5 )) || expect "$1: the list" "$5" "${(j::)${(@)shown/%/|}}"
}

# Runs a command line in the shell under test.
run() {
  zpty -w shell "$1; print -r done >$out"
  wait_written
}

q="quarn-vorn -a $sock"

# The global flags and the command words. The words offered are those of the usage text, which the
# program makes from its table of commands, and each of them takes a path of the served tree.
usage_words=(${(s: :)${(M)${(f)"$($quarn_vorn 2>&1)"}:#commands: *}#commands: })
(( $#usage_words )) || { print -r "FAIL no command words in the usage text of $quarn_vorn" >&2; exit 1 }
complete 'every command word' "quarn-vorn " "quarn-vorn " "${(j::)${(@o)usage_words/%/|}}"
complete 'command words' "quarn-vorn r" "quarn-vorn r" "rdwr|read|remove|"
complete 'flags of vorn' "vorn -" "vorn -" "--a|--n|-a|-n|"
complete 'the socket of -a is a local file' "quarn-vorn -a $work/so" "quarn-vorn -a $sock " "sock|"
complete 'the options of ls' "$q ls -" "$q ls -" "-d|-l|"

# Paths of the served tree: a directory without a space after it, so that the path can go on, and
# listed with a slash after its name.
for word in $usage_words; do
  complete "a path after $word" "$q $word /no" "$q $word /not" "notes|nothing|" "notes/|nothing|"
done
complete 'the root' "$q ls /" "$q ls /" "README|a:b|log|my dir|notes|nothing|odd|" \
  "README|a:b/|log/|my dir/|notes/|nothing|odd/|"
complete 'a directory alone' "$q ls -l /notes/o" "$q ls -l /notes/old/" "old|" "old/|"
complete 'a file alone' "$q read /notes/t" "$q read /notes/todo " "todo|" "todo|"
complete 'a name with a blank' "$q rdwr /my" "$q rdwr /my\\ dir/" "my dir|" "my dir/|"
complete 'vorn, its -n and -a ADDR' "vorn -n -a $sock create /l" "vorn -n -a $sock create /log/" "log|"

# Names that the long listing cannot show as they are: never offered, nor what it shows of them.
complete 'a name with a tab' "$q read /ta" "$q read /ta" ""
complete 'a name with a newline' "$q read /ne" "$q read /ne" ""
complete 'a name whose second line looks like an entry' "$q read /odd/o" "$q read /odd/o" ""
complete 'the names around them' "$q read /odd/" "$q read /odd/" "alpha|new|zulu|" "alpha|new/|zulu|"

# After a redirection operator, the local files; the redirection is no operand.
complete 'after >' "$q read /notes/todo > $local_dir/se" "$q read /notes/todo > $local_dir/se" \
  "sedir|sesame|sess|"
complete 'after 2> with no blank' "$q read /notes/todo 2>$local_dir/sed" \
  "$q read /notes/todo 2>$local_dir/sedir/" "sedir|"
complete 'after <' "$q write /notes/todo < $local_dir/sesa" \
  "$q write /notes/todo < $local_dir/sesame " "sesame|"
complete 'an operand after a redirection' "$q read > $local_dir/x /no" \
  "$q read > $local_dir/x /not" "notes|nothing|"

# Silence when there is nothing to list from, or no attach name to list with.
complete 'no server at the socket' "quarn-vorn -a $work/none read /" "quarn-vorn -a $work/none read /" ""
run 'unset QUARN_UNAME'
complete 'no attach name: QUARN_UNAME unset' "$q read /" "$q read /" ""
run 'export QUARN_UNAME='
complete 'no attach name: QUARN_UNAME empty' "$q read /" "$q read /" ""
run 'export QUARN_UNAME=test'
# A server that has stopped answering: the completion gives up after its second and offers
# nothing. The bound leaves room for a loaded machine, and none for a limit of several seconds.
run 'bound='
kill -STOP $memfs_pid
typeset -F start=$EPOCHREALTIME
complete 'a server that does not answer' "$q read /" "$q read /" ""
typeset -F 2 elapsed=$(( EPOCHREALTIME - start ))
within=no
(( elapsed >= 0.9 && elapsed < 3.5 )) && within=yes
expect "a server that does not answer: given up on after a second, not before (took $elapsed s)" yes $within
kill -CONT $memfs_pid
run 'bound=30'
complete 'the server answers again' "$q read /l" "$q read /log/" "log|"

zpty -d shell
print -r "$passed passed, $failures failed"
(( failures == 0 ))
