import type { McpStatusDto } from "@/types/api";

// What the snippets show in place of a token the person has not revealed.
export const TOKEN_PLACEHOLDER = "<token>";

// The token row's mask: as wide as a short token, whatever the real length.
export const HIDDEN_TOKEN = "•".repeat(24);

export type SnippetKind = "claude" | "codex" | "other";

export function agentSnippet(kind: SnippetKind, endpointUrl: string, token: string): string {
  switch (kind) {
    case "claude":
      return `claude mcp add --transport http --scope user quillmarsh ${endpointUrl} --header "Authorization: Bearer ${token}"`;
    case "codex":
      return [
        "[mcp_servers.quillmarsh]",
        `url = "${endpointUrl}"`,
        `http_headers = { "Authorization" = "Bearer ${token}" }`,
      ].join("\n");
    case "other":
      return [`URL: ${endpointUrl}`, `Header: Authorization: Bearer ${token}`].join("\n");
  }
}

const relativeTimeFormat = new Intl.RelativeTimeFormat("en", { numeric: "auto" });

// `then` and `now` in milliseconds; a time in the past reads "… ago".
export function relativeTime(then: number, now: number): string {
  const seconds = Math.round((then - now) / 1000);
  const size = Math.abs(seconds);
  if (size < 60) return relativeTimeFormat.format(seconds, "second");
  if (size < 3_600) return relativeTimeFormat.format(Math.round(seconds / 60), "minute");
  if (size < 86_400) return relativeTimeFormat.format(Math.round(seconds / 3_600), "hour");
  return relativeTimeFormat.format(Math.round(seconds / 86_400), "day");
}

export interface StatusLine {
  text: string;
  isError: boolean;
}

// An error outranks the state: a server that reports one is not shown as healthy.
export function statusLine(status: McpStatusDto, now: number): StatusLine {
  if (status.error !== null && status.error !== "") {
    return { text: `Error: ${status.error}`, isError: true };
  }
  if (status.state === "running") {
    let text = `Running on 127.0.0.1:${status.port}`;
    const last = status.last_request_at === null ? NaN : Date.parse(status.last_request_at);
    if (!Number.isNaN(last)) text += ` · Last request ${relativeTime(last, now)}`;
    return { text, isError: false };
  }
  return { text: "Off", isError: false };
}
