# What the completion tests share, sourced by the bash and the zsh test alike: a temporary folder
# $work, removed at exit, with a tree to serve and a few local files in $local_dir, and
# start_memfs, which serves the tree on $sock until the exit.

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-completion.XXXXXX")
memfs_pid=
cleanup() {
  if [ -n "$memfs_pid" ]; then
    kill -CONT "$memfs_pid" 2>/dev/null
    kill -TERM "$memfs_pid" 2>/dev/null
    # A server that does not stop within five seconds is killed, so that the test's end never waits
    # on it: in the sanitizer build, the leak check at the exit of a server that was stopped and
    # continued can hang in its tracer.
    for _ in $(seq 100); do
      kill -0 "$memfs_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$memfs_pid" 2>/dev/null
    wait "$memfs_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: files and directories, a name with a blank and one with a colon. Names that the long
# listing cannot show as they are, with a tab or a newline, stand beside them in the root; /odd
# holds more of them, before, between and after names that it shows, and a directory whose name
# is the first line of a longer one.
seed=$work/seed
mkdir -p "$seed/notes/old" "$seed/log" "$seed/my dir" "$seed/a:b" "$seed/odd/new"
for f in README nothing notes/todo log/today "my dir/f" a:b/c $'tab\there' $'new\nline' \
  odd/alpha $'odd/feed\fform' $'odd/new\nline' $'odd/tab\tx' $'odd/vertical\vtab' odd/zulu \
  $'odd/last\n' $'odd/one\n-rw-r--r-- test test 2 Mar  5 14:03 fake'; do
  printf 'x\n' >"$seed/$f"
done
# Local files, for the socket's path and the targets of redirections.
local_dir=$work/local
mkdir -p "$local_dir/sedir"
touch "$local_dir/sess" "$local_dir/sesame"

# start_memfs PROGRAM: starts quarn-memfs on $sock with the tree and waits, a bounded number of
# times, for its ready line.
start_memfs() {
  sock=$work/sock
  "$1" --socket "$sock" --seed "$seed" >"$work/memfs.out" 2>"$work/memfs.err" &
  memfs_pid=$!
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
}
