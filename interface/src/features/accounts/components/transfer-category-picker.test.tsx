import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  commandsSent,
  group,
  installBridge,
  ledger,
  renderWithLedger,
  stubLayoutApis,
  type Handler,
} from "@/features/accounts/components/test-harness";
import { TransferCategoryPicker } from "@/features/accounts/components/transfer-category-picker";
import type { TransferAccountType } from "@/features/accounts/lib/account-types";

beforeEach(stubLayoutApis);
afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

function Field({
  type = "loan",
  accountName = "Car",
  onChange,
  onSubmit,
}: {
  type?: TransferAccountType;
  accountName?: string;
  onChange: (id: string) => void;
  onSubmit?: () => void;
}) {
  const [value, setValue] = useState<string | null>(null);
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit?.();
      }}
    >
      <TransferCategoryPicker
        accountType={type}
        accountName={accountName}
        value={value}
        onChange={(id) => {
          setValue(id);
          onChange(id);
        }}
      />
    </form>
  );
}

const everyday = group("g1", "Everyday Spending", [["c1", "Groceries"]]);
const debt = group("g4", "debt  payments", [["c9", "car  PAYMENT"]]);

function setUp(groups: unknown[], overrides: Record<string, Handler> = {}) {
  const invoke = installBridge({
    ledger_get: () => ledger(),
    category_group_list: () => groups,
    ...overrides,
  });
  const onChange = vi.fn();
  const onSubmit = vi.fn();
  return { invoke, onChange, onSubmit };
}

async function openPicker() {
  const trigger = await screen.findByRole("button", { name: /Select a category/ });
  await userEvent.click(trigger);
  return trigger;
}

async function openCreateForm() {
  await openPicker();
  await userEvent.click(await screen.findByRole("option", { name: "Create category..." }));
}

describe("TransferCategoryPicker", () => {
  it("suggests '<name> Payment' in the group whose normalised name is the preferred one", async () => {
    const { onChange } = setUp([everyday, group("g4", " Debt   PAYMENTS", [])]);
    renderWithLedger(<Field accountName="  Car " onChange={onChange} />);

    await openCreateForm();

    expect(
      screen.getByRole<HTMLInputElement>("textbox", { name: "Payment Category Name" }).value,
    ).toBe("Car Payment");
    expect(screen.getByRole("combobox", { name: "Payment Category Group" }).textContent).toBe(
      " Debt   PAYMENTS",
    );
  });

  it.each([
    ["loan", "", "Loan Payment", "Everyday Spending"],
    ["tracking", "Broker", "Broker Contributions", "Everyday Spending"],
  ] as const)(
    "%s account named %j: suggests %s, falls back to the first group %s",
    async (type, accountName, suggestion, groupName) => {
      const { onChange } = setUp([everyday, group("g2", "Bills", [])]);
      renderWithLedger(<Field type={type} accountName={accountName} onChange={onChange} />);

      await openCreateForm();

      const label = type === "loan" ? "Payment Category" : "Contribution Category";
      expect(screen.getByRole<HTMLInputElement>("textbox", { name: `${label} Name` }).value).toBe(
        suggestion,
      );
      expect(screen.getByRole("combobox", { name: `${label} Group` }).textContent).toBe(groupName);
    },
  );

  it("chooses an existing category of the same normalised name and sends no command", async () => {
    const { invoke, onChange } = setUp([everyday, debt]);
    renderWithLedger(<Field onChange={onChange} />);

    await openCreateForm();
    await userEvent.click(screen.getByRole("button", { name: "Create category" }));

    expect(onChange).toHaveBeenCalledWith("c9");
    expect(commandsSent(invoke)).not.toContain("category_create");
    await waitFor(() =>
      expect(screen.getByRole("button").textContent).toBe("debt  payments / car  PAYMENT"),
    );
  });

  it("creates the category with the trimmed name on Enter, without sending the form", async () => {
    const created = { ...debt.categories[0]!, id: "c10", name: "Van Payment" };
    const { invoke, onChange, onSubmit } = setUp([everyday, debt], {
      category_create: () => created,
    });
    renderWithLedger(<Field onChange={onChange} onSubmit={onSubmit} />);

    await openCreateForm();
    const name = screen.getByRole("textbox", { name: "Payment Category Name" });
    await userEvent.clear(name);
    await userEvent.type(name, "  Van Payment {Enter}");

    await waitFor(() => expect(onChange).toHaveBeenCalledWith("c10"));
    expect(invoke).toHaveBeenCalledWith("category_create", {
      ledgerId: "ledger-1",
      groupId: "g4",
      name: "Van Payment",
    });
    expect(onSubmit).not.toHaveBeenCalled();
    // The groups are read again afterwards; until then the remembered label stands in.
    await waitFor(() =>
      expect(screen.getByRole("button").textContent).toBe("debt  payments / Van Payment"),
    );
  });

  it("takes the search text as the new name and reports failures in its error line", async () => {
    const { onChange } = setUp([everyday, debt], {
      category_create: () => {
        throw { code: "validation", message: "Category name already exists" };
      },
    });
    renderWithLedger(<Field onChange={onChange} />);

    await openPicker();
    await userEvent.type(screen.getByRole("combobox", { name: "Search categories" }), "Boat");
    expect(screen.getByText("No matching categories.")).toBeTruthy();
    await userEvent.click(screen.getByRole("option", { name: "Create category..." }));
    const name = screen.getByRole<HTMLInputElement>("textbox", { name: "Payment Category Name" });
    expect(name.value).toBe("Boat");
    await userEvent.click(screen.getByRole("button", { name: "Create category" }));

    expect((await screen.findByRole("alert")).textContent).toBe("Category name already exists");
    await userEvent.clear(name);
    await userEvent.click(screen.getByRole("button", { name: "Create category" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Category name is required.");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("matches the search against the group name and the category name together", async () => {
    const { onChange } = setUp([everyday, group("g4", "Debt Payments", [["c9", "Car Loan"]])]);
    renderWithLedger(<Field onChange={onChange} />);

    await openPicker();
    await userEvent.type(
      screen.getByRole("combobox", { name: "Search categories" }),
      "payments  CAR",
    );

    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Car Loan",
      "Create category...",
    ]);
  });

  it.each([
    [
      "no eligible group",
      [group("g9", "Hidden", [["c1", "A"]], { is_hidden: true })],
      "No category groups available.",
    ],
    ["groups without categories", [group("g1", "Bills", [])], "No budget categories yet."],
    [
      "only hidden and system categories",
      [
        {
          ...group("g1", "Bills", [
            ["c1", "Rent"],
            ["c2", "Transfer"],
          ]),
          categories: group("g1", "Bills", [
            ["c1", "Rent"],
            ["c2", "Transfer"],
          ]).categories.map((c, i) =>
            i === 0 ? { ...c, is_hidden: true } : { ...c, is_system_category: true },
          ),
        },
        group("g2", "Account Activity", [["c3", "Asset Adjustment"]], {
          is_system_category_group: true,
        }),
      ],
      "No budget categories yet.",
    ],
  ])("with %s says so", async (_case, groups, text) => {
    const { onChange } = setUp(groups);
    renderWithLedger(<Field onChange={onChange} />);

    await openPicker();

    expect(screen.getByText(text)).toBeTruthy();
    const offersCreation = screen.queryByRole("option", { name: "Create category..." }) !== null;
    expect(offersCreation).toBe(text !== "No category groups available.");
  });
});
