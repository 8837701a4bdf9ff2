// What reaches a sink of the window tests' private sound server: recorded from the sink's monitor with
// parec, and checked by measured properties with margins (a capture loses frames at its edges, and a
// loaded machine may drop or thin out frames anywhere: see unbroken), never sample by sample.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, statSync } from "node:fs";

export interface Sink {
  name: string;
  rate: number;
  channels: number;
  channelMap: string;
}

export interface Recorded {
  rate: number;
  channels: number;
  // Interleaved frames.
  samples: Float32Array;
}

const STOP_MS = 10_000;

export class Recording {
  private readonly ended: Promise<void>;

  constructor(
    private readonly process: ChildProcess,
    private readonly file: string,
    private readonly sink: Sink,
  ) {
    this.ended = new Promise((resolve) => process.once("exit", () => resolve()));
  }

  bytes(): number {
    try {
      return statSync(this.file).size;
    } catch {
      return 0;
    }
  }

  // Seconds of sound recorded so far.
  seconds(): number {
    return this.bytes() / (4 * this.sink.channels * this.sink.rate);
  }

  // Ends the recording (parec writes out what it holds on SIGINT) and reads it.
  async stop(): Promise<Recorded> {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill("SIGINT");
      const timer = setTimeout(() => this.process.kill("SIGKILL"), STOP_MS);
      await this.ended;
      clearTimeout(timer);
    }
    const bytes = readFileSync(this.file);
    const whole = bytes.length - (bytes.length % (4 * this.sink.channels));
    const samples = new Float32Array(whole / 4);
    for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readFloatLE(4 * i);
    return { rate: this.sink.rate, channels: this.sink.channels, samples };
  }
}

// Starts recording the monitor of `sink` into `file`; `env` reaches the sound server.
export function record(sink: Sink, file: string, env: NodeJS.ProcessEnv): Recording {
  // Without the explicit map and --no-remap/--no-remix the server reshuffles the channels.
  const process = spawn(
    "parec",
    [
      "-d", `${sink.name}.monitor`, "--raw", "--format=float32le", `--rate=${sink.rate}`,
      `--channels=${sink.channels}`, `--channel-map=${sink.channelMap}`, "--no-remap", "--no-remix",
      "--latency-msec=20", file,
    ],
    { env, stdio: "ignore" },
  );
  return new Recording(process, file, sink);
}

export function channel(recorded: Recorded, index: number): Float32Array {
  const frames = Math.floor(recorded.samples.length / recorded.channels);
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) out[i] = recorded.samples[i * recorded.channels + index];
  return out;
}

export function peak(signal: Float32Array): number {
  let largest = 0;
  for (const x of signal) largest = Math.max(largest, Math.abs(x));
  return largest;
}

// From the first to the last sample above `level`: the recording also holds the silence around a tone.
export function sounding(signal: Float32Array, level: number): Float32Array {
  const first = signal.findIndex((x) => Math.abs(x) > level);
  if (first < 0) return new Float32Array();
  let last = signal.length - 1;
  while (Math.abs(signal[last]) <= level) --last;
  return signal.slice(first, last + 1);
}

// The stretches of `signal`, each at least `shortest` samples long and sounding, in which every
// sample continues the sine of `frequency` that the two before it make (x[n] = 2cos(ω)·x[n-1] −
// x[n-2], whatever the level). A gap in the sound, frames lost by the capture, or a player that
// could hand out only every few frames (its producer starved on a loaded machine) break that rule
// where they happen; level and pitch are measured within the stretches, so such moments do not
// move them, while a wrong level, frequency or shape still shows in every stretch (a tone far from
// `frequency` breaks the rule everywhere and leaves none).
export function unbroken(signal: Float32Array, frequency: number, rate: number, shortest = rate / 10): Float32Array[] {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  const level = peak(signal);
  const tolerance = 0.01 * level;
  const stretches: Float32Array[] = [];
  let start = 0;
  for (let n = 2; n <= signal.length; ++n) {
    if (n < signal.length && Math.abs(signal[n] - (coefficient * signal[n - 1] - signal[n - 2])) <= tolerance) continue;
    const stretch = signal.subarray(start, n);
    if (stretch.length >= shortest && peak(stretch) > 0.5 * level) stretches.push(stretch);
    start = n;
  }
  return stretches;
}

export function seconds(stretches: Float32Array[], rate: number): number {
  return stretches.reduce((sum, stretch) => sum + stretch.length, 0) / rate;
}

// Amplitude of the `frequency` component (Hann-windowed Goertzel): a sine of amplitude A at that
// frequency gives about A.
function goertzel(signal: Float32Array, frequency: number, rate: number): number {
  const n = signal.length;
  if (n < 2) return 0;
  const omega = (2 * Math.PI * frequency) / rate;
  const coefficient = 2 * Math.cos(omega);
  let s1 = 0;
  let s2 = 0;
  let windowSum = 0;
  for (let i = 0; i < n; ++i) {
    const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
    windowSum += w;
    const s0 = w * signal[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (2 * Math.hypot(s1 - s2 * Math.cos(omega), s2 * Math.sin(omega))) / windowSum;
}

function median(values: number[]): number {
  if (values.length === 0) return 0;
  values.sort((a, b) => a - b);
  return values[Math.floor(values.length / 2)];
}

// The `frequency` amplitude measured in 0.1 s windows (half overlapping) within the stretches, their
// median taken; 0 without a whole window.
export function toneAmplitude(stretches: Float32Array[], frequency: number, rate: number): number {
  const window = Math.floor(rate / 10);
  const amplitudes: number[] = [];
  for (const stretch of stretches) {
    for (let start = 0; start + window <= stretch.length; start += window / 2) {
      amplitudes.push(goertzel(stretch.subarray(start, start + window), frequency, rate));
    }
  }
  return median(amplitudes);
}

// The frequency of a tone from the median period between its upward zero crossings within the
// stretches; 0 without a whole period.
export function crossingFrequency(stretches: Float32Array[], rate: number): number {
  const periods: number[] = [];
  for (const signal of stretches) {
    let previous = -1;
    for (let i = 1; i < signal.length; ++i) {
      if (signal[i - 1] < 0 && signal[i] >= 0) {
        if (previous >= 0) periods.push(i - previous);
        previous = i;
      }
    }
  }
  const period = median(periods);
  return period > 0 ? rate / period : 0;
}
