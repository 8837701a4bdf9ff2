// scripts/bench window: the same visit as the screenshots, with the program's cost on each page.
// When RT_BENCH_WINDOW names a file, every page that gets its picture is first left to settle for
// RT_BENCH_SETTLE_MS (2 s), then the CPU use of the web page process and of the program is measured
// over RT_BENCH_MS (5 s), with the memory of both at its end, and one line per page is appended to
// that file: the page's name, the web page process's CPU (% of one core) and memory (bytes), then
// the program's, separated by tabs. Without it nothing is measured.
import { appendFileSync, readFileSync } from "node:fs";
import { usageOver, webProcessOf } from "../../../../ui-testing/processes";

const output = process.env.RT_BENCH_WINDOW;
const settleMs = Number(process.env.RT_BENCH_SETTLE_MS ?? 2000);
const measureMs = Number(process.env.RT_BENCH_MS ?? 5000);

// RT_BENCH_BASELINE=1: the visit measures a build from before some faults were mended (the
// bench's baseline); where such a build shows the fault, the visit takes no picture of the mended
// state and goes on to the next page.
export const benchBaseline = process.env.RT_BENCH_BASELINE === "1";

// Pages that move on by themselves (a download under way, an installation): their picture is taken
// as they stand, without holding them for a measurement.
const MOVING_ON = new Set(["update-downloading", "update-finishing"]);

// How long a page that waits for a slow peer must stay, at the least, to be settled and measured; 0
// when nothing is measured. A visit makes its peer that slow under the bench (the updater's progress
// page while the backend answers an image's registration).
export const benchHoldMs = (): number => (output ? settleMs + measureMs + 3000 : 0);

export async function benchPage(program: { pidFile: string }, page: string): Promise<void> {
  if (!output) return;
  if (MOVING_ON.has(page)) {
    appendFileSync(output, `${page}\n`);
    return;
  }
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  const main = Number(readFileSync(program.pidFile, "utf8"));
  const web = webProcessOf(main);
  if (web === undefined) throw new Error(`${page}: no web page process of ${main}`);
  const [webUsage, mainUsage] = await usageOver([web, main], measureMs);
  const figures = [webUsage.cpuPercent.toFixed(2), webUsage.rss, mainUsage.cpuPercent.toFixed(2), mainUsage.rss];
  appendFileSync(output, `${[page, ...figures].join("\t")}\n`);
  console.log(`bench: ${page}: web ${webUsage.cpuPercent.toFixed(1)} %, main ${mainUsage.cpuPercent.toFixed(1)} %`);
}
