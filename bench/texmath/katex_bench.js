// KaTeX on the same corpus, for comparison: renderToString per formula in
// display mode (mhchem loaded for \ce), timed after a warm-up, like texmath's
// per-formula benchmark. Usage: node katex_bench.js MODULES_DIR CORPUS
'use strict';
const fs = require('fs');
const path = require('path');

const modules = path.resolve(process.argv[2]);
const corpus = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.trim() !== '');

const t0 = process.hrtime.bigint();
const katex = require(path.join(modules, 'katex'));
require(path.join(modules, 'katex/dist/contrib/mhchem.js'));
const first = katex.renderToString(corpus[3], { displayMode: true, throwOnError: false });
const firstMs = Number(process.hrtime.bigint() - t0) / 1e6;
if (!first) throw new Error('no output');

const options = { displayMode: true, throwOnError: false };
for (let round = 0; round < 20; ++round)
  for (const tex of corpus) katex.renderToString(tex, options);

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  const pos = 0.5 * (s.length - 1);
  const lo = Math.floor(pos), hi = Math.min(lo + 1, s.length - 1);
  return s[lo] + (s[hi] - s[lo]) * (pos - lo);
}
function percentile(v, q) {
  const s = [...v].sort((a, b) => a - b);
  const pos = q * (s.length - 1);
  const lo = Math.floor(pos), hi = Math.min(lo + 1, s.length - 1);
  return s[lo] + (s[hi] - s[lo]) * (pos - lo);
}

const times = [];
let errors = 0;
for (const tex of corpus) {
  const html = katex.renderToString(tex, options);
  if (html.includes('katex-error')) ++errors;
  // Several timed batches; the median batch mean is the formula's time.
  const batches = [];
  for (let b = 0; b < 7; ++b) {
    let iterations = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < 3000000n) { // 3 ms per batch
      katex.renderToString(tex, options);
      ++iterations;
      elapsed = process.hrtime.bigint() - start;
    }
    batches.push(Number(elapsed) / 1e3 / iterations);
  }
  times.push(median(batches));
}
console.log(`katex ${katex.version}: first formula incl. module load ${firstMs.toFixed(2)} ms`);
console.log(`katex ${katex.version}: ${times.length} formulas, ${errors} with errors, ` +
            `median ${median(times).toFixed(2)} us, p99 ${percentile(times, 0.99).toFixed(2)} us, ` +
            `max ${Math.max(...times).toFixed(2)} us`);
console.log(`katex ${katex.version}: slowest ${corpus[times.indexOf(Math.max(...times))]}`);
