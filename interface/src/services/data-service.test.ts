import { afterEach, describe, expect, it, vi } from "vitest";

import { reorderGroupCategories, removeGroupInto } from "@/lib/api/use-categories";
import type { InjectedBridge } from "@/lib/native-bridge";
import {
  convertMonthSummary,
  DataService,
  shapeCategoryGroups,
  type CategoryGroupWithCategories,
} from "@/services/data-service";
import type { CategoryDto, CategoryGroupDto, MonthSummary } from "@/types/api";

afterEach(() => {
  delete window.__QM__;
});

const category = (
  id: string,
  group_id: string,
  sort_order: number,
  extra: Partial<CategoryDto> = {},
) => ({ id, group_id, name: id, sort_order, ledger_id: "l1", ...extra }) as CategoryDto;
const group = (id: string, sort_order: number, extra: Partial<CategoryGroupDto> = {}) =>
  ({ id, name: id.toUpperCase(), sort_order, ledger_id: "l1", ...extra }) as CategoryGroupDto;

describe("category groups as the screens take them", () => {
  it("orders groups and categories, drops hidden ones unless asked, fills missing flags", () => {
    const groups = [
      group("g2", 2, {
        categories: [category("c3", "g2", 2), category("c2", "g2", 1, { is_hidden: true })],
      }),
      group("g1", 1, { is_hidden: true, categories: [category("c1", "g1", 1)] }),
    ];
    expect(
      shapeCategoryGroups(groups, null, false).map((g) => [g.id, g.categories.map((c) => c.id)]),
    ).toEqual([["g2", ["c3"]]]);
    const all = shapeCategoryGroups(groups, null, true);
    expect(all.map((g) => [g.id, g.categories.map((c) => c.id)])).toEqual([
      ["g1", ["c1"]],
      ["g2", ["c2", "c3"]],
    ]);
    expect(all[0]!.categories[0]).toMatchObject({
      is_hidden: false,
      is_system_category: false,
      system_key: null,
    });
    expect(all[1]!.is_system_category_group).toBe(false);
  });

  it("groups categories that came separately by their group", () => {
    const shaped = shapeCategoryGroups(
      [group("g1", 1), group("g2", 2)],
      [category("c2", "g2", 1), category("c1", "g1", 2), category("c0", "g1", 1)],
      false,
    );
    expect(shaped.map((g) => g.categories.map((c) => c.id))).toEqual([["c0", "c1"], ["c2"]]);
  });

  const cached = (): CategoryGroupWithCategories[] => [
    {
      ...group("g1", 1),
      categories: [
        category("a", "g1", 1),
        category("b", "g1", 2),
        category("c", "g1", 3),
        category("d", "g1", 4),
      ],
    },
    { ...group("g2", 2), categories: [category("e", "g2", 1)] },
  ];

  it("reorders a group: listed ones first and renumbered, the rest after in their order", () => {
    const [g1, g2] = reorderGroupCategories(cached(), "g1", ["c", "a"]);
    expect(g1!.categories.map((c) => [c.id, c.sort_order])).toEqual([
      ["c", 1],
      ["a", 2],
      ["b", 2],
      ["d", 4],
    ]);
    expect(g2).toEqual(cached()[1]);
  });

  it("moves a deleted group's categories into the target group", () => {
    const groups = removeGroupInto(cached(), "g1", "g2");
    expect(groups.map((g) => [g.id, g.categories.map((c) => c.id)])).toEqual([
      ["g2", ["e", "a", "b", "c", "d"]],
    ]);
    expect(groups[0]!.categories.every((c) => c.group_id === "g2")).toBe(true);
    expect(removeGroupInto(cached(), "g1", null).map((g) => g.id)).toEqual(["g2"]);
  });
});

describe("month summaries in major units", () => {
  it("converts totals, categories, groups and the hidden row with the ledger's digits", () => {
    const summary: MonthSummary = {
      year: 2024,
      month: 3,
      income_minor: 500000,
      budgeted_minor: 1234,
      activity_minor: -2000,
      available_to_budget_minor: 12345,
      overspent_minor: 0,
      not_budgeted_last_month_minor: 7,
      overspent_last_month_minor: 9,
      total_balance_minor: 100001,
      groups: [
        {
          group_id: "g1",
          group_name: "Bills",
          is_system: false,
          is_hidden: false,
          budgeted_minor: 1234,
          activity_minor: -2000,
          available_minor: -766,
          categories: [
            {
              category_id: "c1",
              category_name: "Rent",
              is_system: false,
              is_hidden: true,
              budgeted_minor: 1234,
              activity_minor: -2000,
              available_minor: -766,
            },
          ],
        },
      ],
    };
    const converted = convertMonthSummary(summary, 3);
    expect(converted).toMatchObject({
      total_budgeted: 1.234,
      total_outflows: -2,
      total_balance: 100.001,
      available_to_budget: 12.345,
      summary_stats: {
        income_this_month: 500,
        not_budgeted_last_month: 0.007,
        overspent_last_month: 0.009,
      },
      groups: [
        {
          id: "g1",
          name: "Bills",
          sort_order: 0,
          totals: { budgeted: 1.234, activity: -2, available: -0.766 },
        },
      ],
      hidden_categories_summary: { count: 0, budgeted_minor: 0, budgeted: 0 },
    });
    expect(converted.categories).toEqual([
      {
        category: {
          id: "c1",
          group_id: "g1",
          name: "Rent",
          is_hidden: true,
          is_system_category: false,
        },
        budget: {
          id: "c1-2024-3",
          category_id: "c1",
          year: 2024,
          month: 3,
          budgeted_minor: 1234,
          activity_minor: -2000,
          available_minor: -766,
          budgeted: 1.234,
          activity: -2,
          available: -0.766,
        },
        group_name: "Bills",
      },
    ]);
  });
});

describe("the ledger's digits", () => {
  it("reads them once and again after the ledger's preferences change", async () => {
    let minorUnit = 2;
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === "ledger_get") {
        return {
          id: "l1",
          name: "Home",
          currency: "USD",
          setup_status: "ready",
          currency_minor_unit: minorUnit,
        };
      }
      return {
        id: "b1",
        budgeted_minor: args.budgetedMinor,
        activity_minor: 0,
        available_minor: 0,
      };
    });
    window.__QM__ = { invoke } as unknown as InjectedBridge;
    const service = new DataService();

    await service.updateBudgetAmount("l1", 2024, 1, "c1", 12.5);
    await service.updateBudgetAmount("l1", 2024, 1, "c1", 3);
    minorUnit = 0;
    service.forgetLedger("l1");
    const { budget } = await service.updateBudgetAmount("l1", 2024, 1, "c1", 7);

    const sent = invoke.mock.calls
      .filter(([cmd]) => cmd === "budget_update_amount")
      .map(([, a]) => a.budgetedMinor);
    expect(sent).toEqual([1250, 300, 7]);
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "ledger_get")).toHaveLength(2);
    expect(budget.budgeted).toBe(7);
  });
});
