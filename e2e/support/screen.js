// Finds what is on screen the way a person does: by role and accessible name, by label, by
// visible text. The lookups run in the page, on what is rendered and visible; every finder
// waits until its element appears.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Key } from "selenium-webdriver";

import { DEADLINE } from "./app.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const screenshotDir = path.resolve(here, "..", "..", "build", "e2e-screenshots");

export const DEFAULT_SIZE = { width: 1280, height: 800 };
export const MINIMUM_SIZE = { width: 900, height: 600 };

// Runs in the page. `query` is {kind: "role" | "text" | "label", role, name, exact}; a name is a
// text (matched after collapsing white space) or {source, flags} for a regular expression.
const FIND_SCRIPT = `
const [query, all] = arguments;
const squash = (s) => (s || "").replace(/\\s+/g, " ").trim();
const matches = (text, name) => {
  if (name === undefined || name === null) return true;
  text = squash(text);
  if (typeof name === "string") return query.exact === false ? text.includes(name) : text === name;
  return new RegExp(name.source, name.flags).test(text);
};
const visible = (el) => {
  for (let e = el; e; e = e.parentElement) {
    if (e.hidden || e.getAttribute("aria-hidden") === "true" || e.inert) return false;
    const style = getComputedStyle(e);
    if (style.display === "none" || style.visibility === "hidden") return false;
  }
  return el.getClientRects().length > 0;
};
const textOf = (el) => {
  if (el.nodeType === Node.TEXT_NODE) return el.textContent;
  if (el.nodeType !== Node.ELEMENT_NODE) return "";
  if (el.getAttribute("aria-hidden") === "true") return "";
  if (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT") return "";
  if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
  if (el.tagName === "IMG") return el.getAttribute("alt") || "";
  if (el.tagName === "svg" || el.tagName === "SVG") return "";
  return Array.from(el.childNodes).map(textOf).join(" ");
};
const labelText = (el) => {
  const ids = el.getAttribute("aria-labelledby");
  if (ids) {
    return ids.split(/\\s+/).map((id) => {
      const ref = document.getElementById(id);
      return ref ? textOf(ref) : "";
    }).join(" ");
  }
  if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
  if (el.labels && el.labels.length) return Array.from(el.labels).map(textOf).join(" ");
  return null;
};
const roleOf = (el) => {
  const explicit = el.getAttribute("role");
  if (explicit) return explicit.split(/\\s+/)[0];
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute("type") || "text").toLowerCase();
  if (tag === "button") return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (/^h[1-6]$/.test(tag)) return "heading";
  if (tag === "input") {
    if (type === "checkbox") return "checkbox";
    if (type === "radio") return "radio";
    if (type === "button" || type === "submit" || type === "reset") return "button";
    return "textbox";
  }
  if (tag === "textarea") return "textbox";
  if (tag === "select") return "combobox";
  if (tag === "dialog") return "dialog";
  if (tag === "nav") return "navigation";
  if (tag === "li") return "listitem";
  if (tag === "ul" || tag === "ol") return "list";
  if (tag === "table") return "table";
  if (tag === "tr") return "row";
  if (tag === "td") return "cell";
  if (tag === "th") return "columnheader";
  if (tag === "option") return "option";
  if (tag === "aside") return "complementary";
  if (tag === "main") return "main";
  return null;
};
const nameOf = (el) => {
  const label = labelText(el);
  if (label !== null) return label;
  const role = roleOf(el);
  if (["textbox", "combobox"].includes(role) && el.getAttribute("placeholder")) {
    return el.getAttribute("placeholder");
  }
  if (["dialog", "alertdialog", "textbox", "combobox", "list", "table", "navigation"].includes(role)) {
    return el.getAttribute("title") || "";
  }
  return textOf(el) || el.getAttribute("title") || "";
};
let found = [];
if (query.kind === "role") {
  found = Array.from(document.querySelectorAll("*")).filter(
    (el) => roleOf(el) === query.role && visible(el) && matches(nameOf(el), query.name));
} else if (query.kind === "label") {
  found = Array.from(document.querySelectorAll("input, textarea, select, button, [role]")).filter(
    (el) => visible(el) && labelText(el) !== null && matches(labelText(el), query.name));
} else {
  // The innermost elements whose own text matches.
  const candidates = Array.from(document.querySelectorAll("body *")).filter(
    (el) => visible(el) && matches(el.innerText || el.textContent, query.name));
  found = candidates.filter((el) => !candidates.some((other) => other !== el && el.contains(other)));
}
return all ? found : found[0] || null;
`;

