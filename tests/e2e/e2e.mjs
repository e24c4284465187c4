// End-to-end check of kelvane's output on a real assembler and an emulated
// NES: the output is assembled unchanged by ca65, linked with the runtime
// into an NROM image, and run in jsnes, which records what the CPU writes
// to $2007 and how many cycles the code takes.
//
//   node e2e.mjs calibration|example|corpus|label|install|frames|copycost|batch|sparse|sparseframes|queue --kelvane K --ca65 A
//        --ld65 L --ar65 R --source DIR --work DIR [--library LIB]
//        [--cmake CMAKE --build DIR]
//
// The runtime is the library LIB that the build made, or, without
// --library, one made here from runtime/.  The install mode installs the
// build (--build) with CMAKE into a scratch prefix and works from there.
//
// Exits 77 (reported by CTest as skipped) when ca65, ld65 or jsnes is not
// installed, or fails instead when KELVANE_REQUIRE_E2E=1 is in the
// environment (as .ci/run sets it), so that CI cannot pass without them.
// Anything else that goes wrong, such as a module of this harness failing to
// load, fails.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { dirname, join } from "node:path";

const SKIP = 77;
const RUNTIME_FAMILIES = ["sta", "stx", "sty", "copy", "queue"];
const IMAGE_SIZE = 16 + 32768 + 8192;
const COPY_LIMIT = 255;
const TOO_LARGE =
  "input data too large for -O0 (>255 bytes)\nUse -O1 to -O7; Or use -Ocx instead of -Oc\n";
// Two sets of register contents on entry: generated code that assumed any
// fixed value in a register would go wrong in at least one of them.
const ENTRY_REGS = [
  { a: 0x00, x: 0x00, y: 0x00, carry: 0 },
  { a: 0xa5, x: 0x5a, y: 0xc3, carry: 1 },
];

function parseArgs(argv) {
  const opt = { mode: argv[0] };
  for (let i = 1; i + 1 < argv.length; i += 2) opt[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const key of ["kelvane", "ca65", "ld65", "ar65", "source", "work"]) {
    if (!opt[key]) throw new Error(`missing --${key}`);
  }
  return opt;
}

function skip(why) {
  if (process.env.KELVANE_REQUIRE_E2E === "1") {
    console.log(`FAIL: ${why}, and KELVANE_REQUIRE_E2E=1 requires the end-to-end tests`);
    process.exit(1);
  }
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

// Runs a program; resolves with its status and output (never rejects on a
// failing status, which callers check themselves).
function run(cmd, args, cwd, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"] });
    const out = [];
    const err = [];
    child.stdout.on("data", (d) => out.push(d));
    child.stderr.on("data", (d) => err.push(d));
    child.on("error", reject);
    child.on("close", (status) =>
      resolve({ status, out: Buffer.concat(out).toString("latin1"), err: Buffer.concat(err).toString("latin1") }),
    );
  });
}

// Limits how many programs run at once.
function limiter(n) {
  let active = 0;
  const waiting = [];
  return (job) =>
    new Promise((resolve, reject) => {
      const start = () => {
        active++;
        job()
          .then(resolve, reject)
          .finally(() => {
            active--;
            if (waiting.length) waiting.shift()();
          });
      };
      if (active < n) start();
      else waiting.push(start);
    });
}

