// Set at build time, so a moved vendor page needs no code change.
export const CLAUDE_CODE_MCP_DOCS_URL: string =
  (import.meta.env.VITE_CLAUDE_CODE_MCP_DOCS_URL as string | undefined) ||
  "https://docs.anthropic.com/en/docs/claude-code/mcp";

export const CODEX_MCP_DOCS_URL: string =
  (import.meta.env.VITE_CODEX_MCP_DOCS_URL as string | undefined) ||
  "https://developers.openai.com/codex/mcp";
