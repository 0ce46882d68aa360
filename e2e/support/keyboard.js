// Keys as a person presses them, and small waits shared by the suites.
import { Key } from "selenium-webdriver";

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
    5000,
    `focus on ${name}`,
  );
}

// Today in the page's local calendar, "YYYY-MM-DD".
export async function pageToday(driver) {
  return driver.executeScript(`const d = new Date();
    return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, "0"), String(d.getDate()).padStart(2, "0")].join("-");`);
}
