// The Chromium peer of BM_ParseAndLayout4k: the same answer turned into HTML by markdown-it
// with markdown-it-texmath and KaTeX 0.16 (dollar delimiters, as the chat view reads them),
// put into the DOM of a 420 px column and laid out (the layout forced by reading its
// height), in headless Chromium. The page's clock is coarse (performance.now() is rounded to
// a tenth of a millisecond or more), so each sample times five rounds; prints the median and
// p90 per round in microseconds, after a warm-up.
//
//   node peer_answer.js MODULES_DIR CHROMIUM ANSWER.md ROUNDS
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const [modules, chromium, answerFile, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 200);
const puppeteer = require(path.join(path.resolve(modules), 'puppeteer-core'));
const answer = fs.readFileSync(answerFile, 'utf8');

const mod = (p) => 'file://' + path.join(path.resolve(modules), p);
const page = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="${mod('katex/dist/katex.min.css')}">
<link rel="stylesheet" href="${mod('markdown-it-texmath/css/texmath.css')}">
<style>body { margin: 0; font: 14px sans-serif; } #answer { width: 420px; }</style>
<script src="${mod('markdown-it/dist/browser/markdown-it.umd.min.js')}"></script>
<script src="${mod('katex/dist/katex.min.js')}"></script>
<script src="${mod('markdown-it-texmath/texmath.js')}"></script>
</head><body><div id="answer"></div></body></html>`;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillora-peer-'));
  const file = path.join(dir, 'answer.html');
  fs.writeFileSync(file, page);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--allow-file-access-from-files'];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // Chromium will not start as root without it
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, args, userDataDir: path.join(dir, 'profile'),
  });
  try {
    const tab = await browser.newPage();
    await tab.goto('file://' + file, { waitUntil: 'load' });
    await tab.evaluate(() => document.fonts.ready);
    const result = await tab.evaluate((text, rounds) => {
      const md = window.markdownit().use(window.texmath, { engine: window.katex, delimiters: 'dollars' });
      const box = document.getElementById('answer');
      const perSample = 5;
      const sample = () => {
        let h = 0;
        const t0 = performance.now();
        for (let k = 0; k < perSample; ++k) {
          box.innerHTML = md.render(text);
          h = box.offsetHeight; // style and layout, as the answer view's layout
        }
        return [(performance.now() - t0) / perSample, h];
      };
      for (let i = 0; i < 6; ++i) sample();
      const times = [];
      let height = 0;
      for (let i = 0; i < Math.ceil(rounds / perSample); ++i) {
        const [t, h] = sample();
        times.push(t * 1000);
        height = h;
      }
      return { times, height, formulas: box.querySelectorAll('.katex').length };
    }, answer, rounds);
    const s = result.times.sort((a, b) => a - b);
    const q = (f) => s[Math.min(s.length - 1, Math.floor(f * (s.length - 1) + 0.5))];
    console.log(`peer: markdown-it + texmath + KaTeX into the DOM at 420 px, ${result.formulas} formulas, ` +
                `height ${result.height} px: median ${q(0.5).toFixed(0)} us, p90 ${q(0.9).toFixed(0)} us ` +
                `(${rounds} rounds, Chromium ${await browser.version()})`);
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
