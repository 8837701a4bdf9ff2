// The web view's local-storage keys and `localStorageValue`.
import { useEffect, useState } from "react";

export const STORAGE_KEYS = {
  showOnboarding: "showOnboarding",
  whitelabelType: "WhitelableType",
  fixIracingProfiles: "fix_iracing_profiles",
  iracingShowCount: "iracing-drevalk-show-count",
  autoUpdate: "auto_update",
} as const;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// Reads a JSON value from `key`; absent or unparsable text gives `fallback`. The value is written
// back at once, so the key exists (and a broken text is replaced) from the first use on.
export function readStoredValue<T>(storage: KeyValueStorage, key: string, fallback: T): T {
  let value = fallback;
  const text = storage.getItem(key);
  if (text !== null) {
    try {
      value = JSON.parse(text) as T;
    } catch {
      value = fallback;
    }
  }
  storage.setItem(key, JSON.stringify(value));
  return value;
}

export function writeStoredValue<T>(storage: KeyValueStorage, key: string, value: T): void {
  storage.setItem(key, JSON.stringify(value));
}

// A state backed by a local-storage key: read at first use, written whenever it changes.
export function localStorageValue<T>(key: string, fallback: T): [T, (value: T | ((old: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => readStoredValue(window.localStorage, key, fallback));
  useEffect(() => {
    writeStoredValue(window.localStorage, key, value);
  }, [key, value]);
  return [value, setValue];
}

// Automatic installation of updates is chosen only by the exact text "true".
export const autoUpdateChosen = (storage: KeyValueStorage) => storage.getItem(STORAGE_KEYS.autoUpdate) === "true";
