#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for the given number of
# seconds (default 15) from its seed corpus. They are built in the sanitizer
# build, whose code carries the fuzzers' coverage instrumentation, so the SDK
# and the simulated machine compile once for the fuzz targets and the tests
# (TORQ_FUZZ_PRESET=fuzz builds them alone in build/fuzz instead). New inputs
# go to a scratch folder, never into the seed folders. A target that finds a
# fault stops the script with its full report and the input that caused it
# (kept in build/asan-ubsan/fuzz-findings/).
#   bash scripts/fuzz.sh 600        # a longer run of every target
#   bash scripts/fuzz.sh 600 header_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
only=${2:-}
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Each target and its seed folder.
targets=(
  fparts_fuzz:sdk/oxa/fuzz/corpus/fparts
  header_fuzz:sigcheck/fuzz/corpus
  image_fuzz:sigcheck/fuzz/image_corpus
  cmdline_fuzz:tools/wickmor/fuzz/corpus/cmdline
  fparts_file_fuzz:sdk/oxa/fuzz/corpus/fparts_file
  debug_mask_fuzz:sdk/oxa/src/winnt_wdm/library/fuzz/corpus/debug_mask
  machine_json_fuzz:sim/fuzz/corpus/machine_json
  machine_folder_fuzz:sim/fuzz/corpus/machine_folder
  fjelk_image_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/image
  fjelk_adminq_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/adminq
  fjelk_ganthe_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/ganthe
  fjelk_preserve_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/preserve
  jebro_sections_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/jebro_sections
  norl_image_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/image
  varn_image_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/image
  varn_module_image_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/module_image
  varn_module_id_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/module_id
  varn_nl_script_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/nl_script
  varn_update_image_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/update_image
  norl_update_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/update
  norl_pkg_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/pkg
  norl_pkg_info_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/pkg_info
  norl_lldp_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/lldp
  ombel_nvm_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/nvm
  ombel_invm_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/invm
  tolva_image_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/tolva_image
  tolva_rx_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/rx
  varn_rx_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/rx
  fjelk_rx_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/rx
  fjelk_combined_i2c_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/combined_i2c
  norl_rx_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/rx
  norl_controlq_fuzz:sdk/oxa/adapters/module7/fuzz/corpus/controlq
  quorl_anvm_fuzz:tools/quorl/fuzz/corpus/anvm
  quorl_norl_fuzz:tools/quorl/fuzz/corpus/norl
  quorl_cmdline_fuzz:tools/quorl/fuzz/corpus/cmdline
  zemlo_cmdline_fuzz:tools/zemlo/fuzz/corpus/cmdline
  firmware_tables_fuzz:sdk/oxa/fuzz/corpus/firmware_tables
  pci_capability_fuzz:sdk/oxa/fuzz/corpus/pci_capability
  driver_info_fuzz:sdk/oxa/src/winnt_wdm/library/fuzz/corpus/driver_info
  wildcard_fuzz:console/src/fuzz/corpus/wildcard
  hex_words_fuzz:console/src/fuzz/corpus/hex_words
  norlex_nvm_fuzz:sdk/oxa/adapters/module8/fuzz/corpus/nvm
  frame_parse_fuzz:diagnostics/src/fuzz/corpus/frame_parse
  hex_file_fuzz:diagnostics/src/fuzz/corpus/hex_file
  generate_fuzz:diagnostics/src/fuzz/corpus/generate
  register_script_fuzz:diagnostics/src/fuzz/corpus/register_script
  responder_fuzz:diagnostics/src/fuzz/corpus/responder
  timesync_slave_fuzz:diagnostics/src/fuzz/corpus/timesync_slave
  ieee_log_fuzz:diagnostics/src/fuzz/corpus/ieee_log
  rx_checks_fuzz:diagnostics/src/fuzz/corpus/rx_checks
  echo_trace_fuzz:diagnostics/src/fuzz/corpus/echo_trace
  varn_flash_hi_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/flash_hi
  varn_vf_mailbox_fuzz:sdk/oxa/adapters/module3/fuzz/corpus/vf_mailbox
  ombel_vf_mailbox_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/vf_mailbox
  fjelk_update_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/update
  ombel_mng_cookie_fuzz:sdk/oxa/adapters/module0/fuzz/corpus/mng_cookie
  wrap_text_fuzz:console/src/fuzz/corpus/wrap_text
  key_file_fuzz:console/src/fuzz/corpus/key_file
  pernik_ipsec_fuzz:diagnostics/src/fuzz/corpus/pernik_ipsec
  skarv_fpm_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/fpm
  swiv_image_fuzz:sdk/oxa/adapters/module6/fuzz/corpus/image
  swiv_vpd_fuzz:sdk/oxa/adapters/module6/fuzz/corpus/swiv_vpd
  swiv_tlv_fuzz:sdk/oxa/adapters/module6/fuzz/corpus/swiv_tlv
  swiv_mbx_fuzz:sdk/oxa/adapters/module6/fuzz/corpus/swiv_mbx
  skarv_vchnl_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/vchnl
  skarv_cq_poll_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/cq_poll
  skarv_ccq_poll_fuzz:sdk/oxa/adapters/module5/fuzz/corpus/ccq_poll
  swiv_rxwb_fuzz:sdk/oxa/adapters/module6/fuzz/corpus/swiv_rxwb
)
names=()
for pair in "${targets[@]}"; do names+=("${pair%%:*}"); done
preset=${TORQ_FUZZ_PRESET:-asan-ubsan}
bin=build/$preset
cmake --preset "$preset"
cmake --build --preset "$preset" --target "${names[@]}" sanitizer_canary_fuzz
# A sanitizer report must end a fuzz run with a failure: the canary's planted
# signed overflow is reached by its input and must stop it with the report.
canary_input=$(mktemp)
printf 'overflow' > "$canary_input"
if canary_log=$("$bin"/sanitizer_canary_fuzz "$canary_input" 2>&1); then
  echo "sanitizer_canary_fuzz: the planted overflow did not fail the run; sanitizer reports are not fatal"
  echo "$canary_log"
  rm -f "$canary_input"
  exit 1