async function checkedWith(env, cmd, args, cwd) {
  const r = await run(cmd, args, cwd, env);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed (${r.status}):\n${r.out}${r.err}`);
  return r;
}

function checked(cmd, args, cwd) {
  return checkedWith(process.env, cmd, args, cwd);
}

// Assembles `program` with upload.s (when given) in `dir`, links it with the
// runtime library (`library`, by default the one under test) and returns
// the image, its labels and ld65's map.  `includes` are more -I directories,
// looked in before `runtime` (by default the source tree's runtime/; null
// for none, so that the program finds only what `includes` give it).
async function buildImage(opt, nes, dir, program, { upload, defines = [], includes = [], library = opt.library, config,
                                                    runtime = join(opt.source, "runtime") }) {
  mkdirSync(dir, { recursive: true });
  if (upload !== undefined) writeFileSync(join(dir, "upload.s"), upload, "latin1");
  const obj = join(dir, "program.o");
  const image = join(dir, "image.nes");
  const labels = join(dir, "labels.txt");
  const map = join(dir, "map.txt");
  const defs = defines.flatMap((d) => ["-D", d]);
  const incs = [...includes, ...(runtime ? [runtime] : []), dir].flatMap((d) => ["-I", d]);
  await checked(opt.ca65, ["-g", ...defs, ...incs, program, "-o", obj], dir);
  await checked(opt.ld65, ["-C", config || join(opt.source, "examples", "nrom.cfg"), obj, library,
                           "-o", image, "-Ln", labels, "-m", map], dir);
  return { rom: readFileSync(image), labels: nes.parseLabels(readFileSync(labels, "latin1")),
           map: readFileSync(map, "latin1") };
}

// Assembles the runtime's four sources in `dir` with `args` (defines,
// include directories) and makes them into one ar65 library.
async function buildLibrary(opt, dir, args = [], sources = join(opt.source, "runtime")) {
  mkdirSync(dir, { recursive: true });
  const library = join(dir, "kelvane.lib");
  rmSync(library, { force: true });
  for (const family of RUNTIME_FAMILIES) {
    const obj = join(dir, `kelvane_${family}.o`);
    await checked(opt.ca65, ["-g", ...args, join(sources, `kelvane_${family}.s`), "-o", obj], dir);
    await checked(opt.ar65, ["a", library, obj], dir);
  }
  return library;
}

// The library modules ld65 linked, from its map file (-m).
function linkedModules(map) {
  return Object.keys(moduleSizes(map));
}

// The bytes each library module brought into each segment, from the map
// file's module list: { kelvane_copy: { CODE: 30, ZEROPAGE: 4 }, ... }.
function moduleSizes(map) {
  const list = /Modules list:\n-+\n([\s\S]*?)\n\n/.exec(map);
  const sizes = {};
  for (const m of list ? list[1].matchAll(/\(([^)]+)\.o\):\n((?:    .*\n?)*)/g) : []) {
    sizes[m[1]] = Object.fromEntries([...m[2].matchAll(/^ +(\S+) +Offs=\w+ +Size=(\w+)/gm)].map((s) => [s[1], parseInt(s[2], 16)]));
  }
  return sizes;
}

// ---------------------------------------------------------------------------
// kelvane's report

// Splits kelvane's output into the code and the three report lines.
function parseReport(out) {
  const m = /^([\s\S]*);-O(\d+)\n;size:(-?\d+)\n;cycles:(-?\d+)\n$/.exec(out);
  if (!m) return null;
  return { code: m[1], level: +m[2], size: +m[3], cycles: +m[4] };
}

// The copy routine's cost in cycles, from the ldy to the instruction after
// the table, for n bytes and the jsr's last byte at `jsrLast`: what the
// runtime documents (runtime/kelvane_copy.s), checked here against the
// emulator.
function copyCycles(n, jsrLast) {
  if (n === 0) return 17;
  const lo = jsrLast & 0xff;
  return 14 * n + 43 + Math.max(0, lo + n - 255); // and a cycle for each table byte on the next page
}

// The most the copy routine takes for n bytes, wherever its table lies:
// with the jsr's last byte at the end of a page, every table byte is on the
// next one.  What --optimal reports for the copy loop.
function copyWorstCycles(n) {
  return copyCycles(n, 0xff);
}

// What the routine before this one took, as measured then: it must never
// be slower than that.
function previousCopyCycles(n, jsrLast) {
  const lo = jsrLast & 0xff;
  const after = lo + n + 1 >= 256 ? 4 : 0; // the return address carried
  if (n === 0) return 50 + after;
  return 14 * n + 48 + Math.max(0, lo + n - 255) + after;
}

// ---------------------------------------------------------------------------
// Corpus

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function corpus() {
  const list = [];
  const add = (name, bytes) => list.push({ name, bytes: Uint8Array.from(bytes) });
  const range = (from, to) => {
    const r = [];
    for (let v = from; v !== to; v += from < to ? 1 : -1) r.push(v & 0xff);
    r.push(to & 0xff);
    return r;
  };
  const repeat = (v, n) => new Array(n).fill(v);

  // The documented examples.
  add("overview", [0, 0, 0, 1, 1]);
  add("zeros", [0, 0, 0]);
  add("up", [1, 2, 3]);
  add("down", [5, 4, 3]);
  add("ff-00", [0xff, 0]);
  add("chain-past-ff", [0xff, 0, 1]);
  add("reuse-and-chain", [7, 7, 8, 9, 7]);
  add("alternating", [1, 2, 1, 2, 1, 2]);
  add("all-still-wanted", [5, 7, 6, 2, 6, 7, 5]);
  add("chain-over-a", [3, 6, 4, 3, 6, 3]);
  add("step-past-a", [1, 2, 7, 2, 1]);
  add("level-table", [0, 0, 0, 1, 2, 3, 3, 3, 3, 0x10, 0x0f]);
  add("empty", []);
  add("one", [0x42]);

  // Runs: every length around the routines' 2..8 and the folding into 8s.
  add("runs-1-to-18", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]
    .flatMap((len, i) => repeat([0x00, 0xff, 0x80][i % 3], len)));
  add("run-17", repeat(0, 17));
  add("run-255", repeat(0xaa, 255));
  add("run-256", repeat(0x55, 256));
  add("runs-over-chain", range(0x10, 0x20).flatMap((v, i) => repeat(v, 1 + (i % 9))));

  // Chains of increments and decrements, and the wrap between $FF and $00.
  add("up-wrap", range(0xf0, 0x110));
  add("down-wrap", range(0x10, -0x10));
  add("up-all", range(0, 255));
  add("down-all", range(255, 0));
  add("ff-00-alternating", Array.from({ length: 24 }, (_, i) => (i & 1 ? 0x00 : 0xff)));
  add("zigzag", Array.from({ length: 40 }, (_, i) => (i & 1 ? -(i >> 1) - 1 : i >> 1) & 0xff));
  add("wrap-runs", [0xff, 0xff, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0, 0xff, 0, 0, 1, 1, 2]);

  // Random bytes: short, at the copy-loop limit and past it, and the largest
  // whose level 7 code (up to 5 bytes per byte) still fits the 32 KiB image.
  const rnd = random(6502);
  const bytes = (n, pick) => Array.from({ length: n }, pick);
  const any = () => Math.floor(rnd() * 256);
  for (const n of [2, 7, 64, 200, 254, 255, 256, 1000, 6000]) add(`random-${n}`, bytes(n, any));
  const few = [0x00, 0x01, 0x0f, 0x30];
  add("random-few-values", bytes(300, () => few[Math.floor(rnd() * few.length)]));
  let walk = 0x80;
  add("random-walk", bytes(250, () => (walk = (walk + [1, -1, 1, -1, 0, 5][Math.floor(rnd() * 6)]) & 0xff)));
  const runsOf = [];
  while (runsOf.length < 600) runsOf.push(...repeat(any(), 1 + Math.floor(rnd() * 20)));
  add("random-runs", runsOf);
  return list;
}

const REGISTER_SETS = ["axy", "a", "x", "y", "xy", "ay", "ax"];
const BUDGET_REGISTER_SETS = ["axy", "x", "ay"];
const OPTIMAL_REGISTER_SETS = ["axy", "x", "ay", "xy"];

// What kelvane must answer, computed from the input alone, plus the level
// the result should carry.
function levelCase(input, regs, level) {
  const copyMode = level === 0 && regs.includes("a") && regs.includes("y");
  return {
    input, regs, args: [`-O${level}`, ...(regs === "axy" ? [] : [`-R${regs}`])],
    expect: copyMode && input.bytes.length > COPY_LIMIT ? { fail: TOO_LARGE } : { level, copyMode },
  };
}

// A budget search at `budget`, expected to stop at the first level from 0
// (or 1) whose cycles, as the level runs reported them, fit.
function budgetCase(input, regs, option, budget, levelCycles) {
  const first = option === "-Oc" ? 0 : 1;
  const copyCapable = regs.includes("a") && regs.includes("y");
  let expect = { fail: `Could not find optimization <= ${budget} cycles` };
  for (let level = first; level <= 7; level++) {
    if (level === 0 && copyCapable && input.bytes.length > COPY_LIMIT) {
      expect = { fail: TOO_LARGE };
      break;
    }
    if (levelCycles[level] <= budget) {
      expect = { level, copyMode: level === 0 && copyCapable };
      break;
    }
  }
  return { input, regs, args: [option, String(budget), ...(regs === "axy" ? [] : [`-R${regs}`])], expect };
}

function argLine(c) {
  return `kelvane ${c.args.join(" ")} <${c.input.name}>`;
}

// Runs kelvane for one case and checks what it printed; returns the report
// of a successful run.
async function runCase(opt, c, failures) {
  const r = await run(opt.kelvane, [...c.args, c.input.arg]);
  if (c.expect.fail) {
    if (r.status !== 1 || r.out !== c.expect.fail) {
      failures.push(`${argLine(c)}: expected status 1 and ${JSON.stringify(c.expect.fail)}, got ${r.status} ${JSON.stringify(r.out)}`);
    }
    return null;
  }
  const report = r.status === 0 ? parseReport(r.out) : null;
  if (!report) {
    failures.push(`${argLine(c)}: expected a report, got status ${r.status}: ${JSON.stringify(r.out.slice(0, 200))}`);
    return null;
  }
  const copyForm = report.code.includes("jsr copy\n");
  if (c.expect.derived) {
    // The level the code keeps to: 0 for the copy loop, 7 with no calls,
    // else the shortest call's stores less one, at most 6.
    const calls = [...report.code.matchAll(/^jsr st[axy](\d)/gm)].map((m) => +m[1]);
    const level = copyForm ? 0 : calls.length === 0 ? 7 : Math.min(6, Math.min(...calls) - 1);
    c.expect = { level, copyMode: copyForm };
  }
  if (report.level !== c.expect.level || copyForm !== c.expect.copyMode) {
    failures.push(`${argLine(c)}: expected level ${c.expect.level}${c.expect.copyMode ? " (copy loop)" : ""}, got ${report.level}${copyForm ? " (copy loop)" : ""}`);
  }
  report.copyForm = copyForm;
  report.out = r.out;
  return report;
}

// Where to put a copy-loop call so that its table starts, straddles and
// ends on page boundaries (PAD + 4 is the low byte of the jsr's last byte).
function copyPads(n) {
  return [...new Set([0, (251 - (n >> 1)) & 0xff, (251 - n) & 0xff, 251])];
}

async function corpusMode(opt, nes, limit) {
  const started = Date.now();
  const failures = [];
  const inputs = corpus();
  mkdirSync(join(opt.work, "inputs"), { recursive: true });
  for (const input of inputs) {
    const hex = Buffer.from(input.bytes).toString("hex");
    if (input.bytes.length <= 512) input.arg = ":" + hex;
    else {
      input.arg = join(opt.work, "inputs", `${input.name}.bin`);
      writeFileSync(input.arg, input.bytes);
    }
  }

  // Every level first: the budget searches are checked against their cycles.
  const cases = [];
  for (const input of inputs) {
    for (const regs of REGISTER_SETS) {
      for (let level = 0; level <= 7; level++) cases.push(levelCase(input, regs, level));
    }
  }
  const reports = await Promise.all(cases.map((c) => limit(() => runCase(opt, c, failures))));
  const cyclesOf = new Map();
  cases.forEach((c, i) => {
    const key = `${c.input.name}/${c.regs}`;
    if (!cyclesOf.has(key)) cyclesOf.set(key, []);
    cyclesOf.get(key)[+c.args[0].slice(2)] = reports[i] ? reports[i].cycles : Infinity;
  });
  const budgetCases = [];
  for (const input of inputs) {
    for (const regs of BUDGET_REGISTER_SETS) {
      const levelCycles = cyclesOf.get(`${input.name}/${regs}`);
      const finite = levelCycles.filter(Number.isFinite);
      const budgets = new Set([levelCycles[7], levelCycles[3], Math.min(...finite) - 1, Math.max(...finite)]);
      for (const budget of budgets) {
        if (!Number.isFinite(budget) || budget === -1) continue;
        for (const option of ["-Oc", "-Ocx"]) budgetCases.push(budgetCase(input, regs, option, budget, levelCycles));
      }
    }
  }
  reports.push(...(await Promise.all(budgetCases.map((c) => limit(() => runCase(opt, c, failures))))));
  cases.push(...budgetCases);

  // The same with --optimal: every level, never worse than the rule's code
  // in the level's own order (cycles first at -O7, bytes first below), and
  // budget searches that take the fewest bytes within the budget.
  const optimalCases = [];
  for (const input of inputs) {
    for (const regs of OPTIMAL_REGISTER_SETS) {
      for (let level = 0; level <= 7; level++) {
        const c = levelCase(input, regs, level);
        c.args.unshift("--optimal");
        optimalCases.push(c);
      }
    }
  }
  const optimalReports = await Promise.all(optimalCases.map((c) => limit(() => runCase(opt, c, failures))));
  const defaultOf = new Map();
  cases.forEach((c, i) => {
    if (reports[i] && c.args[0].startsWith("-O") && !c.args[0].startsWith("-Oc")) {
      defaultOf.set(`${c.input.name}/${c.regs}/${c.args[0]}`, reports[i]);
    }
  });
  const optimalOf = new Map();
  optimalCases.forEach((c, i) => {
    const mine = optimalReports[i];
    if (!mine) return;
    const level = +c.args[1].slice(2);
    if (!optimalOf.has(`${c.input.name}/${c.regs}`)) optimalOf.set(`${c.input.name}/${c.regs}`, []);
    optimalOf.get(`${c.input.name}/${c.regs}`)[level] = mine;
    const rule = defaultOf.get(`${c.input.name}/${c.regs}/${c.args[1]}`);
    if (mine.copyForm || !rule) return;
    const order = level === 7 ? [mine.cycles, mine.size, rule.cycles, rule.size] : [mine.size, mine.cycles, rule.size, rule.cycles];
    if (order[0] > order[2] || (order[0] === order[2] && order[1] > order[3])) {
      failures.push(`${argLine(c)}: size ${mine.size}, cycles ${mine.cycles} is worse than the rule's ${rule.size}, ${rule.cycles}`);
    }
  });
  // Budget searches with --optimal: the fewest bytes within the budget over
  // all straight-line code, so never more bytes (or as many and more
  // cycles) than any level's own --optimal code that fits, nor than the
  // same search without --optimal where that code keeps to the budget at
  // its slowest (the copy loop's report without --optimal is less than the
  // most it takes); the level is the one the code keeps to.
  const optimalBudgetCases = [];
  for (const input of inputs) {
    for (const regs of OPTIMAL_REGISTER_SETS) {
      const levels = optimalOf.get(`${input.name}/${regs}`) || [];
      const copyCapable = regs.includes("a") && regs.includes("y");
      const cycles = levels.filter(Boolean).map((r) => r.cycles);
      const budgets = new Set(cycles);
      if (levels[7] && levels[1]) budgets.add(Math.floor((levels[7].cycles + levels[1].cycles) / 2));
      budgets.add(Math.min(...cycles) - 1);
      // Where the report without --optimal puts the copy loop, and a cycle
      // short of the most it takes: too little for it.
      const n = input.bytes.length;
      if (copyCapable && n <= COPY_LIMIT) [15 * n + 24, copyWorstCycles(n) - 1].forEach((b) => budgets.add(b));
      // -1 is no budget at all.
      budgets.delete(-1);
      for (const budget of budgets) {
        for (const option of ["-Oc", "-Ocx"]) {
          let best = -1;
          for (let level = option === "-Oc" ? 0 : 1; level <= 7; level++) {
            const r = levels[level];
            // Level 0 competes only as a copy loop that takes the input.
            if (!r || (level === 0 && !copyCapable) || r.cycles > budget) continue;
            const b = levels[best];
            if (best < 0 || r.size < b.size || (r.size === b.size && r.cycles < b.cycles)) best = level;
          }
          optimalBudgetCases.push({
            input, regs, budget, option, bound: best < 0 ? null : levels[best],
            args: ["--optimal", option, String(budget), ...(regs === "axy" ? [] : [`-R${regs}`])],
            expect: best < 0 ? { fail: `Could not find optimization <= ${budget} cycles` } : { derived: true },
          });
        }
      }
    }
  }
  optimalReports.push(...(await Promise.all(optimalBudgetCases.map((c) => limit(() => runCase(opt, c, failures))))));
  const budgetReports = optimalReports.slice(-optimalBudgetCases.length);
  optimalBudgetCases.forEach((c, i) => {
    const mine = budgetReports[i];
    if (!mine) return;
    const worse = (r) => r && (mine.size > r.size || (mine.size === r.size && mine.cycles > r.cycles));
    if (mine.cycles > c.budget) failures.push(`${argLine(c)}: ${mine.cycles} cycles is over the budget`);
    if (worse(c.bound)) failures.push(`${argLine(c)}: ${mine.size} bytes, ${mine.cycles} cycles is worse than a level's ${c.bound.size}, ${c.bound.cycles}`);
    // The same search without --optimal stops at the first level that fits.
    const levelCycles = cyclesOf.get(`${c.input.name}/${c.regs}`);
    for (let level = c.option === "-Oc" ? 0 : 1; level <= 7; level++) {
      if (level === 0 && c.input.bytes.length > COPY_LIMIT && c.regs.includes("a") && c.regs.includes("y")) break;
      if (levelCycles[level] > c.budget) continue;
      const rule = defaultOf.get(`${c.input.name}/${c.regs}/-O${level}`);
      const slowest = rule && rule.copyForm ? copyWorstCycles(c.input.bytes.length) : rule && rule.cycles;
      if (rule && slowest > c.budget) break;
      if (worse(rule && { size: rule.size, cycles: slowest })) failures.push(`${argLine(c)}: ${mine.size} bytes, ${mine.cycles} cycles is worse than the default's ${rule.size}, ${rule.cycles}`);
      break;
    }
  });
  optimalCases.push(...optimalBudgetCases);
  reports.push(...optimalReports);
  cases.push(...optimalCases);

  // One image per distinct output (and, for the copy loop, per placement).
  const images = new Map();
  cases.forEach((c, i) => {
    const report = reports[i];
    if (!report) return;
    // Outputs with the same code share an image; their reports can differ
    // (a copy loop's with and without --optimal).
    c.report = report;
    const pads = report.copyForm ? copyPads(c.input.bytes.length) : [0];
    for (const pad of pads) {
      const key = `${pad}\n${report.code}`;
      if (!images.has(key)) images.set(key, { pad, report, cases: [] });
      images.get(key).cases.push(c);
    }
  });

  const program = join(opt.source, "tests", "e2e", "frame.s");
  let index = 0;
  await Promise.all(
    [...images.values()].map((img) => {
      img.dir = join(opt.work, "images", String(index++));
      return limit(() =>
        buildImage(opt, nes, img.dir, program, { upload: img.report.out, defines: [`PAD=${img.pad}`] })
          .then((b) => Object.assign(img, b))
          .catch((e) => failures.push(`${argLine(img.cases[0])} (PAD=${img.pad}): ${e.message}`)),
      );
    }),
  );

  let runs = 0;
  const copyDiffs = [];
  for (const img of images.values()) {
    if (!img.rom) continue;
    const start = img.labels.get("kv_start");
    const end = img.labels.get("kv_end");
    const { report } = img;
    const size = end - start;
    let ok = true;
    const fail = (c, what) => {
      failures.push(`${argLine(c)} (PAD=${img.pad}): ${what}`);
      ok = false;
    };
    let measured;
    try {
      measured = ENTRY_REGS.map((regs) => {
        runs++;
        return nes.runImage(img.rom, { marks: [start, end], regs, limit: 1_000_000 });
      });
    } catch (e) {
      fail(img.cases[0], e.message);
      continue;
    }
    for (const c of img.cases) {
      const n = c.input.bytes.length;
      if (size !== report.size) fail(c, `assembled size ${size}, reported ${report.size}`);
      if (report.copyForm && report.size !== n + 5) fail(c, `copy loop size ${report.size}, expected ${n + 5}`);
      measured.forEach((m, k) => {
        const regs = `entry registers #${k + 1}`;
        if (Buffer.compare(Buffer.from(m.writes), Buffer.from(c.input.bytes)) !== 0) {
          fail(c, `${regs}: wrote ${m.writes.length} bytes [${m.writes.slice(0, 16).join(",")}...], expected ${n}`);
        }
        if (m.stray.length) fail(c, `${regs}: wrote outside RAM at ${m.stray.slice(0, 4).map((a) => "$" + a.toString(16))}`);
        const cycles = m.times[1];
        if (report.copyForm) {
          const expected = copyCycles(n, start + 4);
          if (cycles !== expected) fail(c, `${regs}: copy loop took ${cycles} cycles, the runtime documents ${expected}`);
          // --optimal reports the most it takes: never less than here, and
          // as much with the whole table beyond the jsr's page.
          if (c.args.includes("--optimal") && cycles > c.report.cycles) {
            fail(c, `${regs}: copy loop took ${cycles} cycles, more than the ${c.report.cycles} reported`);
          }
        } else if (cycles !== report.cycles) {
          fail(c, `${regs}: took ${cycles} cycles, reported ${report.cycles}`);
        }
        if (c.budget !== undefined && cycles > c.budget) fail(c, `${regs}: took ${cycles} cycles, over the budget`);
      });
    }
    for (const c of img.cases.filter((c) => report.copyForm && c.args.includes("--optimal"))) {
      const n = c.input.bytes.length;
      if (c.report.cycles !== copyWorstCycles(n)) {
        fail(c, `--optimal reports the copy loop as ${c.report.cycles} cycles, its most is ${copyWorstCycles(n)}`);
      }
      // PAD 251: the jsr's last byte ends a page, the whole table is beyond.
      if (img.pad === 251 && measured[0].times[1] !== c.report.cycles) {
        fail(c, `the table beyond the jsr's page took ${measured[0].times[1]} cycles, reported ${c.report.cycles}`);
      }
    }
    const plain = img.cases.find((c) => !c.args.includes("--optimal"));
    if (report.copyForm && plain) {
      const n = img.cases[0].input.bytes.length;
      copyDiffs.push({ n, pad: img.pad, measured: measured[0].times[1], reported: plain.report.cycles });
    }
    if (ok) rmSync(img.dir, { recursive: true, force: true });
  }

  const expectedFailures = cases.filter((c) => c.expect.fail).length;
  console.log(`${inputs.length} inputs, ${cases.length} cases (${expectedFailures} of them expected to fail), ` +
              `${images.size} images, ${runs} emulator runs, ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (copyDiffs.length) {
    const diffs = copyDiffs.map((d) => d.measured - d.reported);
    console.log(`copy loop, measured minus reported (15n + 24) cycles: ${Math.min(...diffs)} to ${Math.max(...diffs)}`);
    const shown = new Set();
    for (const d of copyDiffs.sort((p, q) => p.n - q.n || p.pad - q.pad)) {
      const key = `${d.n}/${d.pad}`;
      if (![0, 1, 24, 64, 255].includes(d.n) || shown.has(key)) continue;
      shown.add(key);
      const lo = ((d.pad + 4) & 0xff).toString(16).padStart(2, "0");
      console.log(`  n=${d.n}, jsr ending at $xx${lo}: measured ${d.measured}, reported ${d.reported}`);
    }
  }
  return failures;
}

// ---------------------------------------------------------------------------
// The emulator's cycle counts against the data sheet

async function calibrationMode(opt, nes, limit) {
  const failures = [];
  const dir = join(opt.work, "calibration");
  const { rom, labels } = await buildImage(opt, nes, dir, join(opt.source, "tests", "e2e", "calibration.s"), {});
  const items = [...labels].filter(([name]) => /^cal_/.test(name)).sort((p, q) => p[1] - q[1]);
  if (items.length < 2 || items[items.length - 1][0] !== "cal_end") return ["calibration image has no cal_end"];
  const { times, writes } = nes.runImage(rom, { marks: items.map(([, addr]) => addr), limit: 1_000_000 });
  for (let i = 0; i + 1 < items.length; i++) {
    const [, expected, what] = /^cal_(\d+)_(.*)$/.exec(items[i][0]);
    const took = times[i + 1] - times[i];
    if (took !== +expected) failures.push(`${what}: ${took} cycles in the emulator, ${expected} by the data sheet`);
  }
  // 3 plain stores, then 2 to 8 stores by each of the three registers.
  const stores = 3 + 3 * (2 + 3 + 4 + 5 + 6 + 7 + 8);
  if (writes.length !== stores) failures.push(`${writes.length} writes to $2007, expected ${stores}`);
  console.log(`${items.length - 1} instructions timed`);
  await copyLoopChecks(opt, nes, limit, failures);
  return failures;
}

// The copy loop's cycles against the formula the runtime states, for these
// byte counts at each placement of copyPads: all on the jsr's page (where n
// allows), the table straddling a page, ending at one, and wholly beyond.
const COPY_COUNTS = [0, 1, 16, 32, 100, 255];

async function copyLoopChecks(opt, nes, limit, failures) {
  const rnd = random(1702);
  const jobs = [];
  for (const n of COPY_COUNTS) {
    const bytes = Array.from({ length: n }, () => Math.floor(rnd() * 256));
    for (const pad of copyPads(n)) jobs.push({ n, bytes, pad });
  }
  await Promise.all(jobs.map((job, i) => limit(async () => {
    const dir = join(opt.work, "copy", String(i));
    const run = await framedRun(opt, nes, opt.kelvane, dir, Buffer.from(job.bytes).toString("hex"), ["-O0"],
                                { defines: [`PAD=${job.pad}`] });
    Object.assign(job, { lo: (run.start + 4) & 0xff, measured: run.cycles, formula: copyCycles(job.n, run.start + 4),
                         reported: parseReport(run.out).cycles });
    if (!run.wrote) failures.push(`copy loop, n=${job.n}, PAD=${job.pad}: did not write the table`);
    if (job.measured !== job.formula) {
      failures.push(`copy loop, n=${job.n}, jsr ending at $xx${job.lo.toString(16)}: ` +
                    `${job.measured} cycles, the runtime states ${job.formula}`);
    }
    if (job.measured > previousCopyCycles(job.n, run.start + 4)) {
      failures.push(`copy loop, n=${job.n}, jsr ending at $xx${job.lo.toString(16)}: ` +
                    `${job.measured} cycles, slower than the ${previousCopyCycles(job.n, run.start + 4)} before`);
    }
    rmSync(dir, { recursive: true, force: true });
  })));
  // Both kinds of placement must have been run for every count.
  for (const n of COPY_COUNTS) {
    const los = jobs.filter((j) => j.n === n).map((j) => j.lo);
    if (n < 255 && !los.some((lo) => lo + n + 1 < 256)) failures.push(`copy loop, n=${n}: no placement within one page`);
    if (!los.some((lo) => lo + n + 1 > 255)) failures.push(`copy loop, n=${n}: no placement across a page`);
  }
  for (const j of jobs) {
    console.log(`copy n=${j.n}, jsr ending at $xx${j.lo.toString(16).padStart(2, "0")}: ` +
                `${j.measured} cycles (formula ${j.formula}, reported ${j.reported})`);
  }
}

// ---------------------------------------------------------------------------
// The copy loop's cost as the report and the budget search count it, timed
// where its table takes the fewest cycles and the most: the jsr's last byte
// at the start of a page ($00, and $04 as the calibration has it) and at its
// end ($FF: every table byte on the next page), and with the table
// straddling.  With --optimal the report is the most measured, and a budget
// search's code keeps to its budget at every placement; without it the
// report keeps to 15n + 24, and the warning's figures are the fewest and
// the most measured.

const COST_COUNTS = [0, 1, 2, 8, 18, 19, 20, 100, 254, 255];
const ROUTINE = "kv_routine";

// The low bytes of the jsr's last byte to place the table at.
function placements(n) {
  return [...new Set([0x00, 0x04, (0xff - (n >> 1)) & 0xff, 0xff])];
}

async function copyCostMode(opt, nes, limit) {
  const failures = [];
  const rnd = random(4321);
  const built = new Map();
  let images = 0;
  // Runs kelvane, then its code with the jsr's last byte at lo; resolves
  // with the output, its report and the cycles measured (from the code's
  // first instruction to after it, or for a routine from the jsr that
  // calls it to the instruction after that).
  const timed = (args, hex, lo) => limit(async () => {
    const r = await run(opt.kelvane, [...args, ":" + hex]);
    const report = r.status === 0 ? parseReport(r.out) : null;
    if (!report) throw new Error(`kelvane ${args.join(" ")}: status ${r.status}: ${r.out.slice(0, 200)}`);
    const routine = args.includes("--label");
    // The jsr copy ends 4 bytes after the code's start (ldy #n, jsr).
    const at = (lo - 4) & 0xff;
    const key = `${routine}/${at}/${report.code}`;
    if (!built.has(key)) {
      const dir = join(opt.work, String(built.size));
      built.set(key, (async () => {
        const program = join(opt.source, "tests", "e2e", routine ? "routine.s" : "frame.s");
        const img = await buildImage(opt, nes, dir, program,
                                     { upload: r.out, defines: [routine ? `ROUTINE_AT=${at}` : `PAD=${at}`] });
        images++;
        const start = img.labels.get("kv_start");
        const code = img.labels.get(routine ? ROUTINE : "kv_start");
        if (((code + 4) & 0xff) !== lo && report.code.includes("jsr copy\n")) {
          throw new Error(`kelvane ${args.join(" ")}: jsr copy ends at ${(code + 4).toString(16)}, not $xx${lo.toString(16)}`);
        }
        const m = nes.runImage(img.rom, { marks: [start, img.labels.get("kv_end")], limit: 1_000_000 });
        if (Buffer.compare(Buffer.from(m.writes), Buffer.from(hex, "hex")) !== 0) {
          throw new Error(`kelvane ${args.join(" ")}: wrote the wrong bytes`);
        }
        rmSync(dir, { recursive: true, force: true });
        return m.times[1];
      })());
    }
    return { out: r.out, err: r.err, report, copy: report.code.includes("jsr copy\n"), cycles: await built.get(key) };
  });
  // kelvane with args at every placement of the table.
  const everywhere = (args, hex, n) => Promise.all(placements(n).map((lo) => timed(args, hex, lo).then((t) => ({ lo, ...t }))));

  const jobs = [];
  for (const n of COST_COUNTS) {
    // Neighbours differ, so that no level folds a run, and the copy loop
    // is the smallest code from two bytes on.
    const bytes = [];
    while (bytes.length < n) {
      const b = Math.floor(rnd() * 256);
      if (!bytes.length || b !== bytes[bytes.length - 1]) bytes.push(b);
    }
    const hex = Buffer.from(bytes).toString("hex");
    for (const label of [[], ["--label", ROUTINE]]) {
      const call = label.length ? 12 : 0;
      const worst = copyWorstCycles(n) + call;
      const what = (args) => `kelvane ${[...label, ...args].join(" ")} (${n} bytes)`;
      // --optimal: the report is the most the copy loop took.
      jobs.push(everywhere(["--optimal", ...label, "-O0"], hex, n).then((runs) => {
        const most = Math.max(...runs.map((t) => t.cycles));
        const { report } = runs[0];
        if (report.cycles !== most) failures.push(`${what(["--optimal", "-O0"])}: reported ${report.cycles}, took up to ${most}`);
        if (runs.some((t) => t.err !== "")) failures.push(`${what(["--optimal", "-O0"])}: warned ${runs[0].err}`);
        const beyond = runs.find((t) => t.lo === 0xff);
        if (beyond.cycles !== report.cycles) {
          failures.push(`${what(["--optimal", "-O0"])}: with the table beyond the jsr's page took ${beyond.cycles}, reported ${report.cycles}`);
        }
      }));
      // --optimal budget searches: within the budget at every placement;
      // the copy loop from the most it takes on.
      for (const budget of [15 * n + 24 + call, worst - 1, worst]) {
        const args = ["--optimal", ...label, "-Oc", String(budget)];
        jobs.push(everywhere(args, hex, n).then((runs) => {
          for (const t of runs) {
            if (t.cycles > budget) failures.push(`${what(args)}: took ${t.cycles} cycles with the jsr ending at $xx${t.lo.toString(16)}`);
          }
          if (n >= 2 && runs[0].copy !== (budget >= worst)) {
            failures.push(`${what(args)}: ${runs[0].copy ? "" : "no "}copy loop within ${budget}, whose most is ${worst}`);
          }
        }));
      }
      // Without --optimal: the copy loop at the report's 15n + 24, which
      // the warning holds against what it takes.
      const budget = 15 * n + 24 + call;
      const args = [...label, "-Oc", String(budget)];
      jobs.push(everywhere(args, hex, n).then((runs) => {
        const fewest = Math.min(...runs.map((t) => t.cycles));
        const most = Math.max(...runs.map((t) => t.cycles));
        const { report, err } = runs[0];
        if (!runs[0].copy || report.level !== 0 || report.cycles !== budget) {
          failures.push(`${what(args)}: expected the copy loop reported at ${budget}, got ${report.level}, ${report.cycles}`);
          return;
        }
        if (most <= report.cycles) {
          if (err !== "") failures.push(`${what(args)}: took at most ${most} of the ${report.cycles} reported, yet warned: ${err}`);
          return;
        }
        const range = / takes (\d+) to (\d+) cycles .* than the (\d+) reported/.exec(err);
        const over = /at its slowest the (?:copy loop|routine) is (\d+) cycles? over the budget of (\d+);/.exec(err);
        if (!range || +range[1] !== fewest || +range[2] !== most || +range[3] !== report.cycles) {
          failures.push(`${what(args)}: took ${fewest} to ${most} cycles, reported ${report.cycles}; warned: ${err}`);
        }
        if (!over || +over[1] !== most - budget || +over[2] !== budget) {
          failures.push(`${what(args)}: took up to ${most - budget} cycles over the budget; warned: ${err}`);
        }
      }));
    }
  }
  await Promise.all(jobs.map((j) => j.catch((e) => failures.push(e.message))));
  console.log(`${COST_COUNTS.length} counts, ${jobs.length} command lines, ${images} images run`);
  return failures;
}

