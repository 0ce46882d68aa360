// A local program without the token that takes what it can of the endpoint's connections: it
// opens PER_ADDRESS connections from each of COUNT loopback addresses (127.0.0.FIRST onwards,
// 127.0.0.2 unless --first names another) and opens another each time the server closes one.
// Its connections send nothing, or with --refused a request with a wrong token over keep-alive,
// the next one as soon as the answer has come. It prints one line {"ready":true} once every first
// connection has been tried, and when it ends {"opened":…,"closed":…,"most_open":…,"refused":…}.
// It ends by itself: when its standard input closes, after LIMIT_MS, or after MAX_OPENS
// connections, whichever comes first.
//
// node holder.js PORT [COUNT=50] [PER_ADDRESS=4] [--first N] [--refused]
import { connect } from "node:net";

const options = process.argv.slice(2);
const flag = (name) => {
  const at = options.indexOf(name);
  if (at < 0) return undefined;
  options.splice(at, 1);
  return true;
};
const valueOf = (name) => {
  const at = options.indexOf(name);
  if (at < 0) return undefined;
  return options.splice(at, 2)[1];
};
const refusedMode = flag("--refused") ?? false;
const first = Number(valueOf("--first") ?? 2);
const port = Number(options[0]);
const count = Number(options[1] ?? 50);
const perAddress = Number(options[2] ?? 4);
const limitMs = 300000;
const maxOpens = 200000;
// A connection the server closed is opened again after this pause, so that the churn is steady
// without spinning.
const reopenMs = 5;
const wrongToken =
  `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
  `Authorization: Bearer ${"0".repeat(64)}\r\nContent-Type: application/json\r\n\r\n`;

let opened = 0;
let closed = 0;
let open = 0;
let mostOpen = 0;
let refused = 0;
let stopping = false;
const sockets = new Set();

function openFrom(address) {
  if (stopping || opened >= maxOpens) return Promise.resolve();
  opened += 1;
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port, localAddress: address });
    sockets.add(socket);
    let counted = false;
    let received = "";
    socket.on("connect", () => {
      counted = true;
      open += 1;
      mostOpen = Math.max(mostOpen, open);
      if (refusedMode) socket.write(wrongToken);
      resolve();
    });
    socket.on("error", () => {});
    socket.on("close", () => {
      sockets.delete(socket);
      if (counted) open -= 1;
      else resolve();
      if (stopping) return;
      closed += 1;
      setTimeout(() => openFrom(address), reopenMs);
    });
    // What the server sends (a refusal) is read; with --refused each whole answer (its body is
    // empty) is followed by the next request.
    socket.on("data", (data) => {
      if (!refusedMode) return;
      received += data.toString("latin1");
      let end;
      while ((end = received.indexOf("\r\n\r\n")) >= 0) {
        if (received.startsWith("HTTP/1.1 401")) refused += 1;
        received = received.slice(end + 4);
        if (!socket.destroyed) socket.write(wrongToken);
      }
    });
  });
}

function stop() {
  if (stopping) return;
  stopping = true;
  for (const socket of sockets) socket.destroy();
  process.stdout.write(JSON.stringify({ opened, closed, most_open: mostOpen, refused }) + "\n");
  process.exit(0);
}

const started = [];
for (let i = 0; i < count; i += 1) {
  const address = `127.0.0.${first + i}`;
  for (let j = 0; j < perAddress; j += 1) started.push(openFrom(address));
}
await Promise.all(started);
process.stdout.write(JSON.stringify({ ready: true }) + "\n");

process.stdin.on("end", stop);
process.stdin.on("close", stop);
process.stdin.resume();
setTimeout(stop, limitMs).unref();
const budget = setInterval(() => {
  if (opened >= maxOpens) stop();
}, 100);
budget.unref();
