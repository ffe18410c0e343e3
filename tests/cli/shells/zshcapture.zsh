# Sourced by the interactive zsh that zshcomplete.zsh drives: loads the
# completion system with nothing but the completion under test on top of
# zsh's own, and records every candidate the completion adds.
#
# zsh offers its candidates only to the line editor, so the candidates are
# taken where they are handed over: a compadd function in front of the
# builtin lets the builtin match the words against the line (-O: matched
# words only, nothing added), appends them to $FERMLINK_ZSH_MATCHES, and then
# adds them as usual, so the completion sees the same results it would see
# without the capture.

PS1='' RPS1='' PS2=''
fpath=("$FERMLINK_COMPLETION_DIR" $fpath)
autoload -Uz compinit
# -D: no dump file; -u: the folders' owners are not questioned.
compinit -u -D

# compadd's options that take a value, separate or attached.
typeset -ga _fermlink_capture_valued=(-P -S -p -s -i -I -W -J -V -X -x -d -D -O -A -E -F -M -r -R)

compadd() {
  local -a matched
  local word skip=0
  # The completion system asks what would match (-O, -A) and trims
  # description arrays (-D) without adding anything: those calls only pass
  # through.
  for word in "$@"; do
    if (( skip )); then
      skip=0
      continue
    fi
    case $word in
      (-|--) break ;;
      (-[OAD]*) builtin compadd "$@"; return ;;
      (-?) (( ${_fermlink_capture_valued[(Ie)$word]} )) && skip=1 ;;
    esac
  done
  builtin compadd -O matched "$@"
  (( $#matched )) && print -rl -- $matched >>| $FERMLINK_ZSH_MATCHES
  builtin compadd "$@"
}

# After the completion nothing is listed or inserted: no question about a
# long list can stop the shell.
_fermlink_capture_keep_line() {
  compstate[list]=''
  compstate[insert]=''
}
comppostfuncs=(_fermlink_capture_keep_line)

# Tab completes, then tells the driver that the candidates are all written,
# also when the completion stopped on an error.
_fermlink_capture_complete() {
  zle complete-word
  print -n "capture-${:-done}"
}
zle -N _fermlink_capture_complete
bindkey '^I' _fermlink_capture_complete

: >| $FERMLINK_ZSH_MATCHES
print "capture-${:-ready}"
