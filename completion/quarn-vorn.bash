# bash completion for quarn-vorn and vorn.
#
# Completes the global flags and the command word, the options of ls, and the paths of the served
# tree. A path is completed by listing its directory with the program being completed, in long
# format, so that directories can be shown with a trailing slash; the listing honours an -a ADDR
# given on the line and the environment the program reads (QUARN_UNAME, NAMESPACE, USER, DISPLAY).
# The program waits as long as its server takes, so the listing is cut off after a second: with
# no server, or one that does not answer, nothing is offered.

# The command words, in the order the usage line gives them.
_quarn_vorn_commands='read write rdwr stat ls create remove mkdir'

# Splits the line up to the cursor into words as the shell will see them, quotes and backslashes
# removed, into _quarn_vorn_words; the last one is the word being completed, whose text as typed
# goes into _quarn_vorn_raw.
_quarn_vorn_split_line() {
  local line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}} word='' raw='' quote='' c next
  local -i i started=0
  _quarn_vorn_words=()
  if [[ -z ${COMP_LINE+set} ]]; then
    _quarn_vorn_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
    _quarn_vorn_raw=${COMP_WORDS[COMP_CWORD]}
    return
  fi
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    raw+=$c
    if [[ $quote == "'" ]]; then
      [[ $c == "'" ]] && quote='' || word+=$c
    elif [[ $c == '\' ]]; then
      # A backslash keeps the next character; between double quotes only before " \ $ `.
      started=1
      next=${line:i+1:1}
      [[ -z $next ]] && continue
      raw+=$next
      ((i++))
      [[ $quote == '"' && $next != [\"\\\$\`] ]] && word+=$c
      word+=$next
    elif [[ $quote == '"' ]]; then
      [[ $c == '"' ]] && quote='' || word+=$c
    elif [[ $c == [$' \t\n'] ]]; then
      if ((started)); then
        _quarn_vorn_words+=("$word")
        started=0
      fi
      word='' raw=''
    elif [[ $c == [\"\'] ]]; then
      quote=$c started=1
    else
      word+=$c started=1
    fi
  done
  _quarn_vorn_words+=("$word")
  _quarn_vorn_raw=$raw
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

# Offers the entries of the served tree whose paths begin with the word being completed, a
# directory with a slash after it. Runs: program, address (may be empty), word.
_quarn_vorn_remote_paths() {
  local prog=$1 addr=$2 cur=$3 dir prefix base listing line kind name
  local -a args=() found=()
  if [[ $cur == */* ]]; then
    prefix=${cur%/*}/
    dir=$prefix
  else
    prefix=''
    dir=/
  fi
  base=${cur##*/}
  [[ -n $addr ]] && args=(-a "$addr")
  listing=$(timeout 1 "$prog" "${args[@]}" ls -l -- "$dir" 2>/dev/null </dev/null) || return 0
  # A long-format line: mode, owner, group, length, date of twelve characters, name.
  local re='^(.)[-rwx]{9} [^ ]* [^ ]* [0-9]+ [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9] (.*)$'
  while IFS= read -r line; do
    [[ $line =~ $re ]] || continue
    kind=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    [[ -n $name && $name != */* && $name == "$base"* ]] || continue
    [[ $kind == d ]] && found+=("$prefix$name/") || found+=("$prefix$name")
  done <<<"$listing"
  # A plain file named in place of a directory is listed as its own entry; its one line then
  # names the file itself. Only when a directory of that name could hold such an entry does a
  # second run tell the two apart.
  if [[ $dir != / && $(wc -l <<<"$listing") -eq 1 && $listing =~ $re ]]; then
    local last=${dir%/}
    last=${last##*/}
    if [[ ${BASH_REMATCH[2]} == "$last" ]]; then
      line=$(timeout 1 "$prog" "${args[@]}" ls -l -d -- "$dir" 2>/dev/null </dev/null) || return 0
      [[ $line == d* ]] || return 0
    fi
  fi
  COMPREPLY+=("${found[@]}")
}

_quarn_vorn() {
  COMPREPLY=()
  local -a _quarn_vorn_words
  local _quarn_vorn_raw
  _quarn_vorn_split_line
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
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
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
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "${cur#*=}")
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