// Runs in the page: resolves after the fonts are in and two frames have been drawn, with the
// animations still running then. One that repeats for ever (a spinner, a loading pulse) never
// comes to rest and is left out.
const SETTLE_SCRIPT = `
const done = arguments[arguments.length - 1];
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
(async () => {
  await document.fonts.ready;
  await frame();
  await frame();
  return document.getAnimations()
    .filter((a) => (a.playState === "running" || a.pending) &&
      a.effect && a.effect.getComputedTiming().iterations !== Infinity)
    .map((a) => {
      const target = a.effect.target;
      const where = target ? target.tagName.toLowerCase() : "?";
      return (a.animationName || a.transitionProperty || "animation") + " on " + where;
    });
})().then(done, (error) => done(["settling failed: " + error]));
`;

// Runs in the page: reads where the element is in three successive frames and resolves with
// true when it stood still inside the window in all of them, with no animation running on it or
// on any element around it (a popover fading or zooming in or out, a dialog opening). Reading
// in frames matters: on a starved machine two reads a moment apart can fall between the same
// two frames and agree while the element is still on its way.
const RESTING_SCRIPT = `
const [el, done] = arguments;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const animated = () => {
  for (let e = el; e; e = e.parentElement) {
    const moving = e.getAnimations().some((a) => (a.playState === "running" || a.pending) &&
      a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    if (moving) return true;
  }
  return false;
};
const place = () => {
  if (!el.isConnected || animated()) return "";
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.bottom <= window.innerHeight
    ? [r.left, r.top, r.width, r.height].join() : "";
};
(async () => {
  const seen = [];
  for (let i = 0; i < 3; i += 1) {
    await frame();
    seen.push(place());
  }
  return seen[0] !== "" && seen.every((p) => p === seen[0]);
})().then(done, () => done(false));
`;

function serialiseName(name) {
  return name instanceof RegExp ? { source: name.source, flags: name.flags } : name;
}

function describeQuery(query) {
  const name = query.name instanceof RegExp ? String(query.name) : JSON.stringify(query.name);
  return query.kind === "role" ? `${query.role} ${name}` : `${query.kind} ${name}`;
}

// A wait condition that looks its elements up afresh on every try: an element the page
// replaced between the lookup and the read counts as "not yet", as it would to a person.
export function afresh(check) {
  return async (...args) => {
    try {
      return await check(...args);
    } catch (error) {
      if (error.name === "StaleElementReferenceError") return false;
      throw error;
    }
  };
}

// Whether a control can be used now: neither disabled nor marked disabled for a reason (such a
// control keeps the focus and says why it cannot be used).
export async function usable(element) {
  return (await element.isEnabled()) && (await element.getAttribute("aria-disabled")) !== "true";
}

