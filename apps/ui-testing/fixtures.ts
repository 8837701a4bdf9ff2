// Stand-ins the window tests of both programs and scripts/screenshots start beside a program: the
// scripted backend and firmware image files. Node's own modules only (see page-server.ts).
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { cleanups } from "./webdriver";

// A firmware image: the header's magic, flags (bits 0-1: 1 FPGA, 2 MCU; bit 2: backup), version and
// board type 7, then filler; 1,100 bytes (the default) are three groups of 512.
export function firmwareImage(flags: number, version: [number, number, number], length = 1100): Buffer {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7 + 3) & 0xff;
  bytes.writeUInt32LE(0xdeadcafe, 0);
  bytes[8] = flags;
  [bytes[12], bytes[13], bytes[14]] = version;
  bytes[15] = 7;
  return bytes;
}

// tools/fake-backend (`exe`) with `args`, ended with the test; resolves with its address.
export async function startFakeBackend(exe: string, args: string[] = []): Promise<string> {
  const backend = spawn(exe, args, { stdio: ["pipe", "pipe", "ignore"] });
  cleanups.push(() => {
    backend.kill("SIGTERM");
  });
  const lines = createInterface({ input: backend.stdout! });
  return new Promise((resolve) => lines.once("line", (line) => resolve(line.trim())));
}
