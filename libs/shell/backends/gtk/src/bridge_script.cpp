#include "internal.hpp"

namespace shell::gtk {

// Injected at document start into the top frame. Answers are text: "1" or "0" (resolved or
// rejected) followed by the JSON value. An answer known while the backend handles the message comes
// as the message's reply; otherwise the reply is "later" and the answer arrives as a script calling
// _settle(page, call, answer). `page` names this document, so that an answer meant for the document
// a reload replaced finds no call here and is dropped.
const char* const kBridgeScript = R"JS((() => {
  if (window.__RT__) return;
  const handler = window.webkit.messageHandlers.rt;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('.');
  const waiting = new Map();
  let nextCall = 1;
  const settle = (entry, answer) => {
    try {
      const value = JSON.parse(answer.slice(1));
      if (answer[0] === '1') entry.resolve(value);
      else entry.reject(value);
    } catch (error) {
      entry.reject(error);
    }
  };
  const call = (message) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      const entry = { resolve, reject };
      waiting.set(id, entry);
      handler.postMessage(JSON.stringify({ ...message, page, call: id })).then(
        (reply) => {
          if (reply === 'later') return;
          waiting.delete(id);
          settle(entry, reply);
        },
        (error) => {
          waiting.delete(id);
          reject(error);
        },
      );
    });
  const listeners = new Map();
  let nextId = 1;
  let readySent = false;
  const api = {
    invoke(cmd, args) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer);
        return call({ cmd, bytes: Array.from(bytes) });
      }
      return call({ cmd, args: args === undefined ? {} : args });
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Map();
        listeners.set(event, set);
      }
      const id = nextId++;
      set.set(id, handler);
      if (set.size === 1) await call({ cmd: 'event.listen', args: { event } });
      return async () => {
        const current = listeners.get(event);
        if (!current || !current.delete(id) || current.size > 0) return;
        listeners.delete(event);
        await call({ cmd: 'event.unlisten', args: { event } });
      };
    },
    ready() {
      if (readySent) return;
      readySent = true;
      handler.postMessage(JSON.stringify({ cmd: '__ready' }));
    },
    _settle(name, id, answer) {
      const entry = name === page ? waiting.get(id) : undefined;
      if (!entry) return;
      waiting.delete(id);
      settle(entry, answer);
    },
    _emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const listener of [...set.values()]) {
        try {
          listener({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__RT__', { value: Object.freeze(api) });
  window.addEventListener('load', () => api.ready());
})();
)JS";

// Wraps a self-test script: the script is the body of an async function that receives `t` with
// check(name, condition, detail); the result is the JSON summary.
const char* const kSelftestPrefix = R"JS(
const checks = [];
const t = {
  check(name, condition, detail) {
    checks.push({ name, ok: !!condition, detail: detail === undefined ? null : detail });
    return !!condition;
  },
  sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); },
  async waitFor(predicate, ms = 10000) {
    const until = Date.now() + ms;
    while (Date.now() < until) {
      const value = await predicate();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return null;
  },
};
let result = null;
let error = null;
try {
  result = await (async () => {
)JS";

const char* const kSelftestSuffix = R"JS(
  })();
} catch (thrown) {
  error = thrown instanceof Error ? String(thrown) + (thrown.stack ? ' at ' + thrown.stack : '') : thrown;
}
const ok = error === null && checks.every((c) => c.ok);
return JSON.stringify({ ok, checks, result: result === undefined ? null : result, error });
)JS";

}  // namespace shell::gtk
