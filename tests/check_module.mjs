// Fails unless a WebAssembly module is as the release needs it: it imports
// from WASI preview 1 alone, as README says, and wasm-opt left no custom
// section but target_features (no debug information, names or producers).
//   node check_module.mjs FILE.wasm
import { readFileSync } from "node:fs";

const bytes = readFileSync(process.argv[2]);
// leb128(at): an unsigned LEB128 number and the offset after it.
function leb128(at) {
  let value = 0;
  let shift = 0;
  let byte;
  do {
    byte = bytes[at++];
    value += (byte & 0x7f) * 2 ** shift;
    shift += 7;
  } while (byte & 0x80);
  return [value, at];
}

const custom = [];
// After the magic number and the version: sections, each an id and a size.
for (let at = 8; at < bytes.length; ) {
  const id = bytes[at];
  const [size, start] = leb128(at + 1);
  if (id === 0) {
    const [length, name] = leb128(start);
    custom.push(bytes.subarray(name, name + length).toString());
  }
  at = start + size;
}
const extra = custom.filter((name) => name !== "target_features");
const imports = new Set(WebAssembly.Module.imports(new WebAssembly.Module(bytes)).map((entry) => entry.module));
imports.delete("wasi_snapshot_preview1");
const faults = [];
if (extra.length > 0) {
  faults.push(`holds the custom sections: ${extra.join(" ")}`);
}
if (imports.size > 0) {
  faults.push(`imports from: ${[...imports].join(" ")}`);
}
if (faults.length > 0) {
  console.error(`${process.argv[2]} ${faults.join("; ")}`);
  process.exit(1);
}
console.log(`${process.argv[2]}: ${bytes.length} bytes, imports from WASI preview 1 alone, no custom section but target_features`);
