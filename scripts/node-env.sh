# Sourced by the build and test scripts: puts the project's own Node.js
# (installed by setup.sh when the machine's is too old) first on PATH.
if [[ -x "$PWD/.tools/node/bin/node" ]]; then
  export PATH="$PWD/.tools/node/bin:$PATH"
fi
