// The one place that knows the shape of the shell's page bridge. The shell defines `window.__RT__`
// at document start; the page tests' mock core defines the same object. Everything else in the UI
// goes through `invokeCommand` / `listenToEvent` (bridge/index.ts).

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (record: EventRecord<T>) => void;

// The global the shell installs at document start.
export interface ShellBridge {
  // A command ("get_game_id") or a shell operation ("app.version"); resolves with the JSON result,
  // rejects with the error value (a text for the core's commands, sometimes null).
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to an event sent to any window; resolves with the operation that unsubscribes (the
  // shell drops the subscription with the last handler of that name).
  listen(event: string, handler: EventHandler): Promise<() => Promise<void>>;
  // Events are held back by the shell until the page is ready; the bridge also says so on `load`.
  ready?(): void;
}

declare global {
  interface Window {
    __RT__?: ShellBridge;
  }
}

export class BridgeMissing extends Error {
  constructor() {
    super("the shell's bridge is not available in this page");
    this.name = "BridgeMissing";
  }
}

export function shellBridge(): ShellBridge {
  const bridge = typeof window === "undefined" ? undefined : window.__RT__;
  if (!bridge) throw new BridgeMissing();
  return bridge;
}