// ---------------------------------------------------------------------------
// The example program, built as the README says (examples/build.sh), run to
// its idle loop

async function exampleMode(opt, nes) {
  return buildExample(opt, nes, join(opt.source, "examples"), opt.kelvane, join(opt.work, "example"));
}

// Runs the example's build.sh in `examples` with `kelvane` into `dir`, then
// the image it made in the emulator.
async function buildExample(opt, nes, examples, kelvane, dir) {
  const failures = [];
  const palette = readFileSync(join(examples, "palette.bin"));
  await checkedWith({ ...process.env, CA65: opt.ca65, LD65: opt.ld65, AR65: opt.ar65 }, "sh",
                    [join(examples, "build.sh"), kelvane, dir]);
  const report = parseReport(readFileSync(join(dir, "upload.s"), "latin1"));
  if (!report) return ["upload.s is not kelvane's output"];
  const rom = readFileSync(join(dir, "example.nes"));
  const labels = nes.parseLabels(readFileSync(join(dir, "example.labels"), "latin1"));
  if (rom.length !== IMAGE_SIZE) failures.push(`image is ${rom.length} bytes, expected ${IMAGE_SIZE}`);
  if (rom.subarray(0, 6).toString("latin1") !== "NES\x1a\x02\x01") failures.push("not an NROM-256 iNES header");
  const [upload, uploadEnd, forever] = ["upload", "upload_end", "forever"].map((l) => labels.get(l));
  const { writes, times, nes: machine } = nes.runImage(rom, { marks: [upload, uploadEnd, forever], limit: 1_000_000 });
  if (Buffer.compare(Buffer.from(writes), palette) !== 0) failures.push(`wrote [${writes}], expected the palette`);
  if (times[1] !== report.cycles) failures.push(`upload took ${times[1]} cycles, reported ${report.cycles}`);
  if (uploadEnd - upload !== report.size) failures.push(`upload is ${uploadEnd - upload} bytes, reported ${report.size}`);
  // $3F10, $3F14, ... mirror $3F00, $3F04, ...: the later write wins.
  palette.forEach((v, i) => {
    const got = machine.ppu.vramMem[0x3f00 + (i % 4 === 0 ? i & 0x0f : i)];
    const want = i % 4 === 0 ? palette[i | 0x10] : v;
    if (got !== want) failures.push(`palette entry ${i} is ${got}, expected ${want}`);
  });
  console.log(`example image built (${rom.length} bytes), palette uploaded in ${times[1]} cycles`);
  return failures;
}

// ---------------------------------------------------------------------------
// --label: the output as a routine, called with jsr; the report counts the
// call from the jsr to the instruction after it, and the routine's bytes
// from the label to after its rts.

async function labelMode(opt, nes, limit) {
  const failures = [];
  const program = join(opt.source, "tests", "e2e", "routine.s");
  const inputs = corpus().filter((c) => c.bytes.length <= 300);
  const runs = [];
  for (const input of inputs) {
    const arg = ":" + Buffer.from(input.bytes).toString("hex");
    for (const args of [["-O7"], ["-O1"], ["-O3", "-Rx"], ["-O0"], ["--optimal", "-O2"], ["-Oc", "200"],
                        ["--optimal", "-O0"], ["--optimal", "-Oc", "200"]]) {
      runs.push({ input, arg, args: ["--label", "kv_routine", ...args] });
    }
    // A routine that points the PPU itself, in each spelling of the address.
    for (const [address, args] of [["2400", ["-O7"]], ["$2000", ["-O1", "-Rx"]], ["0x23F0", ["-Ocx", "400", "-Ry"]],
                                   ["2121", ["--optimal", "-Ocx", "300"]]]) {
      if (input.bytes.length > 0x400) continue;
      runs.push({ input, arg, address: parseInt(address.replace(/^\$|^0x/, ""), 16),
                  args: ["--label", "kv_routine", "--address", address, ...args] });
    }
  }
  let images = 0;
  await Promise.all(runs.map((c, i) => limit(async () => {
    const line = `kelvane ${c.args.join(" ")} <${c.input.name}>`;
    const r = await run(opt.kelvane, [...c.args, c.arg]);
    if (r.status !== 0) return; // the copy loop's limit: the other tests' business
    const report = parseReport(r.out);
    if (!report || !report.code.startsWith("kv_routine:\n") || !report.code.endsWith("rts\n")) {
      failures.push(`${line}: not a routine: ${JSON.stringify(r.out.slice(0, 120))}`);
      return;
    }
    const dir = join(opt.work, String(i));
    let built;
    try {
      built = await buildImage(opt, nes, dir, program, { upload: r.out });
    } catch (e) {
      failures.push(`${line}: ${e.message}`);
      return;
    }
    images++;
    const [call, back, routine, routineEnd] = ["kv_start", "kv_end", "kv_routine", "kv_routine_end"].map((l) => built.labels.get(l));
    const copyForm = report.code.includes("jsr copy\n");
    for (const regs of ENTRY_REGS) {
      const ppu = [];
      const m = nes.runImage(built.rom, { marks: [call, back], regs, limit: 1_000_000, ppu });
      if (Buffer.compare(Buffer.from(m.writes), Buffer.from(c.input.bytes)) !== 0) failures.push(`${line}: wrong bytes written`);
      if (c.address !== undefined) failures.push(...addressedFirst(line, ppu, c.address, m.nes, c.input.bytes));
      // The copy loop's real cost is the runtime's own figure, plus the call.
      const expected = copyForm ? copyCycles(c.input.bytes.length, routine + 4) + 12 : report.cycles;
      if (m.times[1] !== expected) failures.push(`${line}: the call took ${m.times[1]} cycles, expected ${expected}`);
      // With --optimal the report is the most the copy loop's call takes,
      // and a budget is kept.
      const optimal = c.args.includes("--optimal");
      if (optimal && m.times[1] > report.cycles) failures.push(`${line}: took ${m.times[1]} cycles, reported ${report.cycles}`);
      if (optimal && copyForm && report.cycles !== copyWorstCycles(c.input.bytes.length) + 12) {
        failures.push(`${line}: reported ${report.cycles}, the most the call takes is ${copyWorstCycles(c.input.bytes.length) + 12}`);
      }
      if (optimal && c.args.includes("-Oc") && m.times[1] > 200) failures.push(`${line}: took ${m.times[1]}, over the budget`);
    }
    if (routineEnd - routine !== report.size) failures.push(`${line}: routine is ${routineEnd - routine} bytes, reported ${report.size}`);
    rmSync(dir, { recursive: true, force: true });
  })));
  console.log(`${runs.length} routines, ${images} images run`);
  return failures;
}

// With --address: two writes to $2006, high byte first, before anything
// else reaches the PPU, and the bytes in VRAM from there on (as far as the
// first name table: routine.s mirrors horizontally, so $2400 on is the same
// memory).
function addressedFirst(line, ppu, address, machine, bytes) {
  const setup = ppu.slice(0, 2);
  const expected = [[0x2006, address >> 8], [0x2006, address & 0xff]];
  if (JSON.stringify(setup) !== JSON.stringify(expected)) {
    return [`${line}: the PPU's first writes were ${JSON.stringify(setup)}, expected ${JSON.stringify(expected)}`];
  }
  if (ppu.slice(2).some(([addr]) => addr !== 0x2007)) return [`${line}: a write other than to $2007 after the address`];
  for (let i = 0; i < bytes.length && address + i < 0x2400; i++) {
    if (machine.ppu.vramMem[address + i] !== bytes[i]) return [`${line}: VRAM ${(address + i).toString(16)} is wrong`];
  }
  return [];
}

// ---------------------------------------------------------------------------
// The install tree: the example built from it alone, its library linked
// with only what an output calls, and the runtime that its kelvane writes

// Installs the build into a scratch prefix: its runtime's directory and
// kelvane, and the installed library in opt.library.
async function installTree(opt, mode) {
  for (const key of ["cmake", "build", "bindir", "datadir"]) {
    if (!opt[key]) throw new Error(`${mode} mode needs --${key}`);
  }
  const prefix = join(opt.work, "prefix");
  await checked(opt.cmake, ["--install", opt.build, "--prefix", prefix]);
  opt.library = join(prefix, opt.datadir, "kelvane", "kelvane.lib");
  return { share: join(prefix, opt.datadir, "kelvane"), kelvane: join(prefix, opt.bindir, "kelvane") };
}

async function installMode(opt, nes) {
  const { share, kelvane } = await installTree(opt, "install");
  if (!existsSync(opt.library)) return [`${opt.datadir}/kelvane/kelvane.lib is not installed`];
  const exampleDir = join(opt.work, "example");
  const failures = await buildExample(opt, nes, join(share, "example"), kelvane, exampleDir);
  if (existsSync(join(exampleDir, "kelvane.lib"))) failures.push("the installed example made a library of its own");
  // A batch by the installed binary, linked with the installed library.
  const fade = fadeJob(join(share, "example"));
  failures.push(...await checkBatch({ ...opt, kelvane }, nes, join(opt.work, "fade"), "the installed fade.txt",
                                    fade.uploads, fade.args, { ...fade, includes: [share] }));
  await onlyWhatIsCalled(opt, nes, kelvane, "the installed kelvane.lib", { includes: [share] }, "", failures);
  await pageCheck(opt, nes, kelvane, share, failures);
  await prefixAndSegments(opt, nes, kelvane, share, failures);
  await writtenRuntime(opt, nes, kelvane, failures);
  return failures;
}

// The library's modules that an output needs, read from its text.
function familiesCalled(code, prefix = "") {
  return RUNTIME_FAMILIES.filter((f) => new RegExp(`^jsr ${prefix}${f}`, "m").test(code)).map((f) => `kelvane_${f}`);
}

// Runs `kelvane` with `args` on `hex`, links the output (through `edit`)
// with frame.s and runs the image; returns what was built and measured.
async function framedRun(opt, nes, kelvane, dir, hex, args, build = {}, edit = (out) => out) {
  const r = await checked(kelvane, [...args, ":" + hex]);
  const img = await buildImage(opt, nes, dir, join(opt.source, "tests", "e2e", "frame.s"), { upload: edit(r.out), ...build });
  const start = img.labels.get("kv_start");
  const m = nes.runImage(img.rom, { marks: [start, img.labels.get("kv_end")], limit: 1_000_000 });
  const wrote = Buffer.compare(Buffer.from(m.writes), Buffer.from(hex, "hex")) === 0;
  return { ...img, out: r.out, start, cycles: m.times[1], wrote };
}

const RUNS = "000000010101020202020203030303030303";

// Links outputs that call one family, several or none with the library of
// `build` (and the names of `prefix`): the map must list exactly the
// families each calls.  Returns what each module brought into each segment.
async function onlyWhatIsCalled(opt, nes, kelvane, what, build, prefix, failures) {
  const cases = [["-O1", "-Rx"], ["-O1", "-Ry"], ["-O3", "-Ra"], ["-O1"], ["-O0"], ["-O7"]];
  const sizes = {};
  const dir = join(opt.work, "only", what.replace(/\W+/g, "-"));
  for (const [i, args] of cases.entries()) {
    const all = [...(prefix ? ["--prefix", prefix] : []), ...args];
    const run = await framedRun(opt, nes, kelvane, join(dir, String(i)), RUNS, all, build);
    const want = familiesCalled(run.out, prefix).join(" ");
    const linked = linkedModules(run.map).sort().join(" ");
    if (linked !== want) failures.push(`${what}, kelvane ${all.join(" ")}: linked [${linked}], its output calls [${want}]`);
    if (!run.wrote) failures.push(`${what}, kelvane ${all.join(" ")}: the image did not write the input`);
    Object.assign(sizes, moduleSizes(run.map));
    console.log(`${what}, kelvane ${all.join(" ")}: linked [${linked}]`);
  }
  return sizes;
}

// copy's loop starts 13 bytes into it: at $F0 into a page it straddles the
// next one, which only a link that takes copy may refuse.
async function pageCheck(opt, nes, kelvane, share, failures) {
  const cases = [
    { args: ["-O0"], at: 0xf0, refused: true },
    { args: ["-O1", "-Rx"], at: 0xf0, refused: false },
    { args: ["-O0"], at: 0x00, refused: false },
  ];
  for (const [i, c] of cases.entries()) {
    const what = `kelvane ${c.args.join(" ")} with the runtime at $xx${c.at.toString(16)}`;
    const build = { includes: [share], defines: [`RUNTIME_AT=${c.at}`] };
    try {
      await framedRun(opt, nes, kelvane, join(opt.work, "page", String(i)), RUNS, c.args, build);
      if (c.refused) failures.push(`${what}: linked, though copy's loop crosses a page`);
    } catch (e) {
      if (!c.refused) failures.push(`${what}: ${e.message}`);
      else if (!/copy: a branch in it crosses a page; start segment CODE on a page \(align = \$100/.test(e.message)) {
        failures.push(`${what}: refused without the advice: ${e.message}`);
      }
    }
  }
}

// Outputs with the prefix rt_ linked with a runtime (the library and
// includes of `build`) whose names carry it, in the segments of
// segments.cfg: KVCODE from $C000, KVZP in page zero.  The program has a
// label copy of its own, which only the prefix keeps apart.
async function checkPrefixed(opt, nes, kelvane, dir, build, runtime, failures) {
  build = { ...build, defines: [...(build.defines || []), "CLAIM_COPY"],
            config: join(opt.source, "tests", "e2e", "segments.cfg") };
  for (const [i, args] of [["-O0"], ["-O1"]].entries()) {
    const run = await framedRun(opt, nes, kelvane, join(dir, String(i)), RUNS, ["--prefix", "rt_", ...args], build);
    const what = `kelvane --prefix rt_ ${args.join(" ")} with ${runtime}`;
    if (!run.wrote) failures.push(`${what}: the image did not write the input`);
    const names = [...run.labels.keys()].filter((name) => /^rt_/.test(name));
    if (!names.length || names.some((name) => (run.labels.get(name) >= 0xc000) !== !/_ptr$/.test(name))) {
      failures.push(`${what}: runtime names ${names.join(" ")} not all in KVCODE (from $C000)`);
    }
    if (args[0] === "-O0") {
      const ptr = run.labels.get("rt_copy_ptr");
      if (!(ptr >= 0x80 && ptr < 0x100)) failures.push(`${what}: rt_copy_ptr at ${ptr}, not in KVZP`);
      const n = RUNS.length / 2;
      if (run.cycles !== copyCycles(n, run.start + 4)) {
        failures.push(`${what}: copy took ${run.cycles} cycles, the runtime states ${copyCycles(n, run.start + 4)}`);
      }
    }
    console.log(`${what}: ${names.length} runtime names linked`);
  }
}

// The installed runtime assembled with -D KELVANE_CONFIG from a
// kelvane_config.inc that names segments of its own and the prefix rt_.
async function prefixAndSegments(opt, nes, kelvane, share, failures) {
  const dir = join(opt.work, "prefixed");
  const config = join(dir, "config");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "kelvane_config.inc"),
                '.define KELVANE_CODE "KVCODE"\n.define KELVANE_ZEROPAGE "KVZP"\n.define KELVANE_PREFIX "rt_"\n');
  const configArgs = ["-D", "KELVANE_CONFIG", "-I", config];
  const library = await buildLibrary(opt, join(dir, "lib"), configArgs, share);
  const build = { includes: [config, share], defines: ["KELVANE_CONFIG"], library };
  await checkPrefixed(opt, nes, kelvane, dir, build, "the installed sources and a kelvane_config.inc", failures);
}

// The library command that the runtime kelvane writes names in its
// kelvane_setup.inc, run in that directory; the README gives it as
// (cd DIR && ...), which is how it is run here, by sh, with ca65 and ar65
// found on PATH as a user's shell finds them.
const LIBRARY_COMMAND = 'for s in kelvane_*.s; do ca65 "$s" || exit; done && ar65 a kelvane.lib kelvane_*.o';

