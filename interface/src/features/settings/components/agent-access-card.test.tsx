import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { AgentAccessCard } from "@/features/settings/components/agent-access-card";
import { callsOf, installBridge, newClient, stubLayoutApis } from "@/test/page-harness";
import type { McpStatusDto } from "@/types/api";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const ENDPOINT = "http://127.0.0.1:37543/mcp";
const TOKEN = "qm_real_token_42";

function status(enabled: boolean): McpStatusDto {
  return {
    enabled,
    state: enabled ? "running" : "off",
    port: 37543,
    endpoint_url: ENDPOINT,
    error: null,
    last_request_at: null,
  };
}

let server: McpStatusDto;
let storedToken: string | null;
let tokenFailure: unknown;

function bridge() {
  return installBridge({
    mcp_status: () => server,
    mcp_set_enabled: ({ enabled }) => (server = status(enabled as boolean)),
    mcp_get_token: () => {
      if (tokenFailure !== undefined) throw tokenFailure;
      return storedToken;
    },
    mcp_rotate_token: () => (storedToken = "qm_rotated_token"),
  });
}

beforeAll(stubLayoutApis);

beforeEach(() => {
  vi.clearAllMocks();
  server = status(true);
  storedToken = TOKEN;
  tokenFailure = undefined;
});

afterEach(() => {
  cleanup();
  delete window.__QM__;
  document.body.style.pointerEvents = "";
});

async function renderCard() {
  const user = userEvent.setup();
  render(
    <QueryClientProvider client={newClient()}>
      <AgentAccessCard />
    </QueryClientProvider>,
  );
  await screen.findByRole("switch", { name: "Allow local AI agents to access this budget" });
  return user;
}

const tokenBox = () =>
  within(screen.getByRole("group", { name: "Token" })).getByText(/./, {
    selector: "code",
  });
const snippetBox = () => screen.getByRole("tabpanel").querySelector("pre")!;
const snippetCopy = () =>
  within(screen.getByRole("tabpanel")).getByRole("button", { name: "Copy" });

describe("AgentAccessCard", () => {
  it("shows neither token nor snippets while off, and both once switched on", async () => {
    server = status(false);
    const invoke = bridge();
    const user = await renderCard();

    expect(screen.getByRole("status").textContent).toBe("Off");
    expect(screen.queryByRole("group", { name: "Token" })).toBeNull();
    expect(screen.queryByRole("tab", { name: "Claude Code" })).toBeNull();

    await user.click(screen.getByRole("switch"));

    expect(await screen.findByText("Running on 127.0.0.1:37543")).toBeTruthy();
    expect(callsOf(invoke, "mcp_set_enabled")).toEqual([{ enabled: true }]);
    expect(tokenBox().textContent).toBe("•".repeat(24));
    expect(screen.getByRole("tab", { name: "Claude Code", selected: true })).toBeTruthy();
    // Nothing asks for the token before the person does.
    expect(callsOf(invoke, "mcp_get_token")).toEqual([]);
  });

  it("copies the snippet with the real token while the box shows the placeholder", async () => {
    const invoke = bridge();
    const user = await renderCard();

    await user.click(screen.getByRole("tab", { name: "Codex" }));
    expect(snippetBox().textContent).toContain('"Bearer <token>"');
    await user.click(snippetCopy());

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Copied"));
    expect(await navigator.clipboard.readText()).toBe(
      `[mcp_servers.quillmarsh]\nurl = "${ENDPOINT}"\nhttp_headers = { "Authorization" = "Bearer ${TOKEN}" }`,
    );
    // Still hidden: copying reveals nothing on screen.
    expect(snippetBox().textContent).toContain('"Bearer <token>"');
    expect(tokenBox().textContent).toBe("•".repeat(24));

    // The fetched token is held: copying it and revealing it ask the core no more.
    await user.click(
      within(screen.getByRole("group", { name: "Token" })).getByRole("button", {
        name: "Copy",
      }),
    );
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Token copied"));
    expect(await navigator.clipboard.readText()).toBe(TOKEN);
    await user.click(screen.getByRole("button", { name: "Reveal" }));
    expect(tokenBox().textContent).toBe(TOKEN);
    expect(snippetBox().textContent).toContain(`"Bearer ${TOKEN}"`);
    expect(callsOf(invoke, "mcp_get_token")).toHaveLength(1);

    await user.click(screen.getByRole("button", { name: "Hide" }));
    expect(tokenBox().textContent).toBe("•".repeat(24));
  });

  it("replaces the token row when the store holds no token", async () => {
    storedToken = null;
    bridge();
    const user = await renderCard();

    await user.click(screen.getByRole("button", { name: "Reveal" }));

    expect(await screen.findByText("Turn on access to generate a token")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Token" })).toBeNull();

    // Switching off and on again makes a token, which the row then offers.
    await user.click(screen.getByRole("switch"));
    await screen.findByText("Off");
    storedToken = TOKEN;
    await user.click(screen.getByRole("switch"));
    await user.click(await screen.findByRole("button", { name: "Reveal" }));
    await waitFor(() => expect(tokenBox().textContent).toBe(TOKEN));
  });

  it("copies nothing when the token cannot be read", async () => {
    tokenFailure = { code: "internal", message: "keychain locked" };
    bridge();
    const user = await renderCard();
    await navigator.clipboard.writeText("before");

    await user.click(snippetCopy());

    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not load the token.", {
        description: "keychain locked",
      }),
    );
    expect(await navigator.clipboard.readText()).toBe("before");
    expect(toast.success).not.toHaveBeenCalled();
    expect(tokenBox().textContent).toBe("•".repeat(24));
  });

  it("rotates after confirmation and keeps the token revealed", async () => {
    bridge();
    const user = await renderCard();
    await user.click(screen.getByRole("button", { name: "Reveal" }));
    await waitFor(() => expect(tokenBox().textContent).toBe(TOKEN));

    await user.click(screen.getByRole("button", { name: "Rotate token" }));
    const dialog = await screen.findByRole("dialog", { name: "Rotate token?" });
    await user.click(within(dialog).getByRole("button", { name: "Rotate" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(tokenBox().textContent).toBe("qm_rotated_token");
    expect(toast.success).toHaveBeenCalledWith("Token rotated");
  });

  it("keeps the confirmation open when rotating fails", async () => {
    const invoke = bridge();
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "mcp_rotate_token") throw { code: "internal", message: "store is read-only" };
      return server;
    });
    const user = await renderCard();

    await user.click(screen.getByRole("button", { name: "Rotate token" }));
    const dialog = await screen.findByRole("dialog", { name: "Rotate token?" });
    await user.click(within(dialog).getByRole("button", { name: "Rotate" }));

    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not rotate the token.", {
        description: "store is read-only",
      }),
    );
    expect(screen.getByRole("dialog", { name: "Rotate token?" })).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Rotate" })).toHaveProperty(
      "disabled",
      false,
    );
  });

  it("shows an error status in red even while the server says it runs", async () => {
    server = { ...status(true), error: "address in use" };
    bridge();
    await renderCard();
    const line = screen.getByRole("status");
    expect(line.textContent).toBe("Error: address in use");
    expect(line.className).toContain("text-red-400");
  });

  it("puts the core's reason in place of the controls when the status cannot be read", async () => {
    installBridge({
      mcp_status: () => {
        throw { code: "internal", message: "poisoned lock: another task failed inside" };
      },
    });
    render(
      <QueryClientProvider client={newClient()}>
        <AgentAccessCard />
      </QueryClientProvider>,
    );
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("poisoned lock");
    expect(screen.queryByRole("switch")).toBeNull();
  });
});
