// Real key presses from the X server (WebDriver's synthesized keys reach the page only, never
// the window's accelerators): editing keys in the page, and quitting. Full screen needs a
// window manager, which the virtual X server has not.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { hasXdotool, launch, waitFor, xdotool } from "../support/app.js";

describe("the keyboard", { skip: !hasXdotool && "xdotool is not installed" }, () => {
  let app;

  before(async () => {
    app = await launch();
    // Without a window manager the keyboard follows the pointer.
    xdotool("mousemove", "200", "200");
  });

  after(async () => {
    if (app) await app.close();
  });

  test("editing keys reach the page", async () => {
    await app.driver.executeScript(`
      const input = document.createElement("input");
      input.id = "qm-e2e-input";
      document.body.appendChild(input);
      input.focus();`);
    xdotool("type", "hello");
    xdotool("key", "ctrl+a");
    xdotool("type", "x");
    const value = () =>
      app.driver.executeScript("return document.getElementById('qm-e2e-input').value");
    await waitFor("the typed text", async () => (await value()) === "x");
  });

  test("Ctrl+Q quits cleanly", async () => {
    xdotool("key", "ctrl+q");
    assert.deepEqual(await app.program.exited, { code: 0, signal: null }, app.program.output());
  });
});