fi
rm -f "$canary_input"
echo "sanitizer_canary_fuzz: the planted fault failed the run as it must; its report:"
echo "$canary_log" | grep -E "runtime error|SUMMARY" | head -n 2
findings=$bin/fuzz-findings
mkdir -p "$findings"
# The targets run side by side, one per processor: a processor that finishes
# its target starts the next at once, so no processor waits for a slower
# neighbour. Results are printed in the list's order as they complete; after
# a failure no further target starts, the running ones finish, and the script
# fails with the report.
runs=$(mktemp -d)
run_one() {
  local name=$1 seeds=$2 scratch
  scratch=$(mktemp -d)
  if "$bin/$name" -max_total_time="$seconds" -artifact_prefix="$findings/$name"- \
       "$scratch" "$seeds" >"$runs/$name.log" 2>&1; then
    echo 0 >"$runs/$name.rc.tmp"
  else
    echo 1 >"$runs/$name.rc.tmp"
  fi
  mv "$runs/$name.rc.tmp" "$runs/$name.rc"
  rm -rf "$scratch"
}
queued=()
for pair in "${targets[@]}"; do
  name=${pair%%:*}
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  queued+=("$pair")
done
failed=0
printed=0
# Prints the finished results that follow the last printed one in list order.
report_done() {
  local name
  while [ "$printed" -lt "$started_count" ]; do
    name=${queued[$printed]%%:*}
    [ -f "$runs/$name.rc" ] || break
    if [ "$(cat "$runs/$name.rc")" = 0 ]; then
      echo "$name: $(grep -E '^Done|^#[0-9]+ *DONE' "$runs/$name.log" | tail -n 1)"
    else
      echo "$name FAILED; its report:"
      cat "$runs/$name.log"
      failed=1
    fi
    printed=$((printed + 1))
  done
}
width=$(nproc)
started_count=0
finished_count() { local f n=0; for f in "$runs"/*.rc; do [ -e "$f" ] && n=$((n + 1)); done; echo "$n"; }
for pair in "${queued[@]}"; do
  while [ $((started_count - $(finished_count))) -ge "$width" ]; do
    sleep 0.1
  done
  report_done
  [ "$failed" = 1 ] && break
  run_one "${pair%%:*}" "${pair#*:}" &
  started_count=$((started_count + 1))
done
wait
report_done
rm -rf "$runs"
exit "$failed"
