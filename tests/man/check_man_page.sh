#!/usr/bin/env bash
# check_man_page.sh PAGE [PROGRAM]
# The manual page renders, on a terminal of 80 columns, without a warning from man (groff); and,
# with PROGRAM, every long option that PROGRAM --help prints stands in the page as it is read.
set -euo pipefail
page="$1"; program="${2:-}"
fail() { echo "FALLO: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8

warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "$page: avisos de man:"$'\n'"$warnings"

[ -n "$program" ] || exit 0
options="$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)"
[ -n "$options" ] || fail "$program --help no nombra ninguna opción"
# Wide enough that no option is split at a line's end.
text="$(MANWIDTH=200 man -l "$page")"
missing=()
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$text" || missing+=("$option")
done
[ ${#missing[@]} -eq 0 ] || fail "$page no nombra ${missing[*]}, que $program --help lista"
echo "$page: sin avisos; nombra las $(wc -w <<<"$options") opciones de $(basename "$program") --help"
