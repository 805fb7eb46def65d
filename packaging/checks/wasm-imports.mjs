// Prints the modules that a WebAssembly file imports from, once each,
// separated by blanks.
//   node wasm-imports.mjs FILE.wasm
import { readFileSync } from "node:fs";

const module = new WebAssembly.Module(readFileSync(process.argv[2]));
const names = new Set(WebAssembly.Module.imports(module).map((entry) => entry.module));
console.log([...names].join(" "));
