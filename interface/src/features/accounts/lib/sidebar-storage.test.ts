import { beforeEach, describe, expect, it } from "vitest";

import {
  CLOSED_EXPANDED_KEY,
  COLLAPSED_GROUPS_KEY,
  readClosedExpanded,
  readCollapsedGroups,
  writeCollapsedGroups,
} from "@/features/accounts/lib/sidebar-storage";

beforeEach(() => localStorage.clear());

describe("sidebar view state", () => {
  it.each([
    ["absent", null, {}],
    ["not JSON", "{credit: true", {}],
    ["an array", '["credit"]', {}],
    ["a number", "3", {}],
    ["null", "null", {}],
    [
      "an object",
      '{"credit": true, "cash": false, "loan": "yes", "bogus": true}',
      { credit: true },
    ],
  ])("collapsed groups stored as %s read as %j", (_case, stored, collapsed) => {
    if (stored !== null) localStorage.setItem(COLLAPSED_GROUPS_KEY, stored);
    expect(readCollapsedGroups()).toEqual(collapsed);
  });

  it("writes the collapsed groups as the JSON object it reads back", () => {
    writeCollapsedGroups({ credit: true, tracking: true });
    expect(JSON.parse(localStorage.getItem(COLLAPSED_GROUPS_KEY)!)).toEqual({
      credit: true,
      tracking: true,
    });
    expect(readCollapsedGroups()).toEqual({ credit: true, tracking: true });
  });

  it.each([
    [null, true],
    ["false", false],
    ["true", true],
    ["0", true],
    ["nope", true],
  ])("closed section stored as %j reads expanded: %s", (stored, expanded) => {
    if (stored !== null) localStorage.setItem(CLOSED_EXPANDED_KEY, stored);
    expect(readClosedExpanded()).toBe(expanded);
  });
});
