#!/usr/bin/env bash
# Installs what is needed, builds KORA and runs it with the instrument simulator as its
# instrument: the desktop program when a display is there, otherwise a command-line session
# (identify, directory, download, summary, export).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kora kora-gui kora-sim tqReportExport kora_report_resources
bin=$PWD/build/bin

# The demonstration keeps its settings, tests and instrument apart from the user's own.
demo=${KORA_DEMO_DIR:-$(mktemp -d -t kora-demo.XXXXXX)}
mkdir -p "$demo/config/Talvoric-inc" "$demo/Tests"
port=$demo/instrument
export XDG_CONFIG_HOME=$demo/config
# Qt wants a private runtime folder; a root shell or a plain ssh session may have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$demo/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
if [ ! -f "$demo/config/Talvoric-inc/KORA.conf" ]; then
  cat >"$demo/config/Talvoric-inc/KORA.conf" <<CONF
[Settings]
TestFolder=$demo/Tests
USBEnabled=0
DeviceAutoDetect=1
ExtraSerialPorts=$port
CONF
  # Graph colours as a configured installation would have them (Application Setup > Graph).
  bash scripts/demo-colours.sh >>"$demo/config/Talvoric-inc/KORA.conf"
fi

"$bin/kora-sim" --model "${KORA_SIM_MODEL:-KORA-40}" --link "$port" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done

echo "KORA demonstration in $demo (instrument: kora-sim on $port)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Retrieve (Home > Test) downloads the simulator's stored tests into $demo/Tests."
  "$bin/kora-gui"
else
  echo "No display: the same instrument through the kora command line."
  set -x
  "$bin/kora" identify --port "$port"
  "$bin/kora" dir --port "$port"
  "$bin/kora" retrieve --port "$port" --folder "$demo/Tests" --yes 1 2 3
  "$bin/kora" info "$demo/Tests/Test1.test"
  "$bin/kora" export --excel "$demo/Tests/Test1.test"
  { set +x; } 2>/dev/null
  find "$demo/Tests" -type f | sort
fi
