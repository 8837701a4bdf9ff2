// The shell's page bridge (`window.__RT__`, defined at document start; the page tests' mock core
// defines the same object). The only file that knows its shape.

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (record: EventRecord) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __RT__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const found = typeof window === "undefined" ? undefined : window.__RT__;
  if (!found) throw new Error("the shell's bridge is not available in this page");
  return found;
}

// A core command or a shell operation ("shell.open"); rejects with the error value.
export function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Resolves once the subscription is in place, with the function that ends it.
export function listenToEvent<T>(event: string, handler: (payload: T) => void): Promise<() => Promise<void>> {
  try {
    return bridge().listen(event, (record) => handler(record.payload as T));
  } catch (error) {
    return Promise.reject(error);
  }
}
