import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { NativeBridge } from "@/lib/native-bridge";
import { StartScreen } from "./start-screen";

function stubBridge(invoke: NativeBridge["invoke"]) {
  const bridge = { invoke: vi.fn(invoke) } as Partial<NativeBridge>;
  window.__QM__ = bridge as NativeBridge;
  return bridge.invoke!;
}

afterEach(() => {
  cleanup();
  delete window.__QM__;
});

describe("StartScreen", () => {
  it("shows the name and the version that app_get_info reports", async () => {
    const invoke = stubBridge(async () => ({
      version: "0.3.3",
      environment: "production",
      identifier: "org.quillmarsh.app",
      data_dir: "/data",
      db_path: "/data/quillmarsh.db",
    }));

    render(<StartScreen />);

    expect(screen.getByRole("heading", { name: "Quillmarsh" })).toBeDefined();
    expect(await screen.findByText("Version 0.3.3")).toBeDefined();
    expect(invoke).toHaveBeenCalledWith("app_get_info", {});
  });

  it.each([
    ["a rejected call", () => Promise.reject({ code: "internal", message: "boom" })],
    ["a reply without the identity texts", async () => ({ version: "0.3.3" })],
  ])("says the version is unavailable after %s", async (_name, invoke) => {
    stubBridge(invoke);

    render(<StartScreen />);

    expect(await screen.findByText("Version unavailable")).toBeDefined();
  });

  it("says the version is unavailable without a bridge", async () => {
    render(<StartScreen />);

    expect(await screen.findByText("Version unavailable")).toBeDefined();
  });
});