function libraryCommand(opt, dir) {
  const tools = [opt.ca65, opt.ar65].filter((t) => t.includes("/")).map((t) => dirname(t));
  const env = { ...process.env, PATH: [...tools, process.env.PATH].join(":") };
  return run("sh", ["-c", `(cd '${dir}' && ${LIBRARY_COMMAND})`], opt.work, env);
}

// What each family brings to a link, as the README and the man page give
// it: the stores of one register (7 entries of a fall-through chain of 8
// stores and its rts), and copy with its 4 bytes of zero page.
const RUNTIME_SIZES = {
  kelvane_copy: { CODE: 30, ZEROPAGE: 4 },
  kelvane_sta: { CODE: 25 },
  kelvane_stx: { CODE: 25 },
  kelvane_sty: { CODE: 25 },
};

// kelvane --runtime: the sources it writes, assembled as they are into a
// library by the one documented command, linked with outputs and run; with
// the default settings in CODE, and with a prefix and segments of their
// own.  Nothing of the install tree but kelvane itself is used.
async function writtenRuntime(opt, nes, kelvane, failures) {
  const settings = [
    { name: "default", args: [], prefix: "" },
    { name: "prefixed", args: ["--prefix", "rt_", "--code-segment", "KVCODE", "--zeropage-segment", "KVZP"], prefix: "rt_" },
  ];
  for (const s of settings) {
    const dir = join(opt.work, "written", s.name);
    const rt = join(dir, "rt");
    const what = `kelvane --runtime DIR ${s.args.join(" ")}`.trim();
    mkdirSync(dir, { recursive: true });
    const r = await run(kelvane, ["--runtime", rt, ...s.args]);
    if (r.status !== 0 || r.out !== "" || r.err !== "") {
      failures.push(`${what}: status ${r.status}, printed ${JSON.stringify(r.out + r.err)}`);
      continue;
    }
    const setup = readFileSync(join(rt, "kelvane_setup.inc"), "latin1");
    if (!setup.includes(`\n;   (${LIBRARY_COMMAND})\n`)) failures.push(`${what}: kelvane_setup.inc does not give the library command`);
    // Twice: ar65 replaces the modules of a library made before.
    for (const round of [1, 2]) {
      const made = await libraryCommand(opt, rt);
      if (made.status !== 0) failures.push(`${what}: the library command failed (round ${round}): ${made.out}${made.err}`);
    }
    const listed = (await checked(opt.ar65, ["l", join(rt, "kelvane.lib")], rt)).out.split(/\s+/).filter(Boolean).sort();
    const want = RUNTIME_FAMILIES.map((f) => `kelvane_${f}.o`).sort();
    if (listed.join(" ") !== want.join(" ")) failures.push(`${what}: the library holds [${listed.join(" ")}]`);
    const build = { includes: [rt], runtime: null, library: join(rt, "kelvane.lib") };
    if (s.prefix) {
      await checkPrefixed(opt, nes, kelvane, dir, build, "the runtime written with it", failures);
      await onlyWhatIsCalled(opt, nes, kelvane, `the library written ${s.name}`,
                             { ...build, config: join(opt.source, "tests", "e2e", "segments.cfg") }, s.prefix, failures);
      continue;
    }
    const sizes = await onlyWhatIsCalled(opt, nes, kelvane, `the library written ${s.name}`, build, "", failures);
    const shown = Object.entries(sizes).sort().map(([m, segs]) => `${m} ${Object.entries(segs).map(([g, n]) => `${g} ${n}`).join(", ")}`);
    console.log(`what each family links, from ld65's map: ${shown.join("; ")}`);
    if (JSON.stringify(Object.fromEntries(Object.entries(sizes).sort())) !== JSON.stringify(RUNTIME_SIZES)) {
      failures.push(`the families link ${shown.join("; ")}, not the sizes the README gives`);
    }
    // A source that fails stops the command before ar65 runs.
    const broken = join(dir, "broken");
    mkdirSync(broken, { recursive: true });
    for (const name of readdirSync(rt).filter((n) => /\.(s|inc)$/.test(n))) copyFileSync(join(rt, name), join(broken, name));
    writeFileSync(join(broken, "kelvane_stx.s"), "        no_such_instruction\n");
    const made = await libraryCommand(opt, broken);
    if (made.status === 0 || existsSync(join(broken, "kelvane.lib"))) {
      failures.push(`the library command went on past a source that does not assemble (status ${made.status})`);
    }
  }
}

// ---------------------------------------------------------------------------
// An upload spread over frames (--frame-cycles): examples/frames.s calls one
// routine per frame from its NMI handler, as the README shows, and at the
// cycles that its rule gives, every write lands within the vblank

// The routines and their ";frame i size:S cycles:C" lines, the count and
// table after them, and the report.
function parseFrames(out) {
  const report = parseReport(out);
  if (!report) return null;
  const frames = [...report.code.matchAll(/^;frame (\d+) size:(\d+) cycles:(\d+)(?: last-write:(\d+))?$/gm)].map((m) => ({
    index: +m[1],
    size: +m[2],
    cycles: +m[3],
    lastWrite: m[4] === undefined ? undefined : +m[4],
  }));
  const table = /(?:^|\n)upload_count = (\d+)\nupload_table:\n((?:\.word .*\n)*);upload_table is (\d+) bytes, not counted in the report\n$/.exec(report.code);
  if (!table) return null;
  const entries = table[2].split("\n").filter((l) => l).flatMap((l) => l.slice(6).split(", "));
  return { ...report, frames, count: +table[1], entries, tableBytes: +table[3] };
}

// The cycles of a jmp (routine) between a routine's jsr and its first
// instruction, as the runtime's queue_nmi and batch.s call them: the jsr's
// figure plus these.
const JMP_INDIRECT = 5;

// The NTSC vertical blank, as the PPU draws it: from the flag's setting at
// line 241, dot 1, to the pre-render line (261), 20 lines of 341 dots less
// that first dot, 6819 dots or exactly 2273 CPU cycles.
const VBLANK_DOTS = 20 * 341 - 1;
const VBLANK = VBLANK_DOTS / 3;
// The pre-render line's dot 257, where the PPU takes the horizontal scroll
// that $2005 wrote: a write must come before it.
const SCROLL_TAKEN_DOTS = VBLANK_DOTS + 257;
// examples/frames.s's handler, in cycles from the start of vblank to its
// routine's first (the jsr's first, with the jmp (routine)'s 5 counted as
// the handler's): the NMI's latency behind the main loop's jmp (1 to 4),
// its entry (7), the saving of the registers (13), and the queue's jsr
// queue_nmi (6) and jmp (5); with -D SPRITES, 12 more for the OAM DMA's
// instructions and 513 or 514 for the DMA itself. examples/frames.s states
// these figures, and --nmi-cycles 24 (36 with the DMA's instructions)
// --queued is the same maximum.
const HANDLER = { min: 32, max: 35 };
const HANDLER_SPRITES = { min: HANDLER.min + 12 + 513, max: HANDLER.max + 12 + 514 };
// The routine's cycles after its last write to $2007: its rts at least.
const AFTER_LAST_WRITE = 6;
// --frame-cycles by the rule that examples/frames.s, the README and the
// manual give: the vblank, less the handler's most before the routine,
// plus the cycles after the routine's last write.
function ruleCycles(handler) {
  return VBLANK - handler.max + AFTER_LAST_WRITE;
}

// Runs a program whose NMI handler (from `nmi` to `nmi_exit`) calls the
// runtime's queue_nmi, which calls `count` routines in as many vertical
// blanks after the first (in which the queue looks the first one up), and
// then one more vertical blank. The times and PPU counts are those of the
// routines' jsr (queue_nmi's first instruction) and the instruction after
// it, two a routine, then the last handler's entry and exit.
function runQueued(nes, rom, labels, count, { ppu, clock, limit }) {
  const [nmi, exit, call] = ["nmi", "nmi_exit", "queue_nmi"].map((l) => labels.get(l));
  if ([nmi, exit, call].includes(undefined)) throw new Error("labels nmi, nmi_exit or queue_nmi missing");
  const marks = [nmi, exit, ...Array.from({ length: count }, () => [call, call + 3]).flat(), nmi, exit];
  const m = nes.runImage(rom, { marks, ppu, clock, limit });
  return { ...m, times: m.times.slice(2), ppuAt: m.ppuAt.slice(2) };
}

// The 16-bit words at an address of an NROM-256 image's PRG ROM ($8000 on).
function romWords(rom, address, n) {
  return Array.from({ length: n }, (_, i) => rom.readUInt16LE(16 + address - 0x8000 + 2 * i));
}

// Runs a frames image and checks it against the input, the budget and the
// figures kelvane printed.
// `vblank` holds the handler's cycles before the routine (`handler`, min and
// max), whether every routine's writes must land within the vblank
// (`fits`: true, false for a budget that must overrun it, undefined for no
// claim), and gets what was measured (`seen`, see vblankTiming).
function checkFrames(nes, name, { rom, labels }, out, input, address, budget, vblank) {
  const failures = [];
  const parsed = parseFrames(out);
  if (!parsed) return [`${name}: not kelvane's output`];
  const { frames } = parsed;
  if (frames.some((f, i) => f.index !== i)) failures.push(`${name}: frames not numbered 0 up`);
  const names = frames.map((f, i) => `upload_${i}`);
  if (parsed.count !== frames.length) failures.push(`${name}: upload_count = ${parsed.count} for ${frames.length} frames`);
  if (parsed.entries.join() !== names.join()) failures.push(`${name}: the table lists ${parsed.entries.join(" ")}`);
  if (parsed.tableBytes !== 2 * frames.length) failures.push(`${name}: the table is said to be ${parsed.tableBytes} bytes`);
  const table = labels.get("upload_table");
  const starts = names.map((n) => labels.get(n)).concat([table]);
  if (starts.includes(undefined)) return [`${name}: labels missing`];
  if (labels.get("upload_end") - table !== 2 * frames.length) failures.push(`${name}: the table is not 2 bytes a routine`);
  if (romWords(rom, table, frames.length).join() !== starts.slice(0, -1).join()) {
    failures.push(`${name}: the assembled table does not hold the routines' addresses`);
  }
  // Each call from the jsr to the instruction after it, once per frame,
  // then one more vertical blank, which must write nothing: the queue has
  // run the table.
  const ppu = [];
  const clock = {};
  const { times, nes: machine } = runQueued(nes, rom, labels, frames.length, { ppu, clock, limit: 40_000 * (frames.length + 4) });
  failures.push(...checkVblank(name, frames, times, clock, vblank));
  frames.forEach((f, i) => {
    // An OAM DMA that the handler started holds up the jsr's first read:
    // its cycles are the handler's.
    const took = times[2 * i + 1] - times[2 * i] - JMP_INDIRECT - dmaCycles(clock, times[2 * i], times[2 * i + 1]);
    if (took !== f.cycles) failures.push(`${name}: frame ${i} took ${took} cycles, its line says ${f.cycles}`);
    if (took > budget) failures.push(`${name}: frame ${i} took ${took} cycles, over the budget of ${budget}`);
    const bytes = starts[i + 1] - starts[i];
    if (bytes !== f.size) failures.push(`${name}: frame ${i} is ${bytes} bytes, its line says ${f.size}`);
  });
  const sum = (key) => frames.reduce((t, f) => t + f[key], 0);
  if (sum("size") !== parsed.size) failures.push(`${name}: ;size:${parsed.size} is not the frames' sum`);
  if (sum("cycles") !== parsed.cycles) failures.push(`${name}: ;cycles:${parsed.cycles} is not the frames' sum`);
  // Replays the PPU's address: two writes to $2006 set it, high byte first,
  // and every write to $2007 moves it on by one. Each chunk must point it
  // at its own first byte.
  let latch = null;
  let vaddr = -1;
  let written = 0;
  for (const [addr, value] of ppu) {
    if (addr === 0x2006) {
      if (latch === null) {
        latch = value;
      } else {
        vaddr = (latch << 8) | value;
        latch = null;
        if (vaddr !== address + written) {
          failures.push(`${name}: $2006 set to ${vaddr.toString(16)} after ${written} bytes`);
        }
      }
    } else if (addr === 0x2007) {
      if (vaddr !== address + written) failures.push(`${name}: byte ${written} written to ${vaddr.toString(16)}`);
      if (input[written] !== value) failures.push(`${name}: byte ${written} is ${value}, expected ${input[written]}`);
      written++;
      vaddr++;
    }
  }
  if (written !== input.length) failures.push(`${name}: ${written} bytes written, expected ${input.length}`);
  // What the PPU holds, where it holds it as addressed: the two name tables
  // of the example's vertical mirroring; above them, only the writes count.
  // A run meant to overrun the vblank is left out: the PPU moves its
  // address otherwise while it draws.
  const overrun = vblank && vblank.fits === false;
  for (let i = 0; i < input.length && address + i < 0x2800 && !overrun; i++) {
    const got = machine.ppu.vramMem[address + i];
    if (got !== input[i]) {
      failures.push(`${name}: VRAM ${(address + i).toString(16)} holds ${got}, expected ${input[i]}`);
      break;
    }
  }
  return failures;
}

// The cycles the CPU was halted for DMA between times `from` and `to`.
function dmaCycles(clock, from, to) {
  return clock.dma.filter(([start]) => start >= from && start < to).reduce((n, [start, end]) => n + end - start, 0);
}

// The dots from the setting of the vblank flag (line 241, dot 1) to where
// a write found the PPU.
function intoVblank({ line, dot }) {
  return ((line - 241 + 262) % 262) * 341 + dot - 1;
}

// When each routine's writes landed, from the clock of a frames image's run
// (times: the marks of checkFrames, the jsr and the instruction after it
// for each frame). For each frame, in cycles after the one in which the
// vblank began: `handler`, to the routine's first; `latency`, to the NMI's
// entry; `last`, to the routine's last write to $2007; `end`, to the
// clearing of the vblank flag. And `tail`, the routine's cycles after that
// write; `margin`, the most cycles by which that write could have come
// later and still found the PPU within the vblank (negative: how far it
// was past); `outside`, the routine's writes to $2006 and $2007 that found
// the PPU outside the vblank, and `drawn`, while drawing; `scroll`, the
// dots into the vblank of the handler's last write to $2005 after it. An
// OAM DMA before the routine (see checkFrames) counts as the handler's.
function vblankTiming(frames, times, clock) {
  const before = (list, t) => list.filter((c) => c <= t).at(-1);
  return frames.map((f, i) => {
    const jsr = times[2 * i], back = times[2 * i + 1], next = times[2 * i + 2];
    const start = before(clock.vblank, jsr);
    const end = clock.prerender.find((c) => c > start);
    const own = clock.ppu.filter((w) => w.cycle > jsr && w.cycle <= back && (w.address === 0x2006 || w.address === 0x2007));
    const last = own.filter((w) => w.address === 0x2007).at(-1);
    const scroll = clock.ppu.filter((w) => w.address === 0x2005 && w.cycle > back && w.cycle <= next).at(-1);
    return {
      handler: jsr + JMP_INDIRECT + dmaCycles(clock, jsr, back) - start,
      latency: before(clock.nmi, jsr) - start,
      last: last ? last.cycle - start : null,
      end: end - start,
      tail: last ? back - last.cycle : null,
      margin: last ? Math.floor((VBLANK_DOTS - 1 - intoVblank(last)) / 3) : null,
      outside: own.filter((w) => intoVblank(w) >= VBLANK_DOTS).length,
      drawn: own.filter((w) => w.drawing).length,
      scroll: scroll ? intoVblank(scroll) : null,
    };
  });
}

// Holds the run to the vblank: the flag set for 2273 or 2274 cycles (its
// 6820 dots, as they fall in the cycles), every OAM DMA 513 or 514 cycles, the
// handler within its stated cycles, every routine's last write at least
// AFTER_LAST_WRITE cycles before its return; with `fits`, every write to
// $2006 and $2007 within the vblank and not while the PPU draws, and the
// scroll in time; with `fits` false, some write past the vblank and one
// that the PPU took while drawing.
function checkVblank(name, frames, times, clock, vblank) {
  if (!vblank) return [];
  const failures = [];
  const seen = vblankTiming(frames, times, clock);
  vblank.seen.push(...seen);
  for (const [from, to] of clock.dma) {
    if (to - from !== 513 && to - from !== 514) failures.push(`${name}: a DMA of ${to - from} cycles`);
  }
  seen.forEach((t, i) => {
    const at = `${name}: frame ${i}`;
    if (t.end !== VBLANK && t.end !== VBLANK + 1) failures.push(`${at}: the vblank flag was set for ${t.end} cycles`);
    if (t.handler < vblank.handler.min || t.handler > vblank.handler.max) {
      failures.push(`${at}: the handler took ${t.handler} cycles before the routine, not ${vblank.handler.min} to ${vblank.handler.max}`);
    }
    if (t.tail !== null && t.tail < AFTER_LAST_WRITE) failures.push(`${at}: its last write came ${t.tail} cycles before the return`);
    // The ";frame" line's cycle of the last write (--video), from the
    // jsr's first: as many cycles before the return as the emulator saw.
    const stated = frames[i] && frames[i].lastWrite;
    if (stated !== undefined && t.tail !== null && frames[i].cycles - stated !== t.tail) {
      failures.push(`${at}: its last write came ${t.tail} cycles before the return, not ${frames[i].cycles - stated} as its line says`);
    }
    if (vblank.fits) {
      if (t.outside) failures.push(`${at}: ${t.outside} writes past the vblank, the last ${-t.margin} cycles past`);
      if (t.drawn) failures.push(`${at}: ${t.drawn} writes while the PPU was drawing`);
      if (t.scroll >= SCROLL_TAKEN_DOTS) failures.push(`${at}: the scroll was written ${t.scroll} dots into the vblank`);
    }
  });
  if (vblank.fits === false && !seen.some((t) => t.outside)) failures.push(`${name}: no write past the vblank`);
  if (vblank.fits === false && !seen.some((t) => t.drawn)) failures.push(`${name}: no write while the PPU was drawing`);
  return failures;
}

