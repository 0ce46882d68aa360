import { describe, expect, it } from "vitest";

import { agentSnippet, relativeTime, statusLine } from "@/features/settings/lib/agent-access";
import { formatBackupSize, formatBackupTime } from "@/features/settings/lib/backups";
import type { McpStatusDto } from "@/types/api";

const NOW = Date.parse("2026-03-14T12:00:00.000Z");
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

function status(changes: Partial<McpStatusDto>): McpStatusDto {
  return {
    enabled: true,
    state: "running",
    port: 37543,
    endpoint_url: "http://127.0.0.1:37543/mcp",
    error: null,
    last_request_at: null,
    ...changes,
  };
}

describe("status line", () => {
  it.each([
    ["off", status({ enabled: false, state: "off" }), "Off", false],
    ["running, never asked", status({}), "Running on 127.0.0.1:37543", false],
    [
      "running, asked 130 s ago",
      status({ last_request_at: ago(130) }),
      "Running on 127.0.0.1:37543 · Last request 2 minutes ago",
      false,
    ],
    [
      "running, asked 30 h ago",
      status({ last_request_at: ago(30 * 3600) }),
      "Running on 127.0.0.1:37543 · Last request yesterday",
      false,
    ],
    // An error wins over the state the server claims.
    ["error while running", status({ error: "port in use" }), "Error: port in use", true],
    ["error after failing", status({ state: "error", error: "boom" }), "Error: boom", true],
  ])("%s", (_name, given, text, isError) => {
    expect(statusLine(given, NOW)).toEqual({ text, isError });
  });
});

describe("relative time of the last request", () => {
  it.each([
    [0, "now"],
    [59, "59 seconds ago"],
    [60, "1 minute ago"],
    [3_599, "60 minutes ago"],
    [3_600, "1 hour ago"],
    [86_399, "24 hours ago"],
    [86_400, "yesterday"],
    [5 * 86_400, "5 days ago"],
  ])("%i seconds ago reads %s", (seconds, text) => {
    expect(relativeTime(NOW - seconds * 1000, NOW)).toBe(text);
  });
});

describe("agent snippets", () => {
  const E = "http://127.0.0.1:37541/mcp";
  it.each([
    [
      "claude",
      'claude mcp add --transport http --scope user quillmarsh http://127.0.0.1:37541/mcp --header "Authorization: Bearer T0K"',
    ],
    [
      "codex",
      '[mcp_servers.quillmarsh]\nurl = "http://127.0.0.1:37541/mcp"\nhttp_headers = { "Authorization" = "Bearer T0K" }',
    ],
    ["other", "URL: http://127.0.0.1:37541/mcp\nHeader: Authorization: Bearer T0K"],
  ] as const)("%s", (kind, text) => {
    expect(agentSnippet(kind, E, "T0K")).toBe(text);
  });
});

describe("backup size and time", () => {
  it.each([
    [undefined, "—"],
    [0, "0 B"],
    [1_023, "1023 B"],
    [1_536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [5_452_595, "5.2 MB"],
  ])("%s bytes read %s", (size, text) => {
    expect(formatBackupSize(size)).toBe(text);
  });

  it("shows a missing time as a dash and an unreadable one as it stands", () => {
    expect(formatBackupTime("")).toBe("—");
    expect(formatBackupTime("yesterday-ish")).toBe("yesterday-ish");
    const shown = formatBackupTime("2026-03-14T09:30:15.042318+00:00");
    expect(shown).toBe(new Date(Date.UTC(2026, 2, 14, 9, 30, 15, 42)).toLocaleString());
  });
});
