# Reads `readelf --debug-dump=info` and prints the functions that have code in the program, out of line or inlined,
# whose name or linkage name matches PATTERN: one line each, the linkage name where there is one. A function's
# declaration in its class, which the debug information keeps for every member, has no code; nor has a copy the
# linker dropped (its address 0, or the tombstone that marks one).
function finish() {
  if (tag == "DW_TAG_subprogram" || tag == "DW_TAG_inlined_subroutine") {
    if (name != "") names[offset] = name
    if (linkage != "") linkages[offset] = linkage
    if (origin != "") origins[offset] = origin
    if (coded) withCode[offset] = 1
  }
  tag = ""; name = ""; linkage = ""; origin = ""; coded = 0
}
function value(line) {
  sub(/^[^:]*: */, "", line)
  # "(indirect string, offset: 0x73): name", "(indexed string: 0x5): name"
  if (line ~ /^\([^)]*\): /) sub(/^\([^)]*\): /, "", line)
  return line
}
/^ *<[0-9a-f]+><[0-9a-f]+>: Abbrev Number: / {
  finish()
  offset = $1
  sub(/^<[0-9a-f]+></, "", offset)
  sub(/>:$/, "", offset)
  if (match($0, /\(DW_TAG_[a-z_]+\)/)) tag = substr($0, RSTART + 1, RLENGTH - 2)
  next
}
tag != "" && /DW_AT_name *:/ { name = value($0); next }
tag != "" && /DW_AT_(linkage_name|MIPS_linkage_name) *:/ { linkage = value($0); next }
tag != "" && /DW_AT_(specification|abstract_origin) *: *<0x[0-9a-f]+>/ {
  match($0, /<0x[0-9a-f]+>/)
  origin = substr($0, RSTART + 3, RLENGTH - 4)
  next
}
tag != "" && /DW_AT_(low_pc|entry_pc) *:/ {
  address = value($0)
  if (address !~ /^0x0*$/ && address !~ /^0xf+[ef]$/) coded = 1
  next
}
tag != "" && /DW_AT_ranges *:/ { coded = 1; next }
END {
  finish()
  for (each in withCode) {
    found = ""
    shown = ""
    # The concrete instance, its abstract instance, the declaration in its class: a short chain, bounded all the same.
    for (at = each; at != "" && steps < 8; steps++) {
      if (at in names && names[at] ~ PATTERN) found = names[at]
      if (at in linkages) { shown = linkages[at]; if (linkages[at] ~ PATTERN) found = linkages[at] }
      at = (at in origins) ? origins[at] : ""
    }
    steps = 0
    if (found != "") printed[shown != "" ? shown : found] = 1
  }
  for (each in printed) print each
}
