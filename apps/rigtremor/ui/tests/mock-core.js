// A stand-in for the application core behind the shell's page bridge, for page tests in a browser.
// Installed before the page's scripts run. Commands answer from a scripted table; tests change the
// table, hold answers back, send events and read the call log through `window.__mockCore`.
(function installMockCore(script) {
  const responses = Object.assign(
    {
      load_effect_settings: { ok: { effectSetName: "INTERNAL:IMMERSIVE", gain: { seat: 80, backrest: 60 }, trayAppEnabled: false } },
      load_profiles: { ok: [] },
      set_current_effect_set: { echo: true },
      get_game_id: { err: "No session info" },
      fix_iracing_profiles: { ok: true },
      pause_effects: { ok: null },
      play_effects: { ok: null },
      save_effect_settings: { ok: null },
      save_profile: { ok: null },
      update_profile: { ok: null },
      delete_profile: { ok: null },
      download_profile: { ok: null },
      import_profile: { ok: null },
      open_folder: { ok: null },
      load_internal_effectsets: { echo: true },
      "app.version": { ok: "0.10.2" },
      "app.update_host": { ok: "https://updates.test" },
      "path.resolve_directory": { ok: "/home/driver/.config/com.tarvik.rigtremor-cockpit" },
      "updater.check": { ok: null },
      "updater.download_and_install": { defer: true },
      "global_shortcut.is_registered": { ok: false },
      "global_shortcut.register": { ok: null },
      "global_shortcut.unregister_all": { ok: null },
      "analytics.track": { ok: null },
      "window.close": { ok: null },
      "process.restart": { ok: null },
    },
    script || {},
    // Changes a test made survive reloads of the page, as the core's state would.
    JSON.parse(sessionStorage.getItem("__mockResponses") || "{}"),
  );
  // The call log spans reloads of the page too.
  const calls = JSON.parse(sessionStorage.getItem("__mockCalls") || "[]");
  // The page's time of each call (the test's clock when installed), beside the log.
  const times = JSON.parse(sessionStorage.getItem("__mockCallTimes") || "[]");
  const log = (call) => {
    calls.push(call);
    times.push(Date.now());
    sessionStorage.setItem("__mockCalls", JSON.stringify(calls));
    sessionStorage.setItem("__mockCallTimes", JSON.stringify(times));
  };
  const pending = {};
  const listeners = new Map();
  let nextId = 1;

  const PROFILE_FOLDER = "/home/driver/Documents/TarvikHaptics RigTremor Zezuvoz/config";
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function answer(name, args) {
    const response = responses[name];
    if (!response) return Promise.reject(name.includes(".") ? `${name} not found` : `Command ${name} not found`);
    if (response.defer) {
      return new Promise((resolve, reject) => {
        (pending[name] = pending[name] || []).push({ resolve, reject, args });
      });
    }
    // As the core: a preset's name is its file in the profile folder; an empty one names no file.
    if (response.echo && name === "set_current_effect_set") {
      if (args.effectSetName === "") return Promise.reject(`Unable to read content of ${PROFILE_FOLDER}/.json`);
      return Promise.resolve({ effect_set_name: args.effectSetName, gain: args.gain });
    }
    // The built-in set of a game: one effect named after the set type and the game; no game, no set.
    if (response.echo && name === "load_internal_effectsets") {
      if (!args.game) return Promise.reject("invalid args `game` for command `load_internal_effectsets`");
      return Promise.resolve([{ effectName: `${args.setType} ${args.game}`, activeZones: [], relativeGain: 1 }]);
    }
    if ("err" in response) return Promise.reject(clone(response.err));
    return Promise.resolve(clone(response.ok));
  }

  window.__RT__ = {
    invoke(name, args) {
      log({ name, args: clone(args) });
      return answer(name, args || {});
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      log({ name: "event.listen", args: { event } });
      return Promise.resolve(async () => {
        listeners.get(event)?.delete(id);
        log({ name: "event.unlisten", args: { event } });
      });
    },
    ready() {
      log({ name: "ready", args: {} });
    },
  };

  window.__mockCore = {
    calls,
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    timesOf: (name) => times.filter((_, i) => calls[i].name === name),
    respond(name, response) {
      responses[name] = response;
      const saved = JSON.parse(sessionStorage.getItem("__mockResponses") || "{}");
      saved[name] = response;
      sessionStorage.setItem("__mockResponses", JSON.stringify(saved));
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event)?.values() || [])]) handler({ event, id: 0, payload: clone(payload) });
    },
    listenerCount: (event) => listeners.get(event)?.size || 0,
    pendingCount: (name) => (pending[name] || []).length,
    // Answers the oldest held call of `name`, or the one at `index` among those still held.
    settle(name, outcome, index = 0) {
      const call = (pending[name] || []).splice(index, 1)[0];
      if (!call) throw new Error(`no pending call of ${name}`);
      if ("err" in outcome) call.reject(outcome.err);
      else call.resolve(outcome.ok);
    },
  };
})(typeof __MOCK_SCRIPT__ === "undefined" ? undefined : __MOCK_SCRIPT__);
