// Looks at a page as a user sees it and lists what is wrong with its layout: two things drawn over one
// another, text cut by its box, and anything outside the window. "Things" are the controls (buttons,
// inputs, pictures, list options) and the runs of text outside them; each is taken as far as it can be
// seen (cut by the boxes that clip it), so a list scrolled out of view is not an overlap.
import type { Page } from "playwright-core";

export interface AuditOptions {
  // What to look at (a CSS selector): the page's frame, or a dialog or list drawn over it.
  scope: string;
  // Parts of the scope left out (a list drawn over the page is audited on its own).
  ignore?: string[];
}

export function layoutProblems(page: Page, { scope, ignore = [] }: AuditOptions): Promise<string[]> {
  return page.evaluate(
    ([scope, ignore]) => {
      type Box = { l: number; t: number; r: number; b: number };
      const root = document.querySelector(scope);
      if (!root) return [`nothing matches ${scope}`];
      const left = (node: Node) => {
        const element = node instanceof Element ? node : node.parentElement;
        return !element || ignore.some((selector) => element.closest(selector));
      };
      const shown = (element: Element) => {
        if (getComputedStyle(element).visibility !== "visible") return false;
        for (let at: Element | null = element; at; at = at.parentElement) {
          if (Number(getComputedStyle(at).opacity) === 0 || getComputedStyle(at).display === "none") return false;
        }
        return true;
      };
      const boxOf = (rect: DOMRect): Box => ({ l: rect.left, t: rect.top, r: rect.right, b: rect.bottom });
      const cut = (a: Box, b: Box): Box => ({ l: Math.max(a.l, b.l), t: Math.max(a.t, b.t), r: Math.min(a.r, b.r), b: Math.min(a.b, b.b) });
      const area = (box: Box) => Math.max(0, box.r - box.l) * Math.max(0, box.b - box.t);
      // The box cut by every ancestor that clips; `hiddenBy` is the first that clips without scrolling.
      const seen = (box: Box, from: Element) => {
        let hiddenBy: Element | null = null;
        let visible = box;
        for (let at = from.parentElement; at && at !== document.documentElement; at = at.parentElement) {
          const style = getComputedStyle(at);
          if (style.overflowX === "visible" && style.overflowY === "visible") continue;
          const before = visible;
          visible = cut(visible, boxOf(at.getBoundingClientRect()));
          const scrolls = ["auto", "scroll"].includes(style.overflowX) || ["auto", "scroll"].includes(style.overflowY);
          if (!scrolls && !hiddenBy && area(visible) + 0.5 < area(before)) hiddenBy = at;
        }
        return { visible, hiddenBy };
      };
      const describe = (node: Node) => {
        const element = node instanceof Element ? node : node.parentElement!;
        const label = element.getAttribute("aria-label");
        const text = (node.textContent ?? "").trim().slice(0, 40);
        return `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).trim().split(/\s+/).join(".")}` : ""}${label ? `[${label}]` : ""}${text ? ` "${text}"` : ""}`;
      };

      const CONTROLS = "button, input, textarea, img, [role=option], [role=progressbar], [role=status]";
      const items: { node: Node; box: Box; control: Element | null }[] = [];
      const problems: string[] = [];
      for (const control of root.querySelectorAll(CONTROLS)) {
        if (left(control) || !shown(control) || control.parentElement?.closest(CONTROLS)) continue;
        const box = boxOf(control.getBoundingClientRect());
        const { visible } = seen(box, control);
        if (area(visible) > 0.5) items.push({ node: control, box: visible, control });
      }
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.textContent?.trim() || left(text) || !shown(text.parentElement!)) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        const control = text.parentElement!.closest(CONTROLS);
        // One box per line the text takes.
        for (const line of range.getClientRects()) {
          const box = boxOf(line);
          if (area(box) === 0) continue;
          const { visible, hiddenBy } = seen(box, text.parentElement!);
          if (hiddenBy && area(visible) > 0) problems.push(`clipped: ${describe(text)} by ${describe(hiddenBy)}`);
          // Text spilling out of its own button.
          if (control) {
            const own = boxOf(control.getBoundingClientRect());
            if (box.l < own.l - 0.5 || box.r > own.r + 0.5 || box.t < own.t - 0.5 || box.b > own.b + 0.5) {
              problems.push(`spills out: ${describe(text)} from ${describe(control)}`);
            }
            continue;
          }
          if (area(visible) > 0.5) items.push({ node: text, box: visible, control: null });
        }
      }
      for (const { node, box } of items) {
        if (box.l < -0.5 || box.t < -0.5 || box.r > innerWidth + 0.5 || box.b > innerHeight + 0.5) {
          problems.push(`outside the window: ${describe(node)}`);
        }
      }
      for (let i = 0; i < items.length; i++) {
        for (let j = i + 1; j < items.length; j++) {
          const a = items[i];
          const b = items[j];
          if (a.node.contains(b.node) || b.node.contains(a.node)) continue;
          if (area(cut(a.box, b.box)) > 1) problems.push(`overlap: ${describe(a.node)} and ${describe(b.node)}`);
        }
      }
      return problems;
    },
    [scope, ignore] as const,
  );
}

// WCAG contrast of an element's computed text colour on what lies behind it: its own background and
// its ancestors' laid over one another (the text colour must be opaque for the number to hold).
export function contrast(page: Page, selector: string): Promise<{ ratio: number; color: string; background: string }> {
  return page.evaluate((selector) => {
    const element = document.querySelector(selector);
    if (!element) throw new Error(`nothing matches ${selector}`);
    const parse = (text: string) => {
      const [r, g, b, a = 1] = (text.match(/[\d.]+/g) ?? []).map(Number);
      return [r, g, b, a];
    };
    const style = getComputedStyle(element);
    // The backgrounds behind the element, from its own outwards, laid over one another up to the
    // first opaque one (the page's colour when none is).
    const layers: number[][] = [];
    for (let at: Element | null = element; at; at = at.parentElement) {
      const layer = parse(getComputedStyle(at).backgroundColor);
      if (layer[3] > 0) layers.push(layer);
      if (layer[3] >= 1) break;
    }
    let below = layers.length > 0 && layers[layers.length - 1][3] >= 1 ? layers.pop()! : [22, 26, 29, 1];
    for (const layer of layers.reverse()) below = [0, 1, 2].map((i) => layer[i] * layer[3] + below[i] * (1 - layer[3])).concat(1);
    const background = `rgb(${below.slice(0, 3).map(Math.round).join(", ")})`;
    const luminance = (rgb: number[]) => {
      const [r, g, b] = rgb.slice(0, 3).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [l1, l2] = [luminance(parse(style.color)), luminance(below)].sort((a, b) => b - a);
    return { ratio: (l1 + 0.05) / (l2 + 0.05), color: style.color, background };
  }, selector);
}