export function screen(driver, { timeout = DEADLINE } = {}) {
  const run = async (query, all) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        return await driver.executeScript(
          FIND_SCRIPT,
          { ...query, name: serialiseName(query.name) },
          all,
        );
      } catch (error) {
        // What was found left the page while it was being handed over: look again.
        if (error.name !== "StaleElementReferenceError" || Date.now() > deadline) throw error;
      }
    }
  };

  async function find(query, options = {}) {
    const wait = options.timeout ?? timeout;
    const deadline = Date.now() + wait;
    for (;;) {
      const element = await run(query, false);
      if (element) return element;
      if (Date.now() > deadline) {
        const body = await driver.executeScript("return document.body.innerText");
        throw new Error(`not on screen: ${describeQuery(query)}\n--- screen text ---\n${body}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  const ui = {
    driver,
    role: (role, name, options) => find({ kind: "role", role, name, ...options }, options),
    allByRole: (role, name) => run({ kind: "role", role, name }, true),
    label: (name, options) => find({ kind: "label", name, ...options }, options),
    text: (name, options) => find({ kind: "text", name, ...options }, options),
    query: (kind, role, name) => run({ kind, role, name }, false),

    // Waits until nothing matches any more.
    async gone(kind, roleOrName, name, options = {}) {
      const query = kind === "role" ? { kind, role: roleOrName, name } : { kind, name: roleOrName };
      const deadline = Date.now() + (options.timeout ?? timeout);
      const present = async () => {
        try {
          return await run(query, false);
        } catch (error) {
          // The element went away while it was being read: look again.
          if (error.name === "StaleElementReferenceError") return true;
          throw error;
        }
      };
      while (await present()) {
        if (Date.now() > deadline) throw new Error(`still on screen: ${describeQuery(query)}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },

    // Clicks like a person: when something passing lies over the element (a toast, a menu
    // closing), brings the element to the middle of the view and tries again until the wait
    // runs out.
    async click(role, name, options = {}) {
      const element = await ui.role(role, name, options);
      const deadline = Date.now() + (options.timeout ?? timeout);
      for (;;) {
        try {
          await element.click();
          return element;
        } catch (error) {
          if (error.name !== "ElementClickInterceptedError" || Date.now() > deadline) throw error;
          await driver.executeScript(
            "arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})",
            element,
          );
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
      }
    },

    // Waits until the page has come to rest: fonts loaded, frames drawn and no animation
    // running (a popover being placed, a dialog opening, a menu closing).
    async settled(options = {}) {
      const deadline = Date.now() + (options.timeout ?? timeout);
      for (;;) {
        const running = await driver.executeAsyncScript(SETTLE_SCRIPT);
        if (running.length === 0) return;
        if (Date.now() > deadline) throw new Error(`the page never settled: ${running.join(", ")}`);
      }
    },

    // Clicks what has come to rest, as a person does: popovers are placed after they are
    // measured, move again when their list shrinks or the window changes size, and fade in and
    // out; a click on an element still on its way can land beside it, outside the popover or
    // dialog, and close it.
    async clickSettled(role, name, options = {}) {
      const deadline = Date.now() + (options.timeout ?? timeout);
      for (;;) {
        const element = await ui.role(role, name, options);
        let resting;
        try {
          resting = await driver.executeAsyncScript(RESTING_SCRIPT, element);
        } catch (error) {
          // Replaced while it was being watched: look again.
          if (error.name !== "StaleElementReferenceError") throw error;
          resting = false;
        }
        if (resting) {
          try {
            await element.click();
            return element;
          } catch (error) {
            // Something passing lay over it, or it was replaced: nothing was clicked, try again.
            const again = ["ElementClickInterceptedError", "StaleElementReferenceError"];
            if (!again.includes(error.name) || Date.now() > deadline) throw error;
          }
        } else if (Date.now() > deadline) {
          throw new Error(`${role} ${name} never came to rest`);
        }
      }
    },

    // Replaces the text of the field with that label.
    async fill(label, text) {
      const field = await ui.label(label);
      await field.click();
      await driver.executeScript("arguments[0].select && arguments[0].select()", field);
      await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      if (text.length > 0) await field.sendKeys(text);
      return field;
    },

    async path() {
      return driver.executeScript("return window.location.pathname");
    },

    async waitForPath(expected, options = {}) {
      const deadline = Date.now() + (options.timeout ?? timeout);
      for (;;) {
        const now = await ui.path();
        if (expected instanceof RegExp ? expected.test(now) : now === expected) return now;
        if (Date.now() > deadline) throw new Error(`path is ${now}, expected ${expected}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },

    // Makes `ledger` the open one, as a person who opened it last time would find it, and loads
    // `path` afresh.
    async openLedger(ledgerId, path = "/budget") {
      // The page still open may write its own state back between the write here and the
      // reload, so the reloaded page is asked which budget it opened, and the step repeated.
      for (let attempt = 0; attempt < 5; attempt += 1) {
        await driver.executeScript(
          `localStorage.setItem("quillmarsh-app-state", JSON.stringify({
             state: { activeLedgerId: arguments[0], ledgerLastUsedAt: { [arguments[0]]: Date.now() } },
             version: 0 }));`,
          ledgerId,
        );
        await driver.get(`quillmarsh://localhost${path}`);
        await driver.wait(
          () =>
            driver.executeScript("return document.readyState === 'complete' && !!window.__QM__"),
          timeout,
          "the page and its bridge",
        );
        const opened = await driver.executeScript(
          `const saved = JSON.parse(localStorage.getItem("quillmarsh-app-state") ?? "null");
           return saved?.state?.activeLedgerId ?? null;`,
        );
        if (opened === ledgerId) return;
      }
      throw new Error(`the page did not open budget ${ledgerId}`);
    },

    async pressEscape() {
      await driver.actions().sendKeys(Key.ESCAPE).perform();
    },

    // Saves the screen at the window's default size and at its minimum size, and fails when the
    // page is wider than the window at either size (something clipped or pushed off). Resizing
    // the window closes menus and popovers: `reopen` opens them again after each resize.
    async screenshots(name, { reopen } = {}) {
      fs.mkdirSync(screenshotDir, { recursive: true });
      const sizes = [
        ["default", DEFAULT_SIZE],
        ["minimum", MINIMUM_SIZE],
      ];
      const overflow = [];
      for (const [label, size] of sizes) {
        const current = await driver.executeScript(
          "return [window.innerWidth, window.innerHeight]",
        );
        if (current[0] !== size.width || current[1] !== size.height) {
          await driver.manage().window().setRect(size);
          await driver.wait(
            () =>
              driver.executeScript(
                "return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]",
                size.width,
                size.height,
              ),
            timeout,
            `the window at ${size.width} x ${size.height}`,
          );
          if (reopen) await reopen();
        }
        // The new size is laid out, popovers are placed again and what opens has opened.
        await ui.settled();
        const png = await driver.takeScreenshot();
        fs.writeFileSync(path.join(screenshotDir, `${name}-${label}.png`), png, "base64");
        const wide = await driver.executeScript(
          "return document.documentElement.scrollWidth > window.innerWidth",
        );
        if (wide) overflow.push(label);
      }
      await driver.manage().window().setRect(DEFAULT_SIZE);
      await driver.wait(
        () => driver.executeScript("return window.innerWidth === arguments[0]", DEFAULT_SIZE.width),
        timeout,
        "the window back at its default size",
      );
      if (reopen) await reopen();
      // The caller goes on at once, often with a click into a popover: it must be back in place.
      await ui.settled();
      if (overflow.length > 0) {
        throw new Error(`${name}: the page is wider than the window at ${overflow.join(", ")}`);
      }
    },
  };
  return ui;
}

// Creates a ledger through the core, as the new-budget dialog does, and returns it.
export async function createLedger(
  driver,
  {
    name,
    currency = "USD",
    dateFormat = "MDY",
    numberFormat = "comma_dot",
    setupMethod = "template",
  },
) {
  const reply = await driver.executeAsyncScript(
    `const [input, setupMethod, done] = arguments;
     window.__QM__.invoke("ledger_create", { input, setupMethod }).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, value: error }));`,
    {
      name,
      description: null,
      currency,
      date_format: dateFormat,
      number_format: numberFormat,
    },
    setupMethod,
  );
  if (!reply.ok) throw new Error(`ledger_create failed: ${JSON.stringify(reply.value)}`);
  return reply.value;
}
