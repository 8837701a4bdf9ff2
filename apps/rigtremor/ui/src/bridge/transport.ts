// The one place that knows the shape of the shell's page bridge. The shell defines
// `window.__RIGTREMOR__` before the page's scripts run; the page tests' mock core defines the same
// object. Everything else in the UI goes through `invokeCommand` / `listenToEvent` (bridge/index.ts).

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (record: EventRecord<T>) => void;

// The global the shell installs at document start.
export interface ShellBridge {
  // A command ("get_game_id") or a shell operation ("app.version"); resolves with the JSON result,
  // rejects with the error value (a text for the core's commands, sometimes null).
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Subscribes to an event sent to any window; resolves with an id for `unlisten`.
  listen(event: string, handler: EventHandler): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  // Events are held back by the shell until the page says it can take them.
  ready?(): void;
}

declare global {
  interface Window {
    __RIGTREMOR__?: ShellBridge;
  }
}

export class BridgeMissing extends Error {
  constructor() {
    super("the shell's bridge is not available in this page");
    this.name = "BridgeMissing";
  }
}

export function shellBridge(): ShellBridge {
  const bridge = typeof window === "undefined" ? undefined : window.__RIGTREMOR__;
  if (!bridge) throw new BridgeMissing();
  return bridge;
}
