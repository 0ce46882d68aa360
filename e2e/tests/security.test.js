// The page's own defences: the Content-Security-Policy every asset carries, what it lets the
// interface do and what it stops, and the bridge refusing calls that do not come from the top
// frame.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { DEADLINE, invoke, launch, closeCleanly } from "../support/app.js";

const policy =
  "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; " +
  "form-action 'none'; frame-ancestors 'none'";

const foreignRefusal = "Commands are accepted only from the application's own page";

describe("the strict page", () => {
  let app;

  before(async () => {
    app = await launch();
  });

  after(() => closeCleanly(app));

  test("every asset carries the policy", async () => {
    const headers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector("script[type=module]").getAttribute("src");
      const sheet = document.querySelector("link[rel=stylesheet]").getAttribute("href");
      Promise.all(["/", "/budgets", script, sheet, "/no-such-file.png"].map(async (url) =>
        (await fetch(url)).headers.get("content-security-policy")))
        .then(done, (error) => done({ error: String(error) }));`);
    assert.deepEqual(headers, [policy, policy, policy, policy, policy]);
  });

  test("the interface runs under it: its script, its style sheet and run-time styles", async () => {
    const state = await app.driver.executeScript(`
      const probe = document.createElement("div");
      probe.id = "qm-csp-probe";
      document.body.appendChild(probe);
      // What the toast stack does: a <style> element whose text is made at run time.
      const style = document.createElement("style");
      style.textContent = "#qm-csp-probe { color: rgb(1, 2, 3); }";
      document.head.appendChild(style);
      const color = getComputedStyle(probe).color;
      probe.remove();
      style.remove();
      return {
        rendered: document.getElementById("root").childElementCount > 0,
        rules: document.styleSheets[0].cssRules.length > 0,
        color,
      };`);
    assert.deepEqual(state, {
      rendered: true,
      rules: true,
      color: "rgb(1, 2, 3)",
    });
  });

  test("inline scripts, remote scripts, images, styles, fonts and connections are refused", async () => {
    const requests = [];
    const server = http.createServer((request, response) => {
      requests.push(request.url);
      response.end("");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const outside = `http://127.0.0.1:${server.address().port}`;
    try {
      // The page waits until every load has ended and every refusal has been reported; a load
      // that went out has been answered by the outside server by then.
      const result = await app.driver.executeAsyncScript(
        `const [outside, bound, done] = arguments;
         const violations = [];
         document.addEventListener("securitypolicyviolation", (event) =>
           violations.push(event.effectiveDirective));
         // Resolves once the load has ended: with the directive that refused it when it failed,
         // with null when it went through.
         const ended = (element, directive) =>
           new Promise((resolve) => {
             element.addEventListener("load", () => resolve(null), { once: true });
             element.addEventListener("error", () => resolve(directive), { once: true });
           });
         window.__qmInline = false;
         const inline = document.createElement("script");
         inline.textContent = "window.__qmInline = true;";
         document.head.appendChild(inline);
         const remote = document.createElement("script");
         const remoteEnded = ended(remote, "script-src-elem");
         remote.src = outside + "/remote.js";
         document.head.appendChild(remote);
         const image = new Image();
         const imageEnded = ended(image, "img-src");
         image.src = outside + "/pixel.png";
         const sheet = document.createElement("link");
         const sheetEnded = ended(sheet, "style-src-elem");
         sheet.rel = "stylesheet";
         sheet.href = outside + "/remote.css";
         document.head.appendChild(sheet);
         const fontEnded = new FontFace("Remote", "url(" + outside + "/font.woff2)").load()
           .then(() => null, () => "font-src");
         const fetchEnded = fetch(outside + "/data.json").then(() => null, () => "connect-src");
         const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
         const count = (list, item) => list.filter((x) => x === item).length;
         (async () => {
           const refusals = (
             await Promise.all([remoteEnded, imageEnded, sheetEnded, fontEnded, fetchEnded])
           ).filter(Boolean);
           if (!window.__qmInline) refusals.push("script-src-elem");
           const reported = () => refusals.every((d) => count(violations, d) >= count(refusals, d));
           // A refusal with no report never gets one: the bound lets the comparison below say so.
           const until = Date.now() + bound;
           while (!reported() && Date.now() < until) await frame();
           inline.remove(); remote.remove(); sheet.remove();
           return { inline: window.__qmInline, violations: [...new Set(violations)].sort() };
         })().then(done, (error) => done({ error: String(error) }));`,
        outside,
        DEADLINE / 2,
      );
      assert.deepEqual(result, {
        inline: false,
        violations: ["connect-src", "font-src", "img-src", "script-src-elem", "style-src-elem"],
      });
      assert.deepEqual(requests, []);
    } finally {
      server.close();
    }
  });

  test("the top frame's bridge is answered; a child frame's message is refused", async () => {
    assert.equal((await invoke(app.driver, "app_get_info")).ok, true);
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      const child = frame.contentWindow;
      const handler = child.webkit && child.webkit.messageHandlers && child.webkit.messageHandlers.qm;
      const call = JSON.stringify({ cmd: "app_get_info", args: {} });
      (async () => {
        const answers = {
          childHasBridge: Boolean(child.__QM__),
          childHasHandler: Boolean(handler),
        };
        if (handler) answers.child = await handler.postMessage(call);
        // The top frame's handler, used without the bridge, is refused as well.
        answers.topWithoutBridge = await window.webkit.messageHandlers.qm.postMessage(call);
        frame.remove();
        return answers;
      })().then(done, (error) => done({ error: String(error) }));`);
    assert.equal(result.error, undefined, result.error);
    // The bridge is the top frame's alone, but WebKit gives every frame the message handler.
    assert.equal(result.childHasBridge, false);
    assert.equal(result.childHasHandler, true);
    const refused = "0" + JSON.stringify(foreignRefusal);
    assert.equal(result.child, refused);
    assert.equal(result.topWithoutBridge, refused);
  });
});
