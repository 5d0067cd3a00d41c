#!/bin/sh
# Builds a man page from a program's --help texts with help2man.
#   make-man.sh HELP2MAN PROGRAM VERSION "DESCRIPTION" OUTPUT [EXTRA]
# PROGRAM runs by its bare name (so its usage lines name it so).  For a
# program with subcommands, the --help of every command (found in the
# "Subcommands:" lists, recursively) goes into a COMMANDS section.  EXTRA
# is a help2man include file added as it is.
set -e
help2man=$1 program=$2 version=$3 description=$4 output=$5 extra=$6
dir=$(cd "$(dirname "$program")" && pwd)
name=$(basename "$program")
PATH="$dir:$PATH"
export PATH
include=$(mktemp)
trap 'rm -f "$include"' EXIT

subcommands() {
  # The command words listed under "Subcommands:" in the help of "$@".
  "$name" "$@" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }'
}

walk() {
  for c in $(subcommands "$@"); do
    echo ".SS \"$name $* $c\"" | sed 's/  */ /g'
    echo ".nf"
    "$name" "$@" "$c" --help | sed 's/\\/\\e/g; s/^\./\\\&./'
    echo ".fi"
    walk "$@" "$c"
  done
}

{
  if [ -n "$(subcommands)" ]; then
    echo "[COMMANDS]"
    walk
  fi
  [ -n "$extra" ] && cat "$extra"
} >"$include"

"$help2man" --no-info --version-string="$version" --name="$description" \
  --include="$include" --output="$output" "$name"
