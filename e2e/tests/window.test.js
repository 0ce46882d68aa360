// One start of the program for every check of the window, the scheme, the bridge and the
// navigation rules.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeCleanly,
  hasXdotool,
  invoke,
  launch,
  tempDir,
  webProcessId,
  xdotool,
} from "../support/app.js";

describe("the window", () => {
  let app;
  let picks;

  before(async () => {
    const dir = tempDir();
    picks = [path.join(dir, "first.csv"), path.join(dir, "second.CSV")];
    app = await launch({
      env: { QUILLMARSH_TEST_FILE_PICKS: `${picks[0]}::${picks[1]}:` },
    });
  });

  after(() => closeCleanly(app));

  test("opens at 1280 x 800, titled Quillmarsh, and keeps at least 900 x 600", async (t) => {
    const { driver } = app;
    assert.equal(await driver.getTitle(), "Quillmarsh");
    if (hasXdotool) {
      const windows = xdotool("search", "--onlyvisible", "--name", "^Quillmarsh$").trim();
      assert.equal(windows.split("\n").length, 1, "one visible window titled Quillmarsh");
      assert.match(xdotool("getwindowgeometry", windows), /Geometry: 1280x800/);
    } else {
      t.diagnostic("xdotool is not installed: the window's own title is not checked");
    }
    const inner = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(inner, [1280, 800]);

    await driver.manage().window().setRect({ width: 500, height: 400 });
    const shrunk = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(shrunk, [900, 600]);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });

  test("has its web process paint on the CPU", () => {
    const web = webProcessId(app.program.child.pid);
    assert.notEqual(web, null, "a web process");
    const environment = fs.readFileSync(`/proc/${web}/environ`, "utf8").split("\0");
    assert.ok(environment.includes("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"));
  });

  test("serves the start page, interface routes, scripts with a query and fonts", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const get = async (url) => {
        const response = await fetch(url);
        return { status: response.status, type: response.headers.get("content-type"),
                 text: await response.text() };
      };
      (async () => {
        const root = await get("/");
        const route = await get("/budgets");
        const script = document.querySelector("script[type=module]").getAttribute("src");
        const plain = await get(script);
        const query = await get(script + "?x#y");
        const sheet = document.querySelector("link[rel=stylesheet]").getAttribute("href");
        const css = await get(sheet);
        const font = (css.text.match(/url\\(["']?([^"')]+\\.woff2)/) || [])[1];
        const fontResponse = font ? await fetch(new URL(font, location.href)) : null;
        return {
          root, route, plain: { status: plain.status, length: plain.text.length },
          query: { status: query.status, type: query.type, same: query.text === plain.text },
          css: { status: css.status, type: css.type }, font,
          fontType: fontResponse && fontResponse.headers.get("content-type"),
        };
      })().then(done, (error) => done({ error: String(error) }));`);
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.root.status, 200);
    assert.equal(result.root.type, "text/html");
    assert.match(result.root.text, /<div id="root"><\/div>/);
    assert.equal(result.route.status, 200);
    assert.equal(result.route.type, "text/html");
    assert.equal(result.route.text, result.root.text);
    assert.equal(result.plain.status, 200);
    assert.ok(result.plain.length > 0);
    assert.deepEqual(result.query, {
      status: 200,
      type: "text/javascript",
      same: true,
    });
    assert.deepEqual(result.css, { status: 200, type: "text/css" });
    assert.ok(result.font, "the style sheet names a font");
    assert.equal(result.fontType, "application/font-woff");
  });

  test("answers commands with values, plain-text refusals and error envelopes", async () => {
    const { driver, dataDir } = app;
    const info = await invoke(driver, "app_get_info");
    assert.equal(info.ok, true);
    assert.equal(info.value.version, "0.3.3");
    assert.equal(info.value.identifier, "org.quillmarsh.app.codex-test");

    assert.deepEqual(await invoke(driver, "no_such_command"), {
      ok: false,
      value: "Command no_such_command not found",
      isError: false,
    });

    assert.deepEqual(await invoke(driver, "shell:dialog_message", { message: 5 }), {
      ok: false,
      value:
        "invalid args `message` for command `shell:dialog_message`: invalid type: integer `5`, " +
        "expected a string",
      isError: false,
    });

    // The start screen's app_get_info created an empty "backups" folder; a file takes its place.
    const backups = path.join(dataDir, "backups");
    fs.rmSync(backups, { recursive: true, force: true });
    fs.writeFileSync(backups, "not a folder");
    const failed = await invoke(driver, "app_get_storage_paths");
    assert.equal(failed.ok, false);
    assert.equal(failed.isError, false);
    assert.equal(failed.value.code, "storage_error");
    assert.match(failed.value.message, /^Failed to create backup dir: /);
    fs.rmSync(backups);
  });

  test("refuses bad arguments of a table command with a plain string", async (t) => {
    const refused = await invoke(app.driver, "ledger_create", { input: 5 });
    if (refused.value === "Command ledger_create not found") {
      t.skip("no command with arguments in the table yet");
      return;
    }
    assert.equal(refused.ok, false);
    assert.equal(typeof refused.value, "string");
    assert.match(refused.value, /^invalid args `input` for command `ledger_create`: /);
  });

  test("delivers events and replies from a worker thread, events in order", async () => {
    const received = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      let replied;
      const finish = () => {
        if (seen.length === 20 && replied !== undefined) done({ seen, replied });
      };
      const stop = window.__QM__.listen("qm_test_event", (payload) => {
        seen.push(payload.n);
        if (seen.length === 20) stop();
        finish();
      });
      const payloads = Array.from({ length: 20 }, (_, i) => ({ n: i }));
      window.__QM__.invoke("shell:test_emit", { name: "qm_test_event", payloads }).then(
        (value) => { replied = value; finish(); },
        (error) => done({ error }));`);
    assert.deepEqual(received, {
      seen: Array.from({ length: 20 }, (_, i) => i),
      replied: null,
    });
  });

  test("hands a large payload's leading members at once and the rest when asked", async () => {
    const received = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const transactions = Array.from({ length: 8000 }, (_, i) => ({
        id: "row-" + i,
        running_balance_minor: i * 1000003,
      }));
      const seen = [];
      const stop = window.__QM__.listen("qm_test_event", (payload) => {
        seen.push(payload);
        if (seen.length === 2) {
          stop();
          const [large, small] = seen;
          done({
            id: large.account_id,
            count: large.transactions.length,
            same: JSON.stringify(large) === JSON.stringify({ account_id: "a-1", transactions }),
            keys: Object.keys(large),
            small,
          });
        }
      });
      window.__QM__.invoke("shell:test_emit", {
        name: "qm_test_event",
        payloads: [{ account_id: "a-1", transactions }, { account_id: "a-2", transactions: [] }],
      }).catch((error) => done({ error }));`);
    assert.deepEqual(received, {
      id: "a-1",
      count: 8000,
      same: true,
      keys: ["account_id", "transactions"],
      small: { account_id: "a-2", transactions: [] },
    });
  });

  test("answers the open-file dialog from the queued test picks", async () => {
    const opened = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => [
        await window.__QM__.dialogOpen({ filters: [{ name: "CSV", extensions: ["csv"] }] }),
        await window.__QM__.dialogOpen({ multiple: true }),
        await window.__QM__.dialogOpen({}),
      ])().then(done, (error) => done({ error }));`);
    assert.deepEqual(opened, [picks[0], [picks[1]], null]);
  });

  test("opens only web, mail and telephone links", async () => {
    const refused = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__QM__.openUrl("file:///etc/passwd").then(() => done("opened"), done);`);
    assert.equal(refused, "Not allowed to open url file:///etc/passwd");
  });

  test("stays on its own origin and opens no other window", async () => {
    const requests = [];
    const server = http.createServer((request, response) => {
      requests.push(request.url);
      response.end("<p>outside</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const outside = `http://127.0.0.1:${server.address().port}`;
    const { driver } = app;
    // Each attempt lasts until it has been decided. The page's content policy refuses a frame
    // itself and reports it; a frame let through ends in a load, after the outside server has
    // answered it. Windows and navigations are the program's to refuse, and their refusal shows
    // nowhere; but the program takes the page's requests in the order they were sent, so a
    // bridge call sent after the attempt comes back only once the attempt has been decided. The
    // call is sent from a timer, queued behind the zero-delay timer from which the page starts
    // a navigation to another address.
    const attempt = async (script) => {
      const outcome = await driver.executeAsyncScript(
        `const [outside, done] = arguments;
         const framesBefore = document.querySelectorAll("iframe").length;
         let framesDecided = 0;
         const refused = (event) => {
           if (event.blockedURI.startsWith(outside)) framesDecided += 1;
         };
         const loaded = (event) => {
           if (event.target.tagName !== "IFRAME") return;
           let empty;
           try {
             empty = event.target.contentDocument.URL === "about:blank";
           } catch {
             empty = false;
           }
           if (!empty) framesDecided += 1;
         };
         document.addEventListener("securitypolicyviolation", refused);
         document.addEventListener("load", loaded, true);
         (function () { ${script} }).apply(null, arguments);
         const framesAdded = document.querySelectorAll("iframe").length - framesBefore;
         const finish = (result) => {
           document.removeEventListener("securitypolicyviolation", refused);
           document.removeEventListener("load", loaded, true);
           done(result);
         };
         const framesDone = () =>
           framesDecided >= framesAdded ? finish({}) : requestAnimationFrame(framesDone);
         setTimeout(() => {
           window.__QM__.invoke("ledger_list", {}).then(framesDone, (error) =>
             finish({ error: String(error) }));
         }, 0);`,
        outside,
      );
      if (outcome.error) throw new Error(`the call after the attempt failed: ${outcome.error}`);
    };
    const start = await driver.getCurrentUrl();
    try {
      await attempt(`const frame = document.createElement("iframe");
                     frame.src = arguments[0] + "/frame";
                     document.body.appendChild(frame);`);
      await attempt(`window.open(arguments[0] + "/popup");`);
      await attempt(`location.href = arguments[0] + "/page";`);
      assert.deepEqual(requests, []);
      assert.equal(await driver.getCurrentUrl(), start);
      assert.match(start, /^quillmarsh:\/\/localhost\//);
      assert.equal((await driver.getAllWindowHandles()).length, 1);
      assert.equal((await invoke(driver, "app_get_info")).ok, true);
    } finally {
      server.close();
    }
  });
});
