import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ExportDataCard } from "@/features/ledgers/components/export-data-card";
import {
  SampleLedgerButton,
  type SampleLedgerButtonProps,
} from "@/features/ledgers/components/sample-ledger-button";
import { categoryGroupKeys } from "@/lib/query-keys";
import { callsOf, installBridge, ledger, newClient } from "@/test/page-harness";
import type { CreateLedgerInput } from "@/types/api";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
const navigate = vi.fn();
vi.mock("@tanstack/react-router", () => ({ useNavigate: () => navigate }));

beforeEach(() => vi.clearAllMocks());

afterEach(() => {
  cleanup();
  delete window.__QM__;
});

function renderButton(props: SampleLedgerButtonProps, client = newClient()) {
  return render(
    <QueryClientProvider client={client}>
      <SampleLedgerButton {...props} />
    </QueryClientProvider>,
  );
}

describe("SampleLedgerButton", () => {
  it("numbers the sample after those there, opens it and says so once its budget is read", async () => {
    const client = newClient();
    const create = vi.fn(async (input: CreateLedgerInput) =>
      ledger({ id: "s2", name: input.name, demo: true }),
    );
    renderButton(
      {
        ledgers: [ledger({ demo: true }), ledger({ id: "own" })],
        create,
        isCreating: false,
      },
      client,
    );

    await userEvent.click(screen.getByRole("button", { name: "New Sample Budget" }));

    await waitFor(() => expect(navigate).toHaveBeenCalledWith({ to: "/budget" }));
    expect(create.mock.calls[0]![0].name).toBe("Sample Budget 2");
    // The budget screen is drawn a little after the navigation, and reads its categories then.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(toast.success).not.toHaveBeenCalled();
    client.setQueryData(categoryGroupKeys.list("s2", true), []);
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Sample budget created", {
        description: '"Sample Budget 2" is ready to explore.',
      }),
    );
  });

  it("stays put and gives the core's reason when the sample fails", async () => {
    const create = vi.fn(async () => {
      throw { code: "internal", message: "Sample loan interest failed: no rate" };
    });
    renderButton({ ledgers: [], create, isCreating: false });

    await userEvent.click(screen.getByRole("button", { name: "New Sample Budget" }));

    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Failed to create sample budget", {
        description: "Sample loan interest failed: no rate",
      }),
    );
    expect(navigate).not.toHaveBeenCalled();
  });

  it("shows the creation under way", () => {
    renderButton({ ledgers: [], create: vi.fn(), isCreating: true });
    const button = screen.getByRole("button", { name: "Creating..." });
    expect(button).toHaveProperty("disabled", true);
  });

  it("stays busy, and says nothing, until the reads on their way are back", async () => {
    const client = newClient();
    let answer: (rows: string[]) => void = () => {};
    const create = vi.fn(async () => {
      // The budget screen's first read, under way when the sample is there.
      void client.fetchQuery({
        queryKey: categoryGroupKeys.list("s1", true),
        queryFn: () => new Promise<string[]>((resolve) => (answer = resolve)),
      });
      return ledger({ id: "s1", name: "Sample Budget", demo: true });
    });
    renderButton({ ledgers: [], create, isCreating: false }, client);

    await userEvent.click(screen.getByRole("button", { name: "New Sample Budget" }));
    await waitFor(() => expect(navigate).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(toast.success).not.toHaveBeenCalled();
    const button = screen.getByRole("button", { name: "Creating..." });
    expect(button).toHaveProperty("disabled", true);
    await userEvent.click(button);
    expect(create).toHaveBeenCalledTimes(1);

    answer([]);
    await waitFor(() => expect(toast.success).toHaveBeenCalledTimes(1));
    expect(screen.getByRole("button", { name: "New Sample Budget" })).toHaveProperty(
      "disabled",
      false,
    );
  });
});

describe("ExportDataCard", () => {
  it.each([
    [
      "success",
      (): string => "/data/exports/quillmarsh_export_20260314_093015.zip",
      "success",
      "Budget data exported to /data/exports/quillmarsh_export_20260314_093015.zip",
    ],
    [
      "a core refusal",
      (): never => {
        throw { code: "not_found", message: "Ledger not found: l1" };
      },
      "error",
      "Ledger not found: l1",
    ],
    [
      "a reply without words",
      (): never => {
        throw "";
      },
      "error",
      "Failed to export budget data.",
    ],
  ] as const)("reports %s in a toast", async (_name, handler, kind, text) => {
    const invoke = installBridge({ app_export_data: handler });
    render(
      <QueryClientProvider client={newClient()}>
        <ExportDataCard ledgerId="l1" />
      </QueryClientProvider>,
    );

    await userEvent.click(screen.getByRole("button", { name: "Export budget data" }));

    await waitFor(() => expect(toast[kind]).toHaveBeenCalledWith(text));
    // No folder of its own: the core writes to its exports folder.
    expect(callsOf(invoke, "app_export_data")).toEqual([{ ledgerId: "l1" }]);
  });
});
