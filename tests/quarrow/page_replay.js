'use strict';
// Feeds what an event stream wrote (its "data: " lines, from a file) to the
// page's model as the page does (app.js: "miner" records through applyFacts,
// "reset" forgets the run) and prints what the page then knows of each
// miner as JSON: {"cpu": {fields, samples, shares} or null, "gpu": ...}.
//   node page_replay.js <model.js> <stream file>
const fs = require('fs');
const M = require(process.argv[2]);

let kept = { cpu: null, gpu: null };
for (const line of fs.readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (!line.startsWith('data: ')) continue;
  const e = JSON.parse(line.slice(6));
  if (e.t === 'reset') kept = { cpu: null, gpu: null };
  else if (e.t === 'miner' && e.src in kept) kept[e.src] = M.applyFacts(kept[e.src], e);
}
process.stdout.write(JSON.stringify(kept));
