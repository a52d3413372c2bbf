#!/usr/bin/env bash
# Sets everything up, builds the Linux agent and runs its main job.
#
# The portal protocol and run loop are not in this build yet: the agent
# prints its command line. Pass arguments to hand them to the agent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target kovo-rmm-agent
exec ./build/linux-release/bin/kovo-rmm-agent "$@"
