// Keys as a person presses them, and the waits for what they do, shared by the suites.
import { Key } from "selenium-webdriver";

import { DEADLINE } from "./app.js";

// A pause of a fixed length; the benchmarks use it between their measured steps.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function press(ui, ...keys) {
  await ui.driver
    .actions()
    .sendKeys(...keys)
    .perform();
}

// Ctrl with one key, as the register's shortcuts take it.
export async function chord(ui, key) {
  await ui.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

// Waits until the focused element's accessible label is `name`.
export async function focusOn(ui, name) {
  await ui.driver.wait(
    async () =>
      (await ui.driver.executeScript(
        "const e = document.activeElement; return e && e.getAttribute('aria-label');",
      )) === name,
    DEADLINE,
    `focus on ${name}`,
  );
}

// Waits until an open list has taken the focus: until then the keys go to the select's own
// button, which picks by typed letters without the list.
export async function listFocused(ui) {
  await ui.driver.wait(
    () =>
      ui.driver.executeScript(
        `const list = document.activeElement && document.activeElement.closest('[role="listbox"]');
         return Boolean(list && list.getAttribute("data-state") === "open");`,
      ),
    DEADLINE,
    "the focus in the open list",
  );
}

// Waits until the option that typed letters reach is the highlighted one of the open list: the
// list moves there a moment after the keys, and Enter chooses whichever option has the focus.
export async function optionHighlighted(ui, name) {
  let last;
  try {
    await ui.driver.wait(async () => {
      last = await ui.driver.executeScript(
        `const e = document.activeElement;
         return e && e.getAttribute("role") === "option" && e.closest('[role="listbox"]')
           ? e.textContent.replace(/\\s+/g, " ").trim() : null;`,
      );
      return last === name;
    }, DEADLINE);
  } catch {
    throw new Error(`the list's highlighted option is ${JSON.stringify(last)}, not ${name}`);
  }
}

// Today in the page's local calendar, "YYYY-MM-DD".
export async function pageToday(driver) {
  return driver.executeScript(`const d = new Date();
    return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, "0"), String(d.getDate()).padStart(2, "0")].join("-");`);
}
