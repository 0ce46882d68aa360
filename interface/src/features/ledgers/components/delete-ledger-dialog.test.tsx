import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DeleteLedgerDialog } from "@/features/ledgers/components/delete-ledger-dialog";
import type { InjectedBridge } from "@/lib/native-bridge";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

let deleteReply: () => Promise<unknown>;
const invoke = vi.fn(async (cmd: string) => {
  if (cmd === "ledger_list") return [];
  if (cmd === "ledger_delete") return deleteReply();
  throw new Error(`unexpected command ${cmd}`);
});

beforeEach(() => {
  vi.clearAllMocks();
  deleteReply = async () => null;
  window.__QM__ = { invoke, listen: () => () => {} } as unknown as InjectedBridge;
});

afterEach(() => {
  cleanup();
  delete window.__QM__;
  document.body.style.pointerEvents = "";
});

function renderDialog() {
  const onClose = vi.fn();
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <DeleteLedgerDialog ledger={{ id: "l1", name: "Household" }} onClose={onClose} />
    </QueryClientProvider>,
  );
  const field = screen.getByLabelText<HTMLInputElement>('Type "Household" to confirm:');
  const deleteButton = screen.getByRole<HTMLButtonElement>("button", { name: "Delete" });
  return { onClose, field, deleteButton };
}

describe("DeleteLedgerDialog", () => {
  it.each([
    ["a different case", "household"],
    ["a trailing blank", "Household "],
    ["a part of the name", "House"],
  ])("keeps Delete disabled and marks the field for %s", async (_case, typed) => {
    const { field, deleteButton } = renderDialog();
    expect(deleteButton.disabled).toBe(true);

    await userEvent.type(field, typed);

    expect(deleteButton.disabled).toBe(true);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.className).toContain("border-red-500");
  });

  it("deletes once the exact name is typed, then reports and closes", async () => {
    const { field, deleteButton, onClose } = renderDialog();

    await userEvent.type(field, "Household");
    expect(field.className).toContain("border-green-600");
    await userEvent.click(deleteButton);

    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(invoke).toHaveBeenCalledWith("ledger_delete", { id: "l1" });
    expect(toast.success).toHaveBeenCalledWith("Budget deleted", {
      description: '"Household" has been permanently deleted.',
    });
  });

  it("stays open with the core's reason when the deletion is refused", async () => {
    deleteReply = () => Promise.reject({ code: "storage_error", message: "database is locked" });
    const { field, deleteButton, onClose } = renderDialog();

    await userEvent.type(field, "Household");
    await userEvent.click(deleteButton);

    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Failed to delete budget", {
        description: "database is locked",
      }),
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(field.value).toBe("Household");
    expect(deleteButton.disabled).toBe(false);
  });
});
