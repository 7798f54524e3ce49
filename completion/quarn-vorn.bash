# bash completion for quarn-vorn and vorn.
#
# Completes the global flags and the command word, the options of ls, and the paths of the served
# tree. A path is completed by listing its directory with the program being completed, in long
# format, so that directories can be shown with a trailing slash; the listing honours an -a ADDR
# given on the line and the environment the program reads (QUARN_UNAME, NAMESPACE, USER, DISPLAY).
# The program waits as long as its server takes, so the listing is cut off after a second: with
# no server, or one that does not answer, nothing is offered. A name that the long format cannot
# show as it is (one with a tab, vertical tab, form feed or newline) is not offered either: a
# short listing, which shows each name as it is but for a newline, is matched line for line with
# the long one. After a redirection operator (>, >>, 2>, <, ...) the local files are completed.

# The command words, in the order the usage line gives them.
_quarn_vorn_commands='read write rdwr stat ls create remove mkdir'

# Splits the line up to the cursor into words as the shell will see them, quotes and backslashes
# removed, into _quarn_vorn_words; the last one is the word being completed, whose text as typed
# goes into _quarn_vorn_raw. A redirection, an operator such as >, >>, 2> or < with the word after
# it, is no word of the command and is left out; when the word being completed is the target of
# one, _quarn_vorn_redirect holds the operator.
_quarn_vorn_split_line() {
  local line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}} word='' raw='' quote='' c next op=''
  local -i i started=0 target=0
  _quarn_vorn_words=()
  _quarn_vorn_redirect=''
  if [[ -z ${COMP_LINE+set} ]]; then
    _quarn_vorn_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
    _quarn_vorn_raw=${COMP_WORDS[COMP_CWORD]}
    return
  fi
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1} next=${line:i+1:1}
    raw+=$c
    if [[ $quote == "'" ]]; then
      [[ $c == "'" ]] && quote='' || word+=$c
    elif [[ $c == '\' ]]; then
      # A backslash keeps the next character; between double quotes only before " \ $ `.
      started=1
      [[ -z $next ]] && continue
      raw+=$next
      ((i++))
      [[ $quote == '"' && $next != [\"\\\$\`] ]] && word+=$c
      word+=$next
    elif [[ $quote == '"' ]]; then
      [[ $c == '"' ]] && quote='' || word+=$c
    elif [[ $c == [$' \t\n'] ]]; then
      if ((started)); then
        ((target)) || _quarn_vorn_words+=("$word")
        started=0 target=0
      fi
      word='' raw=''
    elif [[ $c == [\<\>] || $c$next == '&>' ]]; then
      # A redirection operator ends the word before it, unless that word is the digits of the
      # descriptor it redirects, typed right before it.
      if ((started)) && [[ ! $raw =~ ^[0-9]+.$ ]]; then
        ((target)) || _quarn_vorn_words+=("$word")
      fi
      op=$c word='' raw='' started=0 target=1
      while [[ ${line:i+1:1} == [\<\>\&\|] || $op${line:i+1:1} == '<<-' ]]; do
        op+=${line:i+1:1}
        ((i++))
      done
    elif [[ $c == [\"\'] ]]; then
      quote=$c started=1
    else
      word+=$c started=1
    fi
  done
  _quarn_vorn_words+=("$word")
  _quarn_vorn_raw=$raw
  ((target)) && _quarn_vorn_redirect=$op
  return 0
}

# Expands a leading ~/ the way the shell would when it runs the word.
_quarn_vorn_tilde() {
  local w=$1
  [[ $w == '~/'* ]] && w=$HOME/${w:2}
  printf '%s' "$w"
}

# Offers the words given after the word being completed that begin with it.
_quarn_vorn_offer() {
  local cur=$1 w
  shift
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
}

# Runs a listing, cut off after a second, and puts the lines it printed into _quarn_vorn_lines,
# each as it was printed, empty ones too. A NUL byte, which a shell variable cannot hold, counts as
# a line end. Fails when the program fails or is cut off.
_quarn_vorn_list() {
  local out
  out=$(timeout 1 "$@" 2>/dev/null </dev/null | tr '\0' '\n'; printf '/%s' "${PIPESTATUS[0]}")
  [[ ${out##*/} == 0 ]] || return 1
  out=${out%/*}
  _quarn_vorn_lines=()
  [[ -z $out ]] || mapfile -t _quarn_vorn_lines <<<"${out%$'\n'}"
}

# Offers the entries of the served tree whose paths begin with the word being completed, a
# directory with a slash after it. Runs: program, address (may be empty), word.
#
# The long listing tells directories from files, but shows a name as it is only when the name
# holds none of tab, vertical tab, newline and form feed: the first two come out as blanks, the
# others end the line. The short listing shows every name as it is, but a newline ends its line
# there too. So the two are matched line for line, a form feed in a name standing for one line
# more of the long listing, and only an entry whose lines agree is offered. The entry before a
# line that does not agree could be the first line of a name with a newline: it is offered only
# when a listing of it alone finds it.
_quarn_vorn_remote_paths() {
  local prog=$1 addr=$2 cur=$3 dir prefix base name entry
  local -a args=() long short found=() unsure=()
  if [[ $cur == */* ]]; then
    prefix=${cur%/*}/
    dir=$prefix
  else
    prefix=''
    dir=/
  fi
  base=${cur##*/}
  [[ -n $addr ]] && args=(-a "$addr")
  _quarn_vorn_list "$prog" "${args[@]}" ls -l -- "$dir" || return 0
  long=("${_quarn_vorn_lines[@]}")
  _quarn_vorn_list "$prog" "${args[@]}" ls -- "$dir" || return 0
  short=("${_quarn_vorn_lines[@]}")
  # A plain file named in place of a directory is listed as its own entry; its one line then
  # names the file itself. Only when a directory of that name could hold such an entry does a
  # third run tell the two apart.
  local last=${dir%/}
  last=${last##*/}
  if [[ $dir != / && ${#short[@]} -eq 1 && ${short[0]} == "$last" ]]; then
    _quarn_vorn_list "$prog" "${args[@]}" ls -l -d -- "$dir" || return 0
    [[ ${_quarn_vorn_lines[0]} == d* ]] || return 0
  fi

  # Bytes, not characters, whatever the locale: a name need not be UTF-8.
  local LC_ALL=C
  # A long-format line: mode, owner, group, length, date of twelve characters, name.
  local re='^(.)[-rwx]{9} [^ ]* [^ ]* [0-9]+ [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9] (.*)$'
  # The kind (the mode's first letter) and name of the last entry whose lines agreed.
  local pending='' feeds
  local -i i=0 j=0
  while ((i < ${#short[@]} && j < ${#long[@]})); do
    name=${short[i]}
    if [[ -n $name && $name != *[$'\t\v\f']* && ${long[j]} =~ $re && ${BASH_REMATCH[2]} == "$name" ]]; then
      [[ -n $pending ]] && found+=("$pending")
      pending=${BASH_REMATCH[1]}$name
      ((i++, j++))
      continue
    fi
    [[ -n $pending ]] && unsure+=("$pending")
    pending=''
    # Within a run that a 0xFF byte opens, the long format leaves a form feed as it is.
    [[ $name == *$'\xff'* && $name == *$'\f'* ]] && return 0
    feeds=${name//[!$'\f']/}
    ((i++, j += 1 + ${#feeds}))
  done
  # Listings that do not end together were not matched line for line (a newline or a form feed in
  # an owner's or group's name does that): nothing is offered from them.
  ((i == ${#short[@]} && j == ${#long[@]})) || return 0
  [[ -n $pending ]] && found+=("$pending")
  # A name is listed once in a directory; a second time, the first line of a longer name shows it.
  local -A known=()
  for entry in "${found[@]}"; do
    known[${entry:1}]=1
  done
  for entry in "${unsure[@]}"; do
    name=${entry:1}
    [[ $name == "$base"* && -z ${known[$name]+set} ]] || continue
    known[$name]=1
    _quarn_vorn_list "$prog" "${args[@]}" ls -l -d -- "$dir$name" || continue
    [[ ${#_quarn_vorn_lines[@]} -eq 1 && ${_quarn_vorn_lines[0]} =~ $re && ${BASH_REMATCH[2]} == "$name" ]] &&
      found+=("${BASH_REMATCH[1]}$name")
  done
  for entry in "${found[@]}"; do
    name=${entry:1}
    [[ $name != */* && $name == "$base"* ]] || continue
    [[ ${entry:0:1} == d ]] && COMPREPLY+=("$prefix$name/") || COMPREPLY+=("$prefix$name")
  done
}

# Offers the local files whose paths begin with the word.
_quarn_vorn_local_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_quarn_vorn() {
  COMPREPLY=()
  local -a _quarn_vorn_words _quarn_vorn_lines
  local _quarn_vorn_raw _quarn_vorn_redirect
  _quarn_vorn_split_line
  # The target of a redirection is a local file; a here-document's word or a here-string is not.
  if [[ -n $_quarn_vorn_redirect ]]; then
    [[ $_quarn_vorn_redirect == '<<'* ]] || _quarn_vorn_local_files "${_quarn_vorn_words[-1]}"
    return 0
  fi
  local -a w=("${_quarn_vorn_words[@]}")
  local -i last=$((${#w[@]} - 1)) i=1 flags_ended=0
  local prog cur=${w[last]} addr='' flag name
  prog=$(_quarn_vorn_tilde "${w[0]}")
  local boolflags=''
  [[ ${prog##*/} == vorn ]] && boolflags=n

  # The global flags, up to the command word.
  while ((i < last)); do
    flag=${w[i]}
    if [[ $flag == -- ]]; then
      flags_ended=1
      ((i++))
      break
    fi
    [[ $flag == -?* ]] || break
    name=${flag#-}
    name=${name#-}
    if [[ ${name%%=*} == a ]]; then
      if [[ $name == *=* ]]; then
        addr=${name#*=}
        ((i++))
      elif ((i + 1 < last)); then
        addr=${w[i + 1]}
        ((i += 2))
      else
        # The word being completed is the socket's path: a local file.
        _quarn_vorn_local_files "$cur"
        return 0
      fi
    else
      ((i++))
    fi
  done
  addr=$(_quarn_vorn_tilde "$addr")

  if ((i == last)); then
    if [[ $cur == -* && $flags_ended -eq 0 ]]; then
      if [[ $cur == -a=* || $cur == --a=* ]]; then
        # -a=PATH: the shell completes the part after the equals sign as its own word when the
        # sign breaks words, as it does by default.
        _quarn_vorn_local_files "${cur#*=}"
        [[ $COMP_WORDBREAKS == *=* ]] || COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
        return 0
      fi
      _quarn_vorn_offer "$cur" -a ${boolflags:+-$boolflags}
    else
      _quarn_vorn_offer "$cur" $_quarn_vorn_commands
    fi
    return 0
  fi

  local cmd=${w[i]}
  local -i first=$((i + 1))
  case $cmd in
    ls)
      # The options of ls come first and end at the first other word or at --.
      local -i j=$first options_ended=0
      while ((j < last)); do
        if [[ ${w[j]} == -- ]]; then
          options_ended=1
          ((j++))
          break
        fi
        [[ ${w[j]} == -?* ]] || {
          options_ended=1
          break
        }
        ((j++))
      done
      if [[ $options_ended -eq 0 && $cur == -* ]]; then
        _quarn_vorn_offer "$cur" -l -d
        return 0
      fi
      _quarn_vorn_remote_paths "$prog" "$addr" "$cur"
      ;;
    read | write | rdwr | stat | create | remove | mkdir)
      ((last == first)) && _quarn_vorn_remote_paths "$prog" "$addr" "$cur"
      ;;
  esac

  # The shell inserts the replies as they are, in place of the part of the word after its last
  # word-breaking character: quote them (unless the word was begun with a quote, which the shell
  # then closes), and drop the part before the break.
  local k drop=''
  if [[ $COMP_WORDBREAKS == *:* && $_quarn_vorn_raw == *:* ]]; then
    drop=${_quarn_vorn_raw%:*}:
  fi
  for k in "${!COMPREPLY[@]}"; do
    name=${COMPREPLY[k]}
    [[ $_quarn_vorn_raw == [\"\']* ]] || printf -v name '%q' "$name"
    [[ -n $drop && $name == "$drop"* ]] && name=${name#"$drop"}
    COMPREPLY[k]=$name
  done
  # A directory is completed without a space after it, so that the path can go on.
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

complete -F _quarn_vorn quarn-vorn vorn
