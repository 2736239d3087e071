#!/usr/bin/env bash
# Checks of the manual pages against the built programs and the README.
#   doc_check.sh lint|pages|synopsis|examples BIN_DIR SOURCE_DIR
#   doc_check.sh install BIN_DIR SOURCE_DIR BUILD_DIR CMAKE
# lint: mandoc -T lint -W warning prints nothing for any page of doc/man.
# pages: every program in BIN_DIR is named in the NAME section of exactly one
#   section-1 page and has a row in the README's program table that links
#   that page; every name in a NAME section and every table row is a program.
# synopsis: every form that a program's usage text prints is a form of its
#   page's rendered SYNOPSIS (white space collapsed; a form may span lines,
#   but starts and ends a line).
# install: cmake --install of BUILD_DIR into a fresh prefix puts every
#   program into bin, every page into share/man/man1 or man7, and makes
#   PREFIX/share/man/man1/NAME.1 the page of every program NAME.
# examples: every command of every page's EXAMPLES section runs, in page
#   order, in a fresh directory per page, with BIN_DIR first in PATH, and
#   prints what the page shows after it (see check_examples).
# Every problem is one line naming the page, program or form; the exit
# status is 1 when there is any.
set -uo pipefail

check=${1:-}
bin=${2:-}
src=${3:-}
if [ -z "$check" ] || [ ! -d "$bin" ] || [ ! -d "$src" ]; then
  echo "usage : doc_check.sh lint|pages|synopsis|install|examples BIN_DIR SOURCE_DIR [BUILD_DIR CMAKE]" >&2
  exit 2
fi
bin=$(cd "$bin" && pwd)
src=$(cd "$src" && pwd)
man=$src/doc/man
readme=$src/README.md
export LC_ALL=C

