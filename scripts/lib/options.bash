# shellcheck shell=bash disable=SC2034  # the variables set here are for the callers
# clockhop's command-line syntax, read in bash: sourced by scripts/run and
# scripts/lab (and by their test), which must see the words as the program
# does. The letters are the program's own option string
# (src/cli/command_line.cc), in getopt's notation: a letter followed by ':'
# takes a value. tests/daemons/daemons_lab_test.cc checks them against
# `clockhop --help`.
clockhop_option_letters=46NC:c:djm:no:r:s:T:t:vw:

# clockhop_read_options WORD...
# Splits WORDs as clockhop's option scanner does: letters may be grouped
# ("-dn"); a letter that takes a value takes the rest of its word, or the
# next word when the rest is empty ("-m3", "-m 3", "-dm 3"); "--" ends the
# options, and so does the first word that does not start with "-" (or is
# "-" alone). "--help" and "--version" are words of their own before the
# server. Sets
#   clockhop_options   one word per option: "-d", or "-m" "3" for a value
#   clockhop_operands  the words after the options (clockhop takes one: the server)
# Returns 1 for a letter clockhop does not know or a value missing, with
# the reason in clockhop_option_error.
clockhop_read_options() {
  clockhop_options=()
  clockhop_operands=()
  clockhop_option_error=''
  local word letter
  while [ $# -gt 0 ]; do
    case $1 in
      --) shift; break ;;
      --help | --version) clockhop_options+=("$1"); shift; continue ;;
      -?*) word=${1#-}; shift ;;
      *) break ;;
    esac
    while [ -n "$word" ]; do
      letter=${word:0:1}
      word=${word:1}
      if [ "$letter" = : ] || [[ $clockhop_option_letters != *"$letter"* ]]; then
        clockhop_option_error="unknown option -$letter"
        return 1
      fi
      if [[ $clockhop_option_letters != *"$letter:"* ]]; then
        clockhop_options+=("-$letter")
      elif [ -n "$word" ]; then
        clockhop_options+=("-$letter" "$word")
        word=''
      elif [ $# -gt 0 ]; then
        clockhop_options+=("-$letter" "$1")
        shift
      else
        clockhop_option_error="option -$letter needs a value"
        return 1
      fi
    done
  done
  clockhop_operands=("$@")
}

# clockhop_has_option LETTER: whether clockhop_options holds -LETTER (as an
# option, not as the value of another).
clockhop_has_option() {
  local i
  for ((i = 0; i < ${#clockhop_options[@]}; i++)); do
    [ "${clockhop_options[i]}" = "-$1" ] && return 0
    [[ $clockhop_option_letters == *"${clockhop_options[i]#-}:"* ]] && i=$((i + 1))
  done
  return 1
}

# clockhop_drop_option LETTER: takes every -LETTER out of clockhop_options
# (an option's value that reads "-LETTER" stays).
clockhop_drop_option() {
  local kept=() i
  for ((i = 0; i < ${#clockhop_options[@]}; i++)); do
    if [[ $clockhop_option_letters == *"${clockhop_options[i]#-}:"* ]]; then
      kept+=("${clockhop_options[i]}" "${clockhop_options[i + 1]}")
      i=$((i + 1))
    elif [ "${clockhop_options[i]}" != "-$1" ]; then
      kept+=("${clockhop_options[i]}")
    fi
  done
  clockhop_options=(${kept[@]+"${kept[@]}"})
}
