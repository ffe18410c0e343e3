# Prints what zsh's completion offers for the line in $1, one candidate a
# line: an interactive zsh on a pseudo-terminal (zsh/zpty) sources
# zshcapture.zsh, then gets the line typed with a Tab after it, as a user
# would type it. What the completion writes to standard error comes out on
# this script's. Run with "zsh -f", so no start-up file of the user counts.
zmodload zsh/zpty || exit 3
local here=${0:A:h} screen
export FERMLINK_ZSH_MATCHES=${FERMLINK_ZSH_MATCHES:?}
local errors=$FERMLINK_ZSH_MATCHES.err

# The line editor works on the pseudo-terminal; errors go to their own file.
zpty shell "zsh -f -i 2>${(q)errors}" || exit 3
# The markers are printed, not echoed: the typed command does not hold them.
zpty -w shell "source ${(q)here}/zshcapture.zsh"
zpty -r shell screen '*capture-ready*' || exit 4
zpty -w -n shell "$1"$'\t'
zpty -r shell screen '*capture-done*' || exit 5
# Read before the shell is ended: the completion's errors are all written by
# now, the shell's complaint about its terminal going away is not.
[[ -s $errors ]] && cat $errors >&2
zpty -d shell
# A candidate added in several groups is offered once.
local -a matches=("${(@fu)$(<$FERMLINK_ZSH_MATCHES)}")
print -rl -- $matches
