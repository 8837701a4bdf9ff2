import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router/dom";
import { pageReady, trackEvent } from "./bridge";
import { createRouter } from "./routes";
import "./look/look.css";

function text(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return String(value);
  } catch {
    return "";
  }
}

// Unhandled rejections and uncaught errors become usage-analytics events; a failed send is dropped.
function installErrorHooks() {
  window.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason as { message?: unknown; module?: unknown } | undefined;
    const message = reason?.message !== undefined ? text(reason.message) : reason !== undefined ? text(reason) : text(event);
    trackEvent("promise_rejected", {
      message,
      type: event.type ? text(event.type) : "",
      module: reason?.module !== undefined ? text(reason.module) : "",
    }).catch(() => undefined);
  });
  window.addEventListener("error", (event) => {
    trackEvent("js_error", { message: text(event.message) }).catch(() => undefined);
  });
}

installErrorHooks();
const root = document.getElementById("root");
if (root && root.childElementCount === 0) {
  createRoot(root).render(<RouterProvider router={createRouter()} />);
  pageReady();
}