problems=0
problem() {
  echo "doc_check $check: $*"
  problems=$((problems + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v mandoc >/dev/null || { problem "mandoc is not installed (setup.sh installs it)"; exit 1; }

# The page as text, overstrikes removed as col -b removes them.
render() { mandoc -T ascii "$1" 2>/dev/null | sed 's/.\x08//g'; }

# One section of a rendered page, its lines trimmed and white space collapsed,
# empty lines dropped.
section() {
  render "$1" | awk -v want="$2" '
    /^[^ \t]/ { on = ($0 == want); next }
    on { gsub(/[ \t]+/, " "); sub(/^ /, ""); sub(/ $/, ""); if ($0 != "") print }'
}

# The names a page's NAME section gives, one a line.
page_names() {
  section "$1" NAME | tr '\n' ' ' | sed 's/ - .*//' | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$'
}

programs() {
  local p
  for p in "$bin"/*; do
    [ -f "$p" ] && [ -x "$p" ] && basename "$p"
  done
}

# name page: one line per program named in a section-1 page.
names_to_pages() {
  local page name
  for page in "$man"/*.1; do
    [ -e "$page" ] || continue
    while IFS= read -r name; do
      echo "$name $(basename "$page")"
    done < <(page_names "$page")
  done
}

page_of() { awk -v p="$1" '$1 == p { print $2 }' "$work/names"; }

check_lint() {
  local page out n=0
  for page in "$man"/*.[1-9]; do
    [ -e "$page" ] || continue
    n=$((n + 1))
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    if [ -n "$out" ]; then
      problem "$(basename "$page"): mandoc lint:"
      sed 's/^/    /' <<<"$out"
    fi
  done
  [ "$n" -gt 0 ] || problem "no pages in $man"
}

check_pages() {
  local prog pages row page name
  names_to_pages >"$work/names"
  programs >"$work/programs"
  [ -s "$work/programs" ] || problem "no programs in $bin"
  while IFS= read -r prog; do
    pages=$(page_of "$prog" | tr '\n' ' ')
    case $(wc -w <<<"$pages") in
      0) problem "$prog: no page in doc/man names it in its NAME section" ;;
      1) ;;
      *) problem "$prog: named in the NAME section of several pages: $pages" ;;
    esac
    row=$(grep -E "^\| \`$prog\` \|" "$readme" || true)
    if [ -z "$row" ]; then
      problem "$prog: no row in the program table of README.md"
    else
      for page in $pages; do
        grep -qF "(doc/man/$page)" <<<"$row" || problem "$prog: its README row does not link its page doc/man/$page"
      done
    fi
  done <"$work/programs"
  while read -r name page; do
    grep -qxF "$name" "$work/programs" || problem "$page: NAME names $name, which is not a program in $bin"
  done <"$work/names"
  grep -E '^\| `[^`]*` \|' "$readme" | sed 's/^| `\([^`]*\)`.*/\1/' | while IFS= read -r name; do
    grep -qxF "$name" "$work/programs" || echo "doc_check $check: README.md: table row for $name, which is not a program in $bin"
  done >"$work/rows"
  if [ -s "$work/rows" ]; then
    cat "$work/rows"
    problems=$((problems + $(wc -l <"$work/rows")))
  fi
}

# The usage text of a program: its standard error for the first argument
# count from 0 up that makes it print one (status 1, "usage :" first).
usage_of() {
  local prog=$1 n args err status
  for n in $(seq 0 30); do
    args=()
    for ((i = 0; i < n; i++)); do args+=(x); done
    mkdir -p "$work/run" && rm -rf "${work:?}/run/"*
    err=$(cd "$work/run" && timeout 20 "$bin/$prog" "${args[@]}" </dev/null 2>&1 >/dev/null)
    status=$?
    if [ "$status" -eq 1 ] && [ "${err:0:7}" = "usage :" ]; then
      printf '%s\n' "$err"
      return 0
    fi
  done
  return 1
}

# The forms of a usage text, one a line, white space collapsed: "usage :"
# removed, a line ending in "\" joined with the next.
usage_forms() {
  sed 's/^usage ://' | awk '
    { line = held $0; held = "" }
    line ~ /\\[ \t]*$/ { sub(/\\[ \t]*$/, " ", line); held = line; next }
    { gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); sub(/ $/, "", line); if (line != "") print line }
    END { if (held != "") { gsub(/[ \t]+/, " ", held); sub(/^ /, "", held); sub(/ $/, "", held); print held } }'
}

# True when the form is the text of consecutive lines of the synopsis file.
in_synopsis() {
  awk -v form="$1" '
    { line[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        text = ""
        for (j = i; j <= NR && length(text) < length(form); j++) {
          text = text == "" ? line[j] : text " " line[j]
          if (text == form) exit 0
        }
      }
      exit 1
    }' "$2"
}

check_synopsis() {
  local prog page form
  names_to_pages >"$work/names"
  programs >"$work/programs"
  while IFS= read -r prog; do
    page=$(page_of "$prog" | head -n 1)
    if [ -z "$page" ]; then
      problem "$prog: no page names it, so no SYNOPSIS to compare its usage text with"
      continue
    fi
    if ! usage_of "$prog" >"$work/usage"; then
      problem "$prog: no argument count from 0 to 30 made it print its usage text"
      continue
    fi
    section "$man/$page" SYNOPSIS >"$work/synopsis"
    usage_forms <"$work/usage" >"$work/forms"
    [ -s "$work/forms" ] || problem "$prog: its usage text holds no form"
    while IFS= read -r form; do
      in_synopsis "$form" "$work/synopsis" || problem "$prog: form \"$form\" of its usage text is not in the SYNOPSIS of $page"
    done <"$work/forms"
  done <"$work/programs"
}

check_install() {
  local build=${4:-} cmake=${5:-} prefix=$work/prefix prog page installed names
  if [ ! -d "$build" ] || [ -z "$cmake" ]; then
    problem "install needs BUILD_DIR and CMAKE"
    return
  fi
  if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    problem "cmake --install $build failed:"
    sed 's/^/    /' "$work/install.log"
    return
  fi
  while IFS= read -r prog; do
    [ -x "$prefix/bin/$prog" ] || problem "$prog: not installed into PREFIX/bin"
  done < <(programs)
  for page in "$man"/*.[1-9]; do
    [ -e "$page" ] || continue
    installed=$prefix/share/man/man${page##*.}/$(basename "$page")
    cmp -s "$page" "$installed" || problem "$(basename "$page"): not installed as PREFIX/share/man/man${page##*.}/$(basename "$page")"
  done
  # Every program, by its own name, reaches a page that names it (a shared
  # page through its link).
  while IFS= read -r prog; do
    installed=$prefix/share/man/man1/$prog.1
    if [ ! -e "$installed" ]; then
      problem "$prog: no PREFIX/share/man/man1/$prog.1 (page or link)"
      continue
    fi
    names=$(page_names "$installed")
    grep -qxF "$prog" <<<"$names" || problem "$prog: PREFIX/share/man/man1/$prog.1 is a page that does not name it"
    if command -v man >/dev/null; then
      man -M "$prefix/share/man" -w "$prog" >/dev/null 2>&1 || problem "$prog: man -M PREFIX/share/man does not find it"
    fi
  done < <(programs)
}

# The examples of a page, read from its source: within .EX and .EE of the
# EXAMPLES section, a line that begins with "$ " is a command, a line that
# begins with ">" continues it (after "> "), and every other line up to the
# next command or the end of the block is what the command prints, standard
# output and standard error together. A command must end with status 0; one
# that fails shows its status with "; echo $?". The escapes \e, \-, \&, \(aq,
# \(dq, \(ga, \(ti, \(ha and \(rs are decoded; any other is a problem.
# Writes DIR/script, which runs the commands in order in one shell and leaves
# the N-th command's lines in DIR/N.got and its status in DIR/N.status, the
# lines the page shows in DIR/N.want, and DIR/commands, "N line command" for
# each; prints the problems of the page's source.
split_examples() {
  awk -v dir="$2" -v page="$(basename "$1")" '
    function decode(s,   out, c, n) {
      out = ""
      while ((n = index(s, "\\")) > 0) {
        out = out substr(s, 1, n - 1)
        c = substr(s, n + 1, 1)
        if (c == "e") { out = out "\\"; s = substr(s, n + 2) }
        else if (c == "-") { out = out "-"; s = substr(s, n + 2) }
        else if (c == "&") { s = substr(s, n + 2) }
        else if (c == "(" && substr(s, n + 2, 2) in named) {
          out = out named[substr(s, n + 2, 2)]; s = substr(s, n + 4)
        } else {
          printf "%s: line %d: escape \\%s in an example is not decoded by this check\n", page, NR, substr(s, n + 1, 3)
          out = out "\\"; s = substr(s, n + 1)
        }
      }
      return out s
    }
    function finish() {
      if (cmd == "") return
      printf "{\n%s\n} >%s/%d.got 2>&1 </dev/null; echo $? >%s/%d.status\n", cmd, dir, k, dir, k > script
      cmd = ""
    }
    BEGIN {
      named["aq"] = "\047"; named["dq"] = "\""; named["ga"] = "`"
      named["ti"] = "~"; named["ha"] = "^"; named["rs"] = "\\"
      script = dir "/script"
      print "set -o pipefail" > script
      printf "" > (dir "/commands")
    }
    /^\.SH/ { finish(); on = ($0 ~ /^\.SH +"?EXAMPLES"?$/); ex = 0; next }
    !on { next }
    /^\.EX/ { ex = 1; next }
    /^\.EE/ { finish(); ex = 0; next }
    !ex || /^\.\\"/ { next }
    /^[.\047]/ { printf "%s: line %d: a request inside an example block\n", page, NR; next }
    { line = decode($0) }
    substr(line, 1, 2) == "$ " {
      finish()
      if (k) close(want)
      k++; cmd = substr(line, 3)
      want = dir "/" k ".want"; printf "" > want
      print k, NR, cmd > (dir "/commands")
      next
    }
    substr(line, 1, 1) == ">" && cmd != "" { cmd = cmd "\n" substr(line, substr(line, 2, 1) == " " ? 3 : 2); next }
    k == 0 { printf "%s: line %d: printed lines before the first command of the examples\n", page, NR; next }
    { finish(); print line > want }
  ' "$1"
}

check_examples() {
  local page name dir n total=0 line cmd status pages=()
  for page in "$man"/*.[1-9]; do
    [ -e "$page" ] || continue
    name=$(basename "$page")
    dir=$work/examples/$name
    mkdir -p "$dir/run"
    split_examples "$page" "$dir" >"$work/split"
    if [ -s "$work/split" ]; then
      while IFS= read -r line; do problem "$line"; done <"$work/split"
      continue
    fi
    if [ ! -s "$dir/commands" ]; then
      problem "$name: no command in its EXAMPLES section"
      continue
    fi
    # One shell runs the page's commands in order, so that a later command
    # sees the files, variables and functions of the earlier ones; the pages
    # run side by side.
    (cd "$dir/run" && PATH="$bin:$PATH" timeout 120 bash "$dir/script" >/dev/null 2>&1 </dev/null) &
    pages+=("$name")
  done
  wait
  for name in "${pages[@]}"; do
    dir=$work/examples/$name
    while read -r n line cmd; do
      total=$((total + 1))
      if [ ! -e "$dir/$n.status" ]; then
        problem "$name: line $line: \$ $cmd: did not end within the page's 120 seconds"
        break
      fi
      read -r status <"$dir/$n.status"
      if ! cmp -s "$dir/$n.want" "$dir/$n.got"; then
        problem "$name: line $line: \$ $cmd: prints other lines than the page shows (< page, > run):"
        diff "$dir/$n.want" "$dir/$n.got" | grep '^[<>]' | sed 's/^/    /'
      fi
      [ "$status" = 0 ] || problem "$name: line $line: \$ $cmd: exit status $status, which the page does not show"
    done <"$dir/commands"
  done
  [ "$total" -gt 0 ] || problem "no example commands in $man"
}

case $check in
  lint) check_lint ;;
  pages) check_pages ;;
  synopsis) check_synopsis ;;
  install) check_install "$@" ;;
  examples) check_examples ;;
  *) echo "doc_check.sh: unknown check $check" >&2; exit 2 ;;
esac

if [ "$problems" -gt 0 ]; then
  echo "doc_check $check: $problems problem(s)"
  exit 1
fi
echo "doc_check $check: ok"
