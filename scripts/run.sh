#!/usr/bin/env bash
# Sets everything up, starts the development portal on loopback, enrolls the
# Linux agent against it and runs the agent's loop in the foreground.
# Ctrl+C stops both. State lives in .dev/ (delete it to start afresh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target kovo-rmm-agent kovo-devportal

bin=$PWD/build/linux-release/bin
port=${KOVO_DEV_PORT:-8780}
export KOVO_DEVPORTAL_STATE=${KOVO_DEVPORTAL_STATE:-$PWD/.dev/portal}
export KOVO_RMM_CONFIG_DIR=${KOVO_RMM_CONFIG_DIR:-$PWD/.dev/agent}
mkdir -p "$KOVO_DEVPORTAL_STATE"

"$bin/kovo-devportal" serve --state "$KOVO_DEVPORTAL_STATE" --port "$port" --interval 15 &
portal=$!
trap 'kill "$portal" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done

if [ ! -f "$KOVO_RMM_CONFIG_DIR/config.json" ]; then
  token=$("$bin/kovo-devportal" token | grep -o 'kov_[A-Za-z0-9]*' | head -n 1)
  "$bin/kovo-rmm-agent" enroll --token "$token" --server "http://127.0.0.1:$port"
fi

cat <<EOT

The agent now checks in every 15 seconds. In another terminal, queue a command:

  export KOVO_DEVPORTAL_STATE=$KOVO_DEVPORTAL_STATE
  $bin/kovo-devportal queue --latest run_script '{"script":"uname -a","shell":"bash"}'
  $bin/kovo-devportal agents
  $bin/kovo-devportal results <agent_key>

EOT
"$bin/kovo-rmm-agent" run