// The figures of a set of vblankTiming's frames, for the log.
function vblankSummary(seen) {
  const range = (key) => {
    const v = seen.map((t) => t[key]).filter((x) => x !== null);
    return `${Math.min(...v)}-${Math.max(...v)}`;
  };
  const margins = seen.map((t) => t.margin).filter((m) => m !== null);
  return `handler ${range("handler")} cycles (NMI latency ${range("latency")}), last write ${range("last")}, ` +
         `margin ${Math.min(...margins)}, ${seen.filter((t) => t.outside).length} of ${margins.length} past, ` +
         `${seen.reduce((n, t) => n + t.drawn, 0)} writes while drawing`;
}

async function framesMode(opt, nes, limit) {
  const examples = join(opt.source, "examples");
  const nametable = readFileSync(join(examples, "nametable.bin"));
  // The example as its script builds it.
  const dir = join(opt.work, "script");
  await checkedWith({ ...process.env, CA65: opt.ca65, LD65: opt.ld65, AR65: opt.ar65 }, "sh",
                    [join(examples, "build.sh"), opt.kelvane, dir]);
  const out = readFileSync(join(dir, "frames_upload.s"), "latin1");
  const image = {
    rom: readFileSync(join(dir, "frames.nes")),
    labels: nes.parseLabels(readFileSync(join(dir, "frames.labels"), "latin1")),
  };
  const scripted = { handler: HANDLER, fits: true, seen: [] };
  const failures = checkFrames(nes, "example", image, out, nametable, 0x2000, ruleCycles(HANDLER), scripted);
  const shown = parseFrames(out);
  console.log(`example: ${shown.frames.length} frames, ${shown.size} bytes, ${shown.cycles} cycles; ${vblankSummary(scripted.seen)}`);

  // Other budgets, register sets, addresses and data; at the rule's cycles
  // for the handler, with and without the OAM DMA, every write within the
  // vblank; and, as controls, past it at 2270 and 5000 cycles (the
  // background is on from the first frame) and at the rule's cycles
  // without the DMA with it.
  const rnd = random(16);
  const noise = Buffer.from(Array.from({ length: 700 }, () => (rnd() < 0.5 ? 0 : Math.floor(rnd() * 256))));
  const dense = Buffer.from(Array.from({ length: 1024 }, () => Math.floor(rnd() * 256)));
  const rule = ruleCycles(HANDLER), ruleSprites = ruleCycles(HANDLER_SPRITES);
  const cases = [
    { data: nametable, address: 0x2000, budget: 2270, regs: "-Raxy", fits: false },
    { data: nametable, address: 0x2400, budget: 1200, regs: "-Rx" },
    { data: nametable, address: 0x2000, budget: 5000, regs: "-Ray", fits: false },
    { data: noise, address: 0x2800, budget: 900, regs: "-Rxy" },
    { data: noise.subarray(0, 40), address: 0x3f00 - 40, budget: 80, regs: "-Raxy" },
    { data: nametable, address: 0x2000, budget: rule, regs: "-Raxy", fits: true },
    { data: nametable, address: 0x2400, budget: rule, regs: "-Rx", fits: true },
    { data: noise, address: 0x2800, budget: rule, regs: "-Rxy", fits: true },
    { data: dense, address: 0x2000, budget: rule, regs: "-Raxy", fits: true },
    { data: nametable, address: 0x2000, budget: ruleSprites, regs: "-Raxy", sprites: true, fits: true },
    { data: dense, address: 0x2000, budget: ruleSprites, regs: "-Ra", sprites: true, fits: true },
    { data: nametable, address: 0x2000, budget: 2270, regs: "-Rxy", fits: false },
    { data: noise, address: 0x2800, budget: 2270, regs: "-Rxy", fits: false },
    { data: nametable, address: 0x2000, budget: rule, regs: "-Raxy", sprites: true, fits: false },
    // Budgets worked out by --video, whose ";frame" lines give each
    // routine's last write: the rule's, and one of 60 cycles (a handler
    // of 2208 and the queue's 11) whose code ends in a call of three
    // stores, so that the call's rts comes after the last write too.
    { data: Buffer.alloc(1024), address: 0x2000, budget: rule, regs: "-Raxy", nmi: 24, fits: true },
    { data: noise, address: 0x2800, budget: rule, regs: "-Rxy", nmi: 24, fits: true },
    { data: Buffer.alloc(3), address: 0x2000, budget: 60, regs: "-Ra", nmi: 2208, fits: true },
  ];
  const all = await Promise.all(cases.map((c, n) => limit(async () => {
    const name = `--frame-cycles ${c.budget} --address ${c.address.toString(16)} ${c.regs} (${c.data.length} bytes` +
                 `${c.sprites ? ", with the OAM DMA" : ""})`;
    const caseDir = join(opt.work, `case${n}`);
    mkdirSync(caseDir, { recursive: true });
    const input = join(caseDir, "input.bin");
    writeFileSync(input, c.data);
    const budget = c.nmi !== undefined ? ["--video", "ntsc", "--nmi-cycles", String(c.nmi), "--queued"]
                                       : ["--frame-cycles", String(c.budget)];
    const args = [...budget, "--address", c.address.toString(16).padStart(4, "0"), c.regs, input];
    const r = await run(opt.kelvane, args, caseDir);
    if (r.status !== 0) return { failures: [`${name}: status ${r.status}: ${r.out}`] };
    const frames = parseFrames(r.out);
    if (!frames) return { failures: [`${name}: not kelvane's output`] };
    // ca65 looks beside the including file first: the program is copied
    // next to this case's routines.
    writeFileSync(join(caseDir, "frames_upload.s"), r.out, "latin1");
    copyFileSync(join(examples, "frames.s"), join(caseDir, "frames.s"));
    const built = await buildImage(opt, nes, caseDir, join(caseDir, "frames.s"), { defines: c.sprites ? ["SPRITES"] : [] });
    const vblank = { handler: c.sprites ? HANDLER_SPRITES : HANDLER, fits: c.fits, seen: [] };
    return { failures: checkFrames(nes, name, built, r.out, c.data, c.address, c.budget, vblank),
             log: `${name}: ${frames.frames.length} frames; ${vblankSummary(vblank.seen)}`, seen: vblank.seen };
  })));
  for (const { log } of all) if (log) console.log(log);
  // The figures of examples/frames.s: its handler over every run, and the
  // least margin at the rule's cycles.
  for (const [what, sprites, budget] of [["without", false, rule], ["with", true, ruleSprites]]) {
    const seen = all.filter((r, n) => r.seen && !!cases[n].sprites === sprites).flatMap((r) => r.seen);
    const atRule = all.filter((r, n) => r.seen && !!cases[n].sprites === sprites && cases[n].budget === budget)
      .flatMap((r) => r.seen).filter((t) => t.margin !== null);
    const handlers = seen.map((t) => t.handler);
    console.log(`${what} the OAM DMA: the handler took ${Math.min(...handlers)}-${Math.max(...handlers)} cycles; ` +
                `at --frame-cycles ${budget}, the least margin was ${Math.min(...atRule.map((t) => t.margin))} cycles`);
  }
  return failures.concat(all.flatMap((r) => r.failures));
}

// ---------------------------------------------------------------------------
// A batch (--batch): tests/e2e/batch.s calls every routine its table lists,
// as many as its count says, each through one jsr and a jmp (routine)

// The output of a batch whose table is `table`: each line's report line
// ";NAME size:S cycles:C" after its code (with frames, after its routines'
// ";frame" lines and its own count and table), then the batch's count and
// table, then the report.
function parseBatch(out, table) {
  const report = parseReport(out);
  if (!report) return null;
  const tail = new RegExp(`(?:^|\\n)${table}_count = (\\d+)\\n${table}_table:\\n((?:\\.word .*\\n)*)` +
                          `;${table}_table is (\\d+) bytes, not counted in the report\\n$`).exec(report.code);
  if (!tail) return null;
  const body = report.code.slice(0, tail.index + 1);
  const lines = [];
  let from = 0;
  for (const m of body.matchAll(/^;(\w+) size:(\d+) cycles:(\d+)\n/gm)) {
    const code = body.slice(from, m.index);
    const frames = [...code.matchAll(/^;frame (\d+) size:(\d+) cycles:(\d+)(?: last-write:(\d+))?$/gm)].map((f) => ({
      size: +f[2],
      cycles: +f[3],
      lastWrite: f[4] === undefined ? undefined : +f[4],
    }));
    lines.push({ name: m[1], size: +m[2], cycles: +m[3], code, frames });
    from = m.index + m[0].length;
  }
  const entries = tail[2].split("\n").filter((l) => l).flatMap((l) => l.slice(6).split(", "));
  return { ...report, lines, count: +tail[1], entries, tableBytes: +tail[3] };
}

// The memory cell of a PPU address, with the mirroring of batch.s: the
// name tables at $3000 on repeat those from $2000, $2800 repeats $2000 and
// $2C00 repeats $2400 (vertical), and $3F10, $3F14, $3F18 and $3F1C are
// $3F00, $3F04, $3F08 and $3F0C.
function ppuCell(address) {
  let a = address & 0x3fff;
  if (a >= 0x3f00) {
    a = 0x3f00 | (a & 0x1f);
    return (a & 0x13) === 0x10 ? a & ~0x10 : a;
  }
  if (a >= 0x3000) a -= 0x1000;
  return a >= 0x2000 ? 0x2000 | (a & 0x7ff) : a;
}

// Writes a batch file and its input files into dir, runs kelvane on it
// with args, builds batch.s around the output and runs it in the emulator,
// twice, with each set of register contents on entry. Each line is
// { name, address (the spelling, or none), bytes, file (a file name, or
// none for :HEX) }; with frames, each line's routines are held to the
// budget.
async function checkBatch(opt, nes, dir, what, uploads, args, { budget, global, table = "upload", batchFile, includes = [] } = {}) {
  const failures = [];
  mkdirSync(dir, { recursive: true });
  let list = batchFile;
  if (!list) {
    list = join(dir, "list.txt");
    let text = `; ${what}\n`;
    for (const u of uploads) {
      if (u.file) writeFileSync(join(dir, u.file), Buffer.from(u.bytes));
      const input = u.file ? `"${u.file}"` : ":" + Buffer.from(u.bytes).toString("hex");
      text += [u.name, ...(u.address ? [u.address] : []), input].join("\t") + "\n";
    }
    writeFileSync(list, text);
  }
  const r = await run(opt.kelvane, ["--batch", list, ...args], dir);
  if (r.status !== 0) return [`${what}: status ${r.status}: ${r.out}${r.err}`];
  const parsed = parseBatch(r.out, table);
  if (!parsed) return [`${what}: not a batch's output: ${JSON.stringify(r.out.slice(-300))}`];
  if (parsed.lines.map((l) => l.name).join() !== uploads.map((u) => u.name).join()) {
    return [`${what}: report lines for ${parsed.lines.map((l) => l.name).join(" ")}`];
  }
  const sum = (key) => parsed.lines.reduce((t, l) => t + l[key], 0);
  if (sum("size") !== parsed.size || sum("cycles") !== parsed.cycles) failures.push(`${what}: the report is not the lines' sums`);
  // The calls the program makes, in the table's order.
  const calls = [];
  parsed.lines.forEach((line, i) => {
    const u = uploads[i];
    const address = u.address ? parseInt(u.address.replace(/^\$|^0x/i, ""), 16) : global;
    if (budget !== undefined) {
      line.frames.forEach((f, k) => calls.push({ name: `${line.name}_${k}`, ...f, line: i, address, frame: k }));
      const sizes = line.frames.reduce((t, f) => t + f.size, 0), cycles = line.frames.reduce((t, f) => t + f.cycles, 0);
      if (sizes !== line.size || cycles !== line.cycles) failures.push(`${what}: ${line.name}'s line is not its frames' sums`);
    } else {
      calls.push({ name: line.name, size: line.size, cycles: line.cycles, line: i, address,
                   copy: line.code.includes("jsr copy\n") });
    }
  });
  if (parsed.count !== calls.length) failures.push(`${what}: ${table}_count = ${parsed.count} for ${calls.length} routines`);
  if (parsed.entries.join() !== calls.map((c) => c.name).join()) failures.push(`${what}: the table lists ${parsed.entries.join(" ")}`);
  if (parsed.tableBytes !== 2 * calls.length) failures.push(`${what}: the table is said to be ${parsed.tableBytes} bytes`);

  let built;
  try {
    const upload = table === "upload" ? r.out : r.out + `upload_table = ${table}_table\nupload_count = ${table}_count\n`;
    built = await buildImage(opt, nes, dir, join(opt.source, "tests", "e2e", "batch.s"), { upload, includes });
  } catch (e) {
    return failures.concat([`${what}: ${e.message}`]);
  }
  const { rom, labels } = built;
  const at = (name) => labels.get(name);
  const starts = calls.map((c) => at(c.name));
  if (starts.includes(undefined)) return failures.concat([`${what}: routine labels missing`]);
  const end = at("upload_end");
  const places = [...new Set([...labels.values()].filter((a) => a >= Math.min(...starts, end) && a <= end))].sort((a, b) => a - b);
  calls.forEach((c, i) => {
    const size = places.find((a) => a > starts[i]) - starts[i];
    if (size !== c.size) failures.push(`${what}: ${c.name} is ${size} bytes, its line says ${c.size}`);
  });
  const tableAt = at(`${table}_table`);
  if (end - tableAt !== 2 * calls.length) failures.push(`${what}: the batch's table is not 2 bytes a routine`);
  if (romWords(rom, tableAt, calls.length).join() !== starts.join()) failures.push(`${what}: the table does not hold the routines' addresses`);
  if (budget !== undefined) {
    for (const line of parsed.lines) {
      const own = line.frames.map((f, k) => at(`${line.name}_${k}`));
      if (romWords(rom, at(`${line.name}_table`), own.length).join() !== own.join()) {
        failures.push(`${what}: ${line.name}_table does not hold its routines' addresses`);
      }
    }
  }

  const marks = calls.flatMap(() => [at("kv_call"), at("kv_back")]).concat([at("kv_done")]);
  for (const regs of ENTRY_REGS) {
    const ppu = [];
    let m;
    try {
      m = nes.runImage(rom, { marks, regs, ppu, limit: 20_000_000 });
    } catch (e) {
      failures.push(`${what}: ${e.message}`);
      continue;
    }
    const vram = new Map();
    let latch = null, vaddr = 0;
    const written = uploads.map(() => 0);
    calls.forEach((c, i) => {
      const took = m.times[2 * i + 1] - m.times[2 * i] - JMP_INDIRECT;
      const part = ppu.slice(m.ppuAt[2 * i], m.ppuAt[2 * i + 1]);
      const bytes = uploads[c.line].bytes;
      let expected = c.cycles;
      if (c.copy) {
        // The copy loop's real cost, as the runtime states it, after the
        // address and within the call.
        const setup = c.address === undefined ? [0, 0] : (c.address >> 8) === (c.address & 0xff) ? [8, 10] : [10, 12];
        expected = copyCycles(bytes.length, starts[i] + setup[0] + 4) + 12 + setup[1];
      }
      if (took !== expected) failures.push(`${what}: ${c.name} took ${took} cycles, expected ${expected}`);
      if (budget !== undefined && took > budget) failures.push(`${what}: ${c.name} took ${took} cycles, over ${budget}`);
      // Its writes: the address first, when it sets one (with frames, its
      // own first byte's), then its bytes, and nothing else.
      const from = written[c.line];
      const pointed = c.address === undefined ? [] : [[0x2006, (c.address + from) >> 8], [0x2006, (c.address + from) & 0xff]];
      const own = part.slice(pointed.length);
      if (JSON.stringify(part.slice(0, pointed.length)) !== JSON.stringify(pointed) || own.some(([a]) => a !== 0x2007)) {
        failures.push(`${what}: ${c.name} wrote ${JSON.stringify(part.slice(0, 6))}..., expected the address ${JSON.stringify(pointed)} and then $2007 alone`);
        return;
      }
      const values = own.map(([, v]) => v);
      const want = budget !== undefined ? [...bytes.slice(from, from + values.length)] : [...bytes];
      if (values.join() !== want.join() || (budget === undefined && values.length !== bytes.length)) {
        failures.push(`${what}: ${c.name} wrote the wrong bytes`);
      }
      written[c.line] += values.length;
      for (const [a, v] of part) {
        if (a === 0x2006) {
          if (latch === null) latch = v;
          else [vaddr, latch] = [(latch << 8) | v, null];
        } else {
          vram.set(ppuCell(vaddr), v);
          vaddr = (vaddr + 1) & 0x3fff;
        }
      }
    });
    uploads.forEach((u, i) => {
      if (written[i] !== u.bytes.length) failures.push(`${what}: ${u.name}: ${written[i]} of ${u.bytes.length} bytes written`);
    });
    for (const [cell, v] of vram) {
      if (cell < 0x2000) continue; // CHR ROM: no write lands there
      const got = m.nes.ppu.mirroredLoad(cell);
      if (got !== v) {
        failures.push(`${what}: VRAM ${cell.toString(16)} holds ${got}, expected ${v}`);
        break;
      }
    }
  }
  console.log(`${what}: ${calls.length} routines, ${parsed.size} bytes, ${parsed.cycles} cycles`);
  return failures;
}

// The README's fade, run as examples/fade.txt says, from the example
// directory `examples`.
function fadeJob(examples) {
  const palette = [...readFileSync(join(examples, "palette.bin"))];
  const uploads = readFileSync(join(examples, "fade.txt"), "latin1").split("\n")
    .filter((l) => /^fade_/.test(l)).map((l) => l.split(/\s+/))
    .map(([name, input]) => ({ name, bytes: input === "palette.bin" ? palette : [...Buffer.from(input.slice(1), "hex")] }));
  return { uploads, args: ["--address", "3F00", "--label", "fade", "-O3"], table: "fade", global: 0x3f00,
           batchFile: join(examples, "fade.txt") };
}

