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
export function runImage(rom, { marks, regs, limit, ppu }) {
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
      if (addr === PPUDATA) writes.push(value);
      else if (addr >= 0x2000) stray.push(addr);
    }
    busWrite(addr, value);
  };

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
  return { writes, stray, times, ppuAt, nes };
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
