# Sourced by setup.sh and test.sh: the Python interpreters ombrix is built and tested with.
# The default python3 and CPython 3.13, the module's target, which the machine image keeps
# under pyenv beside the default.
find_python313() {
  local candidate
  for candidate in python3.13 "$(pyenv root 2>/dev/null)"/versions/3.13*/bin/python3.13 \
                   "$HOME"/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do
    if [ -x "$(command -v "$candidate" 2>/dev/null)" ] && "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

ombrix_pythons() {
  local py313
  echo python3
  if py313="$(find_python313)"; then
    [ "$(python3 -c 'import sys; print(sys.executable)')" = "$("$py313" -c 'import sys; print(sys.executable)')" ] || echo "$py313"
  else
    echo "no CPython 3.13 found (python3.13 on PATH or under pyenv): the module's target interpreter is missing" >&2
    return 1
  fi
}