async function batchMode(opt, nes, limit) {
  const examples = join(opt.source, "examples");
  const nametable = [...readFileSync(join(examples, "nametable.bin"))];
  const jobs = [{ what: "examples/fade.txt", ...fadeJob(examples) }];
  // Lines of the corpus, each spelling of an address and none (the PPU goes
  // on from the line before), files and :HEX, at several levels, registers,
  // the copy loop and budgets.
  const inputs = corpus().filter((c) => c.bytes.length <= 250);
  const spellings = [(a) => a.toString(16).padStart(4, "0"), (a) => "$" + a.toString(16).toUpperCase(),
                     (a) => "0x" + a.toString(16)];
  const rnd = random(2121);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const optionSets = [["-O7"], ["-O1"], ["-O3", "-Rx"], ["-O0"], ["--optimal", "-O2"], ["-Oc", "1500"],
                      ["--optimal", "-Ocx", "1200", "-Ry"], ["-O5", "--address", "2400"]];
  optionSets.forEach((args, n) => {
    const uploads = [];
    for (let i = 0; i < 6; i++) {
      const input = pick(inputs);
      const address = i === 0 || rnd() < 0.7 ? spellings[i % 3](0x2000 + Math.floor(rnd() * 0x7c0)) : undefined;
      uploads.push({ name: `${input.name.replace(/-/g, "_")}_${i}`, address, bytes: [...input.bytes],
                     file: rnd() < 0.5 ? `in ${i}.bin` : undefined });
    }
    const global = args.includes("--address") ? 0x2400 : undefined;
    jobs.push({ what: `batch ${args.join(" ")}`, uploads, args, global, dir: `lines${n}` });
  });
  // Frames: parts of the name table and rows, and random bytes.
  const rows = [0, 1, 2, 3].map((k) => ({ name: `row${k}`, address: (0x2000 + 0x80 * k).toString(16),
                                         bytes: nametable.slice(0x80 * k, 0x80 * k + 0x80) }));
  jobs.push({ what: "frames --frame-cycles 300", uploads: rows, args: ["--frame-cycles", "300", "--label", "rows"],
              budget: 300, table: "rows" });
  const noise = Array.from({ length: 300 }, () => (rnd() < 0.5 ? 0 : Math.floor(rnd() * 256)));
  jobs.push({ what: "frames --frame-cycles 2000 -Ry", budget: 2000, args: ["--frame-cycles", "2000", "-Ry", "--address", "2800"],
              global: 0x2800, uploads: [{ name: "screen", bytes: nametable, file: "name table.bin" },
                                        { name: "noise", address: "$2400", bytes: noise }, { name: "none", address: "2000", bytes: [] }] });
  const all = await Promise.all(jobs.map((j, n) => limit(() =>
    checkBatch(opt, nes, join(opt.work, `batch${n}`), j.what, j.uploads, j.args, j))));
  return all.flat();
}

// ---------------------------------------------------------------------------
// Sparse uploads (--from, --range): tests/e2e/batch.s with FILL fills the
// two name tables with what the PPU holds before, then calls each routine
// in turn through its table, as for a batch

const NAME_TABLES = 0x800; // $2000-$27FF, apart under vertical mirroring

// A span as its line states it.
function showSpan(span) {
  return span ? `$${span.from.toString(16)}-$${span.to.toString(16)}` : "none";
}

// The span lines of a routine's code, ";$HHHH-$HHHH" or ";$HHHH", in order.
function spansOf(code) {
  return [...code.matchAll(/^;\$([0-9A-F]{4})(?:-\$([0-9A-F]{4}))?$/gm)].map((m) => {
    const from = parseInt(m[1], 16);
    return { from, to: m[2] === undefined ? from : parseInt(m[2], 16) };
  });
}

// The routines of a sparse upload's output: one (--label NAME), or with
// frames one a frame, or one a line of a batch, each with its report line,
// and their count and table.
function parseSparse(out, label, framed, batch) {
  const report = parseReport(out);
  if (!report) return null;
  if (batch) {
    const parsed = parseBatch(out, label);
    return parsed && { ...parsed, routines: parsed.lines };
  }
  if (!framed) {
    if (!report.code.startsWith(`${label}:\n`) || !report.code.endsWith("rts\n")) return null;
    return { ...report, routines: [{ name: label, size: report.size, cycles: report.cycles, code: report.code }] };
  }
  const frames = parseBatch(out, label);
  if (!frames) return null;
  const routines = [];
  let from = 0;
  const code = frames.code;
  for (const m of code.matchAll(/^;frame (\d+) size:(\d+) cycles:(\d+)(?: last-write:(\d+))?\n/gm)) {
    const lastWrite = m[4] === undefined ? undefined : +m[4];
    routines.push({ name: `${label}_${m[1]}`, size: +m[2], cycles: +m[3], lastWrite, code: code.slice(from, m.index) });
    from = m.index + m[0].length;
  }
  return { ...frames, routines };
}

// Runs kelvane with args in dir, builds batch.s with FILL around its output,
// the name tables filled from `before`, runs it twice (each set of register
// contents on entry) and checks: each routine's size and cycles against its
// report (with frames, within the budget), that it starts by pointing the
// PPU, that every write to $2007 lands inside the span its last span line
// states, which starts where the PPU was pointed, and inside `allowed`
// (what changes, and the gaps known to hold what they hold; for a batch
// whose lines differ, one such array for each line's name), every span
// written whole, with `states` (a batch whose lines change what the lines
// before them left) the name tables after each line's routine as its
// writes leave them, and the name tables afterwards byte for byte `after`;
// with -Oc or -Ocx, that the routine keeps to the budget. With --table, a
// single routine's own table, which the program calls it through.
async function checkSparse(opt, nes, dir, what, args, { before, after, allowed, states, budget, batch = false }) {
  const failures = [];
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "fill.bin"), Buffer.from(before));
  const label = "kv_sparse";
  const r = await run(opt.kelvane, ["--label", label, ...args], dir);
  const line = `kelvane --label ${label} ${args.join(" ")}`;
  if (r.status !== 0) return [`${line}: status ${r.status}: ${r.out}${r.err}`];
  const framed = budget !== undefined, ownTable = args.includes("--table") && !framed && !batch;
  const tabled = framed || batch || ownTable;
  // A budget search's routine keeps to its budget.
  const search = args.findIndex((a) => a === "-Oc" || a === "-Ocx");
  const limit = framed ? budget : search >= 0 ? +args[search + 1] : Infinity;
  let out = r.out;
  if (ownTable) {
    const table = `${label}_count = 1\n${label}_table:\n.word ${label}\n;${label}_table is 2 bytes, not counted in the report\n`;
    const at = out.lastIndexOf(table);
    if (at < 0 || !out.slice(at + table.length).startsWith(";-O")) return [`${line}: no table of its own before the report`];
    out = out.slice(0, at) + out.slice(at + table.length);
  }
  const parsed = parseSparse(out, label, framed, batch);
  if (!parsed) return [`${line}: not a sparse upload's output: ${JSON.stringify(r.out.slice(0, 200))}`];
  const { routines } = parsed;
  const sum = (key) => routines.reduce((t, x) => t + x[key], 0);
  if (sum("size") !== parsed.size || sum("cycles") !== parsed.cycles) failures.push(`${line}: the report is not the routines' sums`);
  let upload = r.out;
  if (ownTable) {
    upload += `upload_table = ${label}_table\nupload_count = ${label}_count\n`;
  } else if (tabled) {
    if (parsed.count !== routines.length) failures.push(`${line}: ${label}_count = ${parsed.count} for ${routines.length} routines`);
    if (parsed.entries.join() !== routines.map((x) => x.name).join()) failures.push(`${line}: the table lists ${parsed.entries.join(" ")}`);
    upload += `upload_table = ${label}_table\nupload_count = ${label}_count\n`;
  } else {
    upload += `${label}_end:\nupload_table:\n.word ${label}\nupload_count = 1\n`;
  }
  let built;
  try {
    built = await buildImage(opt, nes, dir, join(opt.source, "tests", "e2e", "batch.s"), { upload, defines: ["FILL"] });
  } catch (e) {
    return failures.concat([`${line}: ${e.message}`]);
  }
  const at = (name) => built.labels.get(name);
  const starts = routines.map((x) => at(x.name));
  if (starts.includes(undefined)) return failures.concat([`${line}: routine labels missing`]);
  const ends = tabled ? starts.slice(1).concat([at(`${label}_table`)]) : [at(`${label}_end`)];
  routines.forEach((x, i) => {
    if (ends[i] - starts[i] !== x.size) failures.push(`${line}: ${x.name} is ${ends[i] - starts[i]} bytes, its report says ${x.size}`);
  });
  const marks = routines.flatMap(() => [at("kv_call"), at("kv_back")]).concat([at("kv_done")]);
  for (const regs of ENTRY_REGS) {
    const ppu = [];
    let m;
    try {
      m = nes.runImage(built.rom, { marks, regs, ppu, limit: 20_000_000 });
    } catch (e) {
      failures.push(`${line}: ${e.message}`);
      continue;
    }
    const wrong = [];
    // The name tables as the writes so far leave them.
    const model = Uint8Array.from(before);
    routines.forEach((x, i) => {
      const may = Array.isArray(allowed) ? allowed : allowed[x.name];
      const took = m.times[2 * i + 1] - m.times[2 * i] - JMP_INDIRECT;
      if (took !== x.cycles) wrong.push(`${x.name} took ${took} cycles, its report says ${x.cycles}`);
      if (took > limit) wrong.push(`${x.name} took ${took} cycles, over ${limit}`);
      const part = ppu.slice(m.ppuAt[2 * i], m.ppuAt[2 * i + 1]);
      const spans = spansOf(x.code);
      // Nothing to write: no span line, and no write.
      if (spans.length === 0 && part.length === 0) return;
      if (part.length < 2 || part[0][0] !== 0x2006 || part[1][0] !== 0x2006) wrong.push(`${x.name} does not start by pointing the PPU`);
      let latch = null, vaddr = -1, span = -1, written = 0;
      const close = () => {
        if (span >= 0 && written !== spans[span].to - spans[span].from + 1) {
          wrong.push(`${x.name}: ${written} writes in its span ${span}, which states ${spans[span].to - spans[span].from + 1}`);
        }
      };
      for (const [addr, v] of part) {
        if (addr === 0x2006) {
          if (latch === null) {
            latch = v;
            continue;
          }
          vaddr = (latch << 8) | v;
          latch = null;
          close();
          span++;
          written = 0;
          if (span >= spans.length || spans[span].from !== vaddr) {
            wrong.push(`${x.name}: pointing ${span} at $${vaddr.toString(16)}, its span line says ${showSpan(spans[span])}`);
            return;
          }
        } else if (addr === 0x2007) {
          if (latch !== null || span < 0 || vaddr > spans[span].to) {
            wrong.push(`${x.name}: a write to $${vaddr.toString(16)} outside its span ${showSpan(spans[span])}`);
            return;
          }
          if (!may[vaddr - 0x2000]) {
            wrong.push(`${x.name}: a write to $${vaddr.toString(16)}, which neither changes nor is known`);
            return;
          }
          model[vaddr - 0x2000] = v;
          vaddr++;
          written++;
        } else {
          wrong.push(`${x.name}: a write to $${addr.toString(16)}`);
          return;
        }
      }
      close();
      const state = states?.[x.name];
      const differs = state ? state.findIndex((v, k) => v !== model[k]) : -1;
      if (differs >= 0) {
        wrong.push(`${x.name} leaves $${(0x2000 + differs).toString(16)} holding ${model[differs]}, expected ${state[differs]}`);
      }
      if (latch !== null) wrong.push(`${x.name} leaves the $2006 latch half written`);
      if (span + 1 !== spans.length) wrong.push(`${x.name} points the PPU ${span + 1} times, its span lines are ${spans.length}`);
    });
    failures.push(...wrong.slice(0, 5).map((w) => `${line}: ${w}`));
    for (let i = 0; i < NAME_TABLES; i++) {
      const got = m.nes.ppu.mirroredLoad(0x2000 + i);
      if (got !== after[i]) {
        failures.push(`${line}: VRAM $${(0x2000 + i).toString(16)} holds ${got}, expected ${after[i]}`);
        break;
      }
    }
  }
  console.log(`${what}: ${routines.length} routine${routines.length === 1 ? "" : "s"}, ${parsed.size} bytes, ${parsed.cycles} cycles`);
  return failures;
}

// A change from `old` to `now` at `address` in name tables otherwise full
// of noise: what the PPU holds before and after, and where the code may
// write (anywhere from the first changed byte to the last).
function changeScreens(noise, address, old, now) {
  const before = Uint8Array.from(noise), after = Uint8Array.from(noise);
  before.set(old, address - 0x2000);
  after.set(now, address - 0x2000);
  const allowed = new Array(NAME_TABLES).fill(false);
  const changed = [...now.keys()].filter((i) => old[i] !== now[i]);
  if (changed.length) for (let i = changed[0]; i <= changed.at(-1); i++) allowed[address - 0x2000 + i] = true;
  return { before, after, allowed };
}

// Ranges { address, bytes } over noise: only their own bytes may be written.
function rangeScreens(noise, ranges) {
  const before = Uint8Array.from(noise), after = Uint8Array.from(noise);
  const allowed = new Array(NAME_TABLES).fill(false);
  for (const { address, bytes } of ranges) {
    after.set(bytes, address - 0x2000);
    for (let i = 0; i < bytes.length; i++) allowed[address - 0x2000 + i] = true;
  }
  return { before, after, allowed };
}

// A change over frames called from NMI by examples/frames.s, at the
// budget its rule gives for its handler: each frame's cycles and size
// against its line, every write within the vblank, each frame starting by
// pointing the PPU, every write a byte of the change's region with its new
// value, every changed byte written, and VRAM holding what was written.
async function sparseNmi(opt, nes, dir, what, old, now, address, { sprites = false, regs = "-Raxy" } = {}) {
  const handler = sprites ? HANDLER_SPRITES : HANDLER;
  const budget = ruleCycles(handler);
  const name = `${what} --frame-cycles ${budget} ${regs}${sprites ? " (with the OAM DMA)" : ""} from NMI`;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "old.bin"), Buffer.from(old));
  writeFileSync(join(dir, "new.bin"), Buffer.from(now));
  const r = await run(opt.kelvane, ["--from", "old.bin", "--address", address.toString(16), "--frame-cycles", String(budget),
                                    regs, "new.bin"], dir);
  if (r.status !== 0) return [`${name}: status ${r.status}: ${r.out}${r.err}`];
  const parsed = parseFrames(r.out);
  if (!parsed) return [`${name}: not kelvane's output`];
  const { frames } = parsed;
  writeFileSync(join(dir, "frames_upload.s"), r.out, "latin1");
  copyFileSync(join(opt.source, "examples", "frames.s"), join(dir, "frames.s"));
  let built;
  try {
    built = await buildImage(opt, nes, dir, join(dir, "frames.s"), { defines: sprites ? ["SPRITES"] : [] });
  } catch (e) {
    return [`${name}: ${e.message}`];
  }
  const failures = [];
  const at = (label) => built.labels.get(label);
  const starts = frames.map((f, i) => at(`upload_${i}`)).concat([at("upload_table")]);
  if (starts.includes(undefined)) return [`${name}: labels missing`];
  const ppu = [];
  const clock = {};
  const vblank = { handler, fits: true, seen: [] };
  const { times, ppuAt, nes: machine } = runQueued(nes, built.rom, built.labels, frames.length,
                                                   { ppu, clock, limit: 40_000 * (frames.length + 4) });
  failures.push(...checkVblank(name, frames, times, clock, vblank));
  const changed = [...now.keys()].filter((i) => old[i] !== now[i]);
  const first = address + changed[0], last = address + changed.at(-1);
  const written = new Map();
  frames.forEach((f, i) => {
    const took = times[2 * i + 1] - times[2 * i] - JMP_INDIRECT - dmaCycles(clock, times[2 * i], times[2 * i + 1]);
    if (took !== f.cycles) failures.push(`${name}: frame ${i} took ${took} cycles, its line says ${f.cycles}`);
    if (took > budget) failures.push(`${name}: frame ${i} took ${took} cycles, over ${budget}`);
    if (starts[i + 1] - starts[i] !== f.size) failures.push(`${name}: frame ${i} is ${starts[i + 1] - starts[i]} bytes, its line says ${f.size}`);
    const part = ppu.slice(ppuAt[2 * i], ppuAt[2 * i + 1]).filter(([a]) => a === 0x2006 || a === 0x2007);
    if (part.length < 2 || part[0][0] !== 0x2006 || part[1][0] !== 0x2006) failures.push(`${name}: frame ${i} does not start by pointing the PPU`);
    let latch = null, vaddr = -1;
    for (const [a, v] of part) {
      if (a === 0x2006) {
        if (latch === null) latch = v;
        else [vaddr, latch] = [(latch << 8) | v, null];
        continue;
      }
      if (vaddr < first || vaddr > last || v !== now[vaddr - address]) {
        failures.push(`${name}: frame ${i} wrote ${v} to $${vaddr.toString(16)}`);
        return;
      }
      written.set(vaddr, v);
      vaddr++;
    }
  });
  const missed = changed.filter((i) => !written.has(address + i));
  if (missed.length) failures.push(`${name}: ${missed.length} changed bytes not written, the first at $${(address + missed[0]).toString(16)}`);
  for (const [a, v] of written) {
    if (a < 0x2800 && machine.ppu.mirroredLoad(a) !== v) {
      failures.push(`${name}: VRAM $${a.toString(16)} holds ${machine.ppu.mirroredLoad(a)}, written ${v}`);
      break;
    }
  }
  console.log(`${name}: ${frames.length} frames, ${parsed.size} bytes, ${parsed.cycles} cycles; ${vblankSummary(vblank.seen)}`);
  return failures;
}

