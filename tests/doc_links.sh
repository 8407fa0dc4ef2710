#!/usr/bin/env bash
# Fails when a link between the README and the pages of docs/ leads nowhere:
# a page that is not there, or an anchor that no heading of the page makes
# (as the usual markdown renderers make them: lower case, punctuation
# dropped, blanks as hyphens). Every page of docs/ must also begin with its
# title and a line that links back to the README, and the README must link
# to every page, so that none is out of reach.
set -euo pipefail
root=${1:?usage: doc_links.sh SOURCE_DIR}
cd "$root"
failed=0
fail() {
  echo "$1"
  failed=1
}

anchors() {
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ //' | tr '[:upper:]' '[:lower:]' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for file in README.md docs/*.md; do
  dir=$(dirname "$file")
  # Indented lines are code: their brackets are no links.
  while IFS= read -r link; do
    target=${link%%#*}
    anchor=
    [[ $link == *"#"* ]] && anchor=${link#*#}
    if [ -z "$target" ]; then
      page=$file
    else
      page=$(realpath -m --relative-to=. "$dir/$target")
    fi
    if [ ! -f "$page" ]; then
      fail "$file: link to $link: no $page"
    elif [ -n "$anchor" ] && ! anchors "$page" | grep -qxF -- "$anchor"; then
      fail "$file: link to $link: no heading of $page makes #$anchor"
    fi
  done < <(grep -vE '^    ' "$file" | grep -oE '\]\([^)]*\)' | sed -E 's/^\]\((.*)\)$/\1/' |
    grep -vE '^[a-z]+:')
done

for page in docs/*.md; do
  head -1 "$page" | grep -qE '^# ' || fail "$page: does not begin with its title"
  sed -n 3p "$page" | grep -qF '](../README.md)' || fail "$page: its first line does not link back to the README"
  grep -qF "](${page})" README.md || grep -qF "](${page}#" README.md ||
    fail "README.md: no link to $page"
done
exit "$failed"
