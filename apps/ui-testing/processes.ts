// What a program's window costs: the CPU time and memory of the program and of its web view's web
// page process (WebKitWebProcess, a child of the program), read from /proc. Used by the window tests
// and by scripts/bench window. Node's own modules only (see page-server.ts).
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

let ticksPerSecond: number | undefined;

function stat(pid: number): string[] {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  // The name in parentheses may hold spaces: the fields after it are split.
  return [String(pid), text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")), ...text.slice(text.lastIndexOf(")") + 2).split(" ")];
}

// The CPU time the process has used (user and system, all its threads, ended ones too), in seconds.
export function cpuSeconds(pid: number): number {
  ticksPerSecond ??= Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
  const fields = stat(pid);
  return (Number(fields[13]) + Number(fields[14])) / ticksPerSecond;
}

// The process's resident memory, in bytes.
export function rssBytes(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
  return line ? Number(line[1]) * 1024 : 0;
}

// The web page process of the program `pid`: its child WebKitWebProcess (the name is cut to 15
// characters in /proc), the newest when there are several.
export function webProcessOf(pid: number): number | undefined {
  let found: number | undefined;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const fields = stat(Number(name));
      if (Number(fields[3]) === pid && fields[1].startsWith("WebKitWebProces")) found = Math.max(found ?? 0, Number(name));
    } catch {
      // gone, or not ours to look at
    }
  }
  return found;
}

export interface Usage {
  cpuPercent: number; // of one core, over the window
  rss: number; // bytes, at its end
}

// The CPU use of each process over `ms` milliseconds from now, and its memory at the end.
export async function usageOver(pids: number[], ms: number): Promise<Usage[]> {
  const started = performance.now();
  const before = pids.map(cpuSeconds);
  await new Promise((resolve) => setTimeout(resolve, ms));
  const after = pids.map(cpuSeconds);
  const seconds = (performance.now() - started) / 1000;
  return pids.map((pid, i) => ({ cpuPercent: ((after[i] - before[i]) / seconds) * 100, rss: rssBytes(pid) }));
}