// One routine (sparse), or one a frame (sparseframes).
async function sparseMode(opt, nes, limit, framed = false) {
  const examples = join(opt.source, "examples");
  const title = [...readFileSync(join(examples, "nametable.bin"))];
  const menu = [...readFileSync(join(examples, "menu.bin"))];
  const rnd = random(2222);
  const noise = Array.from({ length: NAME_TABLES }, () => Math.floor(rnd() * 256));
  const jobs = [];
  // The title screen with its menu opened, and closed again: one routine
  // at -O7, folding levels and budgets, and over frames.
  for (const [from, to, name] of [["nametable.bin", "menu.bin", "open"], ["menu.bin", "nametable.bin", "close"]]) {
    const [old, now] = name === "open" ? [title, menu] : [menu, title];
    const screens = changeScreens(noise, 0x2000, old, now);
    const change = ["--from", join(examples, from), "--address", "2000"];
    for (const options of [["-O7"], ["-O3"], ["-O1", "-Rx"], ["--optimal", "-O2"], ["--optimal", "-Ocx", "2000"],
                           ["--optimal", "-Ocx", "1200"], ["--optimal", "-Ocx", "900"], ["--optimal", "-Ocx", "700"],
                           ["--optimal", "-Ocx", "600"], ["--optimal", "-Ocx", "2000", "-Ray"]]) {
      jobs.push({ what: `${name} the menu ${options.join(" ")}`, args: [...change, ...options, join(examples, to)], screens });
    }
    for (const budget of [120, 300, 1000, 2000]) {
      jobs.push({ what: `${name} the menu --frame-cycles ${budget}`, budget, screens,
                  args: [...change, "--frame-cycles", String(budget), join(examples, to)] });
    }
  }
  // Nothing changed: a routine that writes nothing.
  jobs.push({ what: "nothing changed", screens: changeScreens(noise, 0x2000, menu, menu),
              args: ["--from", join(examples, "menu.bin"), "--address", "2000", join(examples, "menu.bin")] });
  // The menu's rows as ranges, from files and :HEX, in the order given and
  // backwards; two of them adjacent, which go on without a new address.
  const rows = [];
  for (let row = 0; row < 32; row++) {
    const changed = [...Array(32).keys()].filter((c) => title[32 * row + c] !== menu[32 * row + c]);
    if (changed.length) {
      const first = 32 * row + changed[0], last = 32 * row + changed.at(-1);
      rows.push({ address: 0x2000 + first, bytes: menu.slice(first, last + 1) });
    }
  }
  const spell = (r, i) => {
    const file = `row ${i}.bin`;
    return { arg: `${r.address.toString(16)}=${i % 2 ? ":" + Buffer.from(r.bytes).toString("hex") : file}`, file, bytes: r.bytes };
  };
  const box = { address: 0x2400, bytes: [1, 1, 1, 2, 2, 0x24, 0x24, 0x24] };
  const adjacent = { address: 0x2408, bytes: [0x24, 0x24, 0x25] };
  for (const [order, list] of [["rows", rows], ["rows backwards", [...rows].reverse()],
                               ["rows and two adjacent ranges", [...rows, box, adjacent]]]) {
    for (const options of [["-O7"], ["-O2"], ["--optimal", "-Ocx", "1000", "-Rxy"]]) {
      const spelled = list.map(spell);
      jobs.push({ what: `${order} ${options.join(" ")}`, screens: rangeScreens(noise, list), files: spelled,
                  args: [...spelled.flatMap((s) => ["--range", s.arg]), ...options] });
    }
  }
  // A batch of lines of several ranges, each a routine, called in turn:
  // the menu's rows two to a line, and a line of the box and the range
  // that goes on from it.
  const lines = [];
  for (let k = 0; k < rows.length; k += 2) lines.push({ name: `rows${k}`, ranges: rows.slice(k, k + 2) });
  lines.push({ name: "box", ranges: [box, adjacent] });
  const batchText = lines.map((l) => [l.name, ...l.ranges.flatMap((r) => [r.address.toString(16),
                                                                         ":" + Buffer.from(r.bytes).toString("hex")])].join(" "));
  for (const options of [["-O7"], ["-O3", "-Ry"], ["--optimal", "-Ocx", "400"]]) {
    jobs.push({ what: `a batch of ranges ${options.join(" ")}`, screens: rangeScreens(noise, lines.flatMap((l) => l.ranges)),
                files: [{ file: "lines.txt", bytes: [...Buffer.from(batchText.join("\n") + "\n")] }], batch: true,
                args: ["--batch", "lines.txt", ...options] });
  }
  // A batch whose lines chain what the PPU held: the menu opened from the
  // title (a file), closed after it and opened again after that with parts
  // of the menu not known (the game's own), which the routine must leave
  // as the close left them; a cycle of three frames of tiles, each after
  // the one before, the first after the last, with a status bar no line
  // knows; a cleared part from a fill byte; and a line of ranges.
  {
    const tiles = Array.from({ length: 0x200 }, () => [0x24, 0x25, 0x30, 0x31][Math.floor(rnd() * 4)]);
    const frames = [tiles];
    for (let k = 1; k < 3; k++) frames.push(frames[k - 1].map((v) => (rnd() < 0.1 ? [0x24, 0x25, 0x30, 0x31, 0x40][Math.floor(rnd() * 5)] : v)));
    const [a, b, c] = frames;
    // The frames differ in the status bar, so that a line that did not
    // count it as not known would write it.
    frames.forEach((f, k) => f.fill(0x50 + k, 0x10, 0x14));
    const cleared = Array.from({ length: 0x100 }, () => (rnd() < 0.2 ? Math.floor(rnd() * 256) : 0x24));
    const statusBar = [0x10, 0x11, 0x12, 0x13]; // $2410-$2413, which the game writes
    const menuUnknown = [[0x2269, 0x2276], [0x228d, 0x2290]];
    const before = Uint8Array.from(noise);
    before.set(title, 0);
    before.set(c, 0x400);
    for (const k of statusBar) before[0x400 + k] = 0xee;
    before.fill(0x24, 0x600, 0x700);
    const box = [{ address: 0x2700, bytes: [1, 1, 2] }, { address: 0x2740, bytes: [3, 3] }];
    const lines = [
      { line: "open 2000 menu.bin from title.bin", region: 0x2000, old: title, now: menu },
      { line: "close 2000 title.bin after open", region: 0x2000, old: menu, now: title },
      { line: "again 2000 menu.bin after close unknown 2269-2276 unknown $228D-$2290", region: 0x2000, old: title, now: menu,
        unknown: menuUnknown.flatMap(([x, y]) => Array.from({ length: y - x + 1 }, (_, k) => x + k - 0x2000)) },
      { line: "t0 2400 a.bin after t2", region: 0x2400, old: c, now: a, unknown: statusBar },
      { line: "t1 2400 b.bin after t0 unknown 2410-2413", region: 0x2400, old: a, now: b, unknown: statusBar },
      { line: "t2 2400 c.bin after t1", region: 0x2400, old: b, now: c, unknown: statusBar },
      { line: "blank 2600 d.bin from fill:24", region: 0x2600, old: new Array(0x100).fill(0x24), now: cleared },
    ];
    // Each line's writes may go from its first changed known byte to its
    // last, never where it does not know; what each leaves.
    const allowed = {}, states = {};
    let state = Uint8Array.from(before);
    for (const l of lines) {
      const name = l.line.split(" ")[0], base = l.region - 0x2000;
      const unknown = new Set(l.unknown || []);
      const may = new Array(NAME_TABLES).fill(false);
      const changed = [...l.now.keys()].filter((i) => l.old[i] !== l.now[i] && !unknown.has(i));
      if (changed.length) for (let i = changed[0]; i <= changed.at(-1); i++) may[base + i] = !unknown.has(i);
      allowed[name] = may;
      state = Uint8Array.from(state);
      l.now.forEach((v, i) => { if (!unknown.has(i)) state[base + i] = v; });
      states[name] = state;
    }
    const boxAllowed = new Array(NAME_TABLES).fill(false);
    state = Uint8Array.from(state);
    for (const { address, bytes } of box) {
      state.set(bytes, address - 0x2000);
      for (let i = 0; i < bytes.length; i++) boxAllowed[address - 0x2000 + i] = true;
    }
    allowed.box = boxAllowed;
    states.box = state;
    const text = [...lines.map((l) => l.line), "box " + box.map((r) => `${r.address.toString(16)} :${Buffer.from(r.bytes).toString("hex")}`).join(" ")]
      .join("\n") + "\n";
    const files = [{ file: "chain.txt", bytes: [...Buffer.from(text)] }, { file: "title.bin", bytes: title }, { file: "menu.bin", bytes: menu },
                   { file: "a.bin", bytes: a }, { file: "b.bin", bytes: b }, { file: "c.bin", bytes: c }, { file: "d.bin", bytes: cleared }];
    for (const options of [["-O7"], ["-O2", "-Rx"], ["--optimal", "-Ocx", "2000"]]) {
      jobs.push({ what: `a batch of lines after lines ${options.join(" ")}`, files, batch: true,
                  screens: { before, after: state, allowed, states }, args: ["--batch", "chain.txt", ...options] });
    }
  }
  // A single routine queued through its own table (--table).
  jobs.push({ what: "open the menu --table", screens: changeScreens(noise, 0x2000, title, menu),
              args: ["--from", join(examples, "nametable.bin"), "--address", "2000", "--table", join(examples, "menu.bin")] });
  // Random changes: few values, one apart, the address's own bytes.
  for (let i = 0; i < 12; i++) {
    const address = 0x2000 + Math.floor(rnd() * 0x700);
    const n = 8 + Math.floor(rnd() * Math.min(200, 0x2800 - address - 8));
    const values = [address >> 8, address & 0xff, (address >> 8) + 1, 0, 0xff, Math.floor(rnd() * 256)];
    const old = Array.from({ length: n }, () => values[Math.floor(rnd() * values.length)]);
    const odds = [0.05, 0.2, 0.5][i % 3];
    const now = old.map((v) => (rnd() < odds ? values[Math.floor(rnd() * values.length)] : v));
    // A budget halfway between the fastest code and the smallest.
    const options = [["-O7"], ["-O4", "-Ry"], ["--optimal", "-Ocx", "halfway"], ["--frame-cycles", "250", "-Rax"]][i % 4];
    const budget = options[0] === "--frame-cycles" ? 250 : undefined;
    jobs.push({ what: `change ${i} at $${address.toString(16)} ${options.join(" ")}`, budget,
                screens: changeScreens(noise, address, old, now),
                files: [{ file: "old.bin", bytes: old }, { file: "new.bin", bytes: now }],
                args: ["--from", "old.bin", "--address", address.toString(16), ...options, "new.bin"] });
  }
  const all = await Promise.all(jobs.filter((j) => (j.budget !== undefined) === framed).map((j, n) => limit(async () => {
    const dir = join(opt.work, `sparse${n}`);
    mkdirSync(dir, { recursive: true });
    for (const f of j.files || []) writeFileSync(join(dir, f.file), Buffer.from(f.bytes));
    let args = j.args;
    if (args.includes("halfway")) {
      const cycles = [];
      for (const level of ["-O7", "-O1"]) {
        const r = await run(opt.kelvane, ["--label", "kv_sparse", level,
                                          ...args.filter((a) => a !== "-Ocx" && a !== "halfway")], dir);
        cycles.push(r.status === 0 ? parseReport(r.out).cycles : NaN);
      }
      if (cycles.some(isNaN)) return [`${j.what}: the fastest and the smallest code failed`];
      args = args.map((a) => (a === "halfway" ? String(Math.floor((cycles[0] + cycles[1]) / 2)) : a));
    }
    return checkSparse(opt, nes, dir, j.what.replace("halfway", args[args.indexOf("-Ocx") + 1]), args,
                       { ...j.screens, budget: j.budget, batch: j.batch });
  })));
  if (framed) {
    // And a change over several frames: a quarter of the screen's bytes.
    const scattered = title.map((v, i) => (i % 4 === 1 ? v ^ 0x55 : v));
    const nmiJobs = [["open the menu", title, menu, {}], ["close the menu", menu, title, { regs: "-Rx" }],
                     ["a quarter changed", title, scattered, {}], ["a quarter changed", title, scattered, { sprites: true, regs: "-Rxy" }],
                     ["open the menu", title, menu, { sprites: true }], ["close the menu", menu, title, { sprites: true, regs: "-Ray" }]];
    all.push(...await Promise.all(nmiJobs.map(([what, old, now, options], n) =>
      limit(() => sparseNmi(opt, nes, join(opt.work, `nmi${n}`), what, old, now, 0x2000, options)))));
  }
  return all.flat();
}

// ---------------------------------------------------------------------------
// The runtime's queue (kelvane_queue.s): tests/e2e/queue.s, built from the
// install tree alone, queues a frame split, a batch and a single routine
// and calls queue_nmi from its NMI handler. Every write lands within the
// vblank at the budget --video works out, each picture after has the
// scroll the game keeps, and the queue takes the cycles it states, every
// frame. Routines of exactly the budget's cycles, and of one more, show
// the rule to the cycle. NMIs before every instruction of queue_add and
// queue_pending lose and repeat nothing.

// What kelvane_queue.s states: 11 cycles from jsr queue_nmi to the
// routine's first instruction besides the routine's own jsr, 215 from the
// routine's return to queue_nmi's, of which the last write to $2005 is the
// 25th; nothing due calls a bare rts, a routine of 12 cycles.
const QUEUE_CALL = 11;
const QUEUE_RETURN = 215;
const QUEUE_SCROLL_WRITTEN = 25;
const IDLE_ROUTINE = 12;
// queue.s's handler up to its jsr queue_nmi: a latency of 1 to 4 behind
// "jmp forever", 7 of entry, 13 of pushes, and 3 for the bit $00 of EXTRA;
// as vblankTiming counts it, with the queue's 11.
function queueHandler(extra) {
  const own = 7 + 13 + (extra ? 3 : 0);
  return { nmi: own + 4, min: own + 1 + QUEUE_CALL, max: own + 4 + QUEUE_CALL };
}
// The PPUCTRL value and scroll queue.s keeps: the name table at $2400, and
// a scroll of no round figure.
const KEPT = { ctrl: 0x81, x: 0x2d, y: 0x5b };

// The length of each official 6502 instruction, from its opcode's
// addressing mode (aaabbbcc).
function instructionLength(op) {
  const b = (op >> 2) & 7, cc = op & 3;
  if (op === 0x20) return 3;
  if (op === 0x00 || op === 0x40 || op === 0x60) return 1;
  if (cc === 1) return b === 3 || b === 6 || b === 7 ? 3 : 2;
  if (cc === 2) return b === 0 || b === 1 || b === 5 ? 2 : b === 3 || b === 7 ? 3 : 1;
  return b === 0 || b === 1 || b === 4 || b === 5 ? 2 : b === 3 || b === 7 ? 3 : 1;
}

// The addresses of the instructions from `from` up to `to`, read from the
// image's PRG ROM.
function instructionsBetween(rom, from, to) {
  const starts = [];
  for (let at = from; at < to; at += instructionLength(rom[16 + at - 0x8000])) starts.push(at);
  return starts;
}

// upload.s's records of the tables to queue, and the state to keep.
function requestsText(requests, kept = KEPT) {
  let text = "requests:\n";
  for (const r of requests) text += `.byte ${r.count}, ${r.gap}\n.word ${r.table}\n`;
  return text + `request_count = ${requests.length}\nQUEUE_CTRL = ${kept.ctrl}\nQUEUE_X = ${kept.x}\nQUEUE_Y = ${kept.y}\n`;
}

// The install tree's runtime in its own directory `share`, as queue.s
// takes one: no prefix, its library, the example's ld65 config.
function installedRuntime(share) {
  return { prefix: "", includes: [share], library: join(share, "kelvane.lib"), code: "CODE", zeropage: "ZEROPAGE" };
}

// queue.s around `upload`, with that runtime (or another of that form, and
// its `config`) alone.
function buildQueued(opt, nes, dir, rt, upload, defines = []) {
  return buildImage(opt, nes, dir, join(opt.source, "tests", "e2e", "queue.s"),
                    { upload, defines, includes: rt.includes, runtime: null, library: rt.library, config: rt.config });
}

// Runs n NMIs of a queue.s image: for each, the times of the handler's
// entry, queue_nmi's first instruction (the routine's jsr), the instruction
// after it and the handler's after jsr queue_nmi, and what the routine's
// call took by them (the jmp's 5 left out) and queue_nmi after it.
function runNmis(nes, { rom, labels }, n, { ppu, clock, step, limit, prefix = "" }) {
  const [nmi, call, exit] = ["nmi", `${prefix}queue_nmi`, "nmi_exit"].map((l) => labels.get(l));
  const marks = Array.from({ length: n }, () => [nmi, call, call + 3, exit]).flat();
  const m = nes.runImage(rom, { marks, ppu, clock, step, limit: limit || 40_000 * (n + 3) });
  const nmis = Array.from({ length: n }, (_, i) => {
    const [entry, jsr, back, out] = m.times.slice(4 * i, 4 * i + 4);
    return { entry, jsr, back, out, routine: back - jsr - JMP_INDIRECT, after: out - back,
             writes: ppu ? ppu.slice(m.ppuAt[4 * i + 1], m.ppuAt[4 * i + 2]) : [] };
  });
  return { ...m, nmis };
}

// The PPU's address register at the start of a picture, for PPUCTRL and a
// scroll: the t of the writes to $2000 and $2005 (name table, fine Y,
// coarse Y, coarse X), copied to v on the pre-render line, and moved on
// two tiles there, at its dots 328 and 336, as it fetches the first two.
function pictureStart({ ctrl, x, y }) {
  let v = ((ctrl & 3) << 10) | ((y & 7) << 12) | ((y >> 3) << 5) | (x >> 3);
  for (let k = 0; k < 2; k++) v = (v & 0x1f) === 31 ? (v & ~0x1f) ^ 0x400 : v + 1;
  return { v, x: x & 7 };
}

