// What the load tests share: a client of the endpoint and calls at once on it.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

// A connected client of the endpoint at `url` with the bearer `token`.
export async function connectClient(url, token, name = "quillmarsh-load") {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}

// `calls` calls of list_ledgers on one client, `atOnce` of them in flight at any time; the
// failed ones are counted, with the first failure's text.
export async function callsAtOnce(client, atOnce, calls) {
  let started = 0;
  let failed = 0;
  let firstFailure = null;
  const lane = async () => {
    while (started < calls) {
      started += 1;
      try {
        const result = await client.callTool({ name: "list_ledgers", arguments: {} });
        if (result.isError) throw new Error(result.content[0].text);
      } catch (error) {
        failed += 1;
        firstFailure ??= String(error?.cause ?? error);
      }
    }
  };
  await Promise.all(Array.from({ length: atOnce }, lane));
  return { failed, firstFailure };
}
