// A stand-in for the updater's core behind the shell's page bridge, for page tests in a browser.
// Installed before the page's scripts run. Commands answer from a scripted table ({ok}, {err} or
// {defer}); tests change the table, settle held answers, send events and read the call log through
// `window.__mockCore`.
(function installMockCore(script) {
  const responses = Object.assign(
    {
      board_info: {
        ok: {
          board_type: "QVX2",
          current_main_firmware_version: "3.1.0",
          target_main_firmware_version: "3.2.0",
          current_bkup_firmware_version: "3.1.0",
          target_bkup_firmware_version: "3.2.0",
          current_fpga_firmware_version: "2.0.1",
          target_fpga_firmware_version: "2.1.0",
        },
      },
      do_update: { ok: null },
      close: { ok: null },
      "shell.open": { ok: null },
    },
    script || {},
  );
  const calls = [];
  const pending = {};
  const listeners = new Map();
  let nextId = 1;
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  window.__RT__ = {
    invoke(name, args) {
      calls.push({ name, args: clone(args) });
      const response = responses[name];
      if (!response) return Promise.reject(name.includes(".") ? `${name} not found` : `Command ${name} not found`);
      if (response.defer) {
        return new Promise((resolve, reject) => (pending[name] = pending[name] || []).push({ resolve, reject }));
      }
      if ("err" in response) return Promise.reject(clone(response.err));
      return Promise.resolve(clone(response.ok));
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      calls.push({ name: "event.listen", args: { event } });
      return Promise.resolve(async () => {
        listeners.get(event)?.delete(id);
        calls.push({ name: "event.unlisten", args: { event } });
      });
    },
    ready() {},
  };

  window.__mockCore = {
    calls,
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    respond(name, response) {
      responses[name] = response;
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event)?.values() || [])]) handler({ event, id: 0, payload: clone(payload) });
    },
    listenerCount: (event) => listeners.get(event)?.size || 0,
    settle(name, outcome) {
      const call = (pending[name] || []).shift();
      if (!call) throw new Error(`no pending call of ${name}`);
      if ("err" in outcome) call.reject(outcome.err);
      else call.resolve(outcome.ok);
    },
  };
})(typeof __MOCK_SCRIPT__ === "undefined" ? undefined : __MOCK_SCRIPT__);
