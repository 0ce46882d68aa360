// A local program without the token that takes what it can of the endpoint's connections: it
// opens PER_ADDRESS connections from each of COUNT loopback addresses (127.0.0.2 onwards), sends
// nothing on them, and opens another each time the server closes one. It prints one line
// {"ready":true} once every first connection has been tried, and when it ends
// {"opened":…,"closed":…,"most_open":…}. It ends by itself: when its standard input closes,
// after LIMIT_MS, or after MAX_OPENS connections, whichever comes first.
//
// node holder.js PORT [COUNT=50] [PER_ADDRESS=4]
import { connect } from "node:net";

const port = Number(process.argv[2]);
const count = Number(process.argv[3] ?? 50);
const perAddress = Number(process.argv[4] ?? 4);
const limitMs = 300000;
const maxOpens = 200000;
// A connection the server closed is opened again after this pause, so that the churn is steady
// without spinning.
const reopenMs = 5;

let opened = 0;
let closed = 0;
let open = 0;
let mostOpen = 0;
let stopping = false;
const sockets = new Set();

function openFrom(address) {
  if (stopping || opened >= maxOpens) return Promise.resolve();
  opened += 1;
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port, localAddress: address });
    sockets.add(socket);
    let counted = false;
    socket.on("connect", () => {
      counted = true;
      open += 1;
      mostOpen = Math.max(mostOpen, open);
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
    // Anything the server sends (a refusal) is read and dropped.
    socket.on("data", () => {});
  });
}

function stop() {
  if (stopping) return;
  stopping = true;
  for (const socket of sockets) socket.destroy();
  process.stdout.write(JSON.stringify({ opened, closed, most_open: mostOpen }) + "\n");
  process.exit(0);
}

const first = [];
for (let i = 0; i < count; i += 1) {
  const address = `127.0.0.${2 + i}`;
  for (let j = 0; j < perAddress; j += 1) first.push(openFrom(address));
}
await Promise.all(first);
process.stdout.write(JSON.stringify({ ready: true }) + "\n");

process.stdin.on("end", stop);
process.stdin.on("close", stop);
process.stdin.resume();
setTimeout(stop, limitMs).unref();
const budget = setInterval(() => {
  if (opened >= maxOpens) stop();
}, 100);
budget.unref();