// Holds each NMI of a run to the queue's figures, its routine to its
// expected cycles (IDLE_ROUTINE when nothing is due), and, but for the
// last, where the run stops, the picture after it to the scroll kept;
// with `vblank`, every write to the vblank as checkVblank does.
function checkNmis(name, run, expected, clock, vblank, kept = KEPT) {
  const failures = [];
  const want = pictureStart(kept);
  run.nmis.forEach((n, i) => {
    const at = `${name}: NMI ${i}`;
    if (n.after !== QUEUE_RETURN) failures.push(`${at}: queue_nmi took ${n.after} cycles after the routine, not ${QUEUE_RETURN}`);
    if (n.routine !== expected[i]) failures.push(`${at}: the routine took ${n.routine} cycles, expected ${expected[i]}`);
    if (expected[i] === IDLE_ROUTINE && n.writes.some(([a]) => a === 0x2006 || a === 0x2007)) failures.push(`${at}: wrote to the PPU with nothing due`);
    // The restore: $2000, then $2005 twice, right after the routine.
    const restore = clock.ppu.filter((w) => w.cycle > n.back && w.cycle <= n.out);
    const shape = restore.map((w) => `${w.address.toString(16)}=${w.value}`).join(" ");
    if (shape !== `2000=${kept.ctrl} 2005=${kept.x} 2005=${kept.y}`) failures.push(`${at}: the restore wrote ${shape}`);
    else if (restore[2].cycle - n.back !== QUEUE_SCROLL_WRITTEN) failures.push(`${at}: the scroll was written ${restore[2].cycle - n.back} cycles after the routine`);
    if (i === run.nmis.length - 1) return;
    const begun = clock.vblank.filter((c) => c <= n.jsr).length;
    const picture = clock.frames.filter((f) => f.after === begun);
    if (picture.length !== 1 || picture[0].v !== want.v || picture[0].x !== want.x) {
      failures.push(`${at}: the picture after it started at ${JSON.stringify(picture)}, expected ${JSON.stringify(want)}`);
    }
  });
  if (vblank) {
    const times = run.nmis.flatMap((n) => [n.jsr, n.back]);
    failures.push(...checkVblank(name, run.nmis.slice(0, -1), times, clock, vblank));
  }
  return failures;
}

// The routine that each NMI calls for `tables` (each { entries, gap },
// entries as { cycles, ... }) queued at once before the first: nothing in
// the first, which looks the first table up; then each table's entries,
// one a vertical blank with `gap` idle ones between, the next table's
// first right after a table's last; then `idle` more.
function schedule(tables, idle) {
  const calls = [null];
  for (const t of tables) {
    t.entries.forEach((e, k) => {
      calls.push(e);
      if (k < t.entries.length - 1) for (let g = 0; g < t.gap; g++) calls.push(null);
    });
  }
  for (let k = 0; k < idle; k++) calls.push(null);
  return calls;
}

// The writes to $2007 of a run's routines, each at the address the writes
// to $2006 before it set.
function dataWrites(writes) {
  const out = [];
  let latch = null, vaddr = 0;
  for (const [a, v] of writes) {
    if (a === 0x2006) {
      if (latch === null) latch = v;
      else [vaddr, latch] = [(latch << 8) | v, null];
    } else if (a === 0x2007) {
      out.push([vaddr, v]);
      vaddr = (vaddr + 1) & 0x3fff;
    }
  }
  return out;
}

// A frame split, a batch and a single routine, each made by the installed
// kelvane for the NTSC vblank of queue.s's handler and queued at reset,
// with the runtime `rt` (and its prefix) alone.
async function queuedUploads(opt, nes, share, kelvane, rt, what) {
  const dir = join(opt.work, what.replace(/\W+/g, "-"));
  mkdirSync(dir, { recursive: true });
  const failures = [];
  const handler = queueHandler(false);
  const video = ["--video", "ntsc", "--nmi-cycles", String(handler.nmi), "--queued",
                 ...(rt.prefix ? ["--prefix", rt.prefix] : [])];
  const examples = join(share, "example");
  const nametable = [...readFileSync(join(examples, "nametable.bin"))];
  const split = await checked(kelvane, [...video, "--address", "2000", join(examples, "nametable.bin")], dir);
  const fade = fadeJob(examples);
  const batch = await checked(kelvane, ["--batch", fade.batchFile, ...fade.args, ...video], dir);
  const status = [0x30, 0x31, 0x32, 0x32, 0x32, 0x32, 0x00, 0x33];
  const budget = ruleCycles(handler);
  const single = await checked(kelvane, ["--label", "status", "--address", "2042", "-Ocx", String(budget),
                                         ...video.slice(5), ":" + Buffer.from(status).toString("hex")], dir);
  const frames = parseFrames(split.out), batched = parseBatch(batch.out, "fade"), alone = parseReport(single.out);
  if (!frames || !batched || !alone) return ["the uploads are not kelvane's output"];
  const gap = 2;
  const tables = [
    { entries: frames.frames.map((f) => ({ cycles: f.cycles })), gap: 0 },
    { entries: batched.lines.flatMap((l) => l.frames.map((f) => ({ cycles: f.cycles }))), gap },
    { entries: [{ cycles: alone.cycles }], gap: 0 },
  ];
  const requests = [
    { count: "upload_count", gap: 0, table: "upload_table" },
    { count: "fade_count", gap, table: "fade_table" },
    { count: 1, gap: 0, table: "status_table" },
  ];
  const upload = split.out + batch.out + single.out + "status_table:\n.word status\n" + requestsText(requests);
  const built = await buildQueued(opt, nes, dir, rt, upload);
  const calls = schedule(tables, 2);
  const ppu = [];
  const clock = {};
  const run = runNmis(nes, built, calls.length, { ppu, clock, prefix: rt.prefix });
  const vblank = { handler, fits: true, seen: [] };
  failures.push(...checkNmis(what, run, calls.map((c) => (c ? c.cycles : IDLE_ROUTINE)), clock, vblank));
  // What reached the PPU, in the queue's order: the name table from
  // $2000, each step of the fade from $3F00, the status from $2042.
  const want = [...nametable.map((v, i) => [0x2000 + i, v]),
                ...fade.uploads.flatMap((u) => u.bytes.map((v, i) => [0x3f00 + i, v])),
                ...status.map((v, i) => [0x2042 + i, v])];
  const got = dataWrites(run.nmis.flatMap((n) => n.writes));
  if (JSON.stringify(got) !== JSON.stringify(want)) failures.push(`${what}: ${got.length} writes to $2007, not the ${want.length} of the inputs in order`);
  const vram = new Map(want.map(([a, v]) => [ppuCell(a), v]));
  for (const [cell, v] of vram) {
    if (run.nes.ppu.mirroredLoad(cell) !== v) {
      failures.push(`${what}: VRAM ${cell.toString(16)} holds ${run.nes.ppu.mirroredLoad(cell)}, expected ${v}`);
      break;
    }
  }
  const code = moduleSizes(built.map).kelvane_queue;
  console.log(`${what}: ${calls.length} NMIs, ${calls.filter(Boolean).length} routines ` +
              `(${frames.frames.length} frames, ${batched.lines.length} fade steps ${gap} frames apart, the status); ` +
              `${vblankSummary(vblank.seen)}; the queue links ${JSON.stringify(code)}`);
  if (!code || Object.keys(code).length !== 2 || code[rt.code] !== 246 || code[rt.zeropage] !== 32) {
    failures.push(`${what}: the queue links ${JSON.stringify(code)}, not the 246 bytes of code and 32 of zero page stated`);
  }
  return failures;
}

// Bytes whose routine with a alone and an address takes exactly `cycles`
// (even): the call, the address and the rts 24, a byte unlike the one
// before a load and a store (6), a repeat a store (4); a has no increment.
function bytesTaking(cycles) {
  const m = (cycles - 24) / 2;
  const repeats = m % 3 === 0 ? 0 : m % 3 === 1 ? 2 : 1;
  const bytes = Array.from({ length: (m - 2 * repeats) / 3 }, (_, i) => (i % 2 ? 0x22 : 0x11));
  return bytes.concat(new Array(repeats).fill(bytes.at(-1)));
}

// One routine of exactly `cycles` behind queue.s's handler (with EXTRA or
// not), at $2000, queued 16 times among 8 others of 2000 cycles at $2400,
// which shift the NMI's latency from frame to frame: where the latency is
// the handler's longest, at the budget the last write must land in the
// vblank's very last cycle, and a cycle past the budget, one too late.
async function exactly(opt, nes, rt, kelvane, { extra, cycles, args, fits }) {
  const name = `a routine of ${cycles} cycles (${args.join(" ")})${extra ? " behind 3 cycles more" : ""}`;
  const dir = join(opt.work, `exactly-${cycles}-${extra ? "extra" : "plain"}`);
  mkdirSync(dir, { recursive: true });
  const handler = queueHandler(extra);
  const hex = (n) => ":" + Buffer.from(bytesTaking(n)).toString("hex");
  const r = await checked(kelvane, [...args, "--address", "2000", "-Ra", hex(cycles)], dir);
  const frames = parseFrames(r.out);
  if (!frames || frames.frames.length !== 1 || frames.frames[0].cycles !== cycles) {
    return [`${name}: kelvane made ${frames ? frames.frames.map((f) => f.cycles).join(", ") : "no frames"}`];
  }
  const other = await checked(kelvane, ["--label", "other", "--address", "2400", "-Ra", hex(2000)], dir);
  const names = Array.from({ length: 24 }, (_, i) => (i % 3 === 2 ? "other" : "upload_0"));
  const upload = r.out + other.out + `mixed:\n.word ${names.join(", ")}\n` +
                 requestsText([{ count: names.length, gap: 0, table: "mixed" }]);
  const built = await buildQueued(opt, nes, dir, rt, upload, extra ? ["EXTRA"] : []);
  const calls = schedule([{ entries: names.map((n) => ({ cycles: n === "other" ? 2000 : cycles })), gap: 0 }], 1);
  const clock = {};
  const run = runNmis(nes, built, calls.length, { ppu: [], clock });
  const vblank = { handler, fits, seen: [] };
  const failures = checkNmis(name, run, calls.map((c) => (c ? c.cycles : IDLE_ROUTINE)), clock, vblank);
  const own = vblank.seen.filter((t, i) => calls[i] && calls[i].cycles === cycles);
  const longest = own.filter((t) => t.latency === Math.max(...own.map((u) => u.latency)));
  const least = Math.min(...longest.map((t) => t.margin));
  // The longest latency is the handler's, 4 behind "jmp forever"; there the
  // budget leaves no cycle over, and a cycle past it one write too late.
  const wantLeast = fits ? ruleCycles(handler) - cycles : -1;
  if (longest[0].latency !== 4) failures.push(`${name}: the longest NMI latency was ${longest[0].latency}, not 4`);
  if (least !== wantLeast) failures.push(`${name}: at the longest latency the least margin was ${least} cycles, expected ${wantLeast}`);
  console.log(`${name}: NMI latency ${Math.min(...own.map((t) => t.latency))}-${longest[0].latency}, ` +
              `the least margin there ${least}, ${own.filter((t) => t.outside).length} of ${own.length} past`);
  return failures;
}

// The main loop queues 250 tables of 0 to 3 entries (routines that note
// their number in RAM), with gaps of 0 to 2, while the harness makes every
// NMI: one before each instruction of queue_add and queue_pending in turn,
// and one every 50 instructions of the main loop besides, so that the
// queue drains. The notes must be every entry once, in order, and
// queue_pending must never have said none too early.
async function race(opt, nes, rt) {
  const dir = join(opt.work, "race");
  mkdirSync(dir, { recursive: true });
  const rnd = random(2727);
  const requests = [], expected = [];
  let text = "";
  for (let i = 0; i < 250; i++) {
    const count = [0, 1, 1, 2, 3][Math.floor(rnd() * 5)];
    const entries = [];
    for (let k = 0; k < count; k++) {
      entries.push(expected.length & 0xff);
      expected.push(expected.length & 0xff);
    }
    text += `table_${i}:\n` + (count ? `.word ${entries.map((e) => `note_${e}`).join(", ")}\n` : "");
    requests.push({ count, gap: [0, 0, 1, 2][Math.floor(rnd() * 4)], table: `table_${i}` });
  }
  const built = await buildQueued(opt, nes, dir, rt, text + requestsText(requests, { ctrl: 0, x: 0, y: 0 }), ["RACE"]);
  const at = (l) => built.labels.get(l);
  const queueCode = instructionsBetween(built.rom, at("queue_add"), at("queue_nmi"));
  const targets = [at("call_add"), at("call_pending"), ...queueCode];
  const main = [at("reset"), at("main_end")];
  let next = 0, steps = 0;
  const step = (cpu) => {
    const pc = cpu.REG_PC;
    const inMain = (pc >= main[0] && pc < main[1]) || (pc >= at("queue_add") && pc < at("queue_nmi"));
    if (!inMain) return;
    if (pc === targets[next]) {
      next = (next + 1) % targets.length;
      cpu.requestIrq(cpu.IRQ_NMI);
    } else if (++steps % 50 === 0) {
      cpu.requestIrq(cpu.IRQ_NMI);
    }
  };
  const clock = {};
  let m;
  try {
    m = nes.runImage(built.rom, { marks: [at("add_all"), at("kv_done")], clock, step, limit: 100_000_000 });
  } catch (e) {
    return [`race: ${e.message}`];
  }
  const failures = [];
  const mem = m.nes.cpu.mem;
  const logp = mem[at("logp")] | (mem[at("logp") + 1] << 8);
  const log = [...mem.slice(at("log"), logp)];
  if (JSON.stringify(log) !== JSON.stringify(expected)) {
    const first = log.findIndex((v, i) => v !== expected[i]);
    failures.push(`race: ${log.length} notes for ${expected.length} entries, the first wrong at ${first}`);
  }
  if (mem[at("fault")] !== 0) failures.push("race: queue_pending said none while entries had still to run");
  const hit = new Set(clock.nmiAt);
  const missed = queueCode.filter((a) => !hit.has(a));
  if (missed.length) failures.push(`race: no NMI came before ${missed.map((a) => "$" + a.toString(16)).join(" ")} in queue_add or queue_pending`);
  console.log(`race: ${requests.length} tables, ${expected.length} entries, ${clock.nmiAt.length} NMIs, ` +
              `before each of the ${queueCode.length} instructions of queue_add and queue_pending ` +
              `${Math.min(...queueCode.map((a) => clock.nmiAt.filter((b) => b === a).length))} times at the least`);
  return failures;
}

async function queueMode(opt, nes) {
  const { share, kelvane } = await installTree(opt, "queue");
  if (!existsSync(opt.library)) return [`${opt.datadir}/kelvane/kelvane.lib is not installed`];
  const installed = installedRuntime(share);
  const failures = await queuedUploads(opt, nes, share, kelvane, installed, "queued uploads");
  // The same with the runtime the installed kelvane writes, its names
  // prefixed and its segments those of segments.cfg, made into a library
  // by the command its kelvane_setup.inc gives.
  const written = join(opt.work, "written");
  const w = await run(kelvane, ["--runtime", written, "--prefix", "rt_", "--code-segment", "KVCODE", "--zeropage-segment", "KVZP"]);
  const made = w.status === 0 ? await libraryCommand(opt, written) : w;
  if (made.status !== 0) return failures.concat([`kelvane --runtime with a prefix and segments: ${made.out}${made.err}`]);
  failures.push(...await queuedUploads(opt, nes, share, kelvane,
    { prefix: "rt_", includes: [written], library: join(written, "kelvane.lib"), code: "KVCODE", zeropage: "KVZP",
      config: join(opt.source, "tests", "e2e", "segments.cfg") }, "queued uploads, rt_ in KVCODE and KVZP"));
  // The rule's budget: 2244 for the plain handler, whose routine can fill
  // it, 2241 behind 3 cycles more, which no routine fills (every code's
  // cycles are even): 2240 then, and 2242 one past it.
  const plain = ruleCycles(queueHandler(false)), extra = ruleCycles(queueHandler(true));
  const video = (h) => ["--video", "ntsc", "--nmi-cycles", String(queueHandler(h).nmi), "--queued"];
  for (const c of [{ extra: false, cycles: plain, args: video(false), fits: true },
                   { extra: true, cycles: extra - 1, args: video(true), fits: true },
                   { extra: true, cycles: extra + 1, args: ["--frame-cycles", String(extra + 1)], fits: false }]) {
    failures.push(...await exactly(opt, nes, installed, kelvane, c));
  }
  failures.push(...await race(opt, nes, installed));
  return failures;
}

// ---------------------------------------------------------------------------

async function main() {
  const opt = parseArgs(process.argv.slice(2));
  // Only the emulator package itself being absent is a reason to skip; the
  // harness's own module must load.
  try {
    await import("jsnes");
  } catch (e) {
    if (e.code !== "ERR_MODULE_NOT_FOUND" || !/'jsnes'/.test(e.message)) throw e;
    skip(`jsnes is not installed (npm ci at the top of the source tree): ${e.message}`);
  }
  const nes = await import("./nes.mjs");
  for (const tool of [opt.ca65, opt.ld65, opt.ar65]) {
    if (spawnSync(tool, ["--version"]).error) skip(`${tool} is not installed (Debian package cc65)`);
  }
  rmSync(join(opt.work, opt.mode), { recursive: true, force: true });
  opt.work = join(opt.work, opt.mode);
  mkdirSync(opt.work, { recursive: true });
  if (!opt.library) opt.library = await buildLibrary(opt, join(opt.work, "runtime"));

  const limit = limiter(availableParallelism());
  const modes = {
    calibration: calibrationMode,
    example: exampleMode,
    corpus: corpusMode,
    label: labelMode,
    install: installMode,
    frames: framesMode,
    copycost: copyCostMode,
    batch: batchMode,
    sparse: sparseMode,
    sparseframes: (o, n, l) => sparseMode(o, n, l, true),
    queue: queueMode,
  };
  if (!modes[opt.mode]) throw new Error(`unknown mode ${opt.mode}`);
  const failures = await modes[opt.mode](opt, nes, limit);
  for (const f of failures.slice(0, 30)) console.log(`FAIL ${f}`);
  if (failures.length > 30) console.log(`... and ${failures.length - 30} more`);
  console.log(failures.length ? `${failures.length} failures` : "all checks passed");
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => {
  console.log(e.stack || String(e));
  process.exit(1);
});
