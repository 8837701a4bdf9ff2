// What outlives a page: the user's confirmation, and whether the last run has ended.
import { listenToEvent } from "./bridge";
import { endsRun, UPDATER_EVENT, type UpdaterEvent } from "./model";

// The confirmation page's button arms one start; the progress page takes it on entry. A progress
// page reached any other way (Reload or Back in the web view's context menu) goes to the
// confirmation page instead of flashing again.
let armed = false;
export function armUpdate() {
  armed = true;
}
export function takeArmedUpdate(): boolean {
  const was = armed;
  armed = false;
  return was;
}

// A run's events keep coming after the progress page has left on the first Error (the empty Error
// that ends the run follows it, after the backend report). A retry waits for that last event, so
// the next run's page never sees the previous run's events and the core never refuses it as
// "update already running".
let running = false;
let subscription: Promise<unknown> | null = null;
const waiting = new Set<() => void>();

function settle() {
  running = false;
  for (const wake of [...waiting]) wake();
}

// Called before do_update; resolves once the tracker listens.
export async function beginRun(): Promise<void> {
  running = true;
  subscription ??= listenToEvent<UpdaterEvent>(UPDATER_EVENT, (event) => {
    if (running && endsRun(event)) settle();
  }).catch((error) => {
    subscription = null;
    throw error;
  });
  try {
    await subscription;
  } catch (error) {
    console.error("Failed to follow the update:", error);
    settle();
  }
}

// do_update refused: no run started.
export function runNotStarted() {
  settle();
}

export const runInFlight = () => running;

// Calls `wake` once the run in flight has ended (at once when none is); returns the cancel.
export function whenRunEnded(wake: () => void): () => void {
  if (!running) {
    wake();
    return () => undefined;
  }
  const once = () => {
    waiting.delete(once);
    wake();
  };
  waiting.add(once);
  return () => waiting.delete(once);
}
