import { afterEach, describe, expect, it } from "vitest";

import { screenKeepsFocus, screenKey } from "@/lib/screen-focus";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("screenKey", () => {
  it("tells budgets apart only on a budget's screens", () => {
    expect(screenKey("/budgets", "a")).toBe(screenKey("/budgets", "b"));
    expect(screenKey("/settings", "a")).toBe(screenKey("/settings", null));
    expect(screenKey("/budget", "a")).not.toBe(screenKey("/budget", "b"));
    expect(screenKey("/accounts/x", "a")).not.toBe(screenKey("/accounts/y", "a"));
  });
});

describe("screenKeepsFocus", () => {
  it.each([
    ["<button id=t>Open</button>", false],
    ["<h1 id=t data-screen-heading tabindex=-1>Budget</h1>", false],
    ["<input id=t aria-label=Name>", true],
    ["<button id=t role=combobox>Category</button>", true],
    ["<div role=dialog><button id=t>Cancel</button></div>", true],
    ["<div data-entry-form><button id=t>Save</button></div>", true],
  ])("%s: %s", (html, keeps) => {
    document.body.innerHTML = html;
    expect(screenKeepsFocus(document.getElementById("t"))).toBe(keeps);
  });

  it("gives way when nothing, or the body, has the focus", () => {
    expect(screenKeepsFocus(null)).toBe(false);
    expect(screenKeepsFocus(document.body)).toBe(false);
  });
});
