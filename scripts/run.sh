#!/usr/bin/env bash
# Builds the run programs in release mode, without the unit tests, and runs one consultation on loopback. The
# terminal shows the build's progress on one line, the steps, the summary and, last, the log's path; build output,
# library notices and the doubles' logs go to "run.log" in the run's folder, and the summary to "summary.txt"
# beside it.
set -euo pipefail
# A relative --out is the caller's, taken before moving to the clone's root.
caller_dir="$PWD"
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--app [--kill-peer-in-call] | --core [--plain-udp]] [--out DIR] [--help]

Runs one consultation on loopback against the test kit's doubles and prints each step and a summary.

Modes:
  --app         (the default) the application itself: two instances of the program, "user" (1 kHz beeps at its
                microphone) and "peer" (600 Hz), each in a folder of its own in the run's folder (user/, peer/: data,
                configuration, screenshots, scenario.json, record.jsonl, played.wav, program.log), against the web
                service, session server, media server (relaying their conference over DTLS) and whiteboard host
                doubles. Each runs its scenario through its window: both accept the terms and log in, the user
                calls the peer, the peer answers when it rings, both see 5 s of the other's pictures, the user
                takes a photo that reaches the peer's gallery through the whiteboard, the user hangs up; both are
                back on the main screen; the user picks the peer again, chooses to e-mail, takes a photo (nobody in
                a call: the capture screen) and sends the batch, which is uploaded and e-mailed; both are then ended
                by SIGTERM. The summary gives the pictures, sound, photo and upload figures and how much of its
                cores the run had (a late picture on a busy machine says so), checks them and ends with a verdict
                on each figure that has a good range; it is kept as summary.txt in the run's folder
  --kill-peer-in-call
                (with --app) the peer's process is killed once both are in the call, as a crash would: the session
                server sees its connection drop, and the user must be back on the main screen within the session
                client's reply time-out (15 s); no summary
  --core        the client's core library driven as the application drives it (a messages thread,
                a capture thread with synthetic frames and beeps, a render thread) against the session server,
                media server and whiteboard host doubles; its summary (pictures, capture-to-picture times, the
                reflected beeps' share, the machine) ends with a verdict on each figure that has a good range and
                is kept as summary.txt in the run's folder
  --plain-udp   (with --core) the media server speaks plain UDP, reached through the client's fall-back setting;
                without it the media goes over DTLS

Options:
  --out DIR     the run's folder (default: build/release/run/<date-time>/ in the clone; a relative folder is
                taken from where the command runs); it receives run.log and, in the application mode, each
                instance's folder, the media server's and the whiteboard host's. A folder that already holds a run
                is refused: remove it or choose another
  --help        this text

Exit status: 0 after a good consultation, 1 when a step failed or a figure is outside its good range (each named
in the output), 2 for a bad command line or a run's folder that cannot be used.
EOF
}

fail_usage() {
  echo "scripts/run.sh: $1" >&2
  echo "Try 'scripts/run.sh --help'." >&2
  exit 2
}

mode=app
plain_udp=0
kill_peer=0
out=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --core) mode=core ;;
    --app) mode=app ;;
    --plain-udp) plain_udp=1 ;;
    --kill-peer-in-call) kill_peer=1 ;;
    --out)
      [[ $# -ge 2 && -n "$2" && "$2" != --* ]] || fail_usage "--out needs a folder"
      out="$2"
      [[ $out == /* ]] || out="$caller_dir/$out"
      shift
      ;;
    *) fail_usage "unknown option '$1'" ;;
  esac
  shift
done
[[ $mode == core || $plain_udp -eq 0 ]] || fail_usage "--plain-udp goes with --core only"
[[ $mode == app || $kill_peer -eq 0 ]] || fail_usage "--kill-peer-in-call goes with --app only"

build=build/release
out="${out:-$PWD/$build/run/$(date +%Y%m%d-%H%M%S)}"
# A second run into one folder would take the first one's files for its own (and truncate its log).
for entry in run.log summary.txt user peer media-server whiteboard-host; do
  [[ ! -e $out/$entry ]] || fail_usage "$out already holds a run ($entry): remove it or choose another --out"
done
if ! error=$(mkdir -p -- "$out" 2>&1); then
  fail_usage "cannot make the folder $out: ${error##*: }"
fi
[[ -w $out && -x $out ]] || fail_usage "cannot write in the folder $out"
log="$out/run.log"
: >"$log"

scripts/install-deps.sh

# Configure only when the tree is new or was configured otherwise: a later run goes straight to the build, which
# itself reconfigures when a CMakeLists changed.
if ! grep -qs '^VISIO_BUILD_RUN:BOOL=ON$' "$build/CMakeCache.txt" || [[ ! -f "$build/build.ninja" ]]; then
  echo "configuring the release build in $build (output in $log); a first build takes half an hour or more"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISIO_BUILD_TESTS=OFF -DVISIO_BUILD_RUN=ON >>"$log" 2>&1 ||
    { echo "configuring failed: see $log" >&2; exit 1; }
fi
program=consultation_run
[[ $mode == app ]] && program=app_run

# Ninja's step lines ("[n/N] Building CXX object zenlib/CMakeFiles/zenlib.dir/...") become one terminal line that
# rewrites itself: the step, the target being built and the time so far. Every line still goes to the log.
show_progress() {
  local start=$SECONDS line step target
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ -t 1 && $line =~ ^\[([0-9]+/[0-9]+)\]\ (.*)$ ]] || continue
    step="${BASH_REMATCH[1]}"
    target="${BASH_REMATCH[2]##*[ /]}"
    [[ $line =~ CMakeFiles/([^/]+)\.dir/ ]] && target="${BASH_REMATCH[1]}"
    printf '\r\033[Kbuilding: step %s of %s, %s, %ds' "${step%/*}" "${step#*/}" "$target" $((SECONDS - start))
  done
  [[ ! -t 1 ]] || printf '\r\033[K'
  echo "built in $((SECONDS - start)) s"
}
echo "building $program in $build (the full output in $log)"
if ! cmake --build "$build" --target "$program" 2>&1 | show_progress; then
  echo "building failed: see $log" >&2
  exit 1
fi

status=0
if [[ $mode == app ]]; then
  arguments=(--out "$out")
  [[ $kill_peer -eq 1 ]] && arguments+=(--kill-peer-in-call)
  logged=$(stat -c %s "$log")
  # It adds the doubles' logs to the same run.log and ends on its path, unless it stopped before the run began.
  "$build/mobile_ios/common/tools/app_run" "${arguments[@]}" 2>>"$log" || status=$?
  if [[ $status -eq 2 ]]; then
    # A refusal goes to its standard error, the log: it is said on the terminal as well.
    tail -c +$((logged + 1)) "$log" | grep '^app_run: ' >&2 || true
    echo "log (the build, the doubles' logs): $log"
  fi
else
  arguments=(--out "$out")
  [[ $plain_udp -eq 1 ]] && arguments+=(--plain-udp)
  "$build/mcu/client/tools/consultation_run" "${arguments[@]}" 2>>"$log" || status=$?
  echo "log (the build, the libraries' notices, the doubles' logs): $log"
fi
exit "$status"
