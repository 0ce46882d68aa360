import { afterEach, describe, expect, it } from "vitest";

import { focusTargetAfterClose, rememberOpener } from "@/lib/focus-return";

afterEach(() => {
  document.body.innerHTML = "";
});

const draw = (html: string) => {
  document.body.innerHTML = html;
};
const byText = (text: string) =>
  Array.from(document.querySelectorAll<HTMLElement>("button, h1")).find(
    (e) => e.textContent === text,
  )!;

const SCREEN = `
  <nav><button data-focus-id="account:a1">Checking 10.00</button></nav>
  <main><h1 data-screen-heading tabindex="-1">Checking</h1>
    <button data-focus-id="add-transaction">Add Transaction</button>
    <button>Reconcile</button></main>`;

describe("where the focus goes back", () => {
  it("is the opener itself while it is drawn", () => {
    draw(SCREEN);
    const opener = rememberOpener(byText("Reconcile"));
    expect(focusTargetAfterClose(opener)).toBe(byText("Reconcile"));
  });

  it.each([
    // what opened, the screen drawn again meanwhile, where the focus goes
    ["Checking 10.00", SCREEN.replace("10.00", "3.00"), "Checking 3.00"],
    ["Reconcile", SCREEN, "Reconcile"],
    ["Checking 10.00", SCREEN.replace(/<nav>.*<\/nav>/, ""), "Add Transaction"],
    ["Reconcile", SCREEN.replace(/<button>Reconcile<\/button>/, ""), "Add Transaction"],
    [
      "Reconcile",
      SCREEN.replace(/<button data-focus-id="add-transaction">.*?<\/button>/, "").replace(
        "<button>Reconcile</button>",
        "",
      ),
      "Checking",
    ],
  ])("from %j, once redrawn, finds %#", (opened, redrawn, expected) => {
    draw(SCREEN);
    const opener = rememberOpener(byText(opened));
    draw(redrawn);
    expect(focusTargetAfterClose(opener)?.textContent).toBe(expected);
  });

  it("takes neither the heading nor the body for an opener, nor a control out of sight", () => {
    draw(SCREEN);
    expect(rememberOpener(document.body)).toBeNull();
    expect(rememberOpener(byText("Checking"))).toBeNull();
    const opener = rememberOpener(byText("Checking 10.00"));
    draw(`<div inert>${SCREEN.replace("10.00", "3.00")}</div>`);
    expect(focusTargetAfterClose(opener)).toBeNull();
  });
});
