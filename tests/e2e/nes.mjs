// Runs an iNES image in jsnes, one CPU instruction at a time, and reports
// what the code between given addresses did: the bytes the CPU wrote to
// $2007, its other writes outside RAM, and the CPU cycles it took. It reaches
// into jsnes's CPU object (registers, cycle counter, bus write), which is
// why package-lock.json pins the version.
import { NES } from "jsnes";

const PPUDATA = 0x2007;

// Runs `rom` (a Uint8Array) from reset until the CPU has reached each of
// `marks` in turn (the address of the next instruction to execute). At the
// first mark, a, x, y and the carry flag are set to `regs` if given, so that
// the code after it cannot lean on what the setup left there. `times[i]` is the
// cycle count at marks[i], counted from marks[0]. `limit` bounds the run in
// CPU cycles, so that broken code cannot hang the test.
// `ppu`, if given, collects every write to $2000-$3FFF made after the first
// mark, as [address, value], for tests of code that moves the PPU address;
// `ppuAt[i]` is how many it held at marks[i].
// `clock`, if given, gets when things happened, in CPU cycles counted as
// `times` are (from marks[0]; before it, negative). A cycle is numbered by
// the count once it has run: an instruction that starts at time t has its
// first cycle at t + 1. `clock.vblank`: the cycle in which each vertical
// blank began (the PPU sets its flag at line 241, dot 1), from reset on;
// `clock.prerender`: the cycle in which the flag was cleared (line 261,
// dot 1); `clock.nmi`: the time at which each NMI's 7-cycle entry began;
// `clock.dma`: [from, to] for each DMA, the CPU halted from time `from`
// (the read that it holds up, the first after a write to $4014, is the
// cycle after) to time `to`; `clock.ppu`: for each write to $2000-$3FFF
// after the first mark, { address, value, cycle } (the cycle of the write
// itself, a store's last) and where the write found the PPU: `line` and
// `dot` (the dot it was about to draw), and `drawing`, whether rendering
// was on there (a visible or the pre-render line), where a write to $2006
// or $2007 disturbs it; `clock.nmiAt`: for each NMI, the address of the
// instruction it came before (the return address it pushed);
// `clock.frames`: at the start of each picture (line 0, dot 0), the PPU's
// address register as rendering has it then (`v`), its fine X scroll
// (`x`), and `after`, how many vertical blanks had begun.
// `step`, if given, is called with the CPU before each instruction after
// the first mark, for a test that injects an NMI (cpu.requestIrq) where it
// likes: the NMI follows the instruction.
export function runImage(rom, { marks, regs, limit, ppu, clock, step }) {
  const nes = new NES({ emulateSound: false, onFrame() {} });
  nes.loadROM(rom);
  const cpu = nes.cpu;
  const writes = [];
  const stray = [];
  let measuring = false;
  const busWrite = cpu.write.bind(cpu);
  cpu.write = (addr, value) => {
    if (measuring) {
      if (ppu && addr >= 0x2000 && addr < 0x4000) ppu.push([addr, value]);
      if (clock && addr >= 0x2000 && addr < 0x4000) {
        // The PPU as the write finds it: the bus would bring it up to date
        // just the same before the write.
        nes.ppu.catchUp();
        const { line, dot } = nes.ppu;
        clock.ppu.push({ address: addr, value, cycle: cpu.cycles + 1, line, dot, drawing: nes.ppu._isRenderingLine() });
      }
      if (addr === PPUDATA) writes.push(value);
      else if (addr >= 0x2000) stray.push(addr);
    }
    busWrite(addr, value);
  };

  if (clock) watchClock(nes, clock);

  const times = [];
  const ppuAt = [];
  let t0 = 0;
  // The first step is the reset sequence; until it has run, PC means nothing.
  cpu.emulate();
  for (const pc of marks) {
    while (cpu.REG_PC !== pc) {
      if (cpu.cycles > limit) {
        throw new Error(`did not reach $${pc.toString(16)} within ${limit} cycles`);
      }
      if (step && measuring) step(cpu);
      cpu.emulate();
      nes.ppu.frameEnded = false;
    }
    if (!measuring) {
      measuring = true;
      if (regs) {
        cpu.REG_ACC = regs.a;
        cpu.REG_X = regs.x;
        cpu.REG_Y = regs.y;
        cpu.F_CARRY = regs.carry;
      }
      t0 = cpu.cycles;
    }
    times.push(cpu.cycles - t0);
    ppuAt.push(ppu ? ppu.length : 0);
  }
  if (clock) {
    for (const key of ["vblank", "prerender", "nmi"]) clock[key] = clock[key].map((c) => c - t0);
    clock.dma = clock.dma.map(([from, to]) => [from - t0, to - t0]);
    for (const write of clock.ppu) write.cycle -= t0;
  }
  return { writes, stray, times, ppuAt, nes };
}

// Hooks into the PPU's start of vertical blank, its clearing of the flags
// at the pre-render line, the CPU's DMA and its interrupt entry, to record their
// cycles (absolute, until runImage makes them relative) in `clock`. The PPU
// runs the dots of both events in step with the CPU (they are among the
// events it schedules, see jsnes's PPU.catchUp), so the CPU's cycle count
// is the current cycle's when they run.
function watchClock(nes, clock) {
  Object.assign(clock, { vblank: [], prerender: [], nmi: [], nmiAt: [], dma: [], ppu: [], frames: [] });
  const { cpu, ppu } = nes;
  const startVBlank = ppu._startVBlank.bind(ppu);
  ppu._startVBlank = () => {
    clock.vblank.push(cpu.cycles);
    startVBlank();
  };
  const updateNmiOutput = ppu._updateNmiOutput.bind(ppu);
  ppu._updateNmiOutput = () => {
    if (ppu.line === 261 && ppu.dot === 1 && clock.prerender.at(-1) !== cpu.cycles) clock.prerender.push(cpu.cycles);
    updateNmiOutput();
  };
  const runDma = cpu._runDma.bind(cpu);
  cpu._runDma = (addr) => {
    const from = cpu.cycles;
    runDma(addr);
    clock.dma.push([from, cpu.cycles]);
  };
  const interrupt = cpu._interruptSequence.bind(cpu);
  cpu._interruptSequence = (vector, isBrk) => {
    const before = cpu.cycles;
    const from = cpu.REG_PC;
    interrupt(vector, isBrk);
    // The vector is chosen during the sequence: an NMI can take over an IRQ's.
    if (!isBrk && cpu.REG_PC === (cpu.mem[0xfffa] | (cpu.mem[0xfffb] << 8))) {
      clock.nmi.push(before);
      clock.nmiAt.push(from);
    }
  };
  // The PPU runs its dots lazily, but in order, so the state it has at a
  // line's start is the one drawing has there.
  const nextLine = ppu._nextLine.bind(ppu);
  ppu._nextLine = () => {
    nextLine();
    if (ppu.line === 0) clock.frames.push({ v: ppu.vramAddress, x: ppu.fineX, after: clock.vblank.length });
  };
}

// Reads an ld65 label file (-Ln) into a map from name to address.
export function parseLabels(text) {
  const labels = new Map();
  for (const line of text.split("\n")) {
    const m = /^al ([0-9A-F]+) \.(\S+)$/i.exec(line.trim());
    if (m) labels.set(m[2], parseInt(m[1], 16));
  }
  return labels;
}
