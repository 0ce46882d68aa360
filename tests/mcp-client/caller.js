// A client of its own process, with connections of its own: it connects to the endpoint, makes
// CALLS calls at each width given, and prints one line {"connected":…,"error":…,"rounds":[…]}
// with each round's {"atOnce","failed","firstFailure"}.
//
// node caller.js URL TOKEN CALLS WIDTH...
import { callsAtOnce, connectClient } from "./load.js";

const [url, token, calls, ...widths] = process.argv.slice(2);
const report = { connected: false, error: null, rounds: [] };
let session;
try {
  session = await connectClient(url, token, "quillmarsh-caller");
  report.connected = true;
  for (const width of widths.map(Number)) {
    report.rounds.push({ atOnce: width, ...(await callsAtOnce(session.client, width, Number(calls))) });
  }
  await session.transport.terminateSession();
} catch (error) {
  report.error = String(error?.cause ?? error);
} finally {
  await session?.client.close();
}
process.stdout.write(JSON.stringify(report) + "\n");
