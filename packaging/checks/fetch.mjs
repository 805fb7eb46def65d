// Writes the body at a URL to standard output; fails on any error.
//   node fetch.mjs URL
const response = await fetch(process.argv[2], { signal: AbortSignal.timeout(5000) });
if (!response.ok) {
  process.exit(1);
}
process.stdout.write(Buffer.from(await response.arrayBuffer()));
