// The command bridge: every call of the core and of the shell's plug-ins goes through here.
import { shellBridge, type EventHandler } from "./transport";

export type { EventRecord, EventHandler } from "./transport";

// Calls a core command (or a shell operation when the name has a "."). Arguments are camelCase.
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shellBridge().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes `handler` to the core's events of that name; resolves with the unsubscribe operation,
// which removes the handler and tells the shell to drop the subscription.
export async function listenToEvent<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<() => void> {
  const unlisten = await shellBridge().listen(event, handler as EventHandler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    unlisten().catch((error) => console.error("unlisten", event, error));
  };
}

export type TrackProperties = Record<string, string>;

// Sends a usage-analytics event through the shell's analytics plug-in.
export function trackEvent(event: string, properties?: TrackProperties): Promise<void> {
  const args: Record<string, unknown> = { event };
  if (properties) args.properties = properties;
  return invokeCommand<void>("analytics.track", args);
}

export function pageReady(): void {
  try {
    shellBridge().ready?.();
  } catch (error) {
    console.error(error);
  }
}
